#include "common/AudioFixtures.h"
#include "common/Json.h"
#include "common/TestSignals.h"
#include "inspection/Decoding.h"
#include "inspection/Inspection.h"
#include "inspection/ReportObject.h"
#include "report/StreamedAnalysis.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::AudioBuffer<float> musicLike (double seconds, double rate, int channels)
{
    const auto audio = testsignals::musicLike (seconds, rate);
    juce::AudioBuffer<float> buffer (channels, (int) audio.data[0].size());
    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, 0, audio.data[(std::size_t) ch % 2].data(), buffer.getNumSamples());
    return buffer;
}

// Xing/Info frame count of an MP3 set to a value that is not the stream's.
bool setXingFrames (const juce::File& file, juce::uint32 frames)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return false;
    const auto* bytes = static_cast<const char*> (data.getData());
    for (std::size_t i = 0; i + 12 < std::min<std::size_t> (data.getSize(), 4096); ++i)
    {
        if ((std::memcmp (bytes + i, "Xing", 4) == 0 || std::memcmp (bytes + i, "Info", 4) == 0) && (bytes[i + 7] & 1) != 0)
        {
            for (int b = 0; b < 4; ++b)
                data[i + 8 + (std::size_t) b] = (char) (frames >> (8 * (3 - b)));
            return file.replaceWithData (data.getData(), data.getSize());
        }
    }
    return false;
}
} // namespace

// The streamed pipeline's report object is the whole-buffer pipeline's, byte for byte, for
// every format: PCM read as stated, compressed streams to their real end, and a stream
// whose header's length is wrong (its overview laid out again in a second pass).
TEST (StreamedAnalysis, GivesTheWholeBufferReportForEveryFormat)
{
    fixtures::TempDir dir;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, musicLike (9.5, 48000.0, 2), 48000.0, 24));
    const auto mono = dir.file ("mono.wav");
    ASSERT_TRUE (fixtures::writeWav (mono, musicLike (4.0, 44100.0, 1), 44100.0, 16));

    const struct
    {
        const char* name;
        juce::File source;
        juce::StringArray arguments;
    } cases[] = {
        { "24-bit.wav", master, {} },
        { "mono.wav", mono, {} },
        { "float.wav", master, { "-c:a", "pcm_f32le" } },
        { "big-endian.aiff", master, { "-c:a", "pcm_s16be" } },
        { "track.flac", master, { "-c:a", "flac" } },
        { "track.mp3", master, { "-c:a", "libmp3lame", "-b:a", "192k" } },
        { "track.ogg", master, { "-c:a", "libvorbis" } },
        { "opus.ogg", master, { "-c:a", "libopus" } },
        { "track.m4a", master, { "-c:a", "aac" } },
        { "lossless.m4a", master, { "-c:a", "alac" } },
        { "track.caf", master, { "-c:a", "pcm_s24le" } },
        { "96k.flac", master, { "-ar", "96000", "-c:a", "flac" } },
        { "11025.wav", mono, { "-ar", "11025" } },
        { "wrong frame count.mp3", master, { "-c:a", "libmp3lame" } },
        // Every channel weighed into the loudness; the odd rate takes it from the per-sample energy.
        { "5.1.flac", master, { "-af", "pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=0.7*c0|BL=0.8*c1|BR=-0.9*c0", "-c:a", "flac" } },
        { "7.1 at 11025.wav", master,
          { "-af", "pan=7.1|FL=c0|FR=c1|FC=0.5*c0|LFE=0.7*c1|BL=0.8*c1|BR=0.9*c0|SL=0.6*c0|SR=0.4*c1", "-ar", "11025" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.file (c.name);
        if (c.arguments.isEmpty())
            ASSERT_TRUE (c.source.copyFileTo (file));
        else
            ASSERT_TRUE (fixtures::convert (c.source, file, c.arguments));
        if (juce::String (c.name).startsWith ("wrong"))
            ASSERT_TRUE (setXingFrames (file, 100));

        const auto decoded = insapp::decodeFile (file);
        ASSERT_EQ (decoded.error, juce::String());
        if (juce::String (c.name).startsWith ("wrong")) // the header's length is not the stream's
            EXPECT_LT (insapp::openReader (file)->lengthInSamples, decoded.buffer->getNumSamples());
        ins::LoudnessBlocks wholeBlocks, streamedBlocks;
        const auto whole = insapp::inspectBuffer (*decoded.buffer, decoded.sampleRate, {}, &wholeBlocks, &decoded.layout);

        const auto streamed = report::analyseStreamed (file, &streamedBlocks);
        ASSERT_EQ (streamed.error, juce::String());
        ASSERT_TRUE (streamed.report.has_value());
        EXPECT_EQ (streamed.fileChannels, decoded.channels);
        EXPECT_EQ (corvane::toJson (insapp::reportVar (*streamed.report)), corvane::toJson (insapp::reportVar (whole)));
        EXPECT_EQ (streamedBlocks.gatingEnergies, wholeBlocks.gatingEnergies);
        EXPECT_EQ (streamedBlocks.shortTerm, wholeBlocks.shortTerm);
    }
}

// Failures carry the whole-buffer pipeline's messages.
TEST (StreamedAnalysis, FailuresGiveTheDecodersMessages)
{
    fixtures::TempDir dir;
    const auto text = dir.file ("text.wav");
    text.replaceWithText ("not audio");
    const auto empty = dir.file ("no frames.wav");
    ASSERT_TRUE (fixtures::writeWav (empty, juce::AudioBuffer<float> (2, 0), 48000.0, 16));

    for (const auto& file : { text, empty, dir.file ("missing.flac") })
    {
        SCOPED_TRACE (file.getFileName());
        const auto streamed = report::analyseStreamed (file, nullptr);
        EXPECT_FALSE (streamed.report.has_value());
        EXPECT_EQ (streamed.error, insapp::decodeFile (file).error);
    }
}

// A file longer than the limit is an error whether its length is known before reading (PCM)
// or only once the stream passes it (every compressed stream: its header's length is only a
// hint); a file of exactly the limit is measured.
TEST (StreamedAnalysis, FilesLongerThanTheLimitAreErrors)
{
    fixtures::TempDir dir;
    constexpr int limitSeconds = 2;
    const struct
    {
        const char* name;
        int samples;
        bool measured;
    } cases[] = {
        { "at limit.wav", 96000, true },
        { "past limit.wav", 96001, false },
        { "at limit.flac", 96000, true },
        { "past limit.flac", 96001, false },
        { "far past limit.flac", 480000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto wav = dir.file ("source.wav");
        ASSERT_TRUE (fixtures::writeWav (wav, fixtures::sines (2, c.samples, 48000.0), 48000.0, 16));
        const auto file = dir.file (c.name);
        if (file.hasFileExtension ("wav"))
            ASSERT_TRUE (wav.moveFileTo (file));
        else
            ASSERT_TRUE (fixtures::convert (wav, file, { "-c:a", "flac" }));

        const auto streamed = report::analyseStreamed (file, nullptr, limitSeconds);
        EXPECT_EQ (streamed.report.has_value(), c.measured);
        EXPECT_EQ (streamed.error, c.measured ? juce::String() : "This file is longer than 2 seconds.");
    }
}
