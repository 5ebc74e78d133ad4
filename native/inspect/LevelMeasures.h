#pragma once

#include "measure/Audio.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ins
{
struct Clipping
{
    uint64_t clippedSamples = 0;
    uint64_t events = 0;
    double ratio = 0.0;
};

double rmsDb (const cr::ChannelList& channels, uint64_t numSamples);
Clipping detectClipping (const cr::ChannelList& channels, uint64_t numSamples, float threshold, int minRun);
void blockCrest (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, std::vector<float>& output);

// rmsDb, blockCrest and detectClipping of the same audio in one pass over each channel,
// with exactly the values of the separate calls.
struct Dynamics
{
    double rmsDb = -std::numeric_limits<double>::infinity();
    std::vector<float> blockCrestDb;
    Clipping clipping;
};

Dynamics dynamics (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, float threshold,
                   int minRun);

// The pieces of dynamics() for measures that receive the audio in pieces: the level of a
// sum of squares, one 400 ms block's crest (appended unless the block is too quiet to
// have one), the clipped share and the shortest run that counts as clipping.
double rmsToDb (double sumSquares, std::size_t numChannels, uint64_t numSamples);
void addBlockCrest (float peak, double sumSquares, std::size_t numChannels, uint64_t blockLength,
                    std::vector<float>& output);
double clippedRatio (uint64_t clippedSamples, uint64_t numSamples, std::size_t numChannels);
uint64_t clippingRunLength (int minRun);

// Running sums behind correlation() and monoLossDb(), fed one sample pair at a time in order.
struct CorrelationSums
{
    double lr = 0.0, ll = 0.0, rr = 0.0;

    void add (double l, double r) noexcept
    {
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }

    double correlation() const;
};

struct MonoLossSums
{
    double stereo = 0.0, mono = 0.0;

    void add (double l, double r) noexcept
    {
        const double mid = (l + r) / 2.0;
        stereo += 0.5 * (l * l + r * r);
        mono += mid * mid;
    }

    double lossDb() const;
};

double correlation (const float* left, const float* right, uint64_t count);
double monoLossDb (const float* left, const float* right, uint64_t count);
// The samples goniometerPoints reads for count samples, in increasing order: one in each
// stride of count / maxPoints samples, at an offset from a fixed seed, so that the same
// audio always gives the same points.
class GoniometerPicks
{
public:
    GoniometerPicks (uint64_t count, int maxPoints);

    bool atEnd() const noexcept { return start >= count; }
    uint64_t index() const noexcept { return pick; }
    void next() noexcept;

private:
    void choose() noexcept;

    uint64_t count, stride, start = 0, pick = 0;
    uint32_t state = 12345;
};

// Appends the point of one sample pair scaled by the larger peak of the two channels,
// unless it sits at the centre, where it would only darken the middle; true when appended.
bool addGoniometerPoint (float left, float right, float peak, std::vector<float>& output);

void goniometerPoints (const float* left, const float* right, uint64_t count, int maxPoints,
                       std::vector<float>& output);
} // namespace ins
