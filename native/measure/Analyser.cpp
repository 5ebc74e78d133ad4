#include "Analyser.h"

#include <algorithm>
#include <cmath>

namespace cr
{
namespace
{
constexpr uint64_t ringMask = Analyser::fftSize - 1;

void resizeRing (std::vector<std::atomic<float>>& ring)
{
    // Atomics cannot be moved, so a ring of the wrong size is replaced, not resized.
    if (ring.size() != static_cast<std::size_t> (Analyser::fftSize))
        ring = std::vector<std::atomic<float>> (static_cast<std::size_t> (Analyser::fftSize));
}

void clearRing (std::vector<std::atomic<float>>& ring) noexcept
{
    for (auto& v : ring)
        v.store (0.0f, std::memory_order_relaxed);
}

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

float largestMagnitude (const std::vector<float>& v) noexcept
{
    float m = 0.0f;
    for (float x : v)
        m = std::max (m, std::fabs (x));
    return m;
}
} // namespace

Analyser::Analyser()
{
    prepare (sampleRate);
}

void Analyser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    resizeRing (monoRing);
    resizeRing (leftRing);
    resizeRing (rightRing);
    smoothedPower.assign (numBins, 0.0f);
    frameBuffer.assign (fftSize, 0.0f);
    power.assign (numBins, 0.0f);
    leftScratch.assign (numBins, 0.0f);
    rightScratch.assign (numBins, 0.0f);
    reset();
}

void Analyser::reset() noexcept
{
    clearRing (monoRing);
    clearRing (leftRing);
    clearRing (rightRing);
    std::fill (smoothedPower.begin(), smoothedPower.end(), 0.0f);
    writePos.store (0, std::memory_order_release);
}

void Analyser::process (const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr)
        return;

    uint64_t pos = writePos.load (std::memory_order_relaxed);
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = finiteOrZero (left[i]);
        const float r = right != nullptr ? finiteOrZero (right[i]) : l;
        leftRing[pos].store (l, std::memory_order_relaxed);
        rightRing[pos].store (r, std::memory_order_relaxed);
        monoRing[pos].store ((l + r) * 0.5f, std::memory_order_relaxed);
        pos = (pos + 1) & ringMask;
    }
    writePos.store (pos, std::memory_order_release);
}

void Analyser::analyse (Frame& frame)
{
    const uint64_t pos = writePos.load (std::memory_order_acquire) & ringMask;
    const float alpha = static_cast<float> (smoothing.load (std::memory_order_relaxed));
    const float beta = 1.0f - alpha;

    for (uint64_t i = 0; i < static_cast<uint64_t> (fftSize); ++i)
        frameBuffer[i] = monoRing[(pos + i) & ringMask].load (std::memory_order_relaxed);

    fft.powerSpectrum (frameBuffer.data(), power.data());

    for (int k = 0; k < numBins; ++k)
    {
        const float a = alpha * std::sqrt (smoothedPower[k]) + beta * std::sqrt (power[k]);
        smoothedPower[k] = a * a;
        const double db = 10.0 * std::log10 (std::max (1e-24, static_cast<double> (smoothedPower[k])));
        frame.fft[static_cast<std::size_t> (k)] = static_cast<float> (std::clamp (db, -110.0, 0.0));
    }

    for (uint64_t i = 0; i < static_cast<uint64_t> (numBins); ++i)
    {
        const uint64_t j = (pos + numBins + i) & ringMask;
        leftScratch[i] = leftRing[j].load (std::memory_order_relaxed);
        rightScratch[i] = rightRing[j].load (std::memory_order_relaxed);
    }
    frame.peakL = largestMagnitude (leftScratch);
    frame.peakR = largestMagnitude (rightScratch);
    frame.width = static_cast<float> (stereoWidth (leftScratch.data(), rightScratch.data(), numBins));
    frame.silent = frame.peakL < 1e-5f && frame.peakR < 1e-5f;
    frame.binHz = sampleRate * (1.0 / fftSize);

    std::copy (smoothedPower.begin(), smoothedPower.end(), power.begin());
    frame.bands = bandBalance (power.data(), numBins, frame.binHz);
}
} // namespace cr
