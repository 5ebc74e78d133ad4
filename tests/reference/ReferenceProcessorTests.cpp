#include "ProcessorFixtures.h"
#include "SavedStateGarbage.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace
{
using namespace reffixtures;
using scriptedhost::layoutOf;

// The steps of Source, Level Match and Mode are named; their ranges have no interval, since
// their raw values keep what the host set.
struct ParameterCase
{
    const char* id;
    const char* name;
    float min, max, interval, defaultValue;
    const char* label;
    juce::StringArray steps;
    bool isBoolean;
};

const ParameterCase parameterCases[] = {
    { "source", "Source", 0.0f, 1.0f, 0.0f, 0.0f, "", { "A  Your Mix", "B  Reference" }, false },
    { "levelMatch", "Level Match", 0.0f, 1.0f, 0.0f, 0.0f, "", { "Off", "On" }, true },
    { "trim", "Reference Gain", -12.0f, 12.0f, 0.1f, 0.0f, "dB", {}, false },
    { "mode", "Mode", 0.0f, 2.0f, 0.0f, 0.0f, "", { "Stereo", "Mono", "Dim" }, false },
    { "smoothing", "Smoothing", 0.0f, 1.0f, 0.01f, 0.5f, "", {}, false },
};

void setParameter (Processor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameters().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A play head whose host may or may not move its transport, and records what it is asked.
class TransportHead : public scriptedhost::ScriptedPlayHead
{
public:
    bool canControl = false;
    std::vector<bool> requests; // true = play

    bool canControlTransport() override { return canControl; }
    void transportPlay (bool shouldStart) override { requests.push_back (shouldStart); }
};

void runBlock (Processor& processor, int samples = 256)
{
    juce::AudioBuffer<float> buffer (2, samples);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}
} // namespace

TEST (ReferenceProcessorParameters, IdsNamesRangesAndDefaultsInCreationOrder)
{
    Processor processor;
    const auto& all = processor.getParameters().processor.getParameters();
    ASSERT_EQ (all.size(), static_cast<int> (std::size (parameterCases)));

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& c = parameterCases[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), c.id);
        EXPECT_EQ (parameter->getVersionHint(), 1) << c.id;
        EXPECT_EQ (parameter->getName (100), c.name) << c.id;
        EXPECT_EQ (parameter->getLabel(), c.label) << c.id;
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.min) << c.id;
        EXPECT_FLOAT_EQ (range.end, c.max) << c.id;
        EXPECT_FLOAT_EQ (range.interval, c.interval) << c.id;
        EXPECT_FLOAT_EQ (range.skew, 1.0f) << c.id;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), c.defaultValue) << c.id;
        EXPECT_FLOAT_EQ (processor.getParameters().getRawParameterValue (c.id)->load(), c.defaultValue) << c.id;
        EXPECT_EQ (parameter->isBoolean(), c.isBoolean) << c.id;
        EXPECT_EQ (parameter->isDiscrete(), ! c.steps.isEmpty()) << c.id;
        if (! c.steps.isEmpty())
        {
            EXPECT_EQ (parameter->getNumSteps(), c.steps.size()) << c.id;
            EXPECT_EQ (parameter->getAllValueStrings(), c.steps) << c.id;
        }
    }

    auto& core = processor.getCore();
    EXPECT_EQ (core.source.load(), 0u);
    EXPECT_FALSE (core.levelMatch.load());
    EXPECT_EQ (core.trimDb.load(), 0.0);
    EXPECT_EQ (core.mode.load(), 0u);
    EXPECT_DOUBLE_EQ (core.smoothing.load(), 0.5);
}

