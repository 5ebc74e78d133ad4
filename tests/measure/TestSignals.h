#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace testsig
{
inline std::vector<float> sine (std::size_t n, double frequency, double sampleRate, double amplitude = 1.0,
                                double phase = 0.0)
{
    std::vector<float> out (n);
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float> (amplitude * std::sin (w * static_cast<double> (i) + phase));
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
} // namespace testsig
