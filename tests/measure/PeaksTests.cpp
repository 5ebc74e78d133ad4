#include "measure/Peaks.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr uint64_t window = cr::truePeakMinSamples; // exactly one centre, at truePeakFirstCentre

// The true-peak procedure written plainly, one centre sample at a time: every centre whose
// |x| is within 0.6 x the argument is measured on its own, in a buffer that holds only the
// samples its interpolation reads.
double referenceTruePeak (const cr::ChannelList& channels, uint64_t n, double peakArg)
{
    double peak = peakArg;
    if (channels.empty() || n < cr::truePeakMinSamples)
        return peak;
    for (const float* x : channels)
        for (uint64_t c = cr::truePeakFirstCentre; c <= n - cr::truePeakTailSamples; ++c)
        {
            if (std::max (std::fabs (static_cast<double> (x[c])), std::fabs (static_cast<double> (x[c + 1])))
                < 0.6 * peakArg)
                continue;
            const float* around = x + c - cr::truePeakFirstCentre;
            peak = std::max (peak, cr::truePeak ({ around }, window, 0.0));
        }
    return peak;
}
} // namespace

TEST (SamplePeak, EmptyInputIsZero)
{
    EXPECT_EQ (cr::samplePeak ({}, 100), 0.0);
    const std::vector<float> x { 0.5f };
    EXPECT_EQ (cr::samplePeak ({ x.data() }, 0), 0.0);
}

TEST (SamplePeak, LargestMagnitudeOverAllChannels)
{
    std::vector<float> a (1001, 0.1f), b (1001, 0.0f);
    a[500] = 0.4f;
    b[1000] = -0.75f;
    EXPECT_EQ (cr::samplePeak ({ a.data(), b.data() }, a.size()), 0.75);
    EXPECT_EQ (cr::samplePeak ({ a.data() }, a.size()), static_cast<double> (0.4f));
    // Only the first numSamples samples count.
    EXPECT_EQ (cr::samplePeak ({ a.data(), b.data() }, 1000), static_cast<double> (0.4f));
}

TEST (TruePeak, ShortBuffersReturnTheArgument)
{
    std::vector<float> x (window - 1);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = i % 2 == 0 ? 1.0f : -1.0f;
    EXPECT_EQ (cr::truePeak ({ x.data() }, x.size(), 0.25), 0.25);
    EXPECT_EQ (cr::truePeak ({}, 9, 0.3), 0.3);
    EXPECT_EQ (cr::truePeak ({}, 1000, 0.3), 0.3);
}

// Sines whose peaks fall anywhere between samples, up to 0.45 of the rate (where a short
// interpolator or a coarse grid reads low), and between a quiet sample and a loud one: the
// true peak is their amplitude (at 0.45 the filter's edge takes a few hundredths of a dB).
TEST (TruePeak, SinesReadTheirAmplitudeWhereverThePeakFalls)
{
    for (const double fraction : { 0.01, 0.0208, 0.1, 0.25, 0.3333, 0.41, 0.45 })
        for (const double phase : { 0.0, 0.3, std::numbers::pi / 4.0, 1.1 })
        {
            const auto x = testsignals::sine (4800, 48000.0, fraction * 48000.0, 1.0, phase);
            const double sp = cr::samplePeak ({ x.data() }, x.size());
            const double tp = cr::truePeak ({ x.data() }, x.size(), sp);
            EXPECT_NEAR (20.0 * std::log10 (tp), 0.0, fraction < 0.42 ? 0.01 : 0.05) << fraction << " " << phase;
        }

    // Quarter rate at 45 degrees: every sample at 0.7071, the peaks half-way between.
    const auto x = testsignals::sine (4800, 48000.0, 12000.0, 1.0, std::numbers::pi / 4.0);
    const double sp = cr::samplePeak ({ x.data() }, x.size());
    EXPECT_NEAR (sp, 0.70710678, 1e-6);
    const double tp = cr::truePeak ({ x.data() }, x.size(), sp);
    EXPECT_NEAR (tp, 1.0, 0.001);
    EXPECT_EQ (tp, referenceTruePeak ({ x.data() }, x.size(), sp));
}

