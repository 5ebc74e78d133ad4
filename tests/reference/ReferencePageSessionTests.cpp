// The reference page's native side without a web view: a fake page records the events,
// native functions are called as the page calls them, and the host is a scripted play head.
#include "ProcessorFixtures.h"
#include "ScriptedHost.h"
#include "common/VarKeys.h"
#include "reference/ReferenceFrames.h"
#include "reference/ReferencePageSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using reffixtures::Processor;

const juce::StringArray frameKeys { "fft", "binHz", "peakL", "peakR", "width", "bands", "silent" };
const juce::StringArray stateKeysWithoutB { "playing", "position", "timeline", "offsetMs", "duration", "active", "levelMatch", "trimDb",
                                            "mode", "smoothing", "canControlTransport", "trackName", "lufsA", "peakA",
                                            "hasB", "refName", "refPath", "unavailable", "gains", "ui", "ended" };
const juce::StringArray stateKeysWithB { "playing", "position", "timeline", "offsetMs", "duration", "active", "levelMatch", "trimDb",
                                         "mode", "smoothing", "canControlTransport", "trackName", "lufsA", "peakA",
                                         "hasB", "refName", "refPath", "unavailable", "lufsB", "truePeakB", "bandsB", "widthB",
                                         "waveformB", "gains", "ui", "ended" };

class Head : public scriptedhost::ScriptedPlayHead
{
public:
    bool canControl = false;
    std::vector<bool> requests; // true = play

    bool canControlTransport() override { return canControl; }
    void transportPlay (bool shouldStart) override { requests.push_back (shouldStart); }
};

// A processor on a scripted host, a session on a fake page that records every event, and
// a file dialog whose answer the test sets.
class PageSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 4800);
        session = std::make_unique<crp::ReferencePageSession> (
            processor,
            crp::ReferencePageSession::Page { [this] (const juce::String& name, const juce::var& payload) { events.push_back ({ name, payload }); },
                                              [this] { return visible; } },
            [this] (crp::ReferencePageSession::FileChosen whenClosed)
            {
                ++dialogsOpened;
                whenClosed (dialogAnswer);
            });
    }

    void TearDown() override
    {
        session.reset();
        processor.setPlayHead (nullptr);
    }

    // A braced list of values is taken as the call's arguments (a juce::Array made from
    // { "text", n } would hold the first n characters of the text instead).
    juce::var call (const juce::String& name, std::initializer_list<juce::var> arguments = {})
    {
        return callWith (name, juce::Array<juce::var> (arguments));
    }

    juce::var callWith (const juce::String& name, const juce::Array<juce::var>& arguments)
    {
        auto result = std::make_shared<std::optional<juce::var>>();
        for (const auto& function : session->nativeFunctions())
            if (function.name == name)
                function.function (arguments, [result] (const juce::var& value) { *result = value; });
        EXPECT_TRUE (messageloop::pumpUntil ([&] { return result->has_value(); })) << name << " never completed";
        return result->value_or (juce::var());
    }

    // One host block of a quiet 1 kHz tone at the head's current transport.
    void block (int samples = 4800)
    {
        auto buffer = fixtures::sines (2, samples, 48000.0);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Ticks once and returns the frames and the state it sent.
    std::pair<juce::var, juce::var> tick()
    {
        events.clear();
        session->tick();
        EXPECT_EQ (events.size(), 2u);
        if (events.size() != 2u)
            return {};
        EXPECT_EQ (events[0].first, "cr_frames");
        EXPECT_EQ (events[1].first, "cr_state");
        return { events[0].second, events[1].second };
    }

    juce::File loadSweep (double seconds = 3.0)
    {
        const auto file = reffixtures::sweepWav (dir, "sweep.wav", 48000.0, seconds);
        EXPECT_TRUE (file.existsAsFile());
        const auto info = call ("cr_loadReference", { file.getFullPathName() });
        EXPECT_TRUE (static_cast<bool> (info["ok"])) << info["error"].toString();
        return file;
    }

    Processor processor;
    Head head;
    fixtures::TempDir dir;
    std::vector<std::pair<juce::String, juce::var>> events;
    bool visible = true;
    juce::File dialogAnswer;
    int dialogsOpened = 0;
    std::unique_ptr<crp::ReferencePageSession> session;
};

