#include "common/TestSignals.h"
#include "inspect/LevelMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <limits>

using namespace testsignals;

namespace
{
constexpr double rate = 48000.0;
constexpr double minusInf = -std::numeric_limits<double>::infinity();

TEST (RmsDb, PoolsAllChannelsWithoutSineCorrection)
{
    const auto full = sine (48000, rate, 1000.0, 1.0);
    const std::vector<float> silence (48000, 0.0f);

    EXPECT_NEAR (ins::rmsDb ({ full.data(), full.data() }, full.size()), -3.0103, 0.001);
    EXPECT_NEAR (ins::rmsDb ({ full.data(), silence.data() }, full.size()), -6.0206, 0.001);
    EXPECT_EQ (ins::rmsDb ({ silence.data() }, silence.size()), minusInf);
    EXPECT_EQ (ins::rmsDb ({}, full.size()), minusInf);
    EXPECT_EQ (ins::rmsDb ({ full.data() }, 0), minusInf);
    EXPECT_EQ (ins::rmsDb ({ full.data(), nullptr }, full.size()), minusInf);
}

TEST (DetectClipping, CountsRunsOfAtLeastMinRunPerChannel)
{
    const float threshold = 0.9995f;
    const float justBelow = std::nextafter (threshold, 0.0f);

    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> channels;
        uint64_t events, clipped;
        double ratio;
    };

    const Case cases[] = {
        { "a run of three at and above the threshold", { { 0.9995f, 1.0f, -1.0f, 0.2f } }, 1, 3, 0.75 },
        { "pairs are not clipping", { { 1.0f, 1.0f, 0.2f, 1.0f, 1.0f } }, 0, 0, 0.0 },
        { "just below the threshold", { { justBelow, justBelow, justBelow } }, 0, 0, 0.0 },
        { "a run reaching the last sample", { { 0.2f, 1.0f, -1.0f, 1.0f } }, 1, 3, 0.75 },
        { "two runs", { { 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, -1.0f, -1.0f, -1.0f } }, 2, 7, 7.0 / 8.0 },
        { "runs stop at the end of a channel", { { 0.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 0.0f } }, 0, 0, 0.0 },
        { "ratio over all channels", { { 1.0f, 1.0f, 1.0f }, { 0.0f, 0.0f, 0.0f } }, 1, 3, 0.5 },
    };

    for (const auto& c : cases)
    {
        const Audio audio { c.channels };
        const auto result = ins::detectClipping (audio.channels(), audio.numSamples(), threshold, 3);
        EXPECT_EQ (result.events, c.events) << c.name;
        EXPECT_EQ (result.clippedSamples, c.clipped) << c.name;
        EXPECT_DOUBLE_EQ (result.ratio, c.ratio) << c.name;
    }

    const auto none = ins::detectClipping ({}, 0, threshold, 3);
    EXPECT_EQ (none.events, 0u);
    EXPECT_EQ (none.ratio, 0.0);
}

TEST (BlockCrest, OneValuePerLoudEnoughBlock)
{
    const std::vector<float> constant (48000, 0.5f);
    std::vector<float> out { 99.0f };
    ins::blockCrest ({ constant.data(), constant.data() }, constant.size(), rate, out);
    ASSERT_EQ (out.size(), 2u); // 2.5 blocks of 19,200 samples
    EXPECT_NEAR (out[0], 0.0, 1e-6);
    EXPECT_NEAR (out[1], 0.0, 1e-6);

    // Loud, quiet (−66 dBFS rms), loud: the quiet block adds no value.
    auto signal = sine (3 * 19200, rate, 1000.0, 1.0);

    for (std::size_t i = 19200; i < 2 * 19200; ++i)
        signal[i] *= 0.0007f;

    ins::blockCrest ({ signal.data() }, signal.size(), rate, out);
    ASSERT_EQ (out.size(), 2u);
    EXPECT_NEAR (out[0], 3.0103, 0.001);
    EXPECT_NEAR (out[1], 3.0103, 0.001);

    ins::blockCrest ({ signal.data() }, 19199, rate, out);
    EXPECT_TRUE (out.empty());
    ins::blockCrest ({ signal.data() }, signal.size(), 0.0, out);
    EXPECT_TRUE (out.empty());
}

// The one-pass form used by the report must give exactly the separate measures' values.
TEST (Dynamics, EqualsTheSeparateMeasures)
{
    auto audio = musicLike (3.3, rate); // 8 blocks of 400 ms and a tail
    audio.data.push_back (sine (audio.numSamples(), rate, 60.0, 1.0));

    for (std::size_t i = 30000; i < 30005; ++i)
        audio.data[1][i] = -1.0f;

    for (std::size_t i = 19200; i < 2 * 19200; ++i) // one quiet block
        for (auto& channel : audio.data)
            channel[i] *= 1e-4f;

    const auto channels = audio.channels();
    const uint64_t n = audio.numSamples();
    const auto d = ins::dynamics (channels, n, rate, 0.9995f, 3);
    const auto clipping = ins::detectClipping (channels, n, 0.9995f, 3);
    std::vector<float> crest;
    ins::blockCrest (channels, n, rate, crest);

    EXPECT_EQ (d.rmsDb, ins::rmsDb (channels, n));
    EXPECT_EQ (d.blockCrestDb, crest);
    EXPECT_EQ (crest.size(), 7u);
    EXPECT_EQ (d.clipping.events, clipping.events);
    EXPECT_EQ (d.clipping.clippedSamples, clipping.clippedSamples);
    EXPECT_EQ (d.clipping.ratio, clipping.ratio);
    EXPECT_GE (clipping.events, 1u);

    const auto none = ins::dynamics ({}, n, rate, 0.9995f, 3);
    EXPECT_EQ (none.rmsDb, minusInf);
    EXPECT_TRUE (none.blockCrestDb.empty());
    EXPECT_EQ (none.clipping.events, 0u);
}