TEST (ReferenceProcessorParameters, AutomationReachesTheEngine)
{
    struct Case
    {
        const char* id;
        float value;
        std::function<bool (cr::PluginCore&)> holds;
    };
    const Case cases[] = {
        { "source", 1.0f, [] (cr::PluginCore& c) { return c.source.load() == 1u; } },
        { "source", 0.0f, [] (cr::PluginCore& c) { return c.source.load() == 0u; } },
        { "levelMatch", 1.0f, [] (cr::PluginCore& c) { return c.levelMatch.load(); } },
        { "trim", -7.3f, [] (cr::PluginCore& c) { return std::abs (c.trimDb.load() + 7.3) < 1e-4; } },
        { "trim", 12.0f, [] (cr::PluginCore& c) { return std::abs (c.trimDb.load() - 12.0) < 1e-6; } },
        { "mode", 1.0f, [] (cr::PluginCore& c) { return c.mode.load() == 1u; } },
        { "mode", 2.0f, [] (cr::PluginCore& c) { return c.mode.load() == 2u; } },
        { "smoothing", 0.0f, [] (cr::PluginCore& c) { return c.smoothing.load() == 0.0; } },
        { "smoothing", 0.8f, [] (cr::PluginCore& c) { return std::abs (c.smoothing.load() - 0.8) < 1e-6; } },
    };

    Processor processor;
    processor.prepareToPlay (48000.0, 512);
    for (const auto& c : cases)
    {
        setParameter (processor, c.id, c.value);
        EXPECT_TRUE (c.holds (processor.getCore())) << c.id << " = " << c.value;
    }

    // A prepare keeps what the parameters say.
    processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor.getCore().mode.load(), 2u);
    EXPECT_NEAR (processor.getCore().trimDb.load(), 12.0, 1e-6);
}

// A host sets a stepped parameter to any value in 0 … 1 and expects that value back, from
// the parameter and from a saved project; the engine and the parameter's text both take the
// nearest step, midpoints included.
TEST (ReferenceProcessorParameters, StepsKeepTheHostsValueThroughSavedState)
{
    struct Case
    {
        const char* id;
        float normalised;
        const char* text;
        std::function<bool (cr::PluginCore&)> holds;
    };
    const Case cases[] = {
        { "source", 0.524f, "B  Reference", [] (cr::PluginCore& c) { return c.source.load() == 1u; } },
        { "source", 0.5f, "B  Reference", [] (cr::PluginCore& c) { return c.source.load() == 1u; } },
        { "source", 0.49f, "A  Your Mix", [] (cr::PluginCore& c) { return c.source.load() == 0u; } },
        { "levelMatch", 0.3f, "Off", [] (cr::PluginCore& c) { return ! c.levelMatch.load(); } },
        { "levelMatch", 0.71f, "On", [] (cr::PluginCore& c) { return c.levelMatch.load(); } },
        { "mode", 0.74f, "Mono", [] (cr::PluginCore& c) { return c.mode.load() == 1u; } },
        { "mode", 0.76f, "Dim", [] (cr::PluginCore& c) { return c.mode.load() == 2u; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " at " + std::to_string (c.normalised));
        Processor saved;
        auto* parameter = saved.getParameters().getParameter (c.id);
        parameter->setValueNotifyingHost (c.normalised);
        EXPECT_EQ (parameter->getCurrentValueAsText(), c.text);
        EXPECT_TRUE (c.holds (saved.getCore()));
        const auto bytes = stateOf (saved);
        parameter->setValueNotifyingHost (c.normalised < 0.5f ? 1.0f : 0.0f);

        restore (saved, bytes); // the instance the host has moved since
        Processor fresh;
        restore (fresh, bytes);
        for (auto* restored : { &saved, &fresh })
        {
            EXPECT_FLOAT_EQ (restored->getParameters().getParameter (c.id)->getValue(), c.normalised);
            EXPECT_TRUE (c.holds (restored->getCore()));
        }
    }
}

TEST (ReferenceProcessorLayouts, OnlyMatchingMonoOrStereo)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const struct
    {
        juce::AudioChannelSet input, output;
        bool accepted;
    } cases[] = {
        { stereo, stereo, true },
        { mono, mono, true },
        { stereo, mono, false },
        { mono, stereo, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::disabled(), stereo, false },
    };

    Processor processor;
    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.input, c.output)), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();

    juce::AudioProcessor::BusesLayout withSideChain = layoutOf (stereo, stereo);
    withSideChain.inputBuses.add (stereo);
    EXPECT_FALSE (processor.setBusesLayout (withSideChain));
}

