#include "common/AudioFixtures.h"
#include "decode/FFmpegAudioFormat.h"
#include "inspection/Decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace
{
const juce::String kCouldNotRead = "This file could not be read. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF.";
const juce::String kNoAudio = "This file contains no audio.";
const juce::String kTooLong = "This file is too long to inspect.";
const juce::String kLongerThanThreeHours = "This file is longer than 3 hours, the longest Corvane Inspect reads.";

constexpr double kRate = 48000.0;
constexpr double kLeftRms = 0.5 / juce::MathConstants<double>::sqrt2;   // of fixtures::sines
constexpr double kRightRms = 0.25 / juce::MathConstants<double>::sqrt2;

int lengthOf (const insapp::Decoded& decoded)
{
    return decoded.buffer != nullptr ? decoded.buffer->getNumSamples() : -1;
}

double channelRms (const insapp::Decoded& decoded, int channel, int start = 0, int count = -1)
{
    const auto& buffer = *decoded.buffer;
    return fixtures::rms (buffer.getReadPointer (channel, start), count < 0 ? buffer.getNumSamples() - start : count);
}

void writeText (const juce::File& file)
{
    file.replaceWithText ("Not audio at all, just a few words that happen to sit in a file.\n");
}

// A PCM WAV whose header claims `channels` of `bits` bits at `rate`, with `dataBytes` of zeros.
void writeClaimingWav (const juce::File& file, int channels, int bits, int dataBytes, int rate = 48000)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = (channels * bits / 8) & 0xffff;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (static_cast<short> (channels));
    out.writeInt (rate);
    out.writeInt (rate * blockAlign);
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    out.writeInt (dataBytes);
    out.writeRepeatedByte (0, static_cast<size_t> (dataBytes));
    file.replaceWithData (out.getData(), out.getDataSize());
}

void writeGarbage (const juce::File& file, int size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock bytes ((size_t) size);

    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);

    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Lets `change` edit the file's bytes in place; false when it finds nothing to change.
bool patchBytes (const juce::File& file, const std::function<bool (juce::MemoryBlock&)>& change)
{
    juce::MemoryBlock data;
    return file.loadFileAsData (data) && change (data) && file.replaceWithData (data.getData(), data.getSize());
}

// Where the four bytes `tag` first occur in the data's first `within` bytes, or -1.
int findTag (const juce::MemoryBlock& data, const char* tag, size_t within)
{
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto* end = bytes + std::min (data.getSize(), within);
    const auto* found = std::search (bytes, end, tag, tag + 4);
    return found == end ? -1 : (int) (found - bytes);
}

// Overwrites the four little-endian bytes that follow the first `tag` (a RIFF chunk's size).
bool patchChunkSize (const juce::File& file, const char* tag, juce::uint32 value)
{
    return patchBytes (file, [&] (juce::MemoryBlock& data)
    {
        const auto at = findTag (data, tag, data.getSize());

        for (int i = 0; at >= 0 && i < 4; ++i)
            data[(size_t) (at + 4 + i)] = (char) (value >> (8 * i));

        return at >= 0;
    });
}

// Sets a FLAC's total sample count: the 36 bits from the low half of byte 21.
bool patchFlacLength (const juce::File& file, juce::uint64 samples)
{
    return patchBytes (file, [&] (juce::MemoryBlock& data)
    {
        if (data.getSize() < 26 || data.toString().substring (0, 4) != "fLaC")
            return false;

        data[21] = (char) ((data[21] & 0xf0) | (int) ((samples >> 32) & 0x0f));

        for (int i = 0; i < 4; ++i)
            data[(size_t) (22 + i)] = (char) (samples >> (8 * (3 - i)));

        return true;
    });
}

// Sets the frame count of an MP3's Xing or Info frame (big-endian, after its flags).
bool patchXingFrames (const juce::File& file, juce::uint32 frames)
{
    return patchBytes (file, [&] (juce::MemoryBlock& data)
    {
        auto at = findTag (data, "Xing", 512);
        at = at >= 0 ? at : findTag (data, "Info", 512);

        if (at < 0 || (data[(size_t) at + 7] & 1) == 0)
            return false;

        for (int i = 0; i < 4; ++i)
            data[(size_t) (at + 8 + i)] = (char) (frames >> (8 * (3 - i)));

        return true;
    });
}
} // namespace

