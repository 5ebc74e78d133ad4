// Writes a short synthetic stereo track so that a fresh checkout has something real
// to measure: a chord progression with a beat, noise hats, a quiet intro, a louder
// chorus pushed into a few clipped samples, and a fade.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double lengthSeconds = 24.0;
constexpr double twoPi = 6.283185307179586;

// Level over time: intro, verse, chorus, fade (linear gain).
double sectionGain (double t)
{
    if (t < 4.0) return 0.25 + 0.1 * t;
    if (t < 12.0) return 0.6;
    if (t < 20.0) return 1.0;
    return std::max (0.0, 1.0 - (t - 20.0) / 4.0);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: corvane-demo-track OUTPUT.wav\n", stderr);
        return 2;
    }

    const auto numSamples = (int) (sampleRate * lengthSeconds);
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::Random random (20261213);

    const double chords[4][3] = { { 220.0, 277.18, 329.63 }, { 196.0, 246.94, 293.66 },
                                  { 174.61, 220.0, 261.63 }, { 196.0, 246.94, 311.13 } };

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const auto& chord = chords[(int) (t / 2.0) % 4];
        const double beat = std::fmod (t, 0.5);

        double pad = 0.0;
        for (double f : chord)
            pad += std::sin (twoPi * f * t) + 0.3 * std::sin (twoPi * 2.0 * f * t);
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 90.0 * std::exp (-beat * 30.0)) * t);
        const double hat = std::exp (-std::fmod (t, 0.25) * 60.0) * (random.nextDouble() * 2.0 - 1.0);

        const double gain = sectionGain (t);
        const double left = gain * (0.16 * pad + 0.55 * kick + 0.10 * hat);
        const double right = gain * (0.16 * pad * 0.9 + 0.55 * kick + 0.14 * hat);
        buffer.setSample (0, i, (float) juce::jlimit (-1.0, 1.0, left * 1.35));
        buffer.setSample (1, i, (float) juce::jlimit (-1.0, 1.0, right * 1.35));
    }

    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    output.getParentDirectory().createDirectory();
    output.deleteFile();

    juce::WavAudioFormat wav;
    auto stream = output.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0) : nullptr);
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
    {
        std::fprintf (stderr, "corvane-demo-track: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
