#include "StreamingReport.h"

#include "InputChecks.h"
#include "LevelMeasures.h"
#include "PairFilter.h"
#include "ReportSteps.h"
#include "ShortTermLoudness.h"
#include "measure/FFT.h"
#include "measure/Loudness.h"
#include "measure/Peaks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ins
{
namespace
{
// The spectrum's frame and hop, as analyze measures it. Samples are gathered into blocks of
// this length before anything is measured, so that no result depends on how the caller
// splits the audio, and every whole block is exactly one spectrum frame.
using steps::spectrumSize;
constexpr uint64_t blockSize = spectrumSize;

// Samples kept before each block for the true-peak interpolation: a centre waits until it
// is known not to be among the last cr::truePeakTailSamples - 1 and reads
// cr::truePeakHalfLength - 1 before it.
constexpr uint64_t history = cr::truePeakTailSamples - 1 + cr::truePeakHalfLength - 1;

// analyze's settings for the goniometer and the clipping count.
constexpr int goniometerMaxPoints = 600;
constexpr float clipThreshold = 0.9995f;
constexpr int clipMinRun = 3;

// Infinity and NaN are measured as silence, as analyze does in its screened copy.
inline float screened (float x) noexcept
{
    return (std::bit_cast<uint32_t> (x) & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

// The first pass lays the overview out exactly for any final length from the expected one
// down to this many samples less: an MP3 or Opus header counts the encoder's padding, which
// the stream ends before.
constexpr uint64_t lengthSlack = 4096;

// Samples the waveform may keep whole (a minimum and a maximum each: 32 MB).
constexpr uint64_t keptSamplesBudget = uint64_t { 1 } << 22;

// The slack for a waveform of that many points within the budget. Boundary i moves by at
// most i × slack / points + 2 samples over the range, so the waveform keeps at most
// (points + 1) × (slack / 2 + 2) samples.
uint64_t lengthSlackFor (int waveformPoints)
{
    const uint64_t boundaries = (uint64_t) std::max (0, waveformPoints) + 1;
    const uint64_t perBoundary = keptSamplesBudget / boundaries;
    return perBoundary > 2 ? std::min (lengthSlack, 2 * (perBoundary - 2)) : 0;
}

// Where cr::waveformPeaks puts boundary i of `points` buckets over `length` samples; bucket
// i spans [boundary i, boundary i + 1). It never decreases as the length grows.
uint64_t bucketBoundary (uint64_t i, uint64_t length, uint64_t points)
{
    const double width = (double) length / (double) points;
    return std::min ((uint64_t) std::floor ((double) i * width), length);
}

// Every minimum here starts at zero and takes only smaller values (every maximum, larger
// ones), so it comes out the same, zero or the extreme sample, in whatever order and
// grouping the samples are folded in: that is what lets a bucket be put together from parts.
void fold (float low, float high, float& intoLow, float& intoHigh)
{
    intoLow = low < intoLow ? low : intoLow;
    intoHigh = high > intoHigh ? high : intoHigh;
}

// Folds in the minimum and maximum of count samples of each channel: one bucket of waveformPeaks.
void foldRun (const cr::ChannelList& channels, uint64_t count, float& low, float& high)
{
    float peaks[2];
    cr::waveformPeaks (channels, count, 1, peaks);
    fold (peaks[0], peaks[1], low, high);
}

// cr::waveformPeaks for any final length in [shortest, longest]. Boundary i of such a length
// lies between its places for the shortest and the longest: samples there are kept (the
// minimum and maximum over the channels of each), and those between two such stretches,
// which lie in one bucket whatever the length, are only folded into that bucket's extremes.
class WaveformOverview
{
public:
    WaveformOverview (uint64_t shortest, uint64_t longest, int points)
        : shortest (shortest),
          longest (longest),
          points ((uint64_t) std::max (0, points)),
          gapLows (this->points, 0.0f),
          gapHighs (this->points, 0.0f)
    {
        if (this->points == 0)
            return;

        // Runs tile the samples up to the last boundary; those after it are in no bucket.
        uint64_t position = 0, keptCount = 0;

        for (uint64_t i = 0; i <= this->points; ++i)
        {
            const uint64_t earliest = bucketBoundary (i, shortest, this->points);
            const uint64_t latest = bucketBoundary (i, longest, this->points);

            if (position < earliest)
            {
                runs.push_back ({ position, earliest, false, i - 1 });
                position = earliest;
            }

            if (position < latest)
            {
                if (! runs.empty() && runs.back().kept)
                    runs.back().end = latest; // overlapping stretches merge
                else
                    runs.push_back ({ position, latest, true, keptCount });

                keptCount += latest - position;
                position = latest;
            }
        }

        keptLows = std::make_unique_for_overwrite<float[]> (keptCount);
        keptHighs = std::make_unique_for_overwrite<float[]> (keptCount);
    }

    // Samples [start, start + count) of each channel, following the ones added before.
    void add (const float* const* channels, int numChannels, uint64_t start, uint64_t count)
    {
        const uint64_t stop = start + count;

        for (; nextRun < runs.size() && runs[nextRun].begin < stop; ++nextRun)
        {
            const Run& run = runs[nextRun];
            const uint64_t from = std::max (start, run.begin), to = std::min (stop, run.end);

            if (run.kept)
            {
                keep (channels, numChannels, from - start, to - from, run.slot + (from - run.begin));
            }
            else
            {
                gapChannels.resize ((std::size_t) numChannels);

                for (int c = 0; c < numChannels; ++c)
                    gapChannels[(std::size_t) c] = channels[c] + (from - start);

                foldRun (gapChannels, to - from, gapLows[run.slot], gapHighs[run.slot]);
            }

            if (run.end > stop)
                break;
        }
    }

    // The minimum and maximum per bucket for the final length (the nearest in the range when
    // it is outside, with what is missing read as silence).
    std::vector<float> peaks (uint64_t length) const
    {
        std::vector<float> output (2 * points, 0.0f);
        const uint64_t layout = std::clamp (length, shortest, longest);
        cr::ChannelList kept (2);
        std::size_t first = 0; // the first run not before the bucket

        for (uint64_t i = 0; i < points; ++i)
        {
            const uint64_t begin = std::min (bucketBoundary (i, layout, points), length);
            const uint64_t end = std::min (bucketBoundary (i + 1, layout, points), length);
            float& low = output[2 * i];
            float& high = output[2 * i + 1];

            if (begin == end)
                continue;

            while (runs[first].end <= begin)
                ++first;

            for (std::size_t r = first; r < runs.size() && runs[r].begin < end; ++r)
            {
                const Run& run = runs[r];

                if (! run.kept)
                {
                    fold (gapLows[run.slot], gapHighs[run.slot], low, high);
                    continue;
                }

                // Each kept maximum is at least its minimum, so the extremes of both are
                // the smallest minimum and the largest maximum.
                const uint64_t from = std::max (begin, run.begin);
                const uint64_t at = run.slot + (from - run.begin);
                kept[0] = keptLows.get() + at;
                kept[1] = keptHighs.get() + at;
                foldRun (kept, std::min (end, run.end) - from, low, high);
            }
        }

        return output;
    }

private:
    struct Run
    {
        uint64_t begin, end;
        bool kept;
        uint64_t slot; // where a kept run starts in keptLows, or the bucket a gap lies in
    };

    void keep (const float* const* channels, int numChannels, uint64_t offset, uint64_t count, uint64_t slot)
    {
        float* lows = keptLows.get() + slot;
        float* highs = keptHighs.get() + slot;
        std::copy_n (channels[0] + offset, count, lows);
        std::copy_n (channels[0] + offset, count, highs);

        for (int c = 1; c < numChannels; ++c)
        {
            const float* x = channels[c] + offset;

            for (uint64_t j = 0; j < count; ++j)
            {
                lows[j] = x[j] < lows[j] ? x[j] : lows[j];
                highs[j] = x[j] > highs[j] ? x[j] : highs[j];
            }
        }
    }

    uint64_t shortest, longest, points;
    std::vector<Run> runs;
    std::size_t nextRun = 0; // the first run not yet complete
    std::unique_ptr<float[]> keptLows, keptHighs;
    std::vector<float> gapLows, gapHighs; // per bucket
    cr::ChannelList gapChannels;
};

// goniometerPoints' picks for any final length in [shortest, longest]. Their stride takes a
// few values over that range, and the picks of one stride depend on the length only where
// they stop and in the last one, held to the final sample: the picks of every stride are
// gathered, and the samples the last may be held to.
class GoniometerOverview
{
public:
    GoniometerOverview (uint64_t shortest, uint64_t longest)
        : shortest (shortest),
          longest (longest),
          firstStride (strideFor (shortest)),
          tailStart (std::max<uint64_t> (shortest, 1) - 1),
          tail (longest - tailStart)
    {
        for (uint64_t stride = firstStride; stride <= strideFor (longest); ++stride)
        {
            // The longest length with this stride: shorter ones pick the same samples.
            const uint64_t length = std::min (longest, (stride + 1) * goniometerMaxPoints - 1);
            strides.push_back ({ GoniometerPicks (length, goniometerMaxPoints), {} });
        }
    }

    // Samples [start, start + count), following the ones added before.
    void add (const float* left, const float* right, uint64_t start, uint64_t count)
    {
        const uint64_t stop = start + count;

        for (auto& [picks, samples] : strides)
            for (; ! picks.atEnd() && picks.index() < stop; picks.next())
                samples.push_back ({ left[picks.index() - start], right[picks.index() - start] });

        for (uint64_t i = std::max (start, tailStart); i < std::min (stop, longest); ++i)
            tail[i - tailStart] = { left[i - start], right[i - start] };
    }

    // goniometerPoints of the final length (the nearest in the range when it is outside),
    // scaled by the peak of its channels.
    std::vector<float> points (uint64_t length, float peak) const
    {
        std::vector<float> output;

        if ((double) peak < 1e-6)
            return output;

        const uint64_t layout = std::clamp (length, shortest, longest);
        const uint64_t stride = strideFor (layout);
        const auto& samples = strides[stride - firstStride].samples;
        int count = 0;

        for (uint64_t k = 0; k * stride < layout && count < goniometerMaxPoints; ++k)
        {
            // A pick not gathered lies past the end, and is held to the final sample.
            const SamplePair pair = k < samples.size() ? samples[k] : tail[layout - 1 - tailStart];

            if (addGoniometerPoint (pair.left, pair.right, peak, output))
                ++count;
        }

        return output;
    }

private:
    struct SamplePair
    {
        float left, right;
    };

    struct Stride
    {
        GoniometerPicks picks;
        std::vector<SamplePair> samples; // of each pick, in order
    };

    // As GoniometerPicks chooses it.
    static uint64_t strideFor (uint64_t length)
    {
        return std::max<uint64_t> (1, length / goniometerMaxPoints);
    }

    uint64_t shortest, longest, firstStride, tailStart;
    std::vector<Stride> strides; // from firstStride up
    std::vector<SamplePair> tail; // from tailStart to longest: the final sample of each length
};

// The waveform overview and the goniometer's picks for any final length in [shortest, longest].
class Overview
{
public:
    Overview (uint64_t shortest, uint64_t longest, int waveformPoints)
        : waveform (shortest, longest, waveformPoints), goniometer (shortest, longest)
    {
    }

    // Samples [start, start + count) of each channel, following the ones added before;
    // those past the longest length are left out.
    void add (const float* const* channels, int numChannels, uint64_t start, uint64_t count)
    {
        waveform.add (channels, numChannels, start, count);
        goniometer.add (channels[0], channels[numChannels >= 2 ? 1 : 0], start, count);
    }

    std::vector<float> waveformPeaks (uint64_t length) const { return waveform.peaks (length); }

    std::vector<float> goniometerPoints (uint64_t length, float peak) const { return goniometer.points (length, peak); }

private:
    WaveformOverview waveform;
    GoniometerOverview goniometer;
};

// cr::truePeak without the final sample peak, which decides the intervals it examines
// (those with a sample within 0.6 × that peak at either end). Every interval within 0.6 ×
// the peak so far is examined, which includes all of those, and what may still matter is
// kept: interpolated values above the peak so far, with the larger |x| at the ends of
// their interval, on a frontier where none has both a smaller |x| and a smaller value
// than another. The result takes those whose interval qualifies against the final peak.
class TruePeakScan
{
public:
    // channels point at sample start, with `history` samples readable before it; runningPeak
    // is the sample peak up to start + count.
    void add (const float* const* channels, int numChannels, uint64_t start, uint64_t count, double runningPeak)
    {
        // cr::truePeak's centres are truePeakFirstCentre … length − truePeakTailSamples.
        const uint64_t end = start + count;

        if (end < cr::truePeakMinSamples || nextCentre > end - cr::truePeakTailSamples)
            return;

        const uint64_t last = end - cr::truePeakTailSamples;
        forgetBelow (runningPeak);
        const float threshold = cr::truePeakThreshold (runningPeak);

        const uint64_t centres = last + 1 - nextCentre;

        for (int c = 0; c < numChannels; ++c)
        {
            const float* first = channels[c] + ((int64_t) nextCentre - (int64_t) start);
            const uint64_t found = cr::findOvers (first, centres, threshold, runningPeak, overs.data());

            for (uint64_t i = 0; i < found; ++i)
                keep (overs[i]);
        }

        nextCentre = last + 1;
    }

    double result (double samplePeak) const
    {
        const float threshold = cr::truePeakThreshold (samplePeak);
        double peak = samplePeak;

        for (const auto& over : frontier)
            if (over.magnitude >= threshold && over.interpolated > peak)
                peak = over.interpolated;

        return peak;
    }

private:
    // Values not above the peak so far never exceed the final peak, and centres below
    // 0.6 × the peak so far are below 0.6 × the final peak.
    void forgetBelow (double runningPeak)
    {
        const float threshold = cr::truePeakThreshold (runningPeak);
        std::erase_if (frontier, [&] (const cr::Over& over) {
            return over.interpolated <= runningPeak || over.magnitude < threshold;
        });
    }

    void keep (const cr::Over& over)
    {
        // Ordered by magnitude ascending, so interpolated values descend.
        auto above = std::lower_bound (frontier.begin(), frontier.end(), over.magnitude,
                                       [] (const cr::Over& o, float m) { return o.magnitude < m; });

        if (above != frontier.end() && above->interpolated >= over.interpolated)
            return;

        auto dominatedEnd = above;

        if (dominatedEnd != frontier.end() && dominatedEnd->magnitude == over.magnitude)
            ++dominatedEnd;

        auto dominatedBegin = above;

        while (dominatedBegin != frontier.begin() && std::prev (dominatedBegin)->interpolated <= over.interpolated)
            --dominatedBegin;

        frontier.insert (frontier.erase (dominatedBegin, dominatedEnd), over);
    }

    std::vector<cr::Over> frontier;
    std::vector<cr::Over> overs = std::vector<cr::Over> (blockSize); // a block has at most blockSize centres
    uint64_t nextCentre = cr::truePeakFirstCentre;
};

// The K-weighted energies analyze takes loudness from: each channel's sum of squares per
// 100 ms block, added in channel order (kEnergyBlocks), and, at rates where 0.4 s is not
// four such blocks, the 400 ms gating energies from the running sum of the per-sample
// energy (cr::gatingBlockEnergies). Each sample is K-weighted once for both.
class LoudnessScan
{
public:
    LoudnessScan (double sampleRate, int numChannels, std::vector<double> weights)
        : blockLength (samplesIn (0.1, sampleRate)),
          gatingLength (samplesIn (0.4, sampleRate)),
          blocksMakeGating (gatingLength == 4 * blockLength),
          numChannels (numChannels),
          weights (std::move (weights)),
          shelfStates ((std::size_t) numChannels),
          highPassStates ((std::size_t) numChannels),
          squares ((std::size_t) numChannels * blockSize),
          blockSums ((std::size_t) numChannels, 0.0)
    {
        if (blockLength > 0)
            cr::kWeightingCoeffs (sampleRate, shelf, highPass);

        for (int c = 0; c + 1 < numChannels; c += 2)
        {
            shelfPairs.emplace_back (shelf);
            highPassPairs.emplace_back (highPass);
        }

        if (! blocksMakeGating)
            sampleEnergies.resize (blockSize);
    }

    void add (const float* const* channels, uint64_t count)
    {
        if (blockLength == 0) // analyze measures no loudness at such rates
            return;

        int c = 0;

        for (; c + 1 < numChannels; c += 2)
            filterPair (c, channels[c], channels[c + 1], count);

        if (c < numChannels)
            filterPair (c, channels[c], nullptr, count);

        addToBlocks (count);

        if (! blocksMakeGating)
            addToGating (count);
    }

    // kEnergyBlocks' blocks, and the gating energies when they are not made of those blocks.
    std::vector<double> blocks, gatingEnergies;
    const uint64_t blockLength, gatingLength;
    const bool blocksMakeGating;

    // After the last sample: a gating block may end there.
    void finish()
    {
        if (blockLength > 0 && ! blocksMakeGating)
            recordGatingBoundaries();
    }

private:
    double* squaresOf (int channel) { return squares.data() + (std::size_t) channel * blockSize; }

    // Two channels in one vector loop, so that their filter recursions overlap (the values
    // are those of filtering them one at a time); b is null for a last channel alone.
    void filterPair (int c, const float* a, const float* b, uint64_t count)
    {
        double* squaresA = squaresOf (c);

        if (b == nullptr)
        {
            cr::BiquadState shelfA = shelfStates[(std::size_t) c], highPassA = highPassStates[(std::size_t) c];

            for (uint64_t i = 0; i < count; ++i)
            {
                const double y = highPassA.process (highPass, shelfA.process (shelf, (double) a[i]));
                squaresA[i] = y * y;
            }

            shelfStates[(std::size_t) c] = shelfA;
            highPassStates[(std::size_t) c] = highPassA;
            return;
        }

        double* squaresB = squaresOf (c + 1);
        PairSection shelfPair = shelfPairs[(std::size_t) c / 2], highPassPair = highPassPairs[(std::size_t) c / 2];

        for (uint64_t i = 0; i < count; ++i)
        {
            const Double2 y = highPassPair.process (shelfPair.process (Double2 { (double) a[i], (double) b[i] }));
            squaresA[i] = y[0] * y[0];
            squaresB[i] = y[1] * y[1];
        }

        shelfPairs[(std::size_t) c / 2] = shelfPair;
        highPassPairs[(std::size_t) c / 2] = highPassPair;
    }

    void addToBlocks (uint64_t count)
    {
        for (uint64_t i = 0; i < count;)
        {
            const uint64_t take = std::min (count - i, blockLength - blockFill);

            for (int c = 0; c < numChannels; ++c)
            {
                const double* q = squaresOf (c);
                double sum = blockSums[(std::size_t) c];

                for (uint64_t j = i; j < i + take; ++j)
                    sum += q[j];

                blockSums[(std::size_t) c] = sum;
            }

            i += take;
            blockFill += take;

            if (blockFill == blockLength)
            {
                double block = 0.0;

                for (std::size_t c = 0; c < blockSums.size(); ++c)
                {
                    block += weights[c] * blockSums[c];
                    blockSums[c] = 0.0;
                }

                blocks.push_back (block);
                blockFill = 0;
            }
        }
    }

    void addToGating (uint64_t count)
    {
        // Per-sample energy summed over the channels in channel order, each weighted.
        for (uint64_t i = 0; i < count; ++i)
            sampleEnergies[i] = weights[0] * squaresOf (0)[i];

        for (int c = 1; c < numChannels; ++c)
        {
            const double* q = squaresOf (c);

            for (uint64_t i = 0; i < count; ++i)
                sampleEnergies[i] += weights[(std::size_t) c] * q[i];
        }

        for (uint64_t i = 0; i < count; ++i)
        {
            recordGatingBoundaries();
            runningSum += sampleEnergies[i];
            ++position;
        }
    }

    // A gating block k spans [k × hop, k × hop + gatingLength) with the 100 ms hop; its
    // energy is the difference of the running sum at its ends.
    void recordGatingBoundaries()
    {
        if (position == nextStart)
        {
            openStarts.push_back (runningSum);
            nextStart += blockLength;
        }

        if (position == nextEnd && ! openStarts.empty())
        {
            gatingEnergies.push_back ((runningSum - openStarts.front()) / (double) gatingLength);
            openStarts.pop_front();
            nextEnd += blockLength;
        }
    }

    const int numChannels;
    const std::vector<double> weights; // each channel's loudness weight
    cr::Biquad shelf, highPass;
    std::vector<cr::BiquadState> shelfStates, highPassStates; // a channel filtered alone
    std::vector<PairSection> shelfPairs, highPassPairs;       // two channels together
    std::vector<double> squares; // each channel's squared K-weighted samples of the block
    std::vector<double> blockSums;
    uint64_t blockFill = 0;

    std::vector<double> sampleEnergies;
    double runningSum = 0.0;
    uint64_t position = 0, nextStart = 0, nextEnd = gatingLength;
    std::deque<double> openStarts; // running sums where the unfinished gating blocks start
};

// The sums behind analyze's dynamics: each channel's sum of squares, its share of every
// whole 400 ms block (sum of squares and peak), and its clipping runs, which carry over
// from one block to the next.
class LevelScan
{
public:
    LevelScan (double sampleRate, int numChannels)
        : crestLength (samplesIn (0.4, sampleRate)),
          channels ((std::size_t) numChannels)
    {
    }

    void add (const float* const* samples, uint64_t count)
    {
        for (uint64_t i = 0; i < count;)
        {
            const uint64_t take = crestLength > 0 ? std::min (count - i, crestLength - crestFill) : count - i;

            for (std::size_t c = 0; c < channels.size(); ++c)
                scan (channels[c], samples[c] + i, take);

            i += take;

            if (crestLength > 0 && (crestFill += take) == crestLength)
                endCrestBlock();
        }
    }

    Dynamics finish (uint64_t numSamples)
    {
        Dynamics result;
        double sumSquares = 0.0;

        for (auto& channel : channels)
        {
            sumSquares += channel.sumSquares;
            endRun (channel.run); // runs stop at the end of their channel
        }

        result.rmsDb = rmsToDb (sumSquares, channels.size(), numSamples);
        result.blockCrestDb = std::move (blockCrestDb);
        result.clipping = clipping;
        result.clipping.ratio = clippedRatio (clipping.clippedSamples, numSamples, channels.size());
        return result;
    }

private:
    struct Channel
    {
        double sumSquares = 0.0;
        double crestSum = 0.0;
        float crestPeak = 0.0f;
        uint64_t run = 0;
    };

    void scan (Channel& channel, const float* x, uint64_t count)
    {
        double sum = channel.sumSquares, crestSum = channel.crestSum;
        float crestPeak = channel.crestPeak;
        uint64_t run = channel.run;

        for (uint64_t i = 0; i < count; ++i)
        {
            const double square = (double) x[i] * (double) x[i];
            sum += square;
            crestSum += square;
            crestPeak = std::max (crestPeak, std::abs (x[i]));

            if (std::abs (x[i]) >= clipThreshold)
            {
                ++run;
            }
            else
            {
                endRun (run);
                run = 0;
            }
        }

        channel = { sum, crestSum, crestPeak, run };
    }

    void endRun (uint64_t run)
    {
        if (run >= minRun)
        {
            clipping.clippedSamples += run;
            ++clipping.events;
        }
    }

    void endCrestBlock()
    {
        double sum = 0.0;
        float peak = 0.0f;

        for (auto& channel : channels)
        {
            sum += channel.crestSum;
            peak = std::max (peak, channel.crestPeak);
            channel.crestSum = 0.0;
            channel.crestPeak = 0.0f;
        }

        addBlockCrest (peak, sum, channels.size(), crestLength, blockCrestDb);
        crestFill = 0;
    }

    const uint64_t crestLength;
    const uint64_t minRun = clippingRunLength (clipMinRun);
    std::vector<Channel> channels;
    uint64_t crestFill = 0;
    std::vector<float> blockCrestDb;
    Clipping clipping;
};

// Correlation, width and mono loss of the first two channels.
struct StereoScan
{
    void add (const float* left, const float* right, uint64_t count)
    {
        for (uint64_t i = 0; i < count; ++i)
        {
            correlation.add (left[i], right[i]);
            monoLoss.add (left[i], right[i]);
            width.add (left[i], right[i]);
        }
    }

    CorrelationSums correlation;
    MonoLossSums monoLoss;
    cr::WidthSums width;
};

// Each channel's cr::longTermSpectrum with analyze's frame and hop.
class SpectrumScan
{
public:
    static constexpr int numBins = spectrumSize / 2;

    explicit SpectrumScan (int numChannels)
        : fft (spectrumSize), frame (spectrumSize), power (numBins), sums ((std::size_t) numChannels * numBins, 0.0)
    {
    }

    void addFrame (const float* const* channels, int numChannels)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            // The frame longTermSpectrum forms of one channel (a negative zero reads +0).
            for (int j = 0; j < spectrumSize; ++j)
                frame[(std::size_t) j] = (float) (0.0 + (double) channels[c][j]);

            fft.powerSpectrum (frame.data(), power.data());
            double* sum = sums.data() + (std::size_t) c * numBins;

            for (int k = 0; k < numBins; ++k)
                sum[k] += (double) power[(std::size_t) k];
        }

        ++frames;
    }

    // The average of the channels' spectra, as analyze forms it.
    std::vector<float> average (int numChannels) const
    {
        std::vector<double> sum (numBins, 0.0);

        for (int c = 0; c < numChannels; ++c)
        {
            for (int k = 0; k < numBins; ++k)
            {
                const float channelPower = frames == 0 ? 0.0f
                                                       : (float) (sums[(std::size_t) c * numBins + (std::size_t) k]
                                                                  / (double) frames);
                sum[(std::size_t) k] += (double) channelPower / (double) numChannels;
            }
        }

        return { sum.begin(), sum.end() };
    }

private:
    cr::FFT fft;
    std::vector<float> frame, power;
    std::vector<double> sums; // per channel and bin, over the frames
    uint64_t frames = 0;
};

// The long-term spectrum on a thread of its own, a batch of frames behind the other
// measures: its FFTs are about a quarter of the work. One thread sums the batches in the
// order they came, so the sums are those of summing every frame in turn.
class BackgroundSpectrum
{
public:
    explicit BackgroundSpectrum (int numChannels) : numChannels (numChannels), scan (numChannels) {}

    ~BackgroundSpectrum()
    {
        {
            std::lock_guard lock (mutex);
            quitting = true;
        }
        changed.notify_all();
        if (worker.joinable())
            worker.join();
    }

    void addFrame (const float* const* channels)
    {
        for (int c = 0; c < numChannels; ++c)
            pending.insert (pending.end(), channels[c], channels[c] + spectrumSize);

        if (pending.size() >= batchFrames * frameFloats())
            handOver();
    }

    // Every frame given so far summed.
    const SpectrumScan& finished()
    {
        handOver();
        std::unique_lock lock (mutex);
        changed.wait (lock, [&] { return batch.empty(); });
        return scan;
    }

private:
    static constexpr std::size_t batchFrames = 16;

    std::size_t frameFloats() const { return (std::size_t) numChannels * spectrumSize; }

    void handOver()
    {
        if (pending.empty())
            return;

        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [&] { return batch.empty(); });
            std::swap (pending, batch);
        }
        changed.notify_all();
        pending.clear();

        if (! worker.joinable())
            worker = std::thread ([this] { run(); });
    }

    void run()
    {
        std::vector<const float*> channels ((std::size_t) numChannels);
        std::unique_lock lock (mutex);

        for (;;)
        {
            changed.wait (lock, [&] { return quitting || ! batch.empty(); });
            if (batch.empty())
                return;

            lock.unlock();
            for (std::size_t at = 0; at + frameFloats() <= batch.size(); at += frameFloats())
            {
                for (int c = 0; c < numChannels; ++c)
                    channels[(std::size_t) c] = batch.data() + at + (std::size_t) c * spectrumSize;
                scan.addFrame (channels.data(), numChannels);
            }
            lock.lock();

            batch.clear();
            changed.notify_all();
        }
    }

    const int numChannels;
    SpectrumScan scan;            // the worker's while it runs
    std::vector<float> pending;   // frames gathered by the measuring thread
    std::vector<float> batch;     // frames handed to the worker; empty when it is idle
    std::mutex mutex;
    std::condition_variable changed;
    bool quitting = false;
    std::thread worker;
};

} // namespace

