#include "measure/BandBalance.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// spectrum[k] = k, so the mean over bins first … last is (first + last) / 2.
std::vector<float> ramp (int n)
{
    std::vector<float> s (static_cast<std::size_t> (n));
    for (int k = 0; k < n; ++k)
        s[static_cast<std::size_t> (k)] = static_cast<float> (k);
    return s;
}

void expectInvalid (const cr::Bands& b)
{
    EXPECT_FALSE (b.valid);
    EXPECT_EQ (b.low, 0.0);
    EXPECT_EQ (b.mid, 0.0);
    EXPECT_EQ (b.high, 0.0);
}
} // namespace

struct BandPowerCase
{
    int numBins;
    double binHz;
    double lo, hi;
    int first, last; // -1, -1 when the range holds no bin
};

class BandPowerRange : public ::testing::TestWithParam<BandPowerCase>
{
};

TEST_P (BandPowerRange, AveragesTheBinsInside)
{
    const auto c = GetParam();
    const auto s = ramp (c.numBins);
    const double p = cr::bandPower (s.data(), c.numBins, c.binHz, { c.lo, c.hi });
    if (c.first < 0)
        EXPECT_EQ (p, 0.0);
    else
        EXPECT_DOUBLE_EQ (p, (c.first + c.last) / 2.0);
}

INSTANTIATE_TEST_SUITE_P (
    Ranges, BandPowerRange,
    ::testing::Values (BandPowerCase { 2048, 48000.0 / 4096, 20.0, 150.0, 2, 12 },     // low band
                       BandPowerCase { 2048, 48000.0 / 4096, 20.0, 16000.0, 2, 1365 }, // reference
                       BandPowerCase { 2048, 48000.0 / 4096, 150.0, 3000.0, 13, 256 },
                       BandPowerCase { 100, 10.0, 20.0, 150.0, 2, 15 },  // upper edge on a bin is inclusive
                       BandPowerCase { 100, 10.0, 0.0, 30.0, 1, 3 },     // DC is never included
                       BandPowerCase { 100, 10.0, 500.0, 5000.0, 50, 99 }, // limited to the last bin
                       BandPowerCase { 100, 10.0, 21.0, 29.0, -1, -1 },  // between two bins
                       BandPowerCase { 100, 10.0, 2000.0, 3000.0, -1, -1 })); // above the spectrum

TEST (BandBalance, FlatSpectrumIsZeroEverywhere)
{
    const std::vector<float> flat (2048, 0.01f);
    const auto b = cr::bandBalance (flat.data(), 2048, 48000.0 / 4096);
    EXPECT_TRUE (b.valid);
    EXPECT_NEAR (b.low, 0.0, 1e-9);
    EXPECT_NEAR (b.mid, 0.0, 1e-9);
    EXPECT_NEAR (b.high, 0.0, 1e-9);
}

TEST (BandBalance, SilenceAndNonFiniteBinsAreInvalid)
{
    const double binHz = 48000.0 / 4096;
    std::vector<float> s (2048, 0.0f);
    expectInvalid (cr::bandBalance (s.data(), 2048, binHz));

    std::fill (s.begin(), s.end(), 1e-11f); // below the 1e-10 reference floor
    expectInvalid (cr::bandBalance (s.data(), 2048, binHz));

    std::fill (s.begin(), s.end(), 1.0f);
    s[700] = std::numeric_limits<float>::quiet_NaN();
    expectInvalid (cr::bandBalance (s.data(), 2048, binHz));

    s[700] = std::numeric_limits<float>::infinity();
    expectInvalid (cr::bandBalance (s.data(), 2048, binHz));

    // A NaN outside 20 Hz – 16 kHz is never read.
    s[700] = 1.0f;
    s[2000] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (cr::bandBalance (s.data(), 2048, binHz).valid);
}

TEST (BandBalance, EnergyOnlyInTheMidBand)
{
    const double binHz = 48000.0 / 4096;
    std::vector<float> s (2048, 0.0f);
    // Bins 13 … 255: bin 256 sits exactly on 3 kHz and also belongs to the high band.
    for (int k = 13; k <= 255; ++k)
        s[static_cast<std::size_t> (k)] = 1.0f;
    const auto b = cr::bandBalance (s.data(), 2048, binHz);
    ASSERT_TRUE (b.valid);
    const double r = 10.0 * std::log10 (243.0 / 1364.0);
    EXPECT_NEAR (b.mid, 10.0 * std::log10 (243.0 / 244.0) - r, 1e-9);
    EXPECT_GT (b.mid, 0.0);
    EXPECT_NEAR (b.low, -240.0 - r, 1e-9);
    EXPECT_NEAR (b.high, -240.0 - r, 1e-9);
}

TEST (BandBalance, TiltedSpectrumLeansLow)
{
    const double binHz = 48000.0 / 4096;
    std::vector<float> s (2048, 0.0f);
    for (int k = 1; k < 2048; ++k)
        s[static_cast<std::size_t> (k)] = 1.0f / static_cast<float> (k); // pink-like
    const auto b = cr::bandBalance (s.data(), 2048, binHz);
    ASSERT_TRUE (b.valid);
    EXPECT_GT (b.low, 0.0);
    EXPECT_LT (b.high, 0.0);
    EXPECT_GT (b.low, b.mid);
    EXPECT_GT (b.mid, b.high);
}

struct WidthCase
{
    const char* name;
    double rightFromLeft; // right = factor × left
    double expected;
};

class StereoWidthOfScaledCopy : public ::testing::TestWithParam<WidthCase>
{
};

TEST_P (StereoWidthOfScaledCopy, Reads)
{
    const auto c = GetParam();
    const auto left = testsignals::noise (4000, 77u);
    std::vector<float> right (left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        right[i] = static_cast<float> (c.rightFromLeft * left[i]);
    EXPECT_NEAR (cr::stereoWidth (left.data(), right.data(), left.size()), c.expected, 1e-5) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Pairs, StereoWidthOfScaledCopy,
                          ::testing::Values (WidthCase { "identical", 1.0, 0.0 }, WidthCase { "inverted", -1.0, 100.0 },
                                             WidthCase { "hard left", 0.0, 100.0 },
                                             WidthCase { "half level", 0.5, 200.0 * 0.25 / 1.0 },
                                             WidthCase { "more side than mid", -0.5, 100.0 }));

TEST (StereoWidth, DegenerateInputIsZero)
{
    const auto left = testsignals::noise (100, 1u);
    EXPECT_EQ (cr::stereoWidth (left.data(), nullptr, left.size()), 0.0);
    EXPECT_EQ (cr::stereoWidth (left.data(), left.data(), 0), 0.0);
    const std::vector<float> silence (100, 0.0f);
    EXPECT_EQ (cr::stereoWidth (silence.data(), silence.data(), silence.size()), 0.0);
}

TEST (StereoWidth, HardPannedIsExactly100AndUncorrelatedNear100)
{
    const auto left = testsignals::noise (48000, 2u);
    const std::vector<float> silence (left.size(), 0.0f);
    EXPECT_EQ (cr::stereoWidth (left.data(), silence.data(), left.size()), 100.0);
    EXPECT_EQ (cr::stereoWidth (silence.data(), left.data(), left.size()), 100.0);

    const auto right = testsignals::noise (48000, 3u);
    EXPECT_NEAR (cr::stereoWidth (left.data(), right.data(), left.size()), 100.0, 1.0);
}