TEST (DecodeFile, DecodesEveryFormatWithItsRateChannelsLengthAndLevel)
{
    fixtures::TempDir dir;
    const int numSamples = 72000;
    const auto source = fixtures::sines (2, numSamples, kRate);
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, source, kRate, 24));

    const struct
    {
        const char* fileName;
        int bits;                  // written by the framework's writer, or 0
        juce::StringArray arguments; // else converted from the master
        bool lossy;
    } cases[] = {
        { "pcm16.wav", 16, {}, false },
        { "pcm24.wav", 24, {}, false },
        { "float32.wav", 32, {}, false },
        { "float64.wav", 0, { "-c:a", "pcm_f64le" }, false },
        { "int64.wav", 0, { "-c:a", "pcm_s64le" }, false },
        { "a.aiff", 0, { "-c:a", "pcm_s16be" }, false },
        { "a.flac", 0, { "-c:a", "flac" }, false },
        { "vorbis.ogg", 0, { "-c:a", "libvorbis" }, true },
        { "opus.ogg", 0, { "-c:a", "libopus" }, true },
        { "a.opus", 0, { "-c:a", "libopus" }, true },
        { "a.mp3", 0, { "-c:a", "libmp3lame", "-b:a", "192k" }, true },
        { "aac.m4a", 0, { "-c:a", "aac" }, true },
        { "alac.m4a", 0, { "-c:a", "alac" }, false },
        { "a.caf", 0, { "-c:a", "pcm_s24le" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = dir.file (c.fileName);
        ASSERT_TRUE (c.bits > 0 ? fixtures::writeWav (file, source, kRate, c.bits)
                                 : fixtures::convert (master, file, c.arguments));

        const auto decoded = insapp::decodeFile (file);
        ASSERT_EQ (decoded.error, juce::String());
        ASSERT_NE (decoded.buffer, nullptr);
        EXPECT_EQ (decoded.sampleRate, kRate);
        EXPECT_EQ (decoded.channels, 2);
        EXPECT_EQ (decoded.buffer->getNumChannels(), 2);

        if (c.lossy)
        {
            EXPECT_NEAR (lengthOf (decoded), numSamples, 2048);
            EXPECT_NEAR (channelRms (decoded, 0), kLeftRms, 0.1 * kLeftRms);
            EXPECT_NEAR (channelRms (decoded, 1), kRightRms, 0.1 * kRightRms);
        }
        else
        {
            EXPECT_EQ (lengthOf (decoded), numSamples);
            EXPECT_NEAR (channelRms (decoded, 0), kLeftRms, 1.0e-3);
            EXPECT_NEAR (channelRms (decoded, 1), kRightRms, 1.0e-3);
        }
    }
}

// A WAV of 12-bit samples in 16-bit containers: the framework's reader took three bytes a
// frame and read noise; FFmpeg reads the containers.
TEST (DecodeFile, SampleSizesTheFrameworkCannotReadGoToFFmpeg)
{
    fixtures::TempDir dir;
    const int numSamples = 48000;
    const auto file = dir.file ("12-bit.wav");
    ASSERT_TRUE (fixtures::writeWav (file, fixtures::sines (2, numSamples, kRate), kRate, 16));
    ASSERT_TRUE (patchBytes (file, [] (juce::MemoryBlock& data)
    {
        const auto format = findTag (data, "fmt ", data.getSize());
        if (format >= 0)
            data[(size_t) format + 22] = 12; // bits per sample, after tag, size and 14 bytes
        return format >= 0;
    }));

    const auto decoded = insapp::decodeFile (file);
    ASSERT_EQ (decoded.error, juce::String());
    EXPECT_EQ (lengthOf (decoded), numSamples);
    EXPECT_NEAR (channelRms (decoded, 0), kLeftRms, 1.0e-3);
    EXPECT_NEAR (channelRms (decoded, 1), kRightRms, 1.0e-3);
}

// Metadata chunks the framework's readers trusted (all found by fuzzing): its AIFF reader
// read 65,535 comments for each COMT chunk claiming them, past the end of the file, for
// minutes; its WAV reader's XML parser stepped past the end of malformed iXML (heap
// overflows, with and without stray bytes), and it allocated a 2 GB smpl chunk and read
// sample loops for seconds. FFmpeg reads the audio of such files.
TEST (DecodeFile, MetadataTheFrameworkWouldTrustIsLeftToFFmpeg)
{
    const auto comments = []
    {
        std::vector<unsigned char> chunks;
        for (int i = 0; i < 100; ++i)
            chunks.insert (chunks.end(), { 'C', 'O', 'M', 'T', 0, 0, 0, 2, 0xff, 0xff });
        return chunks;
    }();

    const struct
    {
        const char* name;
        std::vector<unsigned char> chunk;
    } cases[] = {
        { "comments.aiff", comments },
        { "ixml not utf-8.wav", { 'i', 'X', 'M', 'L', 16, 0, 0, 0, '<', 'B', 'W', 'F', 'X', 'M', 'L', '>',
                                  '&', 0xff, 0xff, 0xff, 0xff, ';', 0, 0 } },
        { "ixml entity at the end.wav", { 'i', 'X', 'M', 'L', 14, 0, 0, 0, '<', 'S', '>', '1', '(', '_', 'A', '-', '&',
                                          '#', 'X', '-', 'R', '%' } },
        { "smpl claiming 2 GB.wav", { 's', 'm', 'p', 'l', 0xf0, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x0f } },
    };

    fixtures::TempDir dir;
    const int numSamples = 48000;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sines (2, numSamples, kRate), kRate, 16));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.file (c.name);
        const bool aiff = file.hasFileExtension ("aiff");
        ASSERT_TRUE (aiff ? fixtures::convert (master, file, { "-c:a", "pcm_s16be" }) : master.copyFileTo (file));
        ASSERT_TRUE (patchBytes (file, [&] (juce::MemoryBlock& data)
        {
            // The chunk goes at the end; the FORM or RIFF size (big- or little-endian) follows.
            data.append (c.chunk.data(), c.chunk.size());
            const auto outerSize = (juce::uint32) data.getSize() - 8;
            for (int i = 0; i < 4; ++i)
                data[(size_t) (4 + i)] = (char) (outerSize >> (8 * (aiff ? 3 - i : i)));
            return true;
        }));

        const auto reader = insapp::openReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), "FFmpeg");

        const auto decoded = insapp::decodeFile (file);
        ASSERT_EQ (decoded.error, juce::String());
        EXPECT_EQ (lengthOf (decoded), numSamples);
        EXPECT_NEAR (channelRms (decoded, 0), kLeftRms, 1.0e-3);
        EXPECT_NEAR (channelRms (decoded, 1), kRightRms, 1.0e-3);
    }
}

