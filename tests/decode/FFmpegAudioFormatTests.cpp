#include "common/AudioFixtures.h"
#include "decode/FFmpegAudioFormat.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kRate = 48000.0;

std::unique_ptr<cr::FFmpegAudioFormatReader> openWithFFmpeg (const juce::File& file)
{
    cr::FFmpegAudioFormat format;
    auto* reader = format.createReaderFor (file.createInputStream().release(), true);
    return std::unique_ptr<cr::FFmpegAudioFormatReader> (dynamic_cast<cr::FFmpegAudioFormatReader*> (reader));
}

struct Encoding
{
    const char* fileName;
    juce::StringArray arguments;
};
} // namespace

TEST (FFmpegAudioFormat, ReadsTheExtensionsItIsAFallbackForAndWritesNothing)
{
    cr::FFmpegAudioFormat format;
    EXPECT_EQ (format.getFileExtensions(), (juce::StringArray { ".mp3", ".m4a", ".mp4", ".aac", ".caf", ".opus" }));

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory);

    for (auto* name : { "a.mp3", "a.M4A", "a.mp4", "a.aac", "a.caf", "a.opus", "a.wav", "a.wave", "a.aif", "a.aiff",
                        "a.aifc", "a.flac", "a.ogg" })
        EXPECT_TRUE (format.canHandleFile (dir.getChildFile (name))) << name;

    for (auto* name : { "a.txt", "a.oga", "a" })
        EXPECT_FALSE (format.canHandleFile (dir.getChildFile (name))) << name;

    juce::MemoryOutputStream out;
    EXPECT_EQ (format.createWriterFor (&out, kRate, 2, 16, {}, 0), nullptr);
}

// PCM in CAF, read from a memory stream: the samples equal what the framework's own
// reader gives for the same 16-bit samples in a WAV.
TEST (FFmpegAudioFormat, ReadsPcmFromAnyStreamExactly)
{
    fixtures::TempDir dir;
    const auto wav = dir.file ("source.wav");
    const auto caf = dir.file ("pcm.caf");
    ASSERT_TRUE (fixtures::writeWav (wav, fixtures::sines (2, 30000, 44100.0), 44100.0, 16));
    ASSERT_TRUE (fixtures::convert (wav, caf, { "-c:a", "pcm_s16le" }));

    juce::MemoryBlock data;
    ASSERT_TRUE (caf.loadFileAsData (data));

    cr::FFmpegAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (data, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 30000);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::WavAudioFormat wavFormat;
    std::unique_ptr<juce::AudioFormatReader> reference (wavFormat.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reference, nullptr);

    const auto decoded = fixtures::readAll (*reader);
    const auto expected = fixtures::readAll (*reference);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (fixtures::maxDifference (decoded.getReadPointer (ch), expected.getReadPointer (ch), 30000), 0.0f);
}

// The encoder delay and padding these containers declare are dropped: the stream holds
// exactly the source's samples, in place (a shift of one sample would ruin the match).
TEST (FFmpegAudioFormat, GaplessCodecsKeepTheSourceLengthAndAlignment)
{
    fixtures::TempDir dir;
    const int numSamples = 72000;
    const auto source = fixtures::sweep (2, numSamples, kRate);
    const auto wav = dir.file ("source.wav");
    ASSERT_TRUE (fixtures::writeWav (wav, source, kRate, 16));

    const struct
    {
        Encoding encoding;
        double minSnrDb;
    } cases[] = {
        { { "lame.mp3", { "-c:a", "libmp3lame", "-b:a", "192k" } }, 20.0 },
        { { "aac.m4a", { "-c:a", "aac", "-b:a", "192k" } }, 20.0 },
        { { "opus.ogg", { "-c:a", "libopus", "-b:a", "160k" } }, 20.0 },
        { { "alac.caf", { "-c:a", "alac" } }, 80.0 }, // lossless, against the float source
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.encoding.fileName);
        const auto file = dir.file (c.encoding.fileName);
        ASSERT_TRUE (fixtures::convert (wav, file, c.encoding.arguments));
        const auto reader = openWithFFmpeg (file);
        ASSERT_NE (reader, nullptr);

        juce::AudioBuffer<float> decoded (2, numSamples + 20000);
        ASSERT_TRUE (reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true));
        EXPECT_EQ (reader->isLengthExact() && reader->getDecodedLength() < 0 ? reader->lengthInSamples
                                                                             : reader->getDecodedLength(),
                   numSamples);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_GT (fixtures::snrDb (source.getReadPointer (ch), decoded.getReadPointer (ch), numSamples), c.minSnrDb);
            EXPECT_EQ (fixtures::rms (decoded.getReadPointer (ch, numSamples), 20000), 0.0);
        }
    }
}