struct StreamingReport::State
{
    State (double sampleRate, int numChannels, uint64_t expectedLength, int waveformPoints, const cr::ChannelLayout* layout)
        : sampleRate (sampleRate),
          numChannels (std::max (0, numChannels)),
          layout (steps::layoutFor (layout, (std::size_t) this->numChannels)),
          expectedLength (expectedLength),
          shortestLaidOut (expectedLength - std::min (expectedLength, lengthSlackFor (waveformPoints))),
          waveformPoints (waveformPoints),
          measurable (sampleRate > 0.0 && std::isfinite (sampleRate) && numChannels > 0),
          buffers ((std::size_t) this->numChannels, std::vector<float> (history + blockSize, 0.0f)),
          overview (shortestLaidOut, expectedLength, waveformPoints),
          loudness (sampleRate, this->numChannels, this->layout.loudnessWeights),
          levels (sampleRate, this->numChannels),
          spectrum ((int) this->layout.spectrumChannels())
    {
        for (auto& buffer : buffers)
            block.push_back (buffer.data() + history);

        firstTwoChannels.assign (block.begin(), block.begin() + std::min (this->numChannels, 2));
    }

    // Copies samples into the block with non-finite ones zeroed; returns how many it took.
    uint64_t fillBlock (const float* const* channels, uint64_t offset, uint64_t count)
    {
        const uint64_t take = std::min (count, blockSize - fill);

        for (int c = 0; c < numChannels; ++c)
        {
            const float* source = channels[c] + offset;
            float* destination = buffers[(std::size_t) c].data() + history + fill;

            for (uint64_t i = 0; i < take; ++i)
                destination[i] = screened (source[i]);
        }

        fill += take;
        return take;
    }

