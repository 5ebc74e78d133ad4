#include "common/VarKeys.h"
#include "meter/MeterFrames.h"
#include "meter/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double infinity = std::numeric_limits<double>::infinity();

const juce::StringArray frameKeys { "spec",  "avg",   "bands",   "M",     "S",      "I",      "lra",      "lraLow",
                                    "lraHigh", "maxM", "maxS",   "tpL",   "tpR",    "tpMax",  "spMax",    "peakL",
                                    "peakR", "rmsL",  "rmsR",    "corr",  "width",  "balance", "gonio",   "silent",
                                    "stereo", "measured", "playing" };

void expectAll (const juce::var& array, std::size_t size, double value, const char* key)
{
    ASSERT_TRUE (array.isArray()) << key;
    ASSERT_EQ (static_cast<std::size_t> (array.size()), size) << key;
    for (const auto& element : *array.getArray())
        ASSERT_EQ (static_cast<double> (element), value) << key;
}
} // namespace

// What the page gets from an engine that has heard nothing: every tick is a history tick
// then, with an empty history.
TEST (MeterFrames, AnEngineWithoutAudioGivesTheEmptyFrame)
{
    cmp::CorvaneMeterProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto& core = processor.getCore();
    auto snapshot = std::make_unique<cm::Snapshot>();
    core.snapshot (*snapshot, 0.033);

    std::vector<float> points (600);
    cmp::HistoryPoints history;
    history.points = std::span<const float> (points.data(), static_cast<std::size_t> (core.history (points.data(), 600, history.span)));
    const auto frame = cmp::frameVar (*snapshot, false, &history);

    auto keys = frameKeys;
    keys.addArray ({ "hist", "histSpan" });
    EXPECT_EQ (testvars::keysOf (frame), keys);

    expectAll (frame["spec"], cm::numDisplayPoints, -120.0, "spec");
    expectAll (frame["avg"], cm::numDisplayPoints, -120.0, "avg");
    expectAll (frame["bands"], cm::numThirdOctaveBands, -120.0, "bands");
    // Nothing measured is said as nothing, not as a figure (a loudness range of 0 LU).
    for (const char* key : { "M", "S", "I", "lra", "lraLow", "lraHigh", "maxM", "maxS", "tpL", "tpR", "tpMax", "spMax",
                             "peakL", "peakR", "rmsL", "rmsR" })
        EXPECT_TRUE (frame[key].isVoid()) << key << " should be null";
    EXPECT_EQ (static_cast<double> (frame["corr"]), 1.0);
    EXPECT_EQ (static_cast<double> (frame["width"]), 0.0);
    EXPECT_EQ (static_cast<double> (frame["balance"]), 0.0);
    EXPECT_TRUE (frame["gonio"].isArray());
    EXPECT_EQ (frame["gonio"].size(), 0);
    EXPECT_TRUE (frame["silent"].isBool() && static_cast<bool> (frame["silent"]));
    EXPECT_TRUE (frame["stereo"].isBool() && static_cast<bool> (frame["stereo"]));
    EXPECT_EQ (static_cast<double> (frame["measured"]), 0.0);
    EXPECT_TRUE (frame["playing"].isBool() && ! static_cast<bool> (frame["playing"]));
    EXPECT_EQ (frame["hist"].size(), 0);
    EXPECT_TRUE (frame["hist"].isArray());
    EXPECT_EQ (static_cast<double> (frame["histSpan"]), 0.0);
}

