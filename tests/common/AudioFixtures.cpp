#include "common/AudioFixtures.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
} // namespace fixtures