    void measureBlock()
    {
        const float* const* channels = block.data();
        const uint64_t start = measured;

        // Every channel's peak, and the goniometer's of the first two.
        goniometerPeak = std::max (goniometerPeak, (float) cr::samplePeak (firstTwoChannels, fill));
        peak = std::max (peak, cr::samplePeak (block, fill));

        overview.add (channels, numChannels, start, fill);
        truePeak.add (channels, numChannels, start, fill, peak);
        loudness.add (channels, fill);
        levels.add (channels, fill);

        if (numChannels >= 2)
            stereo.add (channels[0], channels[1], fill);

        if (fill == blockSize)
            spectrum.addFrame (channels);

        // The true-peak interpolation of the next block reads the end of this one.
        for (auto& buffer : buffers)
            std::memmove (buffer.data(), buffer.data() + fill, history * sizeof (float));

        measured += fill;
        fill = 0;
    }

    void endStream()
    {
        if (ended)
            return;

        if (fill > 0 && measuring())
            measureBlock();

        loudness.finish();
        ended = true;
    }

    bool measuring() const { return measurable && ! nullChannel; }

    const double sampleRate;
    const int numChannels;
    const cr::ChannelLayout layout;
    const uint64_t expectedLength;
    const uint64_t shortestLaidOut; // the overview is exact from this length to the expected one
    const int waveformPoints;
    const bool measurable;

