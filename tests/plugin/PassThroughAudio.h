#pragma once

// Audio and block sizes for checking that a plug-in passes its input through untouched.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace passthrough
{
constexpr int maxBlockSize = 4096;

// The block sizes a host uses in turn (repeated until the audio ends).
struct BlockPlan
{
    std::string name;
    std::vector<int> sizes;
};

inline std::vector<BlockPlan> blockPlans()
{
    return { { "1", { 1 } },       { "17", { 17 } },     { "64", { 64 } },
             { "512", { 512 } },   { "4096", { 4096 } },
             { "varying", { 1, 480, 4096, 17, 3001, 64, 2, 1024, 512, 333 } } };
}

// Block sizes that cover total samples with a plan (the last block may be shorter).
inline std::vector<int> blocksOf (const BlockPlan& plan, int total)
{
    std::vector<int> blocks;
    for (std::size_t i = 0; total > 0; ++i)
    {
        const int size = std::min (plan.sizes[i % plan.sizes.size()], total);
        blocks.push_back (size);
        total -= size;
    }
    return blocks;
}

// Noise with the values careless processing changes: full scale, beyond it, denormals,
// signed zeros, infinities and NaN.
inline std::vector<float> hostileNoise (std::size_t n, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f);
    const float specials[] = { 1.0f, -1.0f, 4.0f, -0.0f, 0.0f,
                               std::numeric_limits<float>::denorm_min(), -3.0e-39f, 1.0e-38f,
                               std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
    std::vector<float> samples (n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = i % 11 == 5 ? specials[(i / 11) % std::size (specials)] : level (random);
    return samples;
}
} // namespace passthrough