TEST (ReferenceProcessorState, AFreshInstanceSavesTheLayout)
{
    Processor processor;
    const auto state = treeOf (stateOf (processor));
    ASSERT_TRUE (state.isValid());
    EXPECT_EQ (state.getType().toString(), "CorvaneReference");
    EXPECT_TRUE (state.getProperty ("version").isInt());
    EXPECT_EQ (static_cast<int> (state.getProperty ("version")), 1);
    ASSERT_EQ (state.getNumChildren(), 4) << "no level match before A has been measured";

    const auto params = state.getChild (0);
    EXPECT_EQ (params.getType().toString(), "PARAMS");
    ASSERT_EQ (params.getNumChildren(), static_cast<int> (std::size (parameterCases)));
    for (int i = 0; i < params.getNumChildren(); ++i)
    {
        EXPECT_EQ (params.getChild (i).getType().toString(), "PARAM");
        EXPECT_EQ (params.getChild (i).getProperty ("id").toString(), parameterCases[i].id);
        EXPECT_FLOAT_EQ (static_cast<float> (params.getChild (i).getProperty ("value")), parameterCases[i].defaultValue);
    }

    const auto ui = state.getChild (1);
    EXPECT_EQ (ui.getType().toString(), "UI");
    EXPECT_EQ (ui.getNumProperties(), 2);
    EXPECT_EQ (ui.getProperty ("view"), juce::var ("spectrum"));
    EXPECT_TRUE (ui.getProperty ("compare").isBool());
    EXPECT_FALSE (static_cast<bool> (ui.getProperty ("compare")));

    const auto reference = state.getChild (2);
    EXPECT_EQ (reference.getType().toString(), "REFERENCE");
    EXPECT_TRUE (reference.getProperty ("path").isString());
    EXPECT_EQ (reference.getProperty ("path").toString(), "");

    const auto timeline = state.getChild (3);
    EXPECT_EQ (timeline.getType().toString(), "TIMELINE");
    EXPECT_TRUE (timeline.getProperty ("offsetMs").isDouble());
    EXPECT_EQ (static_cast<double> (timeline.getProperty ("offsetMs")), 0.0);
}

TEST (ReferenceProcessorState, RoundTripIntoAFreshInstanceDecodesTheReferenceAgain)
{
    fixtures::TempDir dir;
    const auto file = sweepWav (dir, "mix reference.wav", 48000.0, 1.0);
    ASSERT_TRUE (file.existsAsFile());

    Processor saved;
    saved.prepareToPlay (48000.0, 512);
    const std::pair<const char*, float> values[] = { { "source", 1.0f }, { "levelMatch", 1.0f }, { "trim", -3.5f },
                                                     { "mode", 2.0f },   { "smoothing", 0.25f } };
    for (const auto& [id, value] : values)
        setParameter (saved, id, value);
    saved.setUi ("view", "bands");
    saved.setUi ("zoom", 3);
    ASSERT_TRUE (loadAndWait (saved, file)->ok);
    const auto bytes = stateOf (saved);

    Processor restored;
    restored.prepareToPlay (48000.0, 512);
    restore (restored, bytes);
    for (const auto& [id, value] : values)
        EXPECT_NEAR (restored.getParameters().getRawParameterValue (id)->load(), value, 1e-6) << id;
    EXPECT_EQ (restored.getCore().mode.load(), 2u);
    EXPECT_EQ (restored.getCore().source.load(), 1u);
    EXPECT_NEAR (restored.getCore().trimDb.load(), -3.5, 1e-6);
    EXPECT_EQ (restored.getUiSettings(), saved.getUiSettings());

    // The path is taken only once the file has been decoded again; a state saved in the
    // meantime still names it.
    EXPECT_EQ (restored.getCurrentReferencePath(), "");
    EXPECT_EQ (stateOf (restored), bytes) << "saved while decoding, the reference was lost";
    ASSERT_TRUE (waitForLibrary (restored, file.getFullPathName()));
    EXPECT_EQ (restored.getCurrentReferencePath(), file.getFullPathName());
    ASSERT_NE (restored.getCore().currentReference(), nullptr);
    EXPECT_EQ (restored.getCore().currentReference()->left, saved.getCore().currentReference()->left);
    EXPECT_EQ (stateOf (restored), bytes);
}

TEST (ReferenceProcessorState, NearestIntegerModeAndAbsentUiPropertiesRemoved)
{
    Processor processor;
    processor.setUi ("zoom", 2);

    juce::ValueTree params ("PARAMS");
    params.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "mode", nullptr).setProperty ("value", 1.6, nullptr), nullptr);
    juce::ValueTree ui ("UI");
    ui.setProperty ("view", "meters", nullptr);
    juce::ValueTree state ("Whatever");
    state.appendChild (params, nullptr);
    state.appendChild (ui, nullptr);
    restore (processor, bytesOf (state));

    EXPECT_EQ (processor.getCore().mode.load(), 2u); // dim
    const auto settings = processor.getUiSettings();
    EXPECT_EQ (settings.size(), 1);
    EXPECT_EQ (settings["view"], juce::var ("meters"));
    EXPECT_EQ (processor.getCurrentReferencePath(), "");
}

