#pragma once

#include "measure/Audio.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace testsignals
{
// Audio owned by a test, one vector per channel, handed out as a channel list.
struct Audio
{
    std::vector<std::vector<float>> data;

    cr::ChannelList channels() const
    {
        cr::ChannelList list;

        for (const auto& c : data)
            list.push_back (c.data());

        return list;
    }

    uint64_t numSamples() const { return data.empty() ? 0 : data[0].size(); }
};

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

inline std::vector<float> sine (uint64_t count, double sampleRate, double hz, double amplitude = 1.0,
                                double phaseRadians = 0.0)
{
    std::vector<float> out (count);

    for (uint64_t n = 0; n < count; ++n)
        out[n] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * hz * (double) n / sampleRate + phaseRadians));

    return out;
}

inline std::vector<float> noise (std::size_t n, uint32_t seed, double amplitude = 0.5)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);
    std::vector<float> out (n);
    for (auto& v : out)
        v = static_cast<float> (dist (rng));
    return out;
}

// Noise whose level swells and fades, so that gating and skipping have work to do.
inline std::vector<float> programme (std::size_t n, uint32_t seed, double sampleRate)
{
    auto out = noise (n, seed, 1.0);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        const double envelope = 0.02 + 0.6 * std::pow (0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * 0.37 * t), 3.0);
        out[i] = static_cast<float> (out[i] * envelope);
    }
    return out;
}

struct Segment
{
    double levelDb; // peak level of the sine, dBFS
    double seconds;
};

// A 1 kHz sine whose peak level steps through the segments, the same on every channel.
inline Audio steppedSine (const std::vector<Segment>& segments, double sampleRate, int numChannels = 2)
{
    std::vector<float> samples;
    uint64_t n = 0;

    for (const auto& s : segments)
    {
        const double amplitude = dbToGain (s.levelDb);
        const auto length = (uint64_t) std::llround (s.seconds * sampleRate);

        for (uint64_t i = 0; i < length; ++i, ++n)
            samples.push_back ((float) (amplitude * std::sin (2.0 * std::numbers::pi * 1000.0 * (double) n / sampleRate)));
    }

    return Audio { std::vector<std::vector<float>> ((std::size_t) numChannels, samples) };
}

// Programme-like stereo: tones and noise under a slow envelope with quiet and loud
// passages, different in each channel, so that both gates and the blocks all matter.
inline Audio musicLike (double seconds, double sampleRate)
{
    const auto count = (uint64_t) std::llround (seconds * sampleRate);
    std::mt19937 random (7);
    const auto noise = [&random] { return (double) random() / 4294967295.0 * 2.0 - 1.0; };
    Audio audio { { std::vector<float> (count), std::vector<float> (count) } };

    for (uint64_t n = 0; n < count; ++n)
    {
        const double t = (double) n / sampleRate;
        const double envelope = 0.02 + 0.5 * std::pow (std::sin (0.37 * t) * std::sin (1.3 * t), 2.0);
        const double tones = 0.6 * std::sin (2.0 * std::numbers::pi * 110.0 * t)
                             + 0.3 * std::sin (2.0 * std::numbers::pi * 1234.5 * t);
        audio.data[0][n] = (float) (envelope * (tones + 0.3 * noise()));
        audio.data[1][n] = (float) (envelope * (0.8 * tones + 0.4 * noise()));
    }

    return audio;
}
} // namespace testsignals
