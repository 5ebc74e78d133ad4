#include "common/TestSignals.h"
#include "inspect/ShortTermLoudness.h"
#include "measure/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testsignals;

namespace
{
constexpr double rate = 48000.0;
constexpr uint64_t block = 4800;

TEST (KEnergyBlocks, KeepsOnlyWholeBlocks)
{
    struct Case
    {
        uint64_t samples, blockLength;
        std::size_t expected;
    };

    for (const auto& c : { Case { 4799, block, 0 }, Case { 4800, block, 1 }, Case { 141600, block, 29 },
                           Case { 144000 + 4799, block, 30 }, Case { 4800, 0, 0 } })
    {
        const std::vector<float> samples (c.samples, 0.25f);
        EXPECT_EQ (ins::kEnergyBlocks ({ samples.data() }, c.samples, rate, c.blockLength).size(), c.expected)
            << c.samples << " samples in blocks of " << c.blockLength;
    }
}

// Channels are filtered in pairs plus a single remainder; every channel count must give
// each channel its own filter history and the plain per-channel block sums.
TEST (KEnergyBlocks, EqualsPerChannelFilteringForAnyChannelCount)
{
    const auto music = musicLike (1.05, rate);
    const std::vector<std::vector<float>> signals { music.data[0], music.data[1],
                                                   sine (music.numSamples(), rate, 50.0, 0.7) };
    cr::Biquad shelf, highPass;
    cr::kWeightingCoeffs (rate, shelf, highPass);

    for (std::size_t numChannels = 1; numChannels <= 3; ++numChannels)
    {
        cr::ChannelList channels;
        std::vector<double> expected (10, 0.0);

        for (std::size_t c = 0; c < numChannels; ++c)
        {
            channels.push_back (signals[c].data());
            cr::BiquadState s1, s2;

            for (uint64_t i = 0; i < 10 * block; ++i)
            {
                const double y = s2.process (highPass, s1.process (shelf, signals[c][i]));
                expected[i / block] += y * y;
            }
        }

        const auto blocks = ins::kEnergyBlocks (channels, music.numSamples(), rate, block);
        ASSERT_EQ (blocks.size(), 10u);

        for (std::size_t b = 0; b < blocks.size(); ++b)
            EXPECT_NEAR (blocks[b], expected[b], 1e-12 * expected[b]) << numChannels << " channels, block " << b;
    }
}

TEST (WindowsFromBlocks, CountsWindowsByLengthAndStep)
{
    struct Case
    {
        std::size_t numBlocks;
        uint64_t step;
        std::size_t expected;
    };

    for (const auto& c : { Case { 0, 1, 0 }, Case { 1, 1, 1 }, Case { 29, 1, 1 }, Case { 30, 1, 1 }, Case { 31, 1, 2 },
                           Case { 59, 10, 3 }, Case { 60, 10, 4 }, Case { 40, 0, 11 },
                           Case { 40, std::numeric_limits<uint64_t>::max(), 1 } })
    {
        std::vector<double> values;
        ins::windowsFromBlocks (std::vector<double> (c.numBlocks, 1.0), 30, c.step, block, values);
        EXPECT_EQ (values.size(), c.expected) << c.numBlocks << " blocks, step " << c.step;
    }
}

TEST (WindowsFromBlocks, AveragesTheWindowsBlocksOverAllTheirSamples)
{
    // Block i holds a mean square of i + 1, so the window starting at w averages w + 15.5.
    std::vector<double> blocks;

    for (int i = 0; i < 50; ++i)
        blocks.push_back ((i + 1.0) * (double) block);

    std::vector<double> values;
    ins::windowsFromBlocks (blocks, 30, 10, block, values);
    ASSERT_EQ (values.size(), 3u);

    for (std::size_t k = 0; k < values.size(); ++k)
        EXPECT_NEAR (values[k], 10.0 * std::log10 (10.0 * (double) k + 15.5) - 0.691, 1e-9);

    // Fewer blocks than a window: one value over all of them.
    blocks.resize (20);
    ins::windowsFromBlocks (blocks, 30, 1, block, values);
    ASSERT_EQ (values.size(), 1u);
    EXPECT_NEAR (values[0], 10.0 * std::log10 (10.5) - 0.691, 1e-9);
}

TEST (LraFromShortTerm, GatesAndTakesNearestRankPercentiles)
{
    const auto range = [] (double from, double to) {
        std::vector<double> values;

        for (double v = from; v <= to + 1e-9; v += 1.0)
            values.push_back (v);

        return values;
    };

    struct Case
    {
        const char* name;
        std::vector<double> values;
        double expected;
    };

    const Case cases[] = {
        { "all equal", std::vector<double> (50, -23.0), 0.0 },
        { "all below the absolute gate", range (-90.0, -71.0), 0.0 },
        { "a single value", { -20.0 }, 0.0 },
        { "eleven values 1 LU apart: ranks 10 and 1", range (-30.0, -20.0), 9.0 },
        { "order of the input does not matter", { -20, -21, -22, -23, -24, -25, -26, -27, -28, -29, -30 }, 9.0 },
        { "exactly -70 is below the absolute gate", { -70.0, -70.0, -69.0, -68.0 }, 1.0 },
        { "far below the relative gate", { -10.0, -11.0, -12.0, -13.0, -40.0 }, 3.0 },
        { "non-finite values are not kept", { -20.0, -22.0, std::nan (""), -std::numeric_limits<double>::infinity() }, 2.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (ins::lraFromShortTerm (c.values), c.expected, 1e-12) << c.name;
}

TEST (ShortTermLoudness, GivesOneValuePerHopOfWholeWindows)
{
    struct Case
    {
        double seconds, hopSeconds;
        std::size_t expected;
    };

    // 10 s is 100 blocks, so window starts run up to block 70.
    for (const auto& c : { Case { 0.099, 1.0, 0 }, Case { 2.95, 1.0, 1 }, Case { 3.0, 1.0, 1 }, Case { 3.1, 0.1, 2 },
                           Case { 10.0, 1.0, 8 }, Case { 10.0, 0.25, 24 }, Case { 10.0, 0.0, 71 },
                           Case { 10.0, std::nan (""), 71 }, Case { 10.0, 1e300, 1 } })
    {
        const auto samples = sine ((uint64_t) std::llround (c.seconds * rate), rate, 1000.0, 0.1);
        std::vector<float> out { 1.0f };
        ins::shortTermLoudness ({ samples.data() }, samples.size(), rate, c.hopSeconds, out);
        EXPECT_EQ (out.size(), c.expected) << c.seconds << " s, hop " << c.hopSeconds;
    }
}

TEST (ShortTermLoudness, ReadsLikeUngatedLoudnessAndClampsSilence)
{
    const auto audio = steppedSine ({ { -20.0, 3.0 } }, rate);
    std::vector<float> out;
    ins::shortTermLoudness (audio.channels(), audio.numSamples(), rate, 1.0, out);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_NEAR (out[0], cr::integratedLoudness (audio.channels(), audio.numSamples(), rate), 0.01);

    const std::vector<float> silence (4 * 48000, 0.0f);
    ins::shortTermLoudness ({ silence.data(), silence.data() }, silence.size(), rate, 1.0, out);
    EXPECT_EQ (out, std::vector<float> (2, -120.0f));
}

TEST (ShortTermLoudness, UnusableInputGivesNothing)
{
    const std::vector<float> samples (48000, 0.5f);
    std::vector<float> out;

    ins::shortTermLoudness ({}, samples.size(), rate, 1.0, out);
    EXPECT_TRUE (out.empty());
    ins::shortTermLoudness ({ samples.data() }, samples.size(), 0.0, 1.0, out);
    EXPECT_TRUE (out.empty());
    ins::shortTermLoudness ({ samples.data(), nullptr }, samples.size(), rate, 1.0, out);
    EXPECT_TRUE (out.empty());

    EXPECT_EQ (ins::loudnessRange ({}, samples.size(), rate), 0.0);
    EXPECT_EQ (ins::loudnessRange ({ samples.data() }, samples.size(), std::nan ("")), 0.0);
}
} // namespace