TEST (DecodeFile, TwentyFourBitWavGivesTheFrameworkReadersFloats)
{
    fixtures::TempDir dir;
    const auto file = dir.file ("pcm24.wav");
    ASSERT_TRUE (fixtures::writeWav (file, fixtures::sines (2, 300000, kRate), kRate, 24));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    const auto expected = fixtures::readAll (*reader);

    const auto decoded = insapp::decodeFile (file);
    ASSERT_NE (decoded.buffer, nullptr);
    ASSERT_EQ (decoded.buffer->getNumSamples(), expected.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (decoded.buffer->getReadPointer (ch), expected.getReadPointer (ch),
                                sizeof (float) * (size_t) expected.getNumSamples()), 0);
}

// A 5.1 file (a six-channel WAV's channel mask, AAC's own layout) keeps every channel, in
// the file's order; any other keeps its first two. The file's count is reported either way.
TEST (DecodeFile, KeepsTheChannelsMeasuredAndReportsTheFilesCount)
{
    fixtures::TempDir dir;
    const auto fourChannels = dir.file ("four.wav");
    ASSERT_TRUE (fixtures::writeWav (fourChannels, fixtures::sines (4, 48000, kRate), kRate, 16));
    const auto sixChannels = dir.file ("six.wav");
    ASSERT_TRUE (fixtures::writeWav (sixChannels, fixtures::sines (6, 48000, kRate), kRate, 16));
    const auto mono = dir.file ("mono.wav");
    ASSERT_TRUE (fixtures::writeWav (mono, fixtures::sines (1, 44100, 44100.0), 44100.0, 16));
    const auto sixChannelAac = dir.file ("six.m4a");
    ASSERT_TRUE (fixtures::convert (sixChannels, sixChannelAac, { "-c:a", "aac", "-b:a", "384k" }));
    const auto monoMp3 = dir.file ("mono.mp3");
    ASSERT_TRUE (fixtures::convert (mono, monoMp3, { "-c:a", "libmp3lame" }));

    const struct
    {
        juce::File file;
        int channels;
        double sampleRate;
        double tolerance;
        const char* layout;
        int kept;
    } cases[] = {
        { sixChannels, 6, kRate, 1.0e-3, "5.1", 6 },
        { sixChannelAac, 6, kRate, 0.02, "5.1", 6 },
        { fourChannels, 4, kRate, 1.0e-3, "4 channels", 2 },
        { mono, 1, 44100.0, 1.0e-3, "mono", 1 },
        { monoMp3, 1, 44100.0, 0.02, "mono", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        const auto decoded = insapp::decodeFile (c.file);
        ASSERT_NE (decoded.buffer, nullptr);
        EXPECT_EQ (decoded.channels, c.channels);
        EXPECT_EQ (decoded.sampleRate, c.sampleRate);
        ASSERT_EQ (decoded.buffer->getNumChannels(), c.kept);
        EXPECT_EQ (decoded.layout.name, c.layout);
        EXPECT_EQ (decoded.layout.measured.size(), (std::size_t) c.kept);
        EXPECT_NEAR (channelRms (decoded, 0), kLeftRms, c.tolerance);

        if (c.channels > 1)
            EXPECT_NEAR (channelRms (decoded, 1), kRightRms, c.tolerance);
        if (c.kept > 2) // the last surround channel, in its place
            EXPECT_NEAR (channelRms (decoded, c.kept - 1), 0.1 / std::sqrt (2.0), c.tolerance);
    }
}

TEST (DecodeFile, BadInputsGiveTheirMessage)
{
    fixtures::TempDir dir;
    const auto folder = dir.file ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    dir.file ("empty.wav").create();
    dir.file ("empty.mp3").create();
    writeText (dir.file ("text.wav"));
    writeText (dir.file ("text.mp3"));
    writeGarbage (dir.file ("garbage.mp3"), 200000, 1);
    writeGarbage (dir.file ("garbage.m4a"), 50000, 2);
    writeGarbage (dir.file ("garbage.flac"), 50000, 3);
    ASSERT_TRUE (fixtures::writeWav (dir.file ("no-frames.wav"), juce::AudioBuffer<float> (2, 0), kRate, 16));
    const fixtures::Fifo wavPipe (dir.file ("pipe.wav")), mp3Pipe (dir.file ("pipe.mp3"));
    ASSERT_TRUE (wavPipe.exists() && mp3Pipe.exists());
    // Absurd headers: a channel count the framework reads as negative (it then copied far
    // outside its channel array), and so many channels that its reader looped for ever.
    writeClaimingWav (dir.file ("negative channels.wav"), 0x8000, 16, 4096);
    writeClaimingWav (dir.file ("2881 channels.wav"), 2881, 16, 2881 * 2 * 8);
    // Absurd rates: 1 Hz made a second of audio last twelve hours; an infinite CAF rate
    // was read as 2147483647 Hz.
    writeClaimingWav (dir.file ("1 Hz.wav"), 2, 16, 4 * 48000, 1);
    const auto infiniteRate = dir.file ("infinite rate.caf");
    ASSERT_TRUE (fixtures::writeWav (dir.file ("short.wav"), fixtures::sines (2, 4800, kRate), kRate, 16));
    ASSERT_TRUE (fixtures::convert (dir.file ("short.wav"), infiniteRate, { "-c:a", "pcm_s16be" }));
    ASSERT_TRUE (patchBytes (infiniteRate, [] (juce::MemoryBlock& data)
    {
        // The desc chunk's first field: the rate as a big-endian double, here +inf.
        const auto at = findTag (data, "desc", 64);
        const unsigned char infinity[8] = { 0x7f, 0xf0, 0, 0, 0, 0, 0, 0 };

        if (at >= 0)
            data.copyFrom (infinity, at + 12, sizeof (infinity));

        return at >= 0;
    }));

    // An AIFF whose SSND offset, read as a signed number, puts its data 522 MB before the
    // file's start, and whose frame count reaches past it into the file: the check of the
    // data present took the file for 50 minutes of audio and padded them with silence.
    const auto offsetBeforeStart = dir.file ("offset before start.aiff");
    ASSERT_TRUE (fixtures::convert (dir.file ("short.wav"), offsetBeforeStart, { "-c:a", "pcm_s16be" }));
    ASSERT_TRUE (patchBytes (offsetBeforeStart, [] (juce::MemoryBlock& data)
    {
        const auto comm = findTag (data, "COMM", data.getSize());
        const auto ssnd = findTag (data, "SSND", data.getSize());
        const unsigned char frames[4] = { 0x09, 0x00, 0x08, 0x9d }; // 151 million
        const unsigned char size[4] = { 0x7c, 0x00, 0x21, 0x7e };
        const unsigned char offset[4] = { 0xe0, 0xe0, 0xe0, 0xe6 };

        if (comm < 0 || ssnd < 0)
            return false;

        data.copyFrom (frames, comm + 10, sizeof (frames));
        data.copyFrom (size, ssnd + 4, sizeof (size));
        data.copyFrom (offset, ssnd + 8, sizeof (offset));
        return true;
    }));

    const std::pair<juce::File, juce::String> cases[] = {
        { folder, kCouldNotRead },
        { dir.file ("missing.wav"), kCouldNotRead },
        { dir.file ("empty.wav"), kCouldNotRead },
        { dir.file ("empty.mp3"), kCouldNotRead },
        { dir.file ("text.wav"), kCouldNotRead },
        { dir.file ("text.mp3"), kCouldNotRead },
        { dir.file ("garbage.mp3"), kCouldNotRead },
        { dir.file ("garbage.m4a"), kCouldNotRead },
        { dir.file ("garbage.flac"), kCouldNotRead },
        { dir.file ("no-frames.wav"), kNoAudio },
        { dir.file ("pipe.wav"), kCouldNotRead }, // never opened: that waits for a writer
        { dir.file ("pipe.mp3"), kCouldNotRead },
        { dir.file ("negative channels.wav"), kCouldNotRead },
        { dir.file ("2881 channels.wav"), kCouldNotRead },
        { dir.file ("1 Hz.wav"), kCouldNotRead },
        { infiniteRate, kCouldNotRead },
        { offsetBeforeStart, kNoAudio },
    };

    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE (file.getFileName());
        const auto decoded = insapp::decodeFile (file);
        EXPECT_EQ (decoded.error, message);
        EXPECT_EQ (decoded.buffer, nullptr);
    }

    // Nor does the probe; neither opens a pipe at all.
    EXPECT_EQ (insapp::openReader (dir.file ("pipe.wav")), nullptr);
    EXPECT_EQ (insapp::openReader (dir.file ("pipe.mp3")), nullptr);
    EXPECT_FALSE (wavPipe.wasOpened());
    EXPECT_FALSE (mp3Pipe.wasOpened());
}