// Garbage: the instance keeps its settings and its reference, and nothing is loaded later
// either. A reference that no longer exists or no longer decodes leaves B as it is, but the
// project's path is kept, saved again unchanged, and the page is told why it is missing.
TEST (ReferenceProcessorState, BadStateMissingAndCorruptFilesChangeNothing)
{
    fixtures::TempDir dir;
    const auto good = sweepWav (dir, "good.wav", 48000.0, 0.5);
    const auto corrupt = dir.file ("corrupt.wav");
    ASSERT_TRUE (corrupt.replaceWithText ("RIFF but not really a wave file at all"));

    Processor processor;
    processor.prepareToPlay (48000.0, 512);
    setParameter (processor, "trim", 4.0f);
    processor.setUi ("view", "bands");
    ASSERT_TRUE (loadAndWait (processor, good)->ok);
    const auto before = stateOf (processor);
    const auto reference = processor.getCore().currentReference();

    const auto withPath = [&] (const juce::String& path)
    {
        auto tree = treeOf (before);
        tree.getChildWithName ("REFERENCE").setProperty ("path", path, nullptr);
        return bytesOf (tree);
    };

    for (const auto& c : stategarbage::cases (before))
        restore (processor, c.bytes);
    messageloop::pumpFor (std::chrono::milliseconds (300)); // any decode that was started ends well within this

    EXPECT_EQ (stateOf (processor), before);
    EXPECT_EQ (processor.getCore().currentReference(), reference);
    EXPECT_EQ (processor.getLibrary().size(), 1u);
    EXPECT_NEAR (processor.getCore().trimDb.load(), 4.0, 1e-6);

    const struct
    {
        juce::String path;
        const char* reason;
    } unrestorable[] = { { dir.file ("gone.wav").getFullPathName(), "not found" },
                         { corrupt.getFullPathName(), "could not be read" },
                         { dir.file ("").getFullPathName(), "not found" }, // a folder
                         { "good.wav", "not found" } };                    // a relative path
    for (const auto& c : unrestorable)
    {
        restore (processor, withPath (c.path));
        messageloop::pumpUntil ([&] { return processor.getUnavailableReference().path == c.path; });
        EXPECT_EQ (processor.getUnavailableReference().reason, c.reason) << c.path;
        EXPECT_EQ (stateOf (processor), withPath (c.path)) << c.path << " was not saved again unchanged";
        EXPECT_EQ (processor.getCore().currentReference(), reference);
        EXPECT_EQ (processor.getLibrary().size(), 1u);
    }

    // Choosing a reference (or none) settles it.
    processor.assignReference (good.getFullPathName());
    EXPECT_EQ (processor.getUnavailableReference().path, "");
    EXPECT_EQ (stateOf (processor), before);
}