// Many partials up to 0.41 of the rate, as in a bright master: the signal is known between
// its samples, so its real peak is found here by evaluating it densely and refining the
// largest points, with nothing but the signal's own formula.
TEST (TruePeak, MultitoneReadsItsContinuousPeak)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const uint32_t seed : { 1u, 2u, 3u })
        {
            struct Partial
            {
                double omega, amplitude, phase; // omega in radians per sample
            };
            std::mt19937 random (seed);
            std::uniform_real_distribution<double> unit (0.0, 1.0);
            std::vector<Partial> partials;
            const double top = std::min (18000.0, 0.41 * rate);
            for (int k = 0; k < 30; ++k)
            {
                const double hz = 40.0 * std::pow (top / 40.0, k / 29.0);
                const double omega = 2.0 * std::numbers::pi * hz / rate;
                // Each seed also moves the samples by a further quarter of a sample.
                partials.push_back ({ omega, 0.1 / std::sqrt (k + 1.0), 2.0 * std::numbers::pi * unit (random) + omega * seed / 4.0 });
            }
            const auto at = [&] (double t) {
                double v = 0.0;
                for (const auto& p : partials)
                    v += p.amplitude * std::sin (p.omega * t + p.phase);
                return v;
            };

            const auto n = static_cast<std::size_t> (rate / 4.0);
            std::vector<float> x (n);
            for (std::size_t i = 0; i < n; ++i)
                x[i] = static_cast<float> (at (static_cast<double> (i)));

            // Only the samples truePeak interpolates between count.
            const double first = static_cast<double> (cr::truePeakFirstCentre);
            const double last = static_cast<double> (n - cr::truePeakTailSamples) + 1.0;
            constexpr int density = 16;
            double best = 0.0, bestT = first;
            for (double t = first; t <= last; t += 1.0 / density)
                if (std::fabs (at (t)) > best)
                {
                    best = std::fabs (at (t));
                    bestT = t;
                }
            for (double step = 1.0 / density; step > 1e-9; step /= 2.0)
                for (const double t : { bestT - step, bestT + step })
                    if (t >= first && t <= last && std::fabs (at (t)) > best)
                    {
                        best = std::fabs (at (t));
                        bestT = t;
                    }

            const double sp = cr::samplePeak ({ x.data() }, x.size());
            const double errorDb = 20.0 * std::log10 (cr::truePeak ({ x.data() }, x.size(), sp) / best);
            EXPECT_NEAR (errorDb, 0.0, 0.01) << rate << " Hz, seed " << seed << ", sample peak "
                                             << 20.0 * std::log10 (best / sp) << " dB below";
        }
}

TEST (TruePeak, NeverBelowTheArgument)
{
    const auto x = testsignals::sine (1000, 48000.0, 100.0, 0.1);
    EXPECT_EQ (cr::truePeak ({ x.data() }, x.size(), 2.0), 2.0);
}

struct TruePeakCase
{
    std::size_t samples;
    int channels;
    double peakScale; // the argument as a multiple of the real sample peak
};

class TruePeakExact : public ::testing::TestWithParam<TruePeakCase>
{
};

// Programme, white noise, and runs of full-scale samples whose signs follow the
// interpolation taps (the largest overshoot the filter can make), with quiet stretches
// between them: intervals are skipped by how far their peak could rise above their
// samples, and none of those may be one that matters.
std::vector<float> signalOfKind (int kind, std::size_t n, uint32_t seed)
{
    if (kind == 0)
        return testsignals::programme (n, seed, 48000.0);
    if (kind == 1)
        return testsignals::noise (n, seed, 0.9);
    const auto peak = testsignals::sine (cr::truePeakMinSamples, 48000.0, 24000.0 * 0.97, 1.0, 0.3);
    std::vector<float> x (n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (i / 97) % 3 == 0 ? (peak[i % peak.size()] > 0.0f ? 1.0f : -1.0f) : 0.1f * peak[i % peak.size()];
    return x;
}

TEST_P (TruePeakExact, MatchesThePlainProcedure)
{
    const auto [n, numChannels, scale] = GetParam();
    for (int kind = 0; kind < 3; ++kind)
    {
        std::vector<std::vector<float>> data;
        cr::ChannelList channels;
        for (int c = 0; c < numChannels; ++c)
        {
            data.push_back (signalOfKind (kind, n, 40u + static_cast<uint32_t> (c)));
            channels.push_back (data.back().data());
        }
        const double arg = scale * cr::samplePeak (channels, n);
        EXPECT_EQ (cr::truePeak (channels, n, arg), referenceTruePeak (channels, n, arg)) << "signal " << kind;
    }
}

INSTANTIATE_TEST_SUITE_P (Buffers, TruePeakExact,
                          ::testing::Values (TruePeakCase { window, 1, 1.0 }, TruePeakCase { window + 1, 2, 0.0 },
                                             TruePeakCase { window + 3, 1, 0.0 }, TruePeakCase { 48000 * 3 + 5, 2, 1.0 },
                                             TruePeakCase { 100000, 3, 0.5 }, TruePeakCase { 4099, 1, 1.0 }));

// A peak the caller already holds: intervals are judged against it as if it were the
// buffer's sample peak, and the result is exact wherever it exceeds it, never above it
// otherwise.
TEST (TruePeak, KnownPeakOnlySparesWhatCannotExceedIt)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        const auto x = signalOfKind (kind, 20000, 7);
        const cr::ChannelList channels { x.data() };
        const double sp = cr::samplePeak (channels, x.size());
        const double full = cr::truePeak (channels, x.size(), sp);
        for (const double known : { 0.0, 0.5 * sp, sp, 0.5 * (sp + full), full, 1.2 * full })
        {
            const double judged = referenceTruePeak (channels, x.size(), std::max (sp, known));
            const double result = cr::truePeak (channels, x.size(), sp, known);
            if (judged > known)
                EXPECT_EQ (result, judged) << kind << " " << known;
            else
                EXPECT_TRUE (result >= sp && result <= std::max (sp, known)) << kind << " " << known;
        }
    }
}