// A cut file decodes up to where its data really ends, never padded with silence to the
// length its header promises.
TEST (DecodeFile, TruncatedFilesEndWhereTheirDataEnds)
{
    fixtures::TempDir dir;
    const int numSamples = 480000;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sines (2, numSamples, kRate), kRate, 16));

    const auto promisesTooMuch = dir.file ("promises-too-much.wav");
    ASSERT_TRUE (master.copyFileTo (promisesTooMuch));
    ASSERT_TRUE (patchChunkSize (promisesTooMuch, "data", 0xfffffff0u));

    const struct
    {
        const char* fileName;
        juce::StringArray arguments; // empty: a copy of the master
        double keep;                 // fraction of the file left
        bool exact;                  // 16-bit stereo PCM at the end of the file
    } cases[] = {
        { "cut.wav", {}, 0.5, true },
        { "promises-too-much.wav", {}, 1.0, true },
        { "cut.aiff", { "-c:a", "pcm_s16be" }, 0.6, true },
        { "cut.flac", { "-c:a", "flac" }, 0.5, false },
        { "cut.mp3", { "-c:a", "libmp3lame" }, 0.5, false },
        { "cut.m4a", { "-c:a", "aac", "-movflags", "+faststart" }, 0.5, false },
        { "cut.ogg", { "-c:a", "libopus" }, 0.5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = dir.file (c.fileName);

        if (c.arguments.isEmpty())
            ASSERT_TRUE (file.existsAsFile() || master.copyFileTo (file));
        else
            ASSERT_TRUE (fixtures::convert (master, file, c.arguments));

        const auto dataStart = file.getSize() - 4 * (juce::int64) numSamples;
        ASSERT_TRUE (fixtures::truncate (file, (juce::int64) ((double) file.getSize() * c.keep)));

        const auto decoded = insapp::decodeFile (file);
        ASSERT_EQ (decoded.error, juce::String());
        const auto length = lengthOf (decoded);
        EXPECT_GT (length, numSamples / 3);

        if (c.exact)
        {
            EXPECT_EQ (length, std::min<juce::int64> (numSamples, (file.getSize() - dataStart) / 4));

            // The probe sees the same length.
            const auto reader = insapp::openReader (file);
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, length);
        }
        else
        {
            EXPECT_LT (length, numSamples * 0.8);
        }

        // The last samples are the signal, not padding.
        EXPECT_NEAR (channelRms (decoded, 0, length - 2000, 1900), kLeftRms, 0.1 * kLeftRms);
    }
}