// A project reopened where its reference is gone: B is A (never silence) until the
// reference is found again, and remounting the drive (the file back) restores it.
TEST (ReferenceProcessorState, AMissingReferenceIsAUntilItIsFoundAgain)
{
    fixtures::TempDir dir;
    const auto file = sweepWav (dir, "on the other drive.wav", 48000.0, 1.0);
    Processor saved;
    saved.prepareToPlay (48000.0, 512);
    setParameter (saved, "source", 1.0f);
    ASSERT_TRUE (loadAndWait (saved, file)->ok);
    const auto bytes = stateOf (saved);

    const auto away = dir.file ("moved away.wav");
    ASSERT_TRUE (file.moveFileTo (away));
    Processor reopened;
    reopened.prepareToPlay (48000.0, 512);
    restore (reopened, bytes);
    EXPECT_EQ (reopened.getUnavailableReference().reason, "not found");

    juce::AudioBuffer<float> block (2, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            block.setSample (c, i, 0.25f * std::sin (0.05f * static_cast<float> (i + c)));
    const juce::AudioBuffer<float> input (block);
    juce::MidiBuffer midi;
    for (int i = 0; i < 40; ++i) // past any crossfade
    {
        block.makeCopyOf (input);
        reopened.processBlock (block, midi);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_FLOAT_EQ (block.getSample (c, i), input.getSample (c, i)) << "B without audio must be A, not silence";

    // Saved meanwhile, the project still names it; with the file back, it is restored.
    const auto again = stateOf (reopened);
    ASSERT_TRUE (away.moveFileTo (file));
    Processor remounted;
    remounted.prepareToPlay (48000.0, 512);
    restore (remounted, again);
    ASSERT_TRUE (waitForLibrary (remounted, file.getFullPathName()));
    EXPECT_EQ (remounted.getCurrentReferencePath(), file.getFullPathName());
    EXPECT_EQ (remounted.getUnavailableReference().path, "");
}

// The library is keyed by path: a file rewritten under the same name is decoded again, and
// references the page no longer lists are freed.
TEST (ReferenceProcessorLibrary, AChangedFileIsDecodedAgainAndRemovedOnesAreFreed)
{
    fixtures::TempDir dir;
    const auto file = sweepWav (dir, "bounce.wav", 48000.0, 0.5);
    const auto other = sweepWav (dir, "other.wav", 48000.0, 0.5);
    Processor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (loadAndWait (processor, file)->ok);
    auto first = processor.getCore().currentReference();

    // A new bounce: other audio, another length.
    ASSERT_TRUE (fixtures::writeWav (file, fixtures::sweep (2, 36000, 48000.0), 48000.0, 32));
    const auto info = loadAndWait (processor, file);
    ASSERT_TRUE (info.has_value() && info->ok);
    auto second = processor.getCore().currentReference();
    EXPECT_NE (second, first);
    EXPECT_EQ (second->left.size(), 36000u) << "the old audio played on";
    first.reset();
    second.reset();

    ASSERT_TRUE (loadAndWait (processor, other)->ok);
    EXPECT_EQ (processor.getLibrary().size(), 2u);
    const std::weak_ptr<const cr::ReferenceBuffer> released = processor.getLibrary().at (file.getFullPathName());
    processor.keepOnlyReferences ({}); // the page's list emptied; B (other) stays
    EXPECT_EQ (processor.getLibrary().size(), 1u);
    EXPECT_EQ (processor.getLibrary().count (other.getFullPathName()), 1u);
    EXPECT_TRUE (released.expired()) << "a removed reference's audio was not freed";
}

TEST (ReferenceProcessorHost, TransportRequestsGoOnlyToHostsThatCanMoveTheirTransport)
{
    Processor processor;
    TransportHead head;
    head.now = scriptedhost::stoppedAt (1.0);
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 256);

    EXPECT_FALSE (processor.hostCanControlTransport());
    processor.requestTransport (true);
    runBlock (processor);
    EXPECT_TRUE (head.requests.empty());

    // The dropped request is not carried out once the host can move its transport.
    head.canControl = true;
    runBlock (processor);
    EXPECT_TRUE (processor.hostCanControlTransport());
    EXPECT_TRUE (head.requests.empty());

    processor.requestTransport (true);
    runBlock (processor);
    processor.requestTransport (false);
    runBlock (processor);
    runBlock (processor);
    EXPECT_EQ (head.requests, (std::vector<bool> { true, false }));
    processor.setPlayHead (nullptr);
}

TEST (ReferenceProcessorHost, PlayHeadReachesTheEngine)
{
    struct Case
    {
        scriptedhost::Transport transport;
        bool playing;
        double position;
        bool timeline; // B is locked to the host's timeline
    };
    const Case cases[] = {
        { scriptedhost::playingAt (12.5), true, 12.5, true },
        { scriptedhost::stoppedAt (3.0), false, 3.0, true },
        { scriptedhost::playingAtSample (96000), true, 2.0, true },
        { scriptedhost::playingWithoutTime(), true, 0.0, false },
        { scriptedhost::noPosition(), false, 0.0, false },
    };

    Processor processor;
    scriptedhost::ScriptedPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 256);
    for (const auto& c : cases)
    {
        head.now = scriptedhost::playingAt (99.0);
        runBlock (processor);
        head.now = c.transport;
        runBlock (processor);
        EXPECT_EQ (processor.getCore().hostPlaying.load(), c.playing) << c.position;
        EXPECT_NEAR (processor.getCore().hostPosition.load(), c.position, 1e-9);
        EXPECT_EQ (processor.getCore().hostTimeline.load(), c.timeline) << c.position;
    }

    // No play head at all: a stopped transport at 0.
    processor.setPlayHead (nullptr);
    runBlock (processor);
    EXPECT_FALSE (processor.getCore().hostPlaying.load());
    EXPECT_EQ (processor.getCore().hostPosition.load(), 0.0);
    EXPECT_FALSE (processor.getCore().hostTimeline.load());
}

