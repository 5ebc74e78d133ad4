#include "common/AudioFixtures.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>
#include <cmath>

namespace fixtures
{
TempDir::TempDir()
{
    // mkdtemp makes the folder atomically, so tests running in parallel never share one.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("corvane-test-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) != nullptr)
        dir = juce::File (pattern);
}

TempDir::~TempDir()
{
    dir.deleteRecursively();
}

Fifo::Fifo (const juce::File& file)
    : path (file),
      made (::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0)
{
    if (made)
        releasing = std::thread ([this]
        {
            while (! done)
            {
                release();
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        });
}

Fifo::~Fifo()
{
    done = true;
    if (releasing.joinable())
        releasing.join();

    if (made)
    {
        release();
        ::unlink (path.getFullPathName().toRawUTF8());
    }
}

// Opening the writing end without blocking succeeds only while there is a reader, a
// reader waiting in open() included, which it then wakes.
void Fifo::release()
{
    const std::lock_guard guard (lock);

    if (const auto fd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
    {
        opened = true;
        ::close (fd);
    }
}

bool Fifo::wasOpened() const
{
    const std::lock_guard guard (lock);
    return opened;
}

juce::AudioBuffer<float> sines (int channels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> audio (channels, numSamples);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto amplitude = ch == 0 ? 0.5 : ch == 1 ? 0.25 : 0.1;
        const auto frequency = 1000.0 / (ch + 1);

        for (int i = 0; i < numSamples; ++i)
            audio.setSample (ch, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate)));
    }

    return audio;
}

juce::AudioBuffer<float> sweep (int channels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> audio (channels, numSamples);

    const auto duration = numSamples / sampleRate;

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto rise = (3900.0 + 500.0 * ch) / duration; // Hz per second, from 100 Hz

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            audio.setSample (ch, i, (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * (100.0 * t + 0.5 * rise * t * t))));
        }
    }

    return audio;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          bits, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

bool run (juce::StringArray arguments)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    process.readAllProcessOutput();
    return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

bool convert (const juce::File& source, const juce::File& target, const juce::StringArray& codecArguments)
{
    juce::StringArray arguments { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source.getFullPathName() };
    arguments.addArray (codecArguments);
    arguments.add (target.getFullPathName());
    return run (arguments);
}

double rms (const float* samples, int numSamples)
{
    double sum = 0.0;

    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * samples[i];

    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

float maxDifference (const float* a, const float* b, int numSamples)
{
    float worst = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));

    return worst;
}

double snrDb (const float* reference, const float* decoded, int numSamples)
{
    double signal = 0.0, error = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        signal += (double) reference[i] * reference[i];
        error += ((double) decoded[i] - reference[i]) * ((double) decoded[i] - reference[i]);
    }

    return 10.0 * std::log10 (signal / std::max (error, 1e-30));
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader, int limit)
{
    const auto length = (int) std::min<juce::int64> (reader.lengthInSamples, limit);
    juce::AudioBuffer<float> audio ((int) reader.numChannels, length);
    reader.read (&audio, 0, length, 0, true, true);
    return audio;
}

bool truncate (const juce::File& file, juce::int64 size)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || size > (juce::int64) data.getSize())
        return false;

    data.setSize ((size_t) size);
    return file.replaceWithData (data.getData(), data.getSize());
}

namespace
{
// FLAC's checksums, CRC-8 (polynomial 0x07) over a frame's header and CRC-16 (0x8005) over
// the whole frame, and Ogg's CRC-32 (0x04c11db7) over a page: most significant bit first
// from zero.
template <typename Crc, int Bits>
Crc checksum (const std::vector<uint8_t>& bytes, Crc polynomial)
{
    Crc crc = 0;

    for (const auto byte : bytes)
    {
        crc = (Crc) (crc ^ ((Crc) byte << (Bits - 8)));

        for (int bit = 0; bit < 8; ++bit)
            crc = (Crc) ((crc & (Crc) (1u << (Bits - 1))) != 0 ? (crc << 1) ^ polynomial : crc << 1);
    }

    return crc;
}

void appendBigEndian (std::vector<uint8_t>& bytes, uint64_t value, int numBytes)
{
    for (int i = numBytes - 1; i >= 0; --i)
        bytes.push_back ((uint8_t) (value >> (8 * i)));
}
} // namespace