// A header's length is a claim: the audio is what the stream holds. The framework's FLAC
// reader padded a damaged stream with silence up to the length its header claims (an hour
// here) and kept only the low 32 bits of the count; an MP3's frame count short of the
// stream cut it off, and a huge one made it "too long".
TEST (DecodeFile, HeadersThatLieAboutTheLengthGiveWhatTheStreamHolds)
{
    fixtures::TempDir dir;
    const int numSamples = 48000;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sines (2, numSamples, kRate), kRate, 16));
    const auto hour = (juce::uint64) kRate * 3600;

    const struct
    {
        const char* fileName;
        juce::StringArray arguments;
        std::function<bool (const juce::File&)> damage;
        int minLength, maxLength;
        int padding; // the encoder's, decoded at the end of a stream that has no stated length
    } cases[] = {
        { "above 2^32, cut.flac", { "-c:a", "flac" },
          [] (const juce::File& f) { return patchFlacLength (f, (juce::uint64 { 1 } << 32) + numSamples)
                                            && fixtures::truncate (f, f.getSize() / 2); },
          4096, numSamples * 2 / 3, 0 },
        { "damaged, claims an hour.flac", { "-c:a", "flac" },
          [&] (const juce::File& f)
          {
              // The second frame's first subframe header (after the frame's six header
              // bytes) says its samples have wasted bits: that frame fails to decode, and
              // the framework's reader then gave silence without reading on.
              return patchFlacLength (f, hour) && patchBytes (f, [] (juce::MemoryBlock& data)
              {
                  const auto* bytes = static_cast<const unsigned char*> (data.getData());
                  int frames = 0;

                  for (size_t i = 4; i + 7 < data.getSize(); ++i)
                  {
                      if (bytes[i] == 0xff && bytes[i + 1] == 0xf8 && ++frames == 2)
                      {
                          data[i + 6] = (char) (data[i + 6] ^ 1);
                          return true;
                      }
                  }

                  return false;
              });
          },
          numSamples / 3, numSamples, 0 },
        { "frame count too small.mp3", { "-c:a", "libmp3lame" },
          [] (const juce::File& f) { return patchXingFrames (f, 10); }, numSamples, numSamples + 2304, 2304 },
        { "frame count huge.mp3", { "-c:a", "libmp3lame" },
          [] (const juce::File& f) { return patchXingFrames (f, 0x7fffffff); }, numSamples, numSamples + 2304, 2304 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = dir.file (c.fileName);
        ASSERT_TRUE (fixtures::convert (master, file, c.arguments));
        ASSERT_TRUE (c.damage (file));

        const auto decoded = insapp::decodeFile (file);
        EXPECT_EQ (decoded.error, juce::String());
        const auto length = lengthOf (decoded);

        if (length < 0)
            continue;

        EXPECT_GE (length, c.minLength);
        EXPECT_LE (length, c.maxLength);

        // No silence stands in for missing audio at the end.
        EXPECT_NEAR (channelRms (decoded, 0, length - c.padding - 1200, 1100), kLeftRms, 0.1 * kLeftRms);
    }
}

