/*
 * Checks the spectrum display helpers and the loudness-range calculation against hand-built
 * inputs: silence, flat and random power spectra, single sines and synthetic short-term loudness
 * lists. The small wrappers fill their output vectors with 99 before each call, so a passing
 * equality check also shows that every display point or band was written. The grid and resolution
 * tests pin the log frequency axis and the octave widths that smoothing relies on. The loudness
 * tests pin gating, percentile indexing and rounding, and then require the incremental tracker to
 * match the one-shot function at every step.
 */
#include "meter/engine/LoudnessRange.h"
#include "meter/engine/SpectrumBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr int numBins = 4096;
// Bin width of an 8192-point transform at 48 kHz: 48000 / 8192 ≈ 5.86 Hz, so the 4096 bins reach
// 24 kHz.
constexpr double binHz = 48000.0 / 8192.0;
const int allResolutions[] = { cm::fft, cm::oct24, cm::oct12, cm::oct6, cm::oct3 };

std::vector<float> smooth (const std::vector<float>& power, int resolution, double hz = binHz)
{
    // Prefilled with 99, a value none of these inputs can produce, so any point the call leaves
    // unwritten makes the equality checks fail.
    std::vector<float> out (cm::numDisplayPoints, 99.0f);
    cm::smoothSpectrum (power.data(), static_cast<int> (power.size()), hz, resolution, out.data());
    return out;
}

std::vector<float> bands (const std::vector<float>& power, double hz = binHz)
{
    std::vector<float> out (cm::numThirdOctaveBands, 99.0f);
    cm::thirdOctaveBands (power.data(), static_cast<int> (power.size()), hz, out.data());
    return out;
}

float toDb (double v)
{
    // Clamps to the -120 dB floor the silence tests expect; the 1e-24 guard keeps log10 away from
    // zero. For example, 1.0 gives 0 dB and 0.5 gives about -3.01 dB.
    return static_cast<float> (std::max (-120.0, 10.0 * std::log10 (std::max (1e-24, v))));
}

double lra (const std::vector<float>& values)
{
    return cm::loudnessRangeFromShortTerm (values.data(), values.size());
}
} // namespace

TEST (DisplayGrid, EndPointsAndMiddle)
{
    // The 320 points are spaced evenly in log frequency over a 1000:1 span, so each step is
    // log2(1000) / 319 ≈ 0.0312 octaves, and point 160 sits at 20 × 1000^(160/319) ≈ 639.34 Hz.
    EXPECT_EQ (cm::pointFrequency (0), 20.0);
    EXPECT_EQ (cm::pointFrequency (319), 20000.0);
    EXPECT_NEAR (cm::pointFrequency (160), 639.34, 0.01);
    for (int i = 1; i < cm::numDisplayPoints; ++i)
        EXPECT_NEAR (std::log2 (cm::pointFrequency (i) / cm::pointFrequency (i - 1)), std::log2 (1000.0) / 319.0, 1e-12);
}

TEST (Resolution, OctavesPerSetting)
{
    // Any value outside the five named settings, here 5, 7 and -1, must fall back to the fft width
    // of 1/48 octave.
    const std::pair<int, double> cases[] = { { cm::fft, 1.0 / 48 }, { cm::oct24, 1.0 / 24 }, { cm::oct12, 1.0 / 12 },
                                             { cm::oct6, 1.0 / 6 },  { cm::oct3, 1.0 / 3 },   { 7, 1.0 / 48 },
                                             { -1, 1.0 / 48 },       { 5, 1.0 / 48 } };
    for (const auto& [resolution, octaves] : cases)
        EXPECT_EQ (cm::resolutionOctaves (resolution), octaves) << resolution;
}

TEST (SmoothSpectrum, SilenceIsFloorEverywhere)
{
    const std::vector<float> zero (numBins, 0.0f);
    for (int r : allResolutions)
        EXPECT_EQ (smooth (zero, r), std::vector<float> (cm::numDisplayPoints, -120.0f)) << r;
    EXPECT_EQ (bands (zero), std::vector<float> (cm::numThirdOctaveBands, -120.0f));
}

