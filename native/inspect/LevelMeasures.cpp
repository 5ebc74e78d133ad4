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
// Every sum runs channel after channel in sample order, as each measure's own definition
// does, so a value does not depend on which other parts were gathered with it.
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
        double sum = scan.sumSquares;
        uint64_t run = 0;
        uint64_t i = 0;

        // Whole blocks, then the tail that belongs to no block.
        for (uint64_t b = 0; b <= numBlocks; ++b)
        {
            const bool inBlock = b < numBlocks;
            const uint64_t end = inBlock ? i + blockLength : numSamples;
            double blockSum = inBlock ? scan.blockSums[b] : 0.0;
            float blockPeak = inBlock ? scan.blockPeaks[b] : 0.0f;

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
                scan.blockSums[b] = blockSum;
                scan.blockPeaks[b] = blockPeak;
            }
        }

        // Runs stop at the end of their channel.
        endRun (run);
        scan.sumSquares = sum;
    }

    return scan;
}

double rmsToDb (const LevelScan& scan, const cr::ChannelList& channels, uint64_t numSamples)
{
    const double rms = std::sqrt (scan.sumSquares / ((double) channels.size() * (double) numSamples));
    return rms < 1e-9 ? minusInfinity : 20.0 * std::log10 (std::max (1e-12, rms));
}

void crestOfBlocks (const LevelScan& scan, const cr::ChannelList& channels, uint64_t blockLength,
                    std::vector<float>& output)
{
    output.clear();
    output.reserve (scan.blockSums.size());
    const double samplesPerBlock = (double) channels.size() * (double) blockLength;

    for (std::size_t b = 0; b < scan.blockSums.size(); ++b)
    {
        const double rms = std::sqrt (scan.blockSums[b] / samplesPerBlock);

        // Quiet passages would report the crest of their noise floor.
        if (rms < 0.001)
            continue;

        output.push_back ((float) (20.0 * std::log10 (std::max (1e-12, (double) scan.blockPeaks[b]))
                                   - 20.0 * std::log10 (std::max (1e-12, rms))));
    }
}

Clipping clippingOf (const LevelScan& scan, const cr::ChannelList& channels, uint64_t numSamples)
{
    Clipping result = scan.clipping;
    const double total = (double) numSamples * (double) std::max<std::size_t> (1, channels.size());
    result.ratio = total > 0.0 ? (double) result.clippedSamples / total : 0.0;
    return result;
}

uint64_t runLength (int minRun)
{
    return (uint64_t) std::max (1, minRun); // an empty run is never clipping
}

// Whole 400 ms blocks, or none when the rate or the audio is too short for one.
uint64_t crestBlocks (uint64_t numSamples, uint64_t blockLength)
{
    return blockLength > 0 ? numSamples / blockLength : 0;
}
} // namespace

double rmsDb (const cr::ChannelList& channels, uint64_t numSamples)
{
    if (channels.empty() || numSamples == 0 || hasNullChannel (channels))
        return minusInfinity;

    return rmsToDb (scanLevels<true, false, false> (channels, numSamples, 0, 0, 0.0f, 1), channels, numSamples);
}

Clipping detectClipping (const cr::ChannelList& channels, uint64_t numSamples, float threshold, int minRun)
{
    if (hasNullChannel (channels))
        return {};

    const auto scan = scanLevels<false, false, true> (channels, numSamples, 0, 0, threshold, runLength (minRun));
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
                                                    runLength (minRun));

    result.rmsDb = rmsToDb (scan, channels, numSamples);
    crestOfBlocks (scan, channels, blockLength, result.blockCrestDb);
    result.clipping = clippingOf (scan, channels, numSamples);
    return result;
}

double correlation (const float* left, const float* right, uint64_t count)
{
    if (left == nullptr || right == nullptr || count == 0)
        return 1.0;

    double lr = 0.0, ll = 0.0, rr = 0.0;

    for (uint64_t i = 0; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }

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

    double stereo = 0.0, mono = 0.0;

    for (uint64_t i = 0; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        const double mid = (l + r) / 2.0;
        stereo += 0.5 * (l * l + r * r);
        mono += mid * mid;
    }

    if (stereo < 1e-12)
        return 0.0;

    return 10.0 * std::log10 (std::max (1e-6, mono / stereo));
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

    const uint64_t stride = std::max<uint64_t> (1, count / (uint64_t) maxPoints);

    output.reserve (2 * (std::size_t) std::min<uint64_t> ((uint64_t) maxPoints, count));

    // A fixed seed makes the same audio always give the same points.
    uint32_t state = 12345;
    int points = 0;

    for (uint64_t start = 0; start < count && points < maxPoints; start += stride)
    {
        state = state * 1664525u + 1013904223u;
        uint64_t offset = state >> 8;

        if (offset >= stride)
            offset %= stride;

        const uint64_t i = std::min (start + offset, count - 1);
        const double x = ((double) right[i] - (double) left[i]) * 0.5 / (double) peak;
        const double y = ((double) right[i] + (double) left[i]) * 0.5 / (double) peak;

        if (std::abs (x) + std::abs (y) < 1e-4)
            continue;

        output.push_back ((float) x);
        output.push_back ((float) y);
        ++points;
    }
}
} // namespace ins