// Files written as a stream never get their length into the header: a FLAC's total
// sample count stays zero, and so may a WAV's data size.
TEST (DecodeFile, FilesWithoutAStatedLengthDecodeToTheirEnd)
{
    fixtures::TempDir dir;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sines (2, 100000, kRate), kRate, 16));

    const auto flac = dir.file ("streamed.flac");
    ASSERT_TRUE (fixtures::convert (master, flac, { "-c:a", "flac" }));
    ASSERT_TRUE (patchFlacLength (flac, 0));

    const auto wav = dir.file ("streamed.wav");
    ASSERT_TRUE (master.copyFileTo (wav));
    ASSERT_TRUE (patchChunkSize (wav, "data", 0));

    for (const auto& file : { flac, wav })
    {
        SCOPED_TRACE (file.getFileName());
        const auto decoded = insapp::decodeFile (file);
        ASSERT_EQ (decoded.error, juce::String());
        EXPECT_EQ (lengthOf (decoded), 100000);
        EXPECT_NEAR (channelRms (decoded, 1), kRightRms, 1.0e-3);
    }
}

// A VBR MP3 without a frame count: FFmpeg estimates its length from the first frames'
// bit rate, loud noise here, so the estimate is far too short.
TEST (DecodeFile, ReadsOnWhenTheEstimatedLengthFallsShort)
{
    fixtures::TempDir dir;
    const auto file = dir.file ("vbr.mp3");
    ASSERT_TRUE (fixtures::run ({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                                  "-f", "lavfi", "-i", "anoisesrc=d=1:c=white:r=44100:a=0.5",
                                  "-f", "lavfi", "-i", "sine=f=440:r=44100:d=9",
                                  "-filter_complex", "[0][1]concat=n=2:v=0:a=1",
                                  "-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0",
                                  file.getFullPathName() }));

    const auto reader = insapp::openReader (file);
    ASSERT_NE (reader, nullptr);
    ASSERT_LT (reader->lengthInSamples, 441000 * 0.8);

    std::vector<double> progress;
    const auto decoded = insapp::decodeFile (file, [&] (double p) { progress.push_back (p); });
    ASSERT_EQ (decoded.error, juce::String());
    EXPECT_NEAR (lengthOf (decoded), 441000, 2 * 1152 + 1105);
    EXPECT_NEAR (channelRms (decoded, 0, 400000, 20000), 0.125 / juce::MathConstants<double>::sqrt2, 0.01);
    ASSERT_FALSE (progress.empty());
    EXPECT_TRUE (std::adjacent_find (progress.begin(), progress.end(), std::greater_equal<>()) == progress.end());
    EXPECT_EQ (progress.back(), 1.0);
}

// 2^30 samples are refused whatever the caller's limit allows (at 192 kHz, 93 minutes).
TEST (DecodeFile, RefusesFilesOfTwoToTheThirtySamples)
{
    fixtures::TempDir dir;
    const auto file = dir.file ("long.wav");
    ASSERT_TRUE (fixtures::writeSparseWav (file, juce::int64 { 1 } << 30, 192000));

    const auto decoded = insapp::decodeFile (file);
    EXPECT_EQ (decoded.error, kTooLong);
    EXPECT_EQ (decoded.buffer, nullptr);
}

