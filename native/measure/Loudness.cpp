#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace cr
{
namespace
{
constexpr double negInf = -std::numeric_limits<double>::infinity();
double blockLoudness (double energy)
{
    return 10.0 * std::log10 (std::max (1e-30, energy)) - 0.691;
}

// Two channels filtered side by side, one per lane. Every lane performs exactly the
// operations of BiquadState::process in the same order, so the results are identical
// to filtering each channel on its own.
using Double2 = double __attribute__ ((vector_size (16)));

struct Coeffs2
{
    Double2 b0, b1, b2, a1, a2;

    explicit Coeffs2 (const Biquad& c)
        : b0 { c.b0, c.b0 }, b1 { c.b1, c.b1 }, b2 { c.b2, c.b2 }, a1 { c.a1, c.a1 }, a2 { c.a2, c.a2 }
    {
    }
};

struct State2
{
    Double2 x1, x2, y1, y2;

    State2 (const BiquadState& a, const BiquadState& b)
        : x1 { a.x1, b.x1 }, x2 { a.x2, b.x2 }, y1 { a.y1, b.y1 }, y2 { a.y2, b.y2 }
    {
    }

    void storeTo (BiquadState& a, BiquadState& b) const noexcept
    {
        a = { x1[0], x2[0], y1[0], y2[0] };
        b = { x1[1], x2[1], y1[1], y2[1] };
    }

    Double2 process (const Coeffs2& c, Double2 x) noexcept
    {
        const Double2 y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }
};

template <bool ScreenNonFinite>
inline float inputSample (float x) noexcept
{
    if constexpr (ScreenNonFinite)
        return std::isfinite (x) ? x : 0.0f;
    else
        return x;
}

// K-weights count samples of two channels and adds yA² then yB² into energy
// (or writes yA² + yB² when `first`, which equals 0 + yA² + yB²).
template <bool ScreenNonFinite>
void addPairEnergy (const float* a, const float* b, int count, const Biquad& shelf, const Biquad& highPass,
                    BiquadState& shelfA, BiquadState& shelfB, BiquadState& highPassA, BiquadState& highPassB,
                    double* energy, bool first) noexcept
{
    const Coeffs2 cs (shelf), ch (highPass);
    State2 s (shelfA, shelfB), h (highPassA, highPassB);

    if (first)
    {
        for (int i = 0; i < count; ++i)
        {
            const Double2 x { static_cast<double> (inputSample<ScreenNonFinite> (a[i])),
                              static_cast<double> (inputSample<ScreenNonFinite> (b[i])) };
            const Double2 y = h.process (ch, s.process (cs, x));
            const Double2 y2 = y * y;
            energy[i] = y2[0] + y2[1];
        }
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            const Double2 x { static_cast<double> (inputSample<ScreenNonFinite> (a[i])),
                              static_cast<double> (inputSample<ScreenNonFinite> (b[i])) };
            const Double2 y = h.process (ch, s.process (cs, x));
            const Double2 y2 = y * y;
            energy[i] = (energy[i] + y2[0]) + y2[1];
        }
    }

    s.storeTo (shelfA, shelfB);
    h.storeTo (highPassA, highPassB);
}

template <bool ScreenNonFinite>
void addChannelEnergy (const float* a, int count, const Biquad& shelf, const Biquad& highPass,
                       BiquadState& shelfState, BiquadState& highPassState, double* energy, bool first) noexcept
{
    BiquadState s = shelfState, h = highPassState;
    for (int i = 0; i < count; ++i)
    {
        const double x = static_cast<double> (inputSample<ScreenNonFinite> (a[i]));
        const double y = h.process (highPass, s.process (shelf, x));
        energy[i] = first ? y * y : energy[i] + y * y;
    }
    shelfState = s;
    highPassState = h;
}

// Per-sample K-weighted energy, summed over channels in channel order, of count
// samples starting at offset; the filter states carry over between calls. A null
// channel pointer is a silent channel: it adds nothing and its filters stay at rest.
template <bool ScreenNonFinite>
void channelEnergy (const float* const* channels, int numChannels, std::size_t offset, int count,
                    const Biquad& shelf, const Biquad& highPass, BiquadState* shelfStates,
                    BiquadState* highPassStates, double* energy) noexcept
{
    bool first = true;
    for (int c = 0; c < numChannels;)
    {
        if (channels[c] == nullptr)
        {
            ++c;
        }
        else if (c + 1 < numChannels && channels[c + 1] != nullptr)
        {
            addPairEnergy<ScreenNonFinite> (channels[c] + offset, channels[c + 1] + offset, count, shelf, highPass,
                                            shelfStates[c], shelfStates[c + 1], highPassStates[c],
                                            highPassStates[c + 1], energy, first);
            first = false;
            c += 2;
        }
        else
        {
            addChannelEnergy<ScreenNonFinite> (channels[c] + offset, count, shelf, highPass, shelfStates[c],
                                               highPassStates[c], energy, first);
            first = false;
            ++c;
        }
    }
    if (first)
        std::fill (energy, energy + count, 0.0);
}

// Two-stage gating over count blocks, block i read as energyAt (i) and its loudness
// (blockLoudness of that energy) as loudnessAt (i).
template <typename EnergyAt, typename LoudnessAt>
double gateBlocks (EnergyAt energyAt, LoudnessAt loudnessAt, std::size_t count)
{
    double sum = 0.0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (loudnessAt (i) > -70.0)
        {
            sum += energyAt (i);
            ++kept;
        }
    }
    if (kept == 0)
        return negInf;

    const double relativeGate = blockLoudness (sum / static_cast<double> (kept)) - 10.0;

    sum = 0.0;
    kept = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double l = loudnessAt (i);
        if (l > relativeGate && l > -70.0)
        {
            sum += energyAt (i);
            ++kept;
        }
    }
    if (kept == 0)
        return negInf;

    return blockLoudness (sum / static_cast<double> (kept));
}
} // namespace