struct GestureListener : juce::AudioProcessorListener
{
    std::vector<juce::String> seen;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { seen.push_back ("change " + juce::String (index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { seen.push_back ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { seen.push_back ("end " + juce::String (index)); }
};
} // namespace

TEST_F (PageSession, TheFunctionsInThePagesOrder)
{
    juce::StringArray names;
    for (const auto& function : session->nativeFunctions())
        names.add (function.name);
    EXPECT_EQ (names, (juce::StringArray { "cr_getState", "cr_setParam", "cr_setUi", "cr_loadReference", "cr_assignReference",
                                           "cr_keepReferences", "cr_seek", "cr_transport", "cr_openUrl", "cr_resetLoudness",
                                           "cr_setOffset" }));
}

TEST_F (PageSession, WithoutAReferenceBIsNullAndTheStateHasNoBKeys)
{
    const auto [frames, state] = tick();
    EXPECT_EQ (testvars::keysOf (frames), (juce::StringArray { "A", "B" }));
    EXPECT_EQ (testvars::keysOf (frames["A"]), frameKeys);
    EXPECT_TRUE (frames["B"].isVoid());

    EXPECT_EQ (testvars::keysOf (state), stateKeysWithoutB);
    EXPECT_FALSE (static_cast<bool> (state["hasB"]));
    EXPECT_EQ (state["refName"].toString(), "");
    EXPECT_EQ (state["refPath"].toString(), "");
    EXPECT_EQ (static_cast<double> (state["duration"]), 0.0);
    EXPECT_EQ (state["active"].toString(), "A");
    EXPECT_EQ (state["mode"].toString(), "stereo");
    EXPECT_EQ (state["trackName"].toString(), "Your Mix");
    EXPECT_TRUE (state["peakA"].isVoid());
    EXPECT_EQ (testvars::keysOf (state["gains"]), (juce::StringArray { "A", "B", "matchA", "matchB", "target", "waiting" }));
    EXPECT_EQ (testvars::keysOf (state["ui"]), (juce::StringArray { "view", "compare" }));
    EXPECT_EQ (state["ui"]["view"].toString(), "spectrum");
    EXPECT_TRUE (state["ui"]["compare"].isBool());

    // cr_getState answers the same report.
    EXPECT_EQ (testvars::keysOf (call ("cr_getState")), stateKeysWithoutB);

    // Nothing is sent while the page cannot receive.
    visible = false;
    events.clear();
    session->tick();
    EXPECT_TRUE (events.empty());
}

TEST_F (PageSession, AReferenceAddsItsKeysAndItsFrame)
{
    const auto file = loadSweep (3.0);
    const auto reference = processor.getCore().currentReference();
    ASSERT_NE (reference, nullptr);

    const auto [frames, state] = tick();
    EXPECT_EQ (testvars::keysOf (frames["B"]), frameKeys);
    EXPECT_EQ (testvars::keysOf (state), stateKeysWithB);
    EXPECT_TRUE (static_cast<bool> (state["hasB"]));
    EXPECT_EQ (state["refName"].toString(), "sweep.wav");
    EXPECT_EQ (state["refPath"].toString(), file.getFullPathName());
    EXPECT_NEAR (static_cast<double> (state["duration"]), 3.0, 1e-6);
    EXPECT_NEAR (static_cast<double> (state["lufsB"]), reference->analysis.lufs, 1e-9);
    ASSERT_TRUE (state["waveformB"].isArray());
    ASSERT_EQ (static_cast<std::size_t> (state["waveformB"].size()), reference->analysis.waveform.size());
    for (std::size_t i = 0; i < reference->analysis.waveform.size(); ++i)
        ASSERT_EQ (static_cast<double> (state["waveformB"][static_cast<int> (i)]), static_cast<double> (reference->analysis.waveform[i])) << i;
    EXPECT_EQ (testvars::keysOf (state["bandsB"]), (juce::StringArray { "low", "mid", "high" }));
}

TEST_F (PageSession, LoudnessOfAAndTheMatchTargetAppearOnlyOncePlayed)
{
    loadSweep();
    call ("cr_setParam", { "levelMatch", 1 });

    // Until A has been measured, B is matched to -23 LUFS and the page is told it waits.
    auto state = call ("cr_getState");
    EXPECT_TRUE (state["lufsA"].isVoid());
    EXPECT_NEAR (static_cast<double> (state["gains"]["target"]), cr::kUnmeasuredMatchLufs, 1e-9);
    EXPECT_TRUE (static_cast<bool> (state["gains"]["waiting"]));

    head.now = scriptedhost::playingAt (0.0);
    for (int i = 0; i < 10; ++i)
        block();

    state = call ("cr_getState");
    ASSERT_TRUE (state["lufsA"].isDouble());
    EXPECT_NEAR (static_cast<double> (state["lufsA"]), processor.getCore().integratedLoudnessA(), 1e-9);
    EXPECT_TRUE (state["gains"]["target"].isDouble());
    EXPECT_FALSE (static_cast<bool> (state["gains"]["waiting"]));

    // A reset loudness is null again until A has been measured anew.
    EXPECT_TRUE (static_cast<bool> (call ("cr_resetLoudness")));
    head.now = scriptedhost::stoppedAt (1.0);
    block();
    EXPECT_TRUE (call ("cr_getState")["lufsA"].isVoid());
}

TEST (ReferenceFrames, TheSpectrumIsReducedByFoursAsAPowerMean)
{
    auto frame = std::make_unique<cr::Analyser::Frame>();
    for (std::size_t i = 0; i < frame->fft.size(); ++i)
        frame->fft[i] = -3.0f * static_cast<float> (i % 7) - 0.5f * static_cast<float> (i % 4);
    // One group far below the floor, one mixing a loud bin with silent ones.
    for (std::size_t i = 8; i < 12; ++i)
        frame->fft[i] = -400.0f;
    frame->fft[16] = 0.0f;
    for (std::size_t i = 17; i < 20; ++i)
        frame->fft[i] = -400.0f;
    frame->binHz = 11.71875;
    frame->peakL = 0.5f;
    frame->peakR = 0.25f;
    frame->width = 42.0f;
    frame->silent = false;

    const auto value = crp::frameVar (*frame, true);
    const auto& fft = value["fft"];
    ASSERT_EQ (fft.size(), 512);
    for (int i = 0; i < 512; ++i)
    {
        double power = 0.0;
        for (int j = 0; j < 4; ++j)
            power += std::pow (10.0, frame->fft[static_cast<std::size_t> (4 * i + j)] / 10.0);
        ASSERT_NEAR (static_cast<double> (fft[i]), 10.0 * std::log10 (std::max (1e-12, power / 4.0)), 1e-9) << i;
    }
    EXPECT_EQ (static_cast<double> (fft[2]), -120.0);
    EXPECT_NEAR (static_cast<double> (fft[4]), 10.0 * std::log10 (0.25), 1e-9) << "a mean of powers, not of decibels";

    EXPECT_EQ (static_cast<double> (value["binHz"]), 11.71875 * 4);
    EXPECT_EQ (static_cast<double> (value["peakL"]), 0.5);
    EXPECT_EQ (static_cast<double> (value["peakR"]), 0.25);
    EXPECT_EQ (static_cast<double> (value["width"]), 42.0);
    EXPECT_FALSE (static_cast<bool> (value["silent"]));
    EXPECT_TRUE (value["bands"].isVoid()) << "bands that are not valid are null";

    frame->bands = { -3.0, 1.5, -7.25, true };
    const auto withBands = crp::frameVar (*frame, true)["bands"];
    EXPECT_EQ (testvars::keysOf (withBands), (juce::StringArray { "low", "mid", "high" }));
    EXPECT_EQ (static_cast<double> (withBands["high"]), -7.25);

    EXPECT_TRUE (crp::frameVar (*frame, false).isVoid());
}

TEST_F (PageSession, SetParamActsAsAHostGestureAndIgnoresUnknownIds)
{
    GestureListener listener;
    processor.addListener (&listener);
    const auto modeIndex = processor.getParameters().getParameter ("mode")->getParameterIndex();

    EXPECT_TRUE (static_cast<bool> (call ("cr_setParam", { "mode", 2 })));
    EXPECT_EQ (processor.getCore().mode.load(), 2u);
    EXPECT_EQ (call ("cr_getState")["mode"].toString(), "dim");
    const auto index = juce::String (modeIndex);
    EXPECT_EQ (listener.seen, (std::vector<juce::String> { "begin " + index, "change " + index, "end " + index }));

    struct Case
    {
        const char* id;
        juce::var value;
        const char* key;
        juce::var expected;
    };
    const Case cases[] = {
        { "source", 1, "active", "B" },
        { "trim", -4.5, "trimDb", -4.5 },
        { "levelMatch", true, "levelMatch", true },
        { "mode", 1, "mode", "mono" },
        { "smoothing", 0.25, "smoothing", 0.25 },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (static_cast<bool> (call ("cr_setParam", { juce::var (c.id), c.value })));
        const auto value = call ("cr_getState")[c.key];
        if (c.expected.isDouble())
            EXPECT_NEAR (static_cast<double> (value), static_cast<double> (c.expected), 1e-6) << c.key;
        else
            EXPECT_EQ (value, c.expected) << c.key;
    }

    // Unknown ids and too few arguments change nothing and still complete true.
    listener.seen.clear();
    const auto before = reffixtures::stateOf (processor);
    for (const auto& arguments : { juce::Array<juce::var> { juce::var ("volume"), juce::var (1) }, juce::Array<juce::var> { juce::var ("mode") },
                                   juce::Array<juce::var> {} })
        EXPECT_TRUE (static_cast<bool> (callWith ("cr_setParam", arguments)));
    EXPECT_TRUE (listener.seen.empty());
    EXPECT_EQ (reffixtures::stateOf (processor), before);
    processor.removeListener (&listener);
}

TEST_F (PageSession, SetUiIsStoredAndReported)
{
    EXPECT_TRUE (static_cast<bool> (call ("cr_setUi", { "view", "waveform" })));
    EXPECT_TRUE (static_cast<bool> (call ("cr_setUi", { "compare", 1 })));
    EXPECT_TRUE (static_cast<bool> (call ("cr_setUi", { "ignored" })));
    const auto state = call ("cr_getState");
    EXPECT_EQ (state["ui"]["view"].toString(), "waveform");
    EXPECT_TRUE (state["ui"]["compare"].isBool() && static_cast<bool> (state["ui"]["compare"]));
    EXPECT_FALSE (processor.getUiSettings().contains ("ignored"));
}

TEST_F (PageSession, LoadReferenceOpensTheDialogUnlessThePathNamesAFile)
{
    const auto real = reffixtures::sweepWav (dir, "picked.wav", 48000.0, 1.0);
    ASSERT_TRUE (real.existsAsFile());

    struct Case
    {
        const char* what;
        juce::Array<juce::var> arguments;
        juce::File answer; // what the dialog answers; a default File cancels
        bool dialog;
        bool ok;
    };
    const Case cases[] = {
        { "no path, cancelled", {}, {}, true, false },
        { "empty path, cancelled", { "" }, {}, true, false },
        { "a folder, cancelled", { dir.file ("").getFullPathName() }, {}, true, false },
        { "a missing file, then a pick", { dir.file ("missing.wav").getFullPathName() }, real, true, true },
        { "a real file", { real.getFullPathName() }, {}, false, true },
    };
    for (const auto& c : cases)
    {
        processor.assignReference ({});
        dialogsOpened = 0;
        dialogAnswer = c.answer;
        const auto info = callWith ("cr_loadReference", c.arguments);
        EXPECT_EQ (dialogsOpened, c.dialog ? 1 : 0) << c.what;
        EXPECT_EQ (static_cast<bool> (info["ok"]), c.ok) << c.what;
        EXPECT_EQ (static_cast<bool> (info["cancelled"]), ! c.ok) << c.what;
        if (c.ok)
        {
            EXPECT_EQ (info["path"].toString(), real.getFullPathName()) << c.what;
            EXPECT_EQ (info["name"].toString(), "picked.wav") << c.what;
            EXPECT_EQ (processor.getCurrentReferencePath(), real.getFullPathName()) << c.what;
        }
        else
        {
            EXPECT_EQ (testvars::keysOf (info), (juce::StringArray { "ok", "endsEarly", "cancelled", "error" })) << c.what;
            EXPECT_EQ (processor.getCore().currentReference(), nullptr) << c.what;
        }
    }
}

TEST_F (PageSession, TransportAnswersWhetherTheHostCouldMoveItsTransport)
{
    head.now = scriptedhost::stoppedAt (0.0);
    block();
    EXPECT_FALSE (static_cast<bool> (call ("cr_transport", { true })));
    block();
    EXPECT_TRUE (head.requests.empty()) << "a host that cannot move its transport gets no request";
    EXPECT_FALSE (static_cast<bool> (call ("cr_getState")["playing"]));

    head.canControl = true;
    block();
    EXPECT_TRUE (static_cast<bool> (call ("cr_transport", { true })));
    block();
    EXPECT_TRUE (static_cast<bool> (call ("cr_transport", { false })));
    block();
    EXPECT_TRUE (static_cast<bool> (call ("cr_transport")));
    block();
    EXPECT_EQ (head.requests, (std::vector<bool> { true, false }));
}

TEST_F (PageSession, EndedIsTrueInExactlyOneReportAfterTheHostStops)
{
    head.now = scriptedhost::playingAt (1.0);
    block();
    EXPECT_FALSE (static_cast<bool> (tick().second["ended"]));
    EXPECT_FALSE (static_cast<bool> (call ("cr_getState")["ended"]));

    head.now = scriptedhost::stoppedAt (1.1);
    block();
    std::vector<bool> ended;
    for (int i = 0; i < 3; ++i)
        ended.push_back (static_cast<bool> (tick().second["ended"]));
    ended.push_back (static_cast<bool> (call ("cr_getState")["ended"]));
    EXPECT_EQ (ended, (std::vector<bool> { true, false, false, false }));

    // A report answered to the page counts too.
    head.now = scriptedhost::playingAt (2.0);
    block();
    tick();
    head.now = scriptedhost::stoppedAt (2.1);
    block();
    EXPECT_TRUE (static_cast<bool> (call ("cr_getState")["ended"]));
    EXPECT_FALSE (static_cast<bool> (tick().second["ended"]));
}

// On a host timeline B's position is the timeline's less the offset, which the page sets
// and seeks leave alone.
TEST_F (PageSession, OnATimelineTheOffsetPlacesBAndSeeksDoNot)
{
    loadSweep (3.0);
    head.now = scriptedhost::stoppedAt (2.0);
    block();

    struct Case
    {
        juce::var offsetMs;
        double answer, position;
    };
    for (const auto& c : { Case { 250.0, 250.0, 1.75 }, Case { -500, -500.0, 2.5 }, Case { "1000", -500.0, 2.5 },
                           Case { 1e12, 3.6e6, 0.0 }, Case { 0.0, 0.0, 2.0 } })
    {
        SCOPED_TRACE (c.offsetMs.toString());
        EXPECT_EQ (static_cast<double> (call ("cr_setOffset", { c.offsetMs })), c.answer);
        EXPECT_TRUE (static_cast<bool> (call ("cr_seek", { 0.5 })));
        block();
        const auto state = call ("cr_getState");
        EXPECT_TRUE (static_cast<bool> (state["timeline"]));
        EXPECT_EQ (static_cast<double> (state["offsetMs"]), c.answer);
        EXPECT_NEAR (static_cast<double> (state["position"]), c.position, 1e-9);
    }
}

// Without a host timeline, a seek places B from the host position where it was made.
TEST_F (PageSession, SeekAndAssignMoveAndSwitchB)
{
    const auto file = loadSweep (3.0);
    head.now = scriptedhost::noPosition();
    block();

    struct Case
    {
        double seek;
        double position;
    };
    for (const auto& c : { Case { 1.25, 1.25 }, Case { -2.0, 0.0 }, Case { 2.5, 2.5 } })
    {
        EXPECT_TRUE (static_cast<bool> (call ("cr_seek", { c.seek })));
        EXPECT_NEAR (static_cast<double> (call ("cr_getState")["position"]), c.position, 1e-6) << c.seek;
    }
    EXPECT_TRUE (static_cast<bool> (call ("cr_seek")));
    EXPECT_FALSE (static_cast<bool> (call ("cr_getState")["timeline"]));

    EXPECT_TRUE (static_cast<bool> (call ("cr_assignReference", { "" })));
    auto state = call ("cr_getState");
    EXPECT_FALSE (static_cast<bool> (state["hasB"]));
    EXPECT_NEAR (static_cast<double> (state["position"]), 0.0, 1e-9) << "without B the host position";

    EXPECT_TRUE (static_cast<bool> (call ("cr_assignReference", { file.getFullPathName() })));
    state = call ("cr_getState");
    EXPECT_TRUE (static_cast<bool> (state["hasB"]));
    EXPECT_NEAR (static_cast<double> (state["position"]), 2.5, 1e-6) << "a reference from the library keeps its place";

    EXPECT_TRUE (static_cast<bool> (call ("cr_assignReference")));
    EXPECT_FALSE (static_cast<bool> (call ("cr_getState")["hasB"]));
}

// The page's list after removals: what it no longer lists is freed; anything but a list of
// paths frees nothing.
TEST_F (PageSession, KeepReferencesFreesWhatThePageNoLongerLists)
{
    const auto file = loadSweep (1.0);
    ASSERT_EQ (processor.getLibrary().size(), 1u);
    EXPECT_TRUE (static_cast<bool> (call ("cr_assignReference", { "" })));

    for (const auto& garbage : { juce::var(), juce::var ("x"), juce::var (juce::Array<juce::var> { 3 }) })
    {
        EXPECT_TRUE (static_cast<bool> (call ("cr_keepReferences", { garbage })));
        EXPECT_EQ (processor.getLibrary().size(), 1u) << juce::JSON::toString (garbage);
    }
    EXPECT_TRUE (static_cast<bool> (call ("cr_keepReferences", { juce::Array<juce::var> { file.getFullPathName() } })));
    EXPECT_EQ (processor.getLibrary().size(), 1u);
    EXPECT_TRUE (static_cast<bool> (call ("cr_keepReferences", { juce::Array<juce::var>() })));
    EXPECT_EQ (processor.getLibrary().size(), 0u);
    EXPECT_TRUE (static_cast<bool> (call ("cr_keepReferences")));
}