// Exact halves tell rounding away from zero apart from rounding to even; non-finite
// values become what the page can draw.
TEST (MeterFrames, NumbersAreRoundedForThePage)
{
    auto snapshot = std::make_unique<cm::Snapshot>();
    snapshot->M = -14.236;
    snapshot->S = -0.125;
    snapshot->I = infinity;
    snapshot->maxM = std::nan ("");
    snapshot->tpMax = 0.005;
    snapshot->balance = -2.375;
    snapshot->lra = 6.125;
    snapshot->lraLow = -20.125;
    snapshot->lraHigh = std::nan (""); // half a range is no range
    snapshot->samplePeakMax = -0.125;
    snapshot->measured = 12.25;
    snapshot->spec[0] = -37.25f;
    snapshot->spec[1] = -0.05f;
    snapshot->spec[2] = std::numeric_limits<float>::quiet_NaN();
    snapshot->avg[5] = 2.25f;
    snapshot->bands[30] = -std::numeric_limits<float>::infinity();
    snapshot->gonio[0] = 0.0625f;
    snapshot->gonio[1] = -0.0625f;
    snapshot->gonio[2] = std::numeric_limits<float>::infinity();
    snapshot->gonio[3] = 0.25f;
    snapshot->gonio[4] = 0.75f; // beyond gonioCount: not sent
    snapshot->gonioCount = 2;

    const auto frame = cmp::frameVar (*snapshot, true, nullptr);

    EXPECT_EQ (testvars::keysOf (frame), frameKeys) << "no history on an ordinary tick";
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["M"]), -14.24);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["S"]), -0.13);
    EXPECT_TRUE (frame["I"].isVoid());
    EXPECT_TRUE (frame["maxM"].isVoid());
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["tpMax"]), 0.01);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["balance"]), -2.38);
    for (const char* key : { "lra", "lraLow", "lraHigh" })
        EXPECT_TRUE (frame[key].isVoid()) << key << " should be null";
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["spMax"]), -0.13);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["measured"]), 12.3);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["spec"][0]), -37.3);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["spec"][1]), -0.1);
    EXPECT_EQ (static_cast<double> (frame["spec"][2]), -120.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["avg"][5]), 2.3);
    EXPECT_EQ (static_cast<double> (frame["bands"][30]), -120.0);
    EXPECT_TRUE (static_cast<bool> (frame["playing"]));

    ASSERT_EQ (frame["gonio"].size(), 4);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["gonio"][0]), 0.063);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["gonio"][1]), -0.063);
    EXPECT_EQ (static_cast<double> (frame["gonio"][2]), -120.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (frame["gonio"][3]), 0.25);
}

TEST (MeterFrames, AHistoryTickCarriesThePointsAndTheirSpan)
{
    const std::vector<float> points { -20.25f, -120.0f, -8.04f, std::numeric_limits<float>::quiet_NaN() };
    cmp::HistoryPoints history { std::span<const float> (points), 600.05 };
    const auto frame = cmp::frameVar (cm::Snapshot(), false, &history);

    const auto& hist = frame["hist"];
    ASSERT_EQ (hist.size(), 4);
    // Printed as written: the JSON shows -20.3, not -20.299999237060547.
    EXPECT_EQ (static_cast<double> (hist[0]), -20.3);
    EXPECT_EQ (static_cast<double> (hist[1]), -120.0);
    EXPECT_EQ (static_cast<double> (hist[2]), -8.0);
    EXPECT_EQ (static_cast<double> (hist[3]), -120.0);
    EXPECT_EQ (static_cast<double> (frame["histSpan"]), 600.05) << "the span is not rounded";
    EXPECT_EQ (juce::JSON::toString (hist, true), "[-20.3, -120.0, -8.0, -120.0]");
}

TEST (MeterFrames, TheStateObjectCarriesEveryStoredSetting)
{
    cmp::CorvaneMeterProcessor processor;
    processor.setUi ("resolution", "oct6");
    juce::ValueTree ui ("UI");
    ui.setProperty ("resolution", "oct6", nullptr).setProperty ("zoom", 2, nullptr);
    juce::ValueTree saved ("CorvaneMeter");
    saved.appendChild (ui, nullptr);
    juce::MemoryOutputStream stream;
    saved.writeToStream (stream);
    processor.setStateInformation (stream.getData(), static_cast<int> (stream.getDataSize()));

    const auto state = cmp::stateVar (processor.getSettings(), true);

    EXPECT_EQ (testvars::keysOf (state), juce::StringArray ({ "ui", "playing" }));
    EXPECT_TRUE (state["playing"].isBool() && static_cast<bool> (state["playing"]));

    const auto settings = processor.getSettings();
    const auto& sent = state["ui"];
    EXPECT_EQ (testvars::keysOf (sent).size(), settings.size());
    for (const auto& setting : settings)
    {
        EXPECT_EQ (sent[setting.name], setting.value) << setting.name.toString();
        EXPECT_TRUE (sent[setting.name].hasSameTypeAs (setting.value)) << setting.name.toString();
    }
    EXPECT_EQ (static_cast<int> (sent["zoom"]), 2);
    EXPECT_EQ (sent["resolution"].toString(), "oct6");
}