void kWeightingCoeffs (double sampleRate, Biquad& shelf, Biquad& highPass)
{
    {
        const double K = std::tan (5284.078578647628 / sampleRate);
        const double Q = 0.7071752369554196;
        const double Vh = 1.5848647011308556;
        const double Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan (119.8061151453059 / sampleRate);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // The numerator stays 1, -2, 1 as in the published filter that every loudness
        // meter uses; dividing it by a0 as well would read about 0.045 dB low.
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }
}

double gatedLoudness (const double* blockEnergies, std::size_t count)
{
    return gateBlocks ([blockEnergies] (std::size_t i) { return blockEnergies[i]; },
                       [blockEnergies] (std::size_t i) { return blockLoudness (blockEnergies[i]); }, count);
}

void kWeightedEnergy (const float* const* channels, int numChannels, int count, const Biquad& shelf,
                      const Biquad& highPass, BiquadState* shelfStates, BiquadState* highPassStates,
                      double* energy) noexcept
{
    channelEnergy<false> (channels, numChannels, 0, count, shelf, highPass, shelfStates, highPassStates, energy);
}

std::vector<double> gatingBlockEnergies (const ChannelList& channels, uint64_t numSamples, double sampleRate,
                                         const double* weights)
{
    if (channels.empty() || ! (sampleRate > 0.0))
        return {};

    const long blockLen = std::lround (0.4 * sampleRate);
    const long hopLen = std::lround (0.1 * sampleRate);
    if (blockLen < 1 || hopLen < 1 || numSamples < static_cast<uint64_t> (blockLen))
        return {};

    const auto block = static_cast<uint64_t> (blockLen);
    const auto hop = static_cast<uint64_t> (hopLen);
    const uint64_t numBlocks = (numSamples - block) / hop + 1;
    // Samples after the end of the last whole block take part in no block.
    const uint64_t total = (numBlocks - 1) * hop + block;

    Biquad shelf, highPass;
    kWeightingCoeffs (sampleRate, shelf, highPass);

    const int numChannels = static_cast<int> (channels.size());
    std::vector<BiquadState> shelfStates (channels.size()), highPassStates (channels.size());

    // Running sum S of the per-sample energy (S[0] = 0, S[i + 1] = S[i] + energy[i]),
    // kept at the indices where blocks start and end: S[k·hop] and S[k·hop + block].
    std::vector<double> startSum (numBlocks), endSum (numBlocks);
    uint64_t nextStart = 0, nextEnd = 0; // block indices still waiting for their sums
    double runningSum = 0.0;

    auto recordAt = [&] (uint64_t index) {
        if (nextStart < numBlocks && nextStart * hop == index)
            startSum[nextStart++] = runningSum;
        if (nextEnd < numBlocks && nextEnd * hop + block == index)
            endSum[nextEnd++] = runningSum;
    };

    constexpr int chunk = 2048;
    double energy[chunk];

    for (uint64_t pos = 0; pos < total;)
    {
        const int len = static_cast<int> (std::min<uint64_t> (chunk, total - pos));
        if (weights == nullptr)
            channelEnergy<false> (channels.data(), numChannels, pos, len, shelf, highPass, shelfStates.data(),
                                  highPassStates.data(), energy);
        else
            for (int c = 0; c < numChannels; ++c)
            {
                double channel[chunk];
                const float* const one[] = { channels[static_cast<std::size_t> (c)] };
                channelEnergy<false> (one, 1, pos, len, shelf, highPass, &shelfStates[static_cast<std::size_t> (c)],
                                      &highPassStates[static_cast<std::size_t> (c)], channel);
                for (int i = 0; i < len; ++i)
                    energy[i] = c == 0 ? weights[0] * channel[i] : energy[i] + weights[c] * channel[i];
            }

        const uint64_t chunkEnd = pos + static_cast<uint64_t> (len);
        int j = 0;
        while (pos < chunkEnd)
        {
            recordAt (pos);
            uint64_t next = chunkEnd;
            if (nextStart < numBlocks)
                next = std::min (next, nextStart * hop);
            if (nextEnd < numBlocks)
                next = std::min (next, nextEnd * hop + block);
            for (; pos < next; ++pos, ++j)
                runningSum += energy[j];
        }
    }
    recordAt (total);

    std::vector<double>& blockEnergy = startSum;
    for (uint64_t k = 0; k < numBlocks; ++k)
        blockEnergy[k] = (endSum[k] - startSum[k]) / static_cast<double> (block);

    return std::move (blockEnergy);
}