    bool nullChannel = false, ended = false;
    uint64_t added = 0;    // samples per channel given to add()
    uint64_t measured = 0; // of those, the ones measured; the rest wait in the block
    uint64_t fill = 0;

    std::vector<std::vector<float>> buffers; // per channel: history, then the block
    cr::ChannelList block;                   // where each channel's block starts
    cr::ChannelList firstTwoChannels;        // the goniometer's

    double peak = 0.0;
    float goniometerPeak = 0.0f;
    Overview overview;
    uint64_t overviewPassPosition = 0;
    bool overviewPassStarted = false;
    TruePeakScan truePeak;
    LoudnessScan loudness;
    LevelScan levels;
    StereoScan stereo;
    BackgroundSpectrum spectrum;
};

StreamingReport::StreamingReport (double sampleRate, int numChannels, uint64_t expectedLength, int waveformPoints,
                                  const cr::ChannelLayout* layout)
    : state (std::make_unique<State> (sampleRate, numChannels, expectedLength, waveformPoints, layout))
{
}

StreamingReport::~StreamingReport() = default;

void StreamingReport::add (const float* const* channels, uint64_t count)
{
    State& s = *state;

    if (s.ended) // the caller broke the contract; the report stays that of the stream so far
        return;

    s.added += count;

    if (count == 0 || ! s.measuring())
        return;

    if (std::any_of (channels, channels + s.numChannels, [] (const float* c) { return c == nullptr; }))
    {
        s.nullChannel = true;
        return;
    }

    for (uint64_t offset = 0; offset < count;)
    {
        offset += s.fillBlock (channels, offset, count - offset);

        if (s.fill == blockSize)
            s.measureBlock();
    }
}

