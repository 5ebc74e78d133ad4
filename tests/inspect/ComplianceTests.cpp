// EBU Tech 3341 and Tech 3342 minimum-requirement signals, synthesised at 48 kHz from
// their published definitions and measured through the whole inspection pipeline.
#include "common/TestSignals.h"
#include "inspect/Report.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

using namespace testsignals;

namespace
{
constexpr double rate = 48000.0;

ins::Report inspect (const Audio& audio)
{
    return ins::analyze (audio.channels(), audio.numSamples(), rate, 1600, {});
}

template <typename Case>
std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

struct LevelCase
{
    const char* name;
    std::vector<Segment> segments; // 1 kHz stereo sine, peak level per segment
    double expected;
};

// Tech 3341: integrated loudness within ±0.1 LU.
class Tech3341Loudness : public testing::TestWithParam<LevelCase>
{
};

TEST_P (Tech3341Loudness, IntegratedLoudness)
{
    const auto& c = GetParam();
    EXPECT_NEAR (inspect (steppedSine (c.segments, rate)).lufs, c.expected, 0.1);
}

INSTANTIATE_TEST_SUITE_P (
    Ebu, Tech3341Loudness,
    testing::Values (LevelCase { "Case1", { { -23.0, 20.0 } }, -23.0 },
                     LevelCase { "Case2", { { -33.0, 20.0 } }, -33.0 },
                     LevelCase { "Case3", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0 },
                     LevelCase { "Case4",
                                 { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } },
                                 -23.0 },
                     LevelCase { "Case5", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0 }),
    caseName<LevelCase>);

// Tech 3342: loudness range within ±1 LU.
class Tech3342LoudnessRange : public testing::TestWithParam<LevelCase>
{
};

TEST_P (Tech3342LoudnessRange, LoudnessRange)
{
    const auto& c = GetParam();
    EXPECT_NEAR (inspect (steppedSine (c.segments, rate)).lra, c.expected, 1.0);
}

INSTANTIATE_TEST_SUITE_P (
    Ebu, Tech3342LoudnessRange,
    testing::Values (LevelCase { "Case1", { { -20.0, 20.0 }, { -30.0, 20.0 } }, 10.0 },
                     LevelCase { "Case2", { { -20.0, 20.0 }, { -15.0, 20.0 } }, 5.0 },
                     LevelCase { "Case3", { { -40.0, 20.0 }, { -20.0, 20.0 } }, 20.0 },
                     LevelCase { "Case4",
                                 { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } },
                                 15.0 }),
    caseName<LevelCase>);

// Tech 3341: maximum true-peak level within +0.2 / −0.4 dB of the expected value.
struct TruePeakCase
{
    const char* name;
    double frequencyFraction; // of the sample rate
    double amplitude;
    double phaseDegrees;
    double expectedDb;
};

class Tech3341TruePeak : public testing::TestWithParam<TruePeakCase>
{
};

TEST_P (Tech3341TruePeak, TruePeak)
{
    const auto& c = GetParam();
    const auto channel = sine (48000, rate, c.frequencyFraction * rate, c.amplitude,
                               c.phaseDegrees * std::numbers::pi / 180.0);
    const auto r = inspect (Audio { { channel, channel } });

    EXPECT_LE (r.truePeakDb, c.expectedDb + 0.2);
    EXPECT_GE (r.truePeakDb, c.expectedDb - 0.4);
}

INSTANTIATE_TEST_SUITE_P (Ebu, Tech3341TruePeak,
                          testing::Values (TruePeakCase { "Case15", 0.25, 0.5, 0.0, -6.0 },
                                           TruePeakCase { "Case16", 0.25, 0.5, 45.0, -6.0 },
                                           TruePeakCase { "Case17", 1.0 / 6.0, 0.5, 60.0, -6.0 },
                                           TruePeakCase { "Case18", 0.125, 0.5, 67.5, -6.0 },
                                           TruePeakCase { "Case19", 0.25, 1.41, 45.0, 3.0 }),
                          caseName<TruePeakCase>);
} // namespace