double integratedLoudness (const ChannelList& channels, uint64_t numSamples, double sampleRate)
{
    const auto energies = gatingBlockEnergies (channels, numSamples, sampleRate);
    return energies.empty() ? negInf : gatedLoudness (energies.data(), energies.size());
}

void LoudnessMeter::prepare (double newSampleRate, int numChannels, std::size_t maxBlocks)
{
    sampleRate = newSampleRate;
    blockLength = static_cast<int> (std::lround (0.4 * sampleRate));
    hopLength = static_cast<int> (std::lround (0.1 * sampleRate));
    kWeightingCoeffs (sampleRate, shelf, highPass);

    const auto channelCount = static_cast<std::size_t> (std::max (0, numChannels));
    shelfStates.assign (channelCount, BiquadState {});
    highPassStates.assign (channelCount, BiquadState {});
    energyRing.assign (static_cast<std::size_t> (std::max (0, blockLength)), 0.0);

    // Fixed storage for the block list: process() fills it and publishes blockCount,
    // so the list never reallocates while integrated() may be reading it.
    if (blockEnergies.size() < maxBlocks)
    {
        blockEnergies = std::vector<std::atomic<double>> (maxBlocks);
        blockLoudnesses = std::vector<std::atomic<double>> (maxBlocks);
    }

    reset();
}

void LoudnessMeter::reset()
{
    std::fill (shelfStates.begin(), shelfStates.end(), BiquadState {});
    std::fill (highPassStates.begin(), highPassStates.end(), BiquadState {});
    std::fill (energyRing.begin(), energyRing.end(), 0.0);
    ringPos = 0;
    ringFill = 0;
    hopCounter = 0;
    blockCount.store (0, std::memory_order_release);
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples < 1 || energyRing.empty())
        return;

    const int used = channels == nullptr ? 0 : std::min (static_cast<int> (shelfStates.size()), numChannels);
    constexpr int chunk = 256;
    double energy[chunk];

    for (int pos = 0; pos < numSamples; pos += chunk)
    {
        const int len = std::min (chunk, numSamples - pos);
        channelEnergy<true> (channels, used, static_cast<std::size_t> (pos), len, shelf, highPass,
                             shelfStates.data(), highPassStates.data(), energy);
        addEnergy (energy, len);
    }
}

void LoudnessMeter::addEnergy (const double* energy, int numSamples) noexcept
{
    if (numSamples < 1 || energyRing.empty())
        return;

    const uint64_t ringLength = energyRing.size();
    double* const ring = energyRing.data();

    for (int j = 0; j < numSamples; ++j)
    {
        ring[ringPos] = energy[j];
        if (++ringPos == ringLength)
            ringPos = 0;
        if (ringFill < ringLength)
            ++ringFill;

        if (++hopCounter >= hopLength && ringFill == ringLength)
        {
            hopCounter = 0;

            // Four interleaved partial sums keep the adder busy; their total is the
            // sum of all ring entries.
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            uint64_t k = 0;
            for (; k + 4 <= ringLength; k += 4)
            {
                s0 += ring[k];
                s1 += ring[k + 1];
                s2 += ring[k + 2];
                s3 += ring[k + 3];
            }
            for (; k < ringLength; ++k)
                s0 += ring[k];
            const double z = ((s0 + s1) + (s2 + s3)) / static_cast<double> (ringLength);

            const std::size_t count = blockCount.load (std::memory_order_relaxed);
            if (count < blockEnergies.size())
            {
                blockEnergies[count].store (z, std::memory_order_relaxed);
                blockLoudnesses[count].store (blockLoudness (z), std::memory_order_relaxed);
                blockCount.store (count + 1, std::memory_order_release);
            }
        }
    }
}

double LoudnessMeter::integrated() const
{
    const std::size_t count = blockCount.load (std::memory_order_acquire);
    return gateBlocks ([this] (std::size_t i) { return blockEnergies[i].load (std::memory_order_relaxed); },
                       [this] (std::size_t i) { return blockLoudnesses[i].load (std::memory_order_relaxed); }, count);
}
} // namespace cr