bool writeConstantFlac (const juce::File& file, int frames, int sampleRate)
{
    constexpr int blockSize = 65535;
    if (frames <= 0 || frames >= 0x10000) // frame numbers of up to three bytes
        return false;

    const auto totalSamples = (uint64_t) frames * blockSize;

    // STREAMINFO, the last metadata block: block sizes, unknown frame sizes, then rate
    // (20 bits), channels − 1 (3), bits − 1 (5) and the sample count (36), and no MD5.
    std::vector<uint8_t> bytes { 'f', 'L', 'a', 'C', 0x80, 0, 0, 34 };
    appendBigEndian (bytes, blockSize, 2);
    appendBigEndian (bytes, blockSize, 2);
    appendBigEndian (bytes, 0, 6);
    appendBigEndian (bytes, ((uint64_t) sampleRate << 44) | (uint64_t { 1 } << 41) | (uint64_t { 15 } << 36) | totalSamples, 8);
    bytes.resize (bytes.size() + 16, 0);

    for (int index = 0; index < frames; ++index)
    {
        // Fixed block size; size from the header's end, rate from STREAMINFO; two
        // independent channels of 16 bits; the frame number in UTF-8's coding.
        std::vector<uint8_t> frame { 0xff, 0xf8, 0x70, 0x18 };
        const auto n = (uint32_t) index;

        if (n < 0x80)
            frame.push_back ((uint8_t) n);
        else if (n < 0x800)
            frame.insert (frame.end(), { (uint8_t) (0xc0 | (n >> 6)), (uint8_t) (0x80 | (n & 0x3f)) });
        else
            frame.insert (frame.end(), { (uint8_t) (0xe0 | (n >> 12)), (uint8_t) (0x80 | ((n >> 6) & 0x3f)),
                                         (uint8_t) (0x80 | (n & 0x3f)) });

        appendBigEndian (frame, blockSize - 1, 2);
        frame.push_back (checksum<uint8_t, 8> (frame, 0x07));

        for (int channel = 0; channel < 2; ++channel)
            frame.insert (frame.end(), { 0x00, 0x01, 0x00 }); // CONSTANT subframe of value 256

        appendBigEndian (frame, checksum<uint16_t, 16> (frame, 0x8005), 2);
        bytes.insert (bytes.end(), frame.begin(), frame.end());
    }

    return file.replaceWithData (bytes.data(), bytes.size());
}

bool repeatVorbisHeaders (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    std::vector<std::vector<uint8_t>> pages;

    for (size_t at = 0; at + 27 <= data.getSize();)
    {
        if (std::memcmp (bytes + at, "OggS", 4) != 0)
            return false;

        const size_t segments = bytes[at + 26];
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < data.getSize(); ++i)
            size += bytes[at + 27 + i];

        if (at + size > data.getSize())
            return false;

        pages.emplace_back (bytes + at, bytes + at + size);
        at += size;
    }

    if (pages.size() < 3)
        return false;

    // The copies of the identification and setup pages do not begin the stream.
    auto identification = pages[0], setup = pages[1];
    identification[5] = 0;
    pages.insert (pages.begin() + 2, { identification, setup });

    std::vector<uint8_t> out;
    for (size_t i = 0; i < pages.size(); ++i)
    {
        auto& page = pages[i];
        for (int b = 0; b < 4; ++b)
        {
            page[(size_t) (18 + b)] = (uint8_t) (i >> (8 * b)); // sequence number
            page[(size_t) (22 + b)] = 0;                          // checksum, computed with zeros
        }

        const auto crc = checksum<uint32_t, 32> (page, 0x04c11db7);
        for (int b = 0; b < 4; ++b)
            page[(size_t) (22 + b)] = (uint8_t) (crc >> (8 * b));

        out.insert (out.end(), page.begin(), page.end());
    }

    return file.replaceWithData (out.data(), out.size());
}

bool writeSparseWav (const juce::File& file, juce::int64 samples, int sampleRate)
{
    if (samples <= 0 || samples > 0xffffffffLL - 36)
        return false;

    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (36 + samples));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1); // PCM, mono, 8 bits
    header.writeShort (1);
    header.writeInt (sampleRate);
    header.writeInt (sampleRate);
    header.writeShort (1);
    header.writeShort (8);
    header.write ("data", 4);
    header.writeInt ((int) samples);

    file.deleteFile();
    juce::FileOutputStream out (file);

    return out.openedOk() && out.write (header.getData(), header.getDataSize())
        && out.setPosition ((juce::int64) header.getDataSize() + samples - 1) && out.writeByte ((char) 0x80);
}
} // namespace fixtures