TEST (SmoothSpectrum, FlatSpectrumIsZeroDbAtEveryResolution)
{
    const std::vector<float> flat (numBins, 1.0f);
    // Resolution 9 is out of range too, so the fallback is covered as well; a flat unit spectrum
    // must read 0 dB whether points average or pick peaks.
    for (int r : { 0, 1, 2, 3, 4, 9 })
        for (float v : smooth (flat, r))
            ASSERT_NEAR (v, 0.0f, 1e-4) << r;
}

TEST (SmoothSpectrum, OutOfRangeResolutionActsAsFft)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);
    std::vector<float> power (numBins);
    for (auto& v : power)
        v = dist (rng);
    EXPECT_EQ (smooth (power, 7), smooth (power, cm::fft));
    EXPECT_EQ (smooth (power, -3), smooth (power, cm::fft));
    // Guards against the fallback test passing only because every setting gives the same output.
    EXPECT_NE (smooth (power, cm::oct3), smooth (power, cm::fft));
}

TEST (SmoothSpectrum, NarrowBandsInterpolateBetweenNeighbouringBins)
{
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (0.01f, 1.0f);
    std::vector<float> power (numBins);
    for (auto& v : power)
        v = dist (rng);

    const auto out = smooth (power, cm::oct12);
    for (int i = 0; i < cm::numDisplayPoints; ++i)
    {
        const double f = cm::pointFrequency (i);
        if (f >= 100.0)
            break; // 1/12 octave is wider than a bin from about 101 Hz up
        // The expected value is a linear mix of the two bins around f / binHz; for example, 20 Hz
        // gives x ≈ 3.41, so bin 3 is weighted 0.59 and bin 4 is weighted 0.41.
        const double x = f / binHz;
        const auto k = static_cast<std::size_t> (std::floor (x));
        const double frac = x - static_cast<double> (k);
        const double lerp = power[k] * (1.0 - frac) + power[k + 1] * frac;
        EXPECT_NEAR (out[static_cast<std::size_t> (i)], toDb (lerp), 1e-4) << i;
    }
}

TEST (SmoothSpectrum, FftPicksTheLoudestBinAndCoarserSettingsAverage)
{
    // A full-scale sine centred on bin 500 (about 2.9 kHz) with its Hann neighbours.
    std::vector<float> power (numBins, 0.0f);
    power[499] = power[501] = 0.25f;
    power[500] = 1.0f;

    const auto fine = smooth (power, cm::fft);
    int hit = -1;
    for (int i = 0; i < cm::numDisplayPoints; ++i)
    {
        const double f = cm::pointFrequency (i);
        // Models each fft point as a window ±1/96 octave wide (1/48 in all) with its edge bins
        // rounded to the nearest bin, and keeps the last point whose window spans bin 500.
        const double g = std::pow (2.0, 1.0 / 96.0);
        const double lo = f / g / binHz, hi = f * g / binHz;
        if (std::floor (lo + 0.5) <= 500.0 && 500.0 <= std::floor (hi + 0.5))
            hit = i;
    }
    ASSERT_GE (hit, 0);
    // Picking the peak returns bin 500's power of exactly 1, hence 0 dB with no tolerance.
    EXPECT_EQ (fine[static_cast<std::size_t> (hit)], 0.0f);

    for (int r : { cm::oct24, cm::oct12, cm::oct6, cm::oct3 })
    {
        const auto coarse = smooth (power, r);
        // Wider windows average the 1.5 total power over more bins, so the reading must drop below
        // -1 dB yet stay above -40 dB.
        EXPECT_LT (coarse[static_cast<std::size_t> (hit)], -1.0f) << r;
        EXPECT_GT (coarse[static_cast<std::size_t> (hit)], -40.0f) << r;
    }
}