bool StreamingReport::overviewNeedsSecondPass() const
{
    const State& s = *state;
    return s.measuring() && (s.added < s.shortestLaidOut || s.added > s.expectedLength);
}

void StreamingReport::addOverviewPass (const float* const* channels, uint64_t count)
{
    State& s = *state;
    s.endStream();

    if (! overviewNeedsSecondPass())
        return;

    if (! s.overviewPassStarted)
    {
        s.overview = Overview (s.added, s.added, s.waveformPoints);
        s.overviewPassStarted = true;
    }

    // The block's storage is free once the stream has ended.
    for (uint64_t offset = 0; offset < count;)
    {
        const uint64_t take = s.fillBlock (channels, offset, count - offset);
        s.overview.add (s.block.data(), s.numChannels, s.overviewPassPosition, take);
        s.overviewPassPosition += take;
        s.fill = 0;
        offset += take;
    }
}

Report StreamingReport::finish (LoudnessBlocks* kept)
{
    State& s = *state;
    s.endStream();

    Report report;
    const bool validRate = s.sampleRate > 0.0 && std::isfinite (s.sampleRate);
    report.sampleRate = s.sampleRate;
    report.numSamples = s.added;
    report.channels = (int32_t) s.numChannels;
    report.duration = validRate ? (double) s.added / s.sampleRate : 0.0;
    steps::setLayout (s.layout, report);

    if (! s.measuring() || s.added == 0)
        return report;

    report.samplePeakDb = cr::amplitudeToDb (s.peak);
    report.silent = s.peak < 1e-6;

    if (s.waveformPoints > 0)
        report.waveform = s.overview.waveformPeaks (s.added);

    if (report.silent)
        return report;

    report.truePeakDb = cr::amplitudeToDb (s.truePeak.result (s.peak));

    // The gating energies as analyze chooses them: from the 100 ms blocks where four make
    // 400 ms, else from the per-sample energy when the audio holds a gating block.
    const auto& loudness = s.loudness;
    steps::setLoudness (loudness.blocksMakeGating ? steps::gatingFromBlocks (loudness.blocks, loudness.gatingLength)
                                                  : loudness.gatingEnergies,
                        report, kept);
    steps::setLoudnessOverTime (loudness.blocks, loudness.blockLength, report, kept);
    steps::setDynamics (s.levels.finish (s.added), report);

    if (s.numChannels >= 2)
        steps::setStereo (s.stereo.correlation.correlation(), s.stereo.width.width (s.added),
                          s.stereo.monoLoss.lossDb(), report);

    report.goniometer = s.overview.goniometerPoints (s.added, s.goniometerPeak);

    steps::setSpectrum (s.spectrum.finished().average ((int) s.layout.spectrumChannels()), s.sampleRate, report);
    return report;
}
} // namespace ins
