#include "inspect/SpectralProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int numBins = 2048;
constexpr double binHz = 48000.0 / 4096.0;
constexpr double emptyShare = -240.0; // 10·log10 (1e-24)

TEST (SpectralProfile, FlatSpectrumRisesWithBandWidth)
{
    const std::vector<float> flat (numBins, 1.0f);
    const auto p = ins::spectralProfile (flat.data(), numBins, binHz);

    ASSERT_TRUE (p.valid);
    EXPECT_NEAR (p.tilt, 2.97, 0.01);
    EXPECT_NEAR (p.maxBumpDb, 0.13, 0.01);
    EXPECT_NEAR (p.third[0], -31.3, 0.3);
    EXPECT_NEAR (p.third[28], -6.4, 0.1);

    for (int j = 3; j < ins::SpectralProfile::numThirds; ++j)
        EXPECT_GE (p.third[(std::size_t) j], p.third[(std::size_t) j - 3]) << "band " << j;

    // Shares count bins: 20–150 Hz holds bins 2 … 12, 20 Hz – 16 kHz bins 2 … 1365.
    EXPECT_NEAR (p.lowShareDb, 10.0 * std::log10 (11.0 / 1364.0), 1e-9);
}

TEST (SpectralProfile, NarrowLowBandsAreEstimatedFromTheNearestBin)
{
    // Only bin 3 (35.2 Hz): band 1 holds no bin and takes bin 3 times its width in bins;
    // band 2 holds bin 3 alone and so carries all the power.
    std::vector<float> spectrum (numBins, 0.0f);
    spectrum[3] = 1.0f;
    const auto p = ins::spectralProfile (spectrum.data(), numBins, binHz);
    const double band1Width = 31.25 * (1.122462048309373 - 0.8908987181403393) / binHz;

    ASSERT_TRUE (p.valid);
    EXPECT_NEAR (band1Width, 0.62, 0.01);
    EXPECT_NEAR (p.third[1], 10.0 * std::log10 (band1Width), 1e-5);
    EXPECT_NEAR (p.third[2], 0.0, 1e-5);
    EXPECT_EQ (p.third[20], -120.0f);
}

TEST (SpectralProfile, SharesUseHalfOpenRanges)
{
    // With 10 Hz bins, band edges fall exactly on bins: 20 Hz is in, 150 Hz is out of
    // [20, 150), and 16 kHz is outside the total.
    struct Case
    {
        int bin;
        double low, sub, high;
        bool valid;
    };

    for (const auto& c : { Case { 2, 0.0, 0.0, emptyShare, true }, Case { 6, 0.0, emptyShare, emptyShare, true },
                           Case { 15, emptyShare, emptyShare, emptyShare, true },
                           Case { 150, emptyShare, emptyShare, emptyShare, true },
                           Case { 600, emptyShare, emptyShare, 0.0, true },
                           Case { 1599, emptyShare, emptyShare, 0.0, true }, Case { 1600, -120.0, -120.0, -120.0, false } })
    {
        std::vector<float> spectrum (numBins, 0.0f);
        spectrum[(std::size_t) c.bin] = 1.0f;
        const auto p = ins::spectralProfile (spectrum.data(), numBins, 10.0);
        EXPECT_EQ (p.valid, c.valid) << "bin " << c.bin;
        EXPECT_NEAR (p.lowShareDb, c.low, 1e-9) << "bin " << c.bin;
        EXPECT_NEAR (p.subShareDb, c.sub, 1e-9) << "bin " << c.bin;
        EXPECT_NEAR (p.highShareDb, c.high, 1e-9) << "bin " << c.bin;
    }
}

TEST (SpectralProfile, MidrangeOnlyHasEmptyLowAndHighShares)
{
    std::vector<float> spectrum (numBins, 0.0f);

    for (int k = (int) std::ceil (1000.0 / binHz); k < 2000.0 / binHz; ++k)
        spectrum[(std::size_t) k] = 0.5f;

    const auto p = ins::spectralProfile (spectrum.data(), numBins, binHz);
    ASSERT_TRUE (p.valid);
    EXPECT_NEAR (p.subShareDb, emptyShare, 1e-9);
    EXPECT_NEAR (p.lowShareDb, emptyShare, 1e-9);
    EXPECT_NEAR (p.highShareDb, emptyShare, 1e-9);
    EXPECT_GT (p.third[17], -6.0f); // 1.26 kHz
    EXPECT_EQ (p.third[24], -120.0f); // 4 kHz
}

TEST (SpectralProfile, NonFiniteBinsCountAsZero)
{
    std::vector<float> withZero (numBins, 1.0f);
    withZero[100] = 0.0f;
    withZero[1000] = 0.0f;
    auto withBad = withZero;
    withBad[100] = std::nanf ("");
    withBad[1000] = INFINITY;

    const auto expected = ins::spectralProfile (withZero.data(), numBins, binHz);
    const auto p = ins::spectralProfile (withBad.data(), numBins, binHz);
    ASSERT_TRUE (p.valid);
    EXPECT_EQ (p.third, expected.third);
    EXPECT_EQ (p.tilt, expected.tilt);
    EXPECT_EQ (p.maxBumpDb, expected.maxBumpDb);
}

TEST (SpectralProfile, SilenceAndUnusableInputGiveDefaults)
{
    const std::vector<float> zeros (numBins, 0.0f);
    const std::vector<float> flat (numBins, 1.0f);
    const std::vector<float> tiny (numBins, 1e-16f);

    struct Case
    {
        const char* name;
        const float* spectrum;
        int bins;
        double hz;
    };

    for (const auto& c : { Case { "silence", zeros.data(), numBins, binHz }, Case { "below 1e-12", tiny.data(), numBins, binHz },
                           Case { "no spectrum", nullptr, numBins, binHz }, Case { "no bins", flat.data(), 0, binHz },
                           Case { "zero bin width", flat.data(), numBins, 0.0 },
                           Case { "NaN bin width", flat.data(), numBins, std::nan ("") } })
    {
        const auto p = ins::spectralProfile (c.spectrum, c.bins, c.hz);
        EXPECT_FALSE (p.valid) << c.name;
        EXPECT_EQ (p.tilt, 0.0) << c.name;
        EXPECT_EQ (p.maxBumpDb, 0.0) << c.name;
        EXPECT_EQ (p.lowShareDb, -120.0) << c.name;
        EXPECT_EQ (p.subShareDb, -120.0) << c.name;
        EXPECT_EQ (p.highShareDb, -120.0) << c.name;
        EXPECT_EQ (p.third, ins::SpectralProfile {}.third) << c.name;
    }
}
} // namespace