// An export renders B from its first block, however long B takes to decode; playing in
// real time never waits for it (B comes in when ready, A until then).
TEST (ReferenceProcessorHost, AnOfflineRenderWaitsForTheReferenceBeingDecoded)
{
    fixtures::TempDir dir;
    const auto file = sweepWav (dir, "long.wav", 44100.0, 20.0);
    ASSERT_TRUE (file.existsAsFile());

    for (const bool offline : { true, false })
    {
        Processor processor;
        scriptedhost::ScriptedPlayHead head;
        head.now = scriptedhost::playingAt (1.0);
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 256);
        setParameter (processor, "source", 1.0f);
        processor.setNonRealtime (offline);

        bool loaded = false;
        processor.loadReference (file, [&loaded] (crp::ReferenceInfo info) { loaded = info.ok; });
        std::atomic<bool> rendered { false };
        float peak = 0.0f;
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, 256);
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            peak = buffer.getMagnitude (0, 256);
            rendered = true;
        });
        // In real time the block runs before any message is handled, so B cannot have
        // arrived; offline the block waits for the message loop to take B in.
        if (offline)
            messageloop::pumpUntil ([&] { return rendered.load(); });
        audio.join();

        EXPECT_EQ (peak > 0.1f, offline) << "offline " << offline << ": the first block's peak is " << peak;
        messageloop::pumpUntil ([&] { return loaded; });
        EXPECT_TRUE (loaded);
    }
}

TEST (ReferenceProcessorHost, TrackName)
{
    Processor processor;
    EXPECT_EQ (processor.getTrackName(), "");
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Mix Bus";
    processor.updateTrackProperties (properties);
    EXPECT_EQ (processor.getTrackName(), "Mix Bus");
    processor.updateTrackProperties ({});
    EXPECT_EQ (processor.getTrackName(), "");
}

TEST (ReferenceProcessorRate, ARateChangeDecodesTheSelectedReferenceAgainAndDropsTheRest)
{
    fixtures::TempDir dir;
    const auto selected = sweepWav (dir, "selected.wav", 44100.0, 1.0);
    const auto other = sweepWav (dir, "other.wav", 44100.0, 0.5);

    Processor processor;
    processor.prepareToPlay (44100.0, 512);
    ASSERT_TRUE (loadAndWait (processor, other)->ok);
    ASSERT_TRUE (loadAndWait (processor, selected)->ok);
    const auto before = processor.getCore().currentReference();
    EXPECT_EQ (before->left.size(), 44100u);

    // Only the block size changes: nothing is decoded again.
    processor.prepareToPlay (44100.0, 128);
    EXPECT_EQ (processor.getLibrary().size(), 2u);
    EXPECT_EQ (processor.getCore().currentReference(), before);

    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getCore().currentReference(), nullptr);
    ASSERT_TRUE (waitForLibrary (processor, selected.getFullPathName()));
    EXPECT_EQ (processor.getLibrary().size(), 1u);
    const auto after = processor.getCore().currentReference();
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (after->sampleRate, 48000.0);
    EXPECT_EQ (after->left.size(), 48000u);
    EXPECT_EQ (after->analysis.sampleRate, 48000.0);
    EXPECT_EQ (processor.getCurrentReferencePath(), selected.getFullPathName());
}

// The decode outlives the instance: its result must find nothing, report nothing and
// leave no thread behind.
TEST (ReferenceProcessorLifetime, DestroyedWhileDecodingRepeatedly)
{
    fixtures::TempDir dir;
    const auto longFile = sweepWav (dir, "long.wav", 44100.0, 30.0);
    ASSERT_TRUE (longFile.existsAsFile());

    messageloop::pumpFor (std::chrono::milliseconds (50));
    const auto threadsBefore = threadCount();
    int reported = 0;
    for (int round = 0; round < 4; ++round)
    {
        auto processor = std::make_unique<Processor>();
        processor->prepareToPlay (48000.0, 512);
        for (int i = 0; i < 3; ++i) // one runs, two wait in the queue
            processor->loadReference (longFile, [&reported] (crp::ReferenceInfo) { ++reported; });
        processor.reset();
    }
    EXPECT_TRUE (messageloop::pumpUntil ([&] { return threadCount() <= threadsBefore; }, std::chrono::seconds (30)));
    messageloop::pumpFor (std::chrono::milliseconds (100));
    EXPECT_EQ (reported, 0);
}