// The caller's limit, here one second: exactly that decodes, a sample more fails, whether
// the length is exact (PCM, refused from its header) or only a hint (compressed streams,
// one stating no length, one stating far less than it holds). A stream never gives more
// than the limit: the whole-file decode's buffer holds no more either.
TEST (DecodeFile, AudioLongerThanTheCallersLimitFails)
{
    fixtures::TempDir dir;
    juce::AudioFormatManager formats;
    insapp::registerReaders (formats);

    const struct
    {
        const char* fileName;
        int samples;
        juce::StringArray arguments; // empty: a WAV
        std::function<bool (const juce::File&)> damage;
    } cases[] = {
        { "at the limit.wav", 48000, {}, {} },
        { "a sample more.wav", 48001, {}, {} },
        { "at the limit.flac", 48000, { "-c:a", "flac" }, {} },
        { "a sample more.flac", 48001, { "-c:a", "flac" }, {} },
        { "a sample more, no stated length.flac", 48001, { "-c:a", "flac" },
          [] (const juce::File& f) { return patchFlacLength (f, 0); } },
        { "two seconds, claiming half a second.mp3", 96000, { "-c:a", "libmp3lame" },
          [] (const juce::File& f) { return patchXingFrames (f, 20); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = dir.file (c.fileName);
        const auto audio = fixtures::sines (2, c.samples, kRate);

        if (c.arguments.isEmpty())
        {
            ASSERT_TRUE (fixtures::writeWav (file, audio, kRate, 16));
        }
        else
        {
            ASSERT_TRUE (fixtures::writeWav (dir.file ("source.wav"), audio, kRate, 16));
            ASSERT_TRUE (fixtures::convert (dir.file ("source.wav"), file, c.arguments));
        }

        if (c.damage)
            ASSERT_TRUE (c.damage (file));

        const bool over = c.samples > (int) kRate;
        const auto decoded = cr::decodeFile (formats, file, 1.0);
        EXPECT_EQ (decoded.failure, over ? cr::DecodeFailure::overLimit : cr::DecodeFailure::none);
        EXPECT_EQ (decoded.buffer == nullptr, over);
        if (decoded.buffer != nullptr)
            EXPECT_EQ (decoded.buffer->getNumSamples(), c.samples);

        cr::DecodeStream stream (formats, file, 1.0);
        juce::AudioBuffer<float> chunk (2, 10000);
        juce::int64 total = 0;
        while (const auto count = stream.read (chunk, 0, chunk.getNumSamples()))
            total += count;

        EXPECT_EQ (stream.failure(), decoded.failure);
        EXPECT_LE (total, (juce::int64) kRate);
    }
}

// Corvane Inspect reads three hours at most, and says so. The files that took it to
// gigabytes are refused: a sparse 8-bit WAV a sample longer (refused from its header), and
// a 72 kB FLAC of constant frames lasting 9 h 19 min at 8 kHz (refused once three hours of
// it were decoded, about 700 MB at most; before, it decoded whole, over 2 GB).
TEST (DecodeFile, InspectRefusesFilesLongerThanThreeHours)
{
    fixtures::TempDir dir;
    const auto wav = dir.file ("three hours and a sample.wav");
    ASSERT_TRUE (fixtures::writeSparseWav (wav, 3 * 3600 * 8000 + 1, 8000));
    const auto flac = dir.file ("nine hours.flac");
    ASSERT_TRUE (fixtures::writeConstantFlac (flac, 4096, 8000));
    ASSERT_LT (flac.getSize(), 75000);

    for (const auto& file : { wav, flac })
    {
        SCOPED_TRACE (file.getFileName());
        const auto decoded = insapp::decodeFile (file);
        EXPECT_EQ (decoded.error, kLongerThanThreeHours);
        EXPECT_EQ (decoded.buffer, nullptr);
    }
}

// A FLAC whose STREAMINFO states 192 kHz while its frames say 44.1 kHz: FFmpeg decodes
// the frames at their own rate, all three seconds, and so does the decoder (it reported
// 1.486 s).
TEST (DecodeFile, AFlacWhoseStreamInfoRateDisagreesWithItsFramesReadsAtTheFramesRate)
{
    fixtures::TempDir dir;
    const int numSamples = 3 * 44100;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sines (2, numSamples, 44100.0), 44100.0, 16));
    const auto file = dir.file ("192 kHz in STREAMINFO.flac");
    ASSERT_TRUE (fixtures::convert (master, file, { "-c:a", "flac" }));
    ASSERT_TRUE (patchBytes (file, [] (juce::MemoryBlock& data)
    {
        // The rate: 20 bits from byte 18, after the block and frame sizes.
        if (data.getSize() < 42 || data.toString().substring (0, 4) != "fLaC")
            return false;

        const juce::uint32 rate = 192000;
        data[18] = (char) (rate >> 12);
        data[19] = (char) (rate >> 4);
        data[20] = (char) (((rate & 0x0f) << 4) | (data[20] & 0x0f));
        return true;
    }));

    const auto decoded = insapp::decodeFile (file);
    ASSERT_EQ (decoded.error, juce::String());
    EXPECT_EQ (decoded.sampleRate, 44100.0);
    EXPECT_EQ (lengthOf (decoded), numSamples);
    EXPECT_NEAR (channelRms (decoded, 0), kLeftRms, 1.0e-3);
    EXPECT_NEAR (channelRms (decoded, 1, numSamples - 4410), kRightRms, 1.0e-3);
}

