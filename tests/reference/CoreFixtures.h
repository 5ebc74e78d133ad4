#pragma once

// Signals, references and block feeding shared by the reference engine's tests.
#include "reference/engine/PluginCore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace reftest
{
constexpr double rate = 48000.0;

struct Stereo
{
    std::vector<float> left, right;

    std::size_t size() const { return left.size(); }
};

// The largest magnitude from index `from` on.
inline float peakOf (const std::vector<float>& x, std::size_t from = 0)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < x.size(); ++i)
        peak = std::max (peak, std::fabs (x[i]));
    return peak;
}

inline Stereo constant (std::size_t n, float left, float right)
{
    return { std::vector<float> (n, left), std::vector<float> (n, right) };
}

// Sample i of the left channel is (i + 1)·2^-24, exact in a float up to 2^24 samples, so
// a played sample names the index it came from; the right channel is its negative.
inline float indexedSample (int64_t index)
{
    return static_cast<float> (index + 1) * 0x1p-24f;
}

inline std::shared_ptr<cr::ReferenceBuffer> referenceOf (Stereo audio, double sampleRate, double lufs)
{
    auto buffer = std::make_shared<cr::ReferenceBuffer>();
    buffer->name = "reference.wav";
    buffer->sampleRate = sampleRate;
    buffer->left = std::move (audio.left);
    buffer->right = std::move (audio.right);
    buffer->analysis.sampleRate = sampleRate;
    buffer->analysis.lufs = lufs;
    return buffer;
}

inline std::shared_ptr<cr::ReferenceBuffer> indexedReference (std::size_t length, double sampleRate, double lufs = -20.0)
{
    Stereo audio { std::vector<float> (length), std::vector<float> (length) };
    for (std::size_t i = 0; i < length; ++i)
    {
        audio.left[i] = indexedSample (static_cast<int64_t> (i));
        audio.right[i] = -audio.left[i];
    }
    return referenceOf (std::move (audio), sampleRate, lufs);
}

// Runs audio through the engine in place, in blocks of blockSize (the last may be
// shorter). While playing, each block's position is the start position advanced by the
// samples before it at hostRate.
inline void play (cr::PluginCore& core, Stereo& audio, std::size_t blockSize, cr::HostTransport start,
                  double hostRate = rate, int numChannels = 2)
{
    for (std::size_t pos = 0; pos < audio.size(); pos += blockSize)
    {
        const auto n = std::min (blockSize, audio.size() - pos);
        float* channels[] = { audio.left.data() + pos, audio.right.data() + pos };
        cr::HostTransport transport = start;
        if (start.playing)
            transport.position = start.position + static_cast<double> (pos) / hostRate;
        core.process (channels, numChannels, static_cast<int> (n), transport);
    }
}

// The engine on the heap (its analysers are large), prepared.
inline std::unique_ptr<cr::PluginCore> preparedCore (double sampleRate = rate, int maximumBlock = 512,
                                                     int inputChannels = 2, uint32_t source = 0)
{
    auto core = std::make_unique<cr::PluginCore>();
    core->source = source;
    core->prepare (sampleRate, maximumBlock, inputChannels);
    return core;
}
} // namespace reftest
