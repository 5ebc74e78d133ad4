#pragma once

#include "Audio.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace cr
{
// One second-order section, normalised so that a0 = 1. The default passes the signal.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Direct Form I history of one section on one channel.
struct BiquadState
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process (const Biquad& c, double x) noexcept
    {
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }
};

// The two K-weighting stages (high shelf, then RLB high-pass) for any sample rate, as
// published: the high-pass keeps its numerator 1, -2, 1.
void kWeightingCoeffs (double sampleRate, Biquad& shelf, Biquad& highPass);

// Two-stage gating over 400 ms block mean-square energies; −inf when nothing passes.
double gatedLoudness (const double* blockEnergies, std::size_t count);

// Per-sample K-weighted energy of count samples, summed over the channels in channel
// order (a null channel adds nothing); the filter states carry over between calls.
// Samples are used as they are: callers hand it finite audio.
void kWeightedEnergy (const float* const* channels, int numChannels, int count, const Biquad& shelf,
                      const Biquad& highPass, BiquadState* shelfStates, BiquadState* highPassStates,
                      double* energy) noexcept;

// Mean-square K-weighted energies of a whole buffer's 400 ms blocks, one every 100 ms
// (none when the buffer is shorter than a block). weights, when given, hold each channel's
// loudness weight; its per-sample energy is then added in channel order, weight times y².
std::vector<double> gatingBlockEnergies (const ChannelList& channels, uint64_t numSamples, double sampleRate,
                                         const double* weights = nullptr);

// Gated integrated loudness (LUFS) of a whole buffer, or −inf.
double integratedLoudness (const ChannelList& channels, uint64_t numSamples, double sampleRate);

// Streaming integrated loudness. process() is real-time safe; integrated() may be
// called from another thread while process() runs.
class LoudnessMeter
{
public:
    // Blocks beyond maxBlocks (100 ms each; an hour by default) are not measured.
    void prepare (double sampleRate, int numChannels, std::size_t maxBlocks = 36000);
    void reset();
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;
    // The same from per-sample K-weighted energies (as kWeightedEnergy gives them), for a
    // caller that weights the samples for measures of its own: they are not weighted twice.
    void addEnergy (const double* energy, int numSamples) noexcept;
    double integrated() const;

private:
    double sampleRate = 48000.0;
    int blockLength = 19200;
    int hopLength = 4800;
    Biquad shelf;
    Biquad highPass;
    std::vector<BiquadState> shelfStates;
    std::vector<BiquadState> highPassStates;
    std::vector<double> energyRing;
    uint64_t ringPos = 0;
    uint64_t ringFill = 0;
    int hopCounter = 0;
    // Storage reserved in prepare(); blockCount is published after the values are
    // written so that integrated() can read without a lock. The elements are atomic
    // because a reset lets process() rewrite entries that a reader may still be reading.
    // Each block's loudness is kept beside its energy: the audio thread takes one
    // logarithm per block, and integrated() gates an hour of blocks without any.
    std::vector<std::atomic<double>> blockEnergies;
    std::vector<std::atomic<double>> blockLoudnesses;
    std::atomic<std::size_t> blockCount { 0 };
};
} // namespace cr