// Reads at arbitrary positions (backwards, far ahead, across the end) give what one
// sequential read gives. Some containers place frames exactly after a seek; the rest
// (Vorbis or FLAC in Ogg, ADPCM in WAV) are decoded forward from the start instead.
TEST (FFmpegAudioFormat, RandomReadsMatchASequentialRead)
{
    fixtures::TempDir dir;
    const int numSamples = (int) kRate * 10;
    const auto wav = dir.file ("source.wav");
    ASSERT_TRUE (fixtures::writeWav (wav, fixtures::sweep (2, numSamples, kRate), kRate, 16));

    const struct
    {
        Encoding encoding;
        float tolerance; // lossy decoders restart from a different state after a seek
    } cases[] = {
        { { "a.mp3", { "-c:a", "libmp3lame" } }, 1.0e-4f },
        { { "a.m4a", { "-c:a", "aac" } }, 1.0e-3f },
        { { "a.ogg", { "-c:a", "libopus" } }, 1.0e-2f },
        { { "a.flac", { "-c:a", "flac" } }, 0.0f },
        { { "flac-in-ogg.ogg", { "-c:a", "flac" } }, 0.0f },
        { { "vorbis.ogg", { "-c:a", "libvorbis" } }, 0.0f },
        { { "adpcm.wav", { "-c:a", "adpcm_ima_wav" } }, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.encoding.fileName);
        const auto file = dir.file (c.encoding.fileName);
        ASSERT_TRUE (fixtures::convert (wav, file, c.encoding.arguments));

        const auto sequentialReader = openWithFFmpeg (file);
        const auto randomReader = openWithFFmpeg (file);
        ASSERT_TRUE (sequentialReader != nullptr && randomReader != nullptr);

        const auto sequential = fixtures::readAll (*sequentialReader);
        const auto length = sequential.getNumSamples();
        ASSERT_GT (length, numSamples - 4096);

        const int starts[] = { 7 * (int) kRate + 333, 2 * (int) kRate, 100, 5 * (int) kRate + 17,
                               5 * (int) kRate + 9000, 9 * (int) kRate, length - 1500, 3 * (int) kRate };

        for (const auto start : starts)
        {
            SCOPED_TRACE (start);
            juce::AudioBuffer<float> part (2, 3000);
            ASSERT_TRUE (randomReader->read (&part, 0, part.getNumSamples(), start, true, true));

            const auto inside = std::min (part.getNumSamples(), length - start);

            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_LE (fixtures::maxDifference (part.getReadPointer (ch), sequential.getReadPointer (ch, start), inside),
                           c.tolerance);
                EXPECT_EQ (fixtures::rms (part.getReadPointer (ch, inside), part.getNumSamples() - inside), 0.0);
            }
        }
    }
}

// Random bytes never open; cut or damaged files either fail to open or read to the end
// with finite samples. Run under AddressSanitizer, this is also the leak and overrun check.
TEST (FFmpegAudioFormat, SurvivesGarbageAndDamagedFiles)
{
    cr::FFmpegAudioFormat format;
    juce::Random random (20240611);

    const auto readsSafely = [&format] (const juce::MemoryBlock& data)
    {
        auto* stream = new juce::MemoryInputStream (data, false);
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream, false));

        if (reader == nullptr)
        {
            delete stream; // still ours: the format was told not to delete it
            return true;
        }

        // A damaged header may promise hours or hundreds of channels: read a bounded part.
        juce::AudioBuffer<float> audio ((int) std::min (reader->numChannels, 2u),
                                        (int) juce::jlimit<juce::int64> (0, (juce::int64) kRate * 20, reader->lengthInSamples));

        if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
            return true; // a failed read is a clean outcome too

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (audio.getSample (ch, i)))
                    return false;

        return true;
    };

    for (const auto size : { 0, 1, 16, 1000, 4096, 65536, 300000 })
    {
        juce::MemoryBlock noise ((size_t) size);

        for (size_t i = 0; i < noise.getSize(); ++i)
            noise[i] = (char) random.nextInt (256);

        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::MemoryInputStream (noise, false), true));
        EXPECT_EQ (reader, nullptr) << size << " random bytes";
    }

    fixtures::TempDir dir;
    const auto wav = dir.file ("source.wav");
    ASSERT_TRUE (fixtures::writeWav (wav, fixtures::sweep (2, (int) kRate * 2, kRate), kRate, 16));

    const Encoding encodings[] = {
        { "a.mp3", { "-c:a", "libmp3lame" } },
        { "a.m4a", { "-c:a", "aac", "-movflags", "+faststart" } },
        { "alac.m4a", { "-c:a", "alac", "-movflags", "+faststart" } },
        { "a.ogg", { "-c:a", "libopus" } },
        { "a.flac", { "-c:a", "flac" } },
        { "a.caf", { "-c:a", "pcm_s24le" } },
        { "a.aac", { "-c:a", "aac", "-f", "adts" } },
    };

    for (const auto& encoding : encodings)
    {
        SCOPED_TRACE (encoding.fileName);
        const auto file = dir.file (encoding.fileName);
        ASSERT_TRUE (fixtures::convert (wav, file, encoding.arguments));

        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));

        for (const auto fraction : { 0.01, 0.1, 0.33, 0.5, 0.9 })
        {
            juce::MemoryBlock cut (data.getData(), (size_t) ((double) data.getSize() * fraction));
            EXPECT_TRUE (readsSafely (cut)) << "cut at " << fraction;
        }

        for (int round = 0; round < 8; ++round)
        {
            juce::MemoryBlock damaged (data);

            for (int i = 0; i < 40; ++i)
                damaged[(size_t) random.nextInt ((int) damaged.getSize())] = (char) random.nextInt (256);

            EXPECT_TRUE (readsSafely (damaged)) << "damage round " << round;
        }
    }
}