TEST (SmoothSpectrum, FftBandsAboveTheCrossoverUseThePeakNotTheMean)
{
    // Alternating 1 and 0 bins: a mean reads about −3 dB, the peak pick 0 dB.
    std::vector<float> power (numBins, 0.0f);
    for (int k = 0; k < numBins; k += 2)
        power[static_cast<std::size_t> (k)] = 1.0f;
    const auto out = smooth (power, cm::fft);
    // From 1 kHz up, each 1/48-octave window spans more than two bins (about 2.5 at 1 kHz), so it
    // always holds a 1; a peak pick therefore reads exactly 0 dB.
    for (int i = 0; i < cm::numDisplayPoints; ++i)
        if (cm::pointFrequency (i) > 1000.0 && cm::pointFrequency (i) < 20000.0)
            EXPECT_EQ (out[static_cast<std::size_t> (i)], 0.0f) << i;
}

TEST (SmoothSpectrum, NonFiniteBinsAddNothing)
{
    std::vector<float> clean (numBins, 0.5f), dirty (numBins, 0.5f);
    for (std::size_t k : { std::size_t { 3 }, std::size_t { 100 }, std::size_t { 2000 } })
    {
        // A NaN or infinite bin must count exactly as a zero bin would, in both the smoothed
        // points and the third-octave bands.
        clean[k] = 0.0f;
        dirty[k] = k == 100 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    }
    for (int r : allResolutions)
        EXPECT_EQ (smooth (dirty, r), smooth (clean, r)) << r;
    EXPECT_EQ (bands (dirty), bands (clean));
}

TEST (SmoothSpectrum, EmptySpectrum)
{
    // A zero-length spectrum must still set every point and band to the -120 dB floor.
    const std::vector<float> none;
    EXPECT_EQ (smooth (none, cm::oct3), std::vector<float> (cm::numDisplayPoints, -120.0f));
    EXPECT_EQ (bands (none), std::vector<float> (cm::numThirdOctaveBands, -120.0f));
}

TEST (ThirdOctaveBands, FlatSpectrumReadsBandWidthInBins)
{
    const std::vector<float> flat (numBins, 1.0f);
    const auto out = bands (flat);
    for (int b = 0; b < cm::numThirdOctaveBands; ++b)
    {
        // Band b is centred at 1 kHz × 2^((b - 17) / 3), with edges 2^(1/6) ≈ 1.1225 either side
        // of the centre. A flat unit spectrum therefore sums to the band's width in bins, and
        // dividing by 1.5, the sum of the sine test's three bins, gives the expected dB. For band
        // 17: 231.6 Hz ≈ 39.5 bins, which reads ≈ 14.2 dB.
        const double fc = 1000.0 * std::pow (2.0, (b - 17) / 3.0);
        const double widthBins = fc * (1.122462048309373 - 1.0 / 1.122462048309373) / binHz;
        EXPECT_NEAR (out[static_cast<std::size_t> (b)], 10.0 * std::log10 (widthBins / 1.5), 1e-4) << b;
    }
}

TEST (ThirdOctaveBands, SineLandsInItsBand)
{
    // 1 kHz centred on a bin at binHz = 1000 / 172: band 17 holds it all.
    const double hz = 1000.0 / 172.0;
    std::vector<float> power (numBins, 0.0f);
    power[171] = power[173] = 0.25f;
    power[172] = 1.0f;
    const auto out = bands (power, hz);
    EXPECT_NEAR (out[17], 10.0 * std::log10 (1.5 / 1.5), 1e-5);
    EXPECT_EQ (out[16], -120.0f);
    EXPECT_EQ (out[18], -120.0f);
}

TEST (LoudnessRange, TooFewValuesGiveZero)
{
    // Empty, single-value, NaN-padded and heavily gated lists must all give 0 rather than a range.
    EXPECT_EQ (cm::loudnessRangeFromShortTerm (nullptr, 0), 0.0);
    EXPECT_EQ (lra ({ -20.0f }), 0.0);
    EXPECT_EQ (lra ({ -70.0f, -80.0f, -70.0f }), 0.0);
    EXPECT_EQ (lra ({ -70.0f, -20.0f, -120.0f }), 0.0);
    EXPECT_EQ (lra ({ std::nanf (""), -20.0f, std::nanf ("") }), 0.0);
}