// Valid Ogg Vorbis that FFmpeg's demuxer refuses, here one repeating its three headers
// after the first set (as three of the seventeen tracks of Debian's hyperrogue-music do), is
// read with libvorbisfile: whole, a cut copy to where its data ends, and again from the
// start when earlier samples are asked for.
TEST (DecodeFile, OggVorbisThatFFmpegRefusesIsReadWithLibvorbisfile)
{
    fixtures::TempDir dir;
    const int numSamples = 480000; // pages enough for a cut copy to keep a few
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sines (2, numSamples, kRate), kRate, 16));
    const auto whole = dir.file ("repeated headers.ogg");
    ASSERT_TRUE (fixtures::convert (master, whole, { "-c:a", "libvorbis" }));
    ASSERT_TRUE (fixtures::repeatVorbisHeaders (whole));
    const auto cut = dir.file ("repeated headers, cut.ogg");
    ASSERT_TRUE (whole.copyFileTo (cut));
    ASSERT_TRUE (fixtures::truncate (cut, cut.getSize() * 6 / 10));

    cr::FFmpegAudioFormat ffmpeg;
    ASSERT_EQ (std::unique_ptr<juce::AudioFormatReader> (ffmpeg.createReaderFor (whole.createInputStream().release(), true)),
               nullptr);

    for (const auto& file : { whole, cut })
    {
        SCOPED_TRACE (file.getFileName());
        const auto decoded = insapp::decodeFile (file);
        ASSERT_EQ (decoded.error, juce::String());
        EXPECT_EQ (decoded.sampleRate, kRate);
        EXPECT_EQ (decoded.channels, 2);
        const auto length = lengthOf (decoded);

        if (file == whole)
            EXPECT_EQ (length, numSamples);
        else
            EXPECT_TRUE (length > numSamples / 3 && length < numSamples * 8 / 10) << length;

        EXPECT_NEAR (channelRms (decoded, 0), kLeftRms, 0.1 * kLeftRms);
        EXPECT_NEAR (channelRms (decoded, 1, length - 2000, 1900), kRightRms, 0.1 * kRightRms);
    }

    const auto reader = insapp::openReader (whole);
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> first (2, 1000), again (2, 1000);
    ASSERT_TRUE (reader->read (&first, 0, 1000, 5000, true, true));
    ASSERT_TRUE (reader->read (&again, 0, 1000, 50000, true, true));
    ASSERT_TRUE (reader->read (&again, 0, 1000, 5000, true, true));
    EXPECT_EQ (std::memcmp (first.getReadPointer (1), again.getReadPointer (1), 1000 * sizeof (float)), 0);
    EXPECT_NEAR (fixtures::rms (first.getReadPointer (0), 1000), kLeftRms, 0.1 * kLeftRms);
}

// An RF64 file whose ds64 chunk states a data size of 2^63 − 1 reads the data it holds.
// The check of its chunks added that size to the chunk's offset, and so does the
// framework's reader (signed overflows, under UBSan): FFmpeg reads it.
TEST (DecodeFile, AnRf64DataSizeOfTwoToTheSixtyThreeReadsTheDataPresent)
{
    fixtures::TempDir dir;
    const int numSamples = 4800;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sines (2, numSamples, kRate), kRate, 16));
    const auto file = dir.file ("rf64.wav");
    ASSERT_TRUE (fixtures::convert (master, file, { "-c:a", "pcm_s16le", "-rf64", "always" }));
    ASSERT_TRUE (patchBytes (file, [] (juce::MemoryBlock& data)
    {
        // ds64: tag, size, the RIFF size (8 bytes), then the data size.
        const auto at = findTag (data, "ds64", 64);
        for (int i = 0; at >= 0 && i < 8; ++i)
            data[(size_t) (at + 16 + i)] = (char) (i < 7 ? 0xff : 0x7f);
        return at >= 0;
    }));

    const auto reader = insapp::openReader (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "FFmpeg");

    const auto decoded = insapp::decodeFile (file);
    ASSERT_EQ (decoded.error, juce::String());
    EXPECT_EQ (lengthOf (decoded), numSamples);
    EXPECT_NEAR (channelRms (decoded, 1), kRightRms, 1.0e-3);
}

TEST (DecodeFile, ReportsProgressAfterEachChunkEndingAtOne)
{
    fixtures::TempDir dir;
    const auto wav = dir.file ("long.wav");
    ASSERT_TRUE (fixtures::writeWav (wav, fixtures::sines (1, 600000, kRate), kRate, 16));
    const auto cutMp3 = dir.file ("cut.mp3");
    ASSERT_TRUE (fixtures::convert (wav, cutMp3, { "-c:a", "libmp3lame" }));
    ASSERT_TRUE (fixtures::truncate (cutMp3, cutMp3.getSize() / 2));

    std::vector<double> progress;
    ASSERT_NE (insapp::decodeFile (wav, [&] (double p) { progress.push_back (p); }).buffer, nullptr);
    EXPECT_EQ (progress, (std::vector<double> { 262144.0 / 600000.0, 524288.0 / 600000.0, 1.0 }));

    progress.clear();
    ASSERT_NE (insapp::decodeFile (cutMp3, [&] (double p) { progress.push_back (p); }).buffer, nullptr);
    ASSERT_FALSE (progress.empty());
    EXPECT_TRUE (std::adjacent_find (progress.begin(), progress.end(), std::greater_equal<>()) == progress.end());
    EXPECT_EQ (progress.back(), 1.0);
}