TEST (StereoMeasures, CorrelationAndMonoLossOfChannelPairs)
{
    const auto left = sine (48000, rate, 1000.0, 0.5);
    const auto quadrature = sine (48000, rate, 1000.0, 0.5, std::numbers::pi / 2.0);
    std::vector<float> inverted (left.size());
    const std::vector<float> silence (left.size(), 0.0f);

    for (std::size_t i = 0; i < left.size(); ++i)
        inverted[i] = -left[i];

    struct Case
    {
        const char* name;
        const float* right;
        double correlation, monoLossDb;
    };

    const Case cases[] = {
        { "identical", left.data(), 1.0, 0.0 },
        { "opposite", inverted.data(), -1.0, -60.0 },
        { "quadrature", quadrature.data(), 0.0, -3.0103 },
        { "silent right", silence.data(), 1.0, -3.0103 },
        { "no right", nullptr, 1.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (ins::correlation (left.data(), c.right, left.size()), c.correlation, 1e-4) << c.name;
        EXPECT_NEAR (ins::monoLossDb (left.data(), c.right, left.size()), c.monoLossDb, 1e-3) << c.name;
    }

    EXPECT_EQ (ins::correlation (silence.data(), silence.data(), silence.size()), 1.0);
    EXPECT_EQ (ins::monoLossDb (silence.data(), silence.data(), silence.size()), 0.0);
    EXPECT_EQ (ins::correlation (left.data(), left.data(), 0), 1.0);
}

TEST (GoniometerPoints, RepeatableNormalisedPointsAtMostMaxPoints)
{
    const auto music = musicLike (1.0, rate);
    const auto& left = music.data[0];
    const auto& right = music.data[1];
    std::vector<float> first, second;

    ins::goniometerPoints (left.data(), right.data(), 1000, 600, first);
    EXPECT_EQ (first.size(), 1200u);
    ins::goniometerPoints (left.data(), right.data(), 1000, 600, second);
    EXPECT_EQ (first, second);

    ins::goniometerPoints (left.data(), right.data(), left.size(), 600, first);
    ASSERT_EQ (first.size(), 1200u);
    float largest = 0.0f;

    for (std::size_t i = 0; i < first.size(); i += 2)
    {
        largest = std::max (largest, std::abs (first[i]) + std::abs (first[i + 1]));
        EXPECT_LE (std::abs (first[i]), 1.0f);
        EXPECT_LE (std::abs (first[i + 1]), 1.0f);
    }

    EXPECT_GT (largest, 0.1f);
}

TEST (GoniometerPoints, SideIsHorizontalAndMidVertical)
{
    const auto signal = sine (48000, rate, 440.0, 0.5);
    const std::vector<float> silence (signal.size(), 0.0f);
    std::vector<float> points;

    // Mono: on the vertical axis, the peak reaching the top.
    ins::goniometerPoints (signal.data(), nullptr, signal.size(), 600, points);
    ASSERT_FALSE (points.empty());
    float top = 0.0f;

    for (std::size_t i = 0; i < points.size(); i += 2)
    {
        EXPECT_EQ (points[i], 0.0f);
        top = std::max (top, std::abs (points[i + 1]));
    }

    EXPECT_GT (top, 0.99f);
    EXPECT_LE (top, 1.0f);

    // Hard left: side equals minus mid.
    ins::goniometerPoints (signal.data(), silence.data(), signal.size(), 600, points);
    ASSERT_FALSE (points.empty());

    for (std::size_t i = 0; i < points.size(); i += 2)
        EXPECT_FLOAT_EQ (points[i], -points[i + 1]);

    for (const int maxPoints : { 0, -5 })
    {
        ins::goniometerPoints (signal.data(), signal.data(), signal.size(), maxPoints, points);
        EXPECT_TRUE (points.empty());
    }

    ins::goniometerPoints (silence.data(), silence.data(), silence.size(), 600, points);
    EXPECT_TRUE (points.empty());
    ins::goniometerPoints (nullptr, signal.data(), signal.size(), 600, points);
    EXPECT_TRUE (points.empty());
}

TEST (GoniometerPoints, DrawsOneSamplePerStrideWindow)
{
    // A ramp that ends at 1 tells each point's sample index: y = (i + 10) / (count + 9).
    constexpr uint64_t count = 10000;
    const auto indexOf = [] (float y) { return std::lround (y * (float) (count + 9)) - 10; };
    std::vector<float> ramp (count);

    for (uint64_t i = 0; i < count; ++i)
        ramp[i] = (float) (i + 10) / (float) (count + 9);

    std::vector<float> points;
    ins::goniometerPoints (ramp.data(), ramp.data(), count, 100, points);
    ASSERT_EQ (points.size(), 200u);

    for (std::size_t k = 0; k < 100; ++k)
    {
        const auto index = indexOf (points[2 * k + 1]);
        EXPECT_GE (index, (long) k * 100) << "point " << k;
        EXPECT_LT (index, (long) (k + 1) * 100) << "point " << k;
    }

    // The generator starts from seed 12345 on every call.
    const uint32_t state = 12345u * 1664525u + 1013904223u;
    EXPECT_EQ (indexOf (points[1]), (long) ((state >> 8) % 100));
}
} // namespace