TEST (TruePeak, ZeroArgumentExaminesEveryCentreSample)
{
    // A quiet quarter-rate sine: with the argument 0 nothing is skipped and the peaks
    // between its samples are found; with its real sample peak they are found as well.
    const auto x = testsignals::sine (64, 48000.0, 12000.0, 0.01, std::numbers::pi / 4.0);
    const double tp = cr::truePeak ({ x.data() }, x.size(), 0.0);
    EXPECT_NEAR (tp, 0.01, 1e-5);
    EXPECT_EQ (tp, referenceTruePeak ({ x.data() }, x.size(), 0.0));
}

TEST (TruePeak, EdgesOfTheBufferAreNotInterpolated)
{
    // Energy only in samples 1 and 2, whose interval lies before the first centre
    // sample: with the argument 0 nothing is skipped, yet only the tails of the
    // kernel reach them, so the answer stays far below 1.
    std::vector<float> x (window + 6, 0.0f);
    x[1] = 1.0f;
    x[2] = 1.0f;
    const double fromZero = cr::truePeak ({ x.data() }, x.size(), 0.0);
    EXPECT_LT (fromZero, 0.5);
    EXPECT_EQ (fromZero, referenceTruePeak ({ x.data() }, x.size(), 0.0));
    EXPECT_EQ (cr::truePeak ({ x.data() }, x.size(), 1.0), 1.0);

    // The same pair in the middle is interpolated and overshoots.
    std::vector<float> y (window + 6, 0.0f);
    y[window / 2] = 1.0f;
    y[window / 2 + 1] = 1.0f;
    EXPECT_GT (cr::truePeak ({ y.data() }, y.size(), 1.0), 1.1);
}

TEST (WaveformPeaks, BucketsFollowTheFloorBoundaries)
{
    // 10 samples into 4 buckets: width 2.5, buckets [0,2) [2,5) [5,7) [7,10).
    const std::vector<float> x { -0.1f, 0.2f, 0.3f, -0.4f, 0.5f, 0.6f, -0.7f, 0.8f, 0.9f, -1.0f };
    std::vector<float> out (8, 99.0f);
    cr::waveformPeaks ({ x.data() }, x.size(), 4, out.data());
    const std::vector<float> expected { -0.1f, 0.2f, -0.4f, 0.5f, -0.7f, 0.6f, -1.0f, 0.9f };
    EXPECT_EQ (out, expected);
}

TEST (WaveformPeaks, MinimumAndMaximumStartAtZeroAndSpanChannels)
{
    const std::vector<float> positive (100, 0.25f);
    const std::vector<float> negative (100, -0.5f);
    std::vector<float> out (20, 99.0f);

    cr::waveformPeaks ({ positive.data() }, 100, 10, out.data());
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (out[2 * i], 0.0f);
        EXPECT_EQ (out[2 * i + 1], 0.25f);
    }

    cr::waveformPeaks ({ positive.data(), negative.data() }, 100, 10, out.data());
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (out[2 * i], -0.5f);
        EXPECT_EQ (out[2 * i + 1], 0.25f);
    }
}

TEST (WaveformPeaks, MoreBucketsThanSamplesLeavesEmptyBuckets)
{
    // Exactly sized input so that a read past the end is caught by the sanitizers.
    const auto x = testsignals::noise (1000, 8u, 0.9);
    std::vector<float> out (3200, 99.0f);
    cr::waveformPeaks ({ x.data() }, x.size(), 1600, out.data());

    int empty = 0;
    for (int i = 0; i < 1600; ++i)
    {
        const auto begin = static_cast<std::size_t> (std::floor (i * 0.625));
        const auto end = static_cast<std::size_t> (std::floor ((i + 1) * 0.625));
        if (begin == end)
        {
            ++empty;
            EXPECT_EQ (out[2 * i], 0.0f);
            EXPECT_EQ (out[2 * i + 1], 0.0f);
        }
        else
        {
            EXPECT_EQ (out[2 * i], std::min (0.0f, x[begin]));
            EXPECT_EQ (out[2 * i + 1], std::max (0.0f, x[begin]));
        }
    }
    EXPECT_EQ (empty, 600);
}

TEST (WaveformPeaks, NoChannelsZeroBucketsAndNoSamples)
{
    std::vector<float> out (8, 99.0f);
    cr::waveformPeaks ({}, 100, 4, out.data());
    EXPECT_EQ (out, std::vector<float> (8, 0.0f));

    std::fill (out.begin(), out.end(), 99.0f);
    const std::vector<float> x (4, 1.0f);
    cr::waveformPeaks ({ x.data() }, 4, 0, out.data());
    EXPECT_EQ (out, std::vector<float> (8, 99.0f));

    cr::waveformPeaks ({ x.data() }, 0, 4, out.data());
    EXPECT_EQ (out, std::vector<float> (8, 0.0f));
}