TEST (LoudnessRange, TwoValuesSpanTheirDifference)
{
    // With two values m = 1, so the percentile indices are round(0.95) = 1 and round(0.1) = 0.
    // This gives the full difference in either input order, which shows the values are sorted
    // first.
    EXPECT_DOUBLE_EQ (lra ({ -20.0f, -10.0f }), 10.0);
    EXPECT_DOUBLE_EQ (lra ({ -10.0f, -20.0f }), 10.0);
}

TEST (LoudnessRange, IdenticalValuesGiveZero)
{
    EXPECT_EQ (lra (std::vector<float> (50, -23.0f)), 0.0);
}

TEST (LoudnessRange, PercentilesOfTheGatedValues)
{
    // −30 … −10 in 0.1 LU steps: 201 values, m = 200; indices 190 and 20.
    std::vector<float> values;
    for (int i = 0; i <= 200; ++i)
        values.push_back (static_cast<float> (-30.0 + 0.1 * i));
    EXPECT_NEAR (lra (values), (-30.0 + 0.1 * 190) - (-30.0 + 0.1 * 20), 1e-5);
}

TEST (LoudnessRange, RelativeGateDropsQuietValues)
{
    // The −60 values lie far below the mean energy − 20 LU and do not count.
    std::vector<float> values (20, -12.0f);
    values.push_back (-14.0f);
    for (int i = 0; i < 30; ++i)
        values.push_back (-60.0f);
    // Twenty -12 values and one -14 leave m = 20; index 0 is -14, and indices 19 and 2 both hold
    // -12, so the range is 0.
    EXPECT_DOUBLE_EQ (lra (values), 0.0);

    // NaN is dropped and -71 is gated out; -8 sorts to index 21, just past index 20, so the range
    // stays 0.
    values.push_back (std::nanf (""));
    values.push_back (-71.0f);
    values.push_back (-8.0f);
    // 22 values: −14, twenty × −12, −8; m = 21, indices round(19.95) = 20 and round(2.1) = 2.
    EXPECT_DOUBLE_EQ (lra (values), 0.0);
}

TEST (LoudnessRange, RoundingHalvesAwayFromZero)
{
    // m = 10: 0.95 × 10 = 9.5 → index 10; 0.10 × 10 = 1 → index 1.
    std::vector<float> values;
    for (int i = 0; i <= 10; ++i)
        values.push_back (static_cast<float> (-20 + i));
    EXPECT_DOUBLE_EQ (lra (values), (-20.0 + 10) - (-20.0 + 1));
}

TEST (LoudnessRange, GrowingListTrackedIncrementallyEqualsTheWholeListsRange)
{
    // A programme's history with quiet passages, values below the gate and NaN, fed in
    // uneven steps; a shorter list and restart() start over.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> level (-45.0f, -6.0f);
    std::vector<float> history;
    // Every 97th value is NaN and every other 41st value is -90 (i = 0 is NaN), so the tracker
    // must skip the same values the full computation skips.
    for (int i = 0; i < 5000; ++i)
        history.push_back (i % 97 == 0 ? std::nanf ("") : i % 41 == 0 ? -90.0f : level (rng));

    cm::LoudnessRangeTracker tracker;
    tracker.reserve (history.size());
    // The counts grow unevenly from empty to the full 5000, and each call passes the whole prefix,
    // not just the new values.
    const std::size_t steps[] = { 0, 1, 2, 3, 50, 51, 600, 1999, 2000, 4999, 5000 };
    for (std::size_t count : steps)
        EXPECT_EQ (tracker.update (history.data(), count), cm::loudnessRangeFromShortTerm (history.data(), count))
            << count << " values";

    const std::vector<float> cleared { -20.0f, -10.0f, -15.0f };
    // A list shorter than the one already seen must make the tracker start over rather than
    // extend.
    EXPECT_EQ (tracker.update (cleared.data(), cleared.size()), lra (cleared));
    tracker.restart();
    // After restart(), reading the history from the start must match the full computation again.
    EXPECT_EQ (tracker.update (history.data(), 300), cm::loudnessRangeFromShortTerm (history.data(), 300));
}
