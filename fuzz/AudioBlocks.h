#pragma once

// Audio as the engine targets read it from their input: host rates, and blocks of samples
// that a few bytes describe, however long the block (patterns, sines, noise, impulses),
// with NaN, infinities, denormals and huge values among the samples.

#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace fuzz
{
// The rates hosts run at, an odd one among them, and the non-positive ones the engines
// document as 48 kHz.
inline constexpr double kSampleRates[] = { 8000.0,   11025.0,  16000.0,  22050.0,  32000.0,  44100.0,
                                           47999.5,  48000.0,  88200.0,  96000.0,  176400.0, 192000.0,
                                           352800.0, 384000.0, 768000.0, 0.0,      -44100.0 };

inline constexpr float kSpecialSamples[16] = {
    0.0f,
    -0.0f,
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::denorm_min(),
    -1.0e-40f, // denormal
    std::numeric_limits<float>::min(),
    1.0f,
    -1.0f,
    0.5f,
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    1.0e20f,
    -1.0e20f,
    1.0e-30f,
};

inline constexpr float kAmplitudes[] = { 1.0e-6f, 0.01f, 0.5f, 1.0f, 2.0f, 1.0e20f };

// One sample: mostly a plain value within ±2, sometimes one of the special ones.
inline float readSample (ByteReader& in)
{
    const auto v = in.u16();
    if ((v & 0xf000) == 0xf000)
        return kSpecialSamples[v & 0xf];
    return static_cast<float> (static_cast<int16_t> (v)) / 16384.0f;
}

enum class Fill : uint8_t
{
    pattern,
    sine,
    noise,
    impulse
};

// Fills count samples of every channel as the input describes. True when every sample is
// finite and within ±2, as real audio is.
inline bool fillBlock (ByteReader& in, std::vector<std::vector<float>>& channels, int count, double sampleRate)
{
    for (auto& channel : channels)
        channel.assign (static_cast<std::size_t> (count), 0.0f);

    const auto fill = static_cast<Fill> (in.byte() % 4);
    switch (fill)
    {
        case Fill::pattern:
        {
            std::vector<float> pattern (1 + in.byte() % 32);
            for (auto& sample : pattern)
                sample = readSample (in);
            for (std::size_t c = 0; c < channels.size(); ++c)
                for (int i = 0; i < count; ++i)
                    channels[c][static_cast<std::size_t> (i)] = pattern[(static_cast<std::size_t> (i) + c) % pattern.size()];
            break;
        }
        case Fill::sine:
        {
            const double frequency = 10.0 + 90.0 * in.byte();
            const double amplitude = in.pick (kAmplitudes);
            const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
            for (std::size_t c = 0; c < channels.size(); ++c)
                for (int i = 0; i < count; ++i)
                    channels[c][static_cast<std::size_t> (i)] = static_cast<float> (
                        amplitude * std::sin (2.0 * std::numbers::pi * frequency * i / rate + static_cast<double> (c)));
            break;
        }
        case Fill::noise:
        {
            uint32_t state = in.u16() | 1u;
            const float amplitude = in.pick (kAmplitudes);
            for (auto& channel : channels)
                for (auto& sample : channel)
                {
                    state = state * 1664525u + 1013904223u;
                    sample = amplitude * (static_cast<float> (state >> 8) / 8388608.0f - 1.0f);
                }
            break;
        }
        case Fill::impulse:
        {
            const auto at = static_cast<std::size_t> (in.u16());
            const auto value = readSample (in);
            for (auto& channel : channels)
                if (at < channel.size())
                    channel[at] = value;
            break;
        }
    }

    for (const auto& channel : channels)
        for (const auto sample : channel)
            if (! (std::fabs (sample) <= 2.0f))
                return false;
    return true;
}

// Writes a fillBlock description of a sine, for seeds.
inline void writeSine (ByteWriter& out, uint8_t frequencyStep, uint8_t amplitudeIndex)
{
    out.byte (static_cast<uint8_t> (Fill::sine)).byte (frequencyStep).byte (amplitudeIndex);
}

// The index of a rate in kSampleRates, for seeds.
inline uint8_t rateIndex (double rate)
{
    for (std::size_t i = 0; i < std::size (kSampleRates); ++i)
        if (kSampleRates[i] == rate)
            return static_cast<uint8_t> (i);
    std::abort();
}

// Finite, or −∞ for a level that does not exist.
inline bool finiteOrMinusInfinity (double value)
{
    return std::isfinite (value) || value == -std::numeric_limits<double>::infinity();
}
} // namespace fuzz
