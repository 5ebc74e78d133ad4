#include "LevelMeasures.h"

#include "InputChecks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ins
{
namespace
{
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// What the level measures read from the samples, gathered in one pass over each channel.
// Each channel's sums run in sample order from zero and are then added in channel order,
// as each measure's own definition does, so a value does not depend on which other parts
// were gathered with it, nor on whether the samples came in one buffer or in pieces.
struct LevelScan
{
    double sumSquares = 0.0;       // all samples of all channels
    std::vector<double> blockSums; // sum of squares per whole block, all channels
    std::vector<float> blockPeaks; // largest |x| per whole block, all channels
    Clipping clipping;             // counts only; the ratio is the caller's
};

template <bool withSum, bool withBlocks, bool withClipping>
LevelScan scanLevels (const cr::ChannelList& channels, uint64_t numSamples, uint64_t blockLength, uint64_t numBlocks,
                      float threshold, uint64_t minRun)
{
    LevelScan scan;

    if constexpr (withBlocks)
    {
        scan.blockSums.assign (numBlocks, 0.0);
        scan.blockPeaks.assign (numBlocks, 0.0f);
    }
    else
    {
        numBlocks = 0;
    }

    const auto endRun = [&scan, minRun] (uint64_t run) {
        if (run >= minRun)
        {
            scan.clipping.clippedSamples += run;
            ++scan.clipping.events;
        }
    };

    for (const float* channel : channels)
    {
        double sum = 0.0;
        uint64_t run = 0;
        uint64_t i = 0;

        // Whole blocks, then the tail that belongs to no block.
        for (uint64_t b = 0; b <= numBlocks; ++b)
        {
            const bool inBlock = b < numBlocks;
            const uint64_t end = inBlock ? i + blockLength : numSamples;
            double blockSum = 0.0;
            float blockPeak = 0.0f;

            for (; i < end; ++i)
            {
                const float x = channel[i];
                const double square = (double) x * (double) x;

                if constexpr (withSum)
                    sum += square;

                if constexpr (withBlocks)
                {
                    blockSum += square;
                    blockPeak = std::max (blockPeak, std::abs (x));
                }

                if constexpr (withClipping)
                {
                    if (std::abs (x) >= threshold)
                    {
                        ++run;
                    }
                    else
                    {
                        endRun (run);
                        run = 0;
                    }
                }
            }

            if (inBlock)
            {
                scan.blockSums[b] += blockSum;
                scan.blockPeaks[b] = std::max (scan.blockPeaks[b], blockPeak);
            }
        }

        // Runs stop at the end of their channel.
        endRun (run);
        scan.sumSquares += sum;
    }

    return scan;
}

void crestOfBlocks (const LevelScan& scan, const cr::ChannelList& channels, uint64_t blockLength,
                    std::vector<float>& output)
{
    output.clear();
    output.reserve (scan.blockSums.size());

    for (std::size_t b = 0; b < scan.blockSums.size(); ++b)
        addBlockCrest (scan.blockPeaks[b], scan.blockSums[b], channels.size(), blockLength, output);
}

Clipping clippingOf (const LevelScan& scan, const cr::ChannelList& channels, uint64_t numSamples)
{
    Clipping result = scan.clipping;
    result.ratio = clippedRatio (result.clippedSamples, numSamples, channels.size());
    return result;
}

// Whole 400 ms blocks, or none when the rate or the audio is too short for one.
uint64_t crestBlocks (uint64_t numSamples, uint64_t blockLength)
{
    return blockLength > 0 ? numSamples / blockLength : 0;
}
} // namespace

double rmsToDb (double sumSquares, std::size_t numChannels, uint64_t numSamples)
{
    const double rms = std::sqrt (sumSquares / ((double) numChannels * (double) numSamples));
    return rms < 1e-9 ? minusInfinity : 20.0 * std::log10 (std::max (1e-12, rms));
}

void addBlockCrest (float peak, double sumSquares, std::size_t numChannels, uint64_t blockLength,
                    std::vector<float>& output)
{
    const double rms = std::sqrt (sumSquares / ((double) numChannels * (double) blockLength));

    // Quiet passages would report the crest of their noise floor.
    if (rms < 0.001)
        return;

    output.push_back ((float) (20.0 * std::log10 (std::max (1e-12, (double) peak))
                               - 20.0 * std::log10 (std::max (1e-12, rms))));
}

double clippedRatio (uint64_t clippedSamples, uint64_t numSamples, std::size_t numChannels)
{
    const double total = (double) numSamples * (double) std::max<std::size_t> (1, numChannels);
    return total > 0.0 ? (double) clippedSamples / total : 0.0;
}

uint64_t clippingRunLength (int minRun)
{
    return (uint64_t) std::max (1, minRun); // an empty run is never clipping
}

double rmsDb (const cr::ChannelList& channels, uint64_t numSamples)
{
    if (channels.empty() || numSamples == 0 || hasNullChannel (channels))
        return minusInfinity;

    return rmsToDb (scanLevels<true, false, false> (channels, numSamples, 0, 0, 0.0f, 1).sumSquares, channels.size(),
                    numSamples);
}

Clipping detectClipping (const cr::ChannelList& channels, uint64_t numSamples, float threshold, int minRun)
{
    if (hasNullChannel (channels))
        return {};

    const auto scan = scanLevels<false, false, true> (channels, numSamples, 0, 0, threshold, clippingRunLength (minRun));
    return clippingOf (scan, channels, numSamples);
}

void blockCrest (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, std::vector<float>& output)
{
    output.clear();

    const uint64_t blockLength = samplesIn (0.4, sampleRate);
    const uint64_t numBlocks = crestBlocks (numSamples, blockLength);

    if (numBlocks == 0 || channels.empty() || hasNullChannel (channels))
        return;

    // The tail after the last block is not needed.
    const auto scan = scanLevels<false, true, false> (channels, numBlocks * blockLength, blockLength, numBlocks, 0.0f, 1);
    crestOfBlocks (scan, channels, blockLength, output);
}

Dynamics dynamics (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, float threshold,
                   int minRun)
{
    Dynamics result;

    if (channels.empty() || numSamples == 0 || hasNullChannel (channels))
        return result;

    const uint64_t blockLength = samplesIn (0.4, sampleRate);
    const uint64_t numBlocks = crestBlocks (numSamples, blockLength);
    const auto scan = scanLevels<true, true, true> (channels, numSamples, blockLength, numBlocks, threshold,
                                                    clippingRunLength (minRun));

    result.rmsDb = rmsToDb (scan.sumSquares, channels.size(), numSamples);
    crestOfBlocks (scan, channels, blockLength, result.blockCrestDb);
    result.clipping = clippingOf (scan, channels, numSamples);
    return result;
}

double correlation (const float* left, const float* right, uint64_t count)
{
    if (left == nullptr || right == nullptr || count == 0)
        return 1.0;

    CorrelationSums sums;

    for (uint64_t i = 0; i < count; ++i)
        sums.add (left[i], right[i]);

    return sums.correlation();
}

double CorrelationSums::correlation() const
{
    const double denominator = std::sqrt (ll * rr);

    // One silent channel has no defined correlation; it reads as fully correlated.
    if (denominator < 1e-12)
        return 1.0;

    return std::clamp (lr / denominator, -1.0, 1.0);
}

double monoLossDb (const float* left, const float* right, uint64_t count)
{
    if (left == nullptr || right == nullptr || count == 0)
        return 0.0;

    MonoLossSums sums;

    for (uint64_t i = 0; i < count; ++i)
        sums.add (left[i], right[i]);

    return sums.lossDb();
}

double MonoLossSums::lossDb() const
{
    if (stereo < 1e-12)
        return 0.0;

    return 10.0 * std::log10 (std::max (1e-6, mono / stereo));
}

GoniometerPicks::GoniometerPicks (uint64_t count, int maxPoints)
    : count (count), stride (std::max<uint64_t> (1, count / (uint64_t) std::max (1, maxPoints)))
{
    choose();
}

void GoniometerPicks::next() noexcept
{
    start += stride;
    choose();
}

void GoniometerPicks::choose() noexcept
{
    if (start >= count)
        return;

    state = state * 1664525u + 1013904223u;
    uint64_t offset = state >> 8;

    if (offset >= stride)
        offset %= stride;

    pick = std::min (start + offset, count - 1);
}

bool addGoniometerPoint (float left, float right, float peak, std::vector<float>& output)
{
    const double x = ((double) right - (double) left) * 0.5 / (double) peak;
    const double y = ((double) right + (double) left) * 0.5 / (double) peak;

    if (std::abs (x) + std::abs (y) < 1e-4)
        return false;

    output.push_back ((float) x);
    output.push_back ((float) y);
    return true;
}

void goniometerPoints (const float* left, const float* right, uint64_t count, int maxPoints,
                       std::vector<float>& output)
{
    output.clear();

    if (count == 0 || left == nullptr || maxPoints <= 0)
        return;

    if (right == nullptr)
        right = left;

    float peak = 0.0f;

    for (uint64_t i = 0; i < count; ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });

    if ((double) peak < 1e-6)
        return;

    output.reserve (2 * (std::size_t) std::min<uint64_t> ((uint64_t) maxPoints, count));
    int points = 0;

    for (GoniometerPicks picks (count, maxPoints); ! picks.atEnd() && points < maxPoints; picks.next())
        if (addGoniometerPoint (left[picks.index()], right[picks.index()], peak, output))
            ++points;
}
} // namespace ins
