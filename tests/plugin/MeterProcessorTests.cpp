#include "PassThroughAudio.h"
#include "SavedStateGarbage.h"
#include "ScriptedHost.h"
#include "common/AllocationGuard.h"
#include "meter/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
using Bytes = stategarbage::Bytes;
using Processor = cmp::CorvaneMeterProcessor;
using namespace scriptedhost;

constexpr double rate = 48000.0;
constexpr int hopSamples = 4800; // the engine measures in 100 ms steps

Bytes stateOf (Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return Bytes (bytes, bytes + block.getSize());
}

void restore (Processor& processor, const Bytes& bytes)
{
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    const auto* bytes = static_cast<const uint8_t*> (stream.getData());
    return Bytes (bytes, bytes + stream.getDataSize());
}

// A saved state as the plug-in writes it, with the given settings in its UI child.
Bytes savedState (std::initializer_list<std::pair<const char*, juce::var>> settings)
{
    juce::ValueTree ui ("UI");
    for (const auto& [key, value] : settings)
        ui.setProperty (key, value, nullptr);

    juce::ValueTree state ("CorvaneMeter");
    state.setProperty ("version", 1, nullptr);
    state.appendChild (ui, nullptr);
    return bytesOf (state);
}

juce::var setting (const Processor& processor, const char* key)
{
    const auto settings = processor.getSettings();
    const auto* value = settings.getVarPointer (key);
    return value != nullptr ? *value : juce::var();
}

double measuredSeconds (Processor& processor)
{
    auto frame = std::make_unique<cm::Snapshot>();
    processor.getCore().snapshot (*frame, 0.0);
    return frame->measured;
}

// A processor prepared at 48 kHz that a test drives block by block through its play head.
struct HostedProcessor
{
    HostedProcessor()
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (rate, hopSamples);
    }

    ~HostedProcessor() { processor.setPlayHead (nullptr); }

    // One 100 ms block of quiet noise.
    void block (const Transport& transport)
    {
        playHead.now = transport;
        juce::AudioBuffer<float> buffer (2, hopSamples);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < hopSamples; ++i)
                buffer.setSample (channel, i, random.nextFloat() * 0.02f - 0.01f);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    Processor processor;
    ScriptedPlayHead playHead;
    juce::Random random { 11 };
};

// Lowers the address-space limit while it lives, so that a reader that believes a
// claimed size of gigabytes fails at once instead of reserving memory it never touches.
// Sanitizer builds reserve terabytes of shadow memory and keep the limit as it is.
class AddressSpaceCap
{
public:
    AddressSpaceCap()
    {
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
        long pages = 0;
        if (std::FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose (statm);
        }
        if (pages > 0 && ::getrlimit (RLIMIT_AS, &previous) == 0)
        {
            rlimit capped = previous;
            capped.rlim_cur = static_cast<rlim_t> (pages) * static_cast<rlim_t> (::sysconf (_SC_PAGESIZE)) + (1ull << 30);
            active = ::setrlimit (RLIMIT_AS, &capped) == 0;
        }
#endif
    }

    ~AddressSpaceCap()
    {
        if (active)
            ::setrlimit (RLIMIT_AS, &previous);
    }

private:
    rlimit previous {};
    bool active = false;
};
} // namespace

TEST (MeterProcessorState, AFreshProcessorSavesItsTenDefaultSettings)
{
    Processor processor;
    const auto bytes = stateOf (processor);
    const auto state = juce::ValueTree::readFromData (bytes.data(), bytes.size());

    ASSERT_TRUE (state.isValid());
    EXPECT_EQ (state.getType().toString(), "CorvaneMeter");
    EXPECT_EQ (state.getNumProperties(), 1);
    EXPECT_TRUE (state.getProperty ("version").isInt());
    EXPECT_EQ (static_cast<int> (state.getProperty ("version")), 1);
    ASSERT_EQ (state.getNumChildren(), 1);

    const auto ui = state.getChild (0);
    EXPECT_EQ (ui.getType().toString(), "UI");

    const std::pair<const char*, juce::var> defaults[] = {
        { "target", "streaming" }, { "view", "spectrum" }, { "hold", true },          { "average", true },
        { "range", "full" },       { "resolution", "oct3" }, { "slope", 0.0 },         { "autoReset", true },
        { "loudnessScale", "full" }, { "units", "lufs" },
    };
    ASSERT_EQ (ui.getNumProperties(), static_cast<int> (std::size (defaults)));
    for (int i = 0; i < ui.getNumProperties(); ++i)
    {
        const auto& [key, value] = defaults[i];
        EXPECT_EQ (ui.getPropertyName (i).toString(), key);
        EXPECT_EQ (ui.getProperty (key), value) << key;
        EXPECT_TRUE (ui.getProperty (key).hasSameTypeAs (value)) << key;
    }
    EXPECT_EQ (processor.getCore().resolution.load(), cm::oct3);
}

TEST (MeterProcessorState, RestoreTakesTheSavedSettingsAndRefillsMissingOnes)
{
    Processor processor;
    processor.setUi ("slope", 3.0);
    processor.setUi ("view", "bands");

    // No slope, a resolution the engine must pick up, and a key this version does not know.
    restore (processor, savedState ({ { "target", "club" }, { "resolution", "oct12" }, { "zoom", 2 } }));

    EXPECT_EQ (setting (processor, "slope"), juce::var (0.0));
    EXPECT_EQ (setting (processor, "view"), juce::var ("spectrum")); // absent from the save: back to its default
    EXPECT_EQ (setting (processor, "target"), juce::var ("club"));
    EXPECT_EQ (setting (processor, "zoom"), juce::var (2));
    EXPECT_EQ (processor.getCore().resolution.load(), cm::oct12);

    // The unknown key travels on with the project, into another instance.
    Processor reopened;
    restore (reopened, stateOf (processor));
    EXPECT_EQ (reopened.getSettings(), processor.getSettings());

    // A later restore that lacks it drops it, so stale keys do not pile up.
    restore (processor, savedState ({ { "target", "club" } }));
    EXPECT_TRUE (setting (processor, "zoom").isVoid());
    EXPECT_EQ (processor.getCore().resolution.load(), cm::oct3);
}

TEST (MeterProcessorState, AValidStateWithoutSettingsKeepsTheCurrentOnes)
{
    Processor processor;
    processor.setUi ("target", "club");
    const auto before = stateOf (processor);

    restore (processor, bytesOf (juce::ValueTree ("SomethingElse").setProperty ("version", 7, nullptr)));
    EXPECT_EQ (stateOf (processor), before);
}

// A reader that believed the counts would spend minutes in a loop, reserve gigabytes or
// recurse off the end of the stack; the ctest timeout and the address-space cap turn
// each of those into a failure.
TEST (MeterProcessorState, GarbageStateChangesNothing)
{
    Processor processor;
    restore (processor, savedState ({ { "target", "club" }, { "resolution", "fft" }, { "autoReset", false }, { "zoom", 2 } }));
    const auto before = stateOf (processor);
    const auto cases = stategarbage::cases (before);

    const AddressSpaceCap cap;
    for (const auto& garbage : cases)
    {
        restore (processor, garbage.bytes);
        ASSERT_EQ (stateOf (processor), before) << garbage.name;
        ASSERT_EQ (processor.getCore().resolution.load(), cm::fft) << garbage.name;
    }
}

struct SettingCase
{
    const char* key;
    juce::var value;
    int resolution;
};

TEST (MeterProcessorSettings, ResolutionIsReadExactlyAndAnythingElseMeansThirdOctave)
{
    const SettingCase cases[] = {
        { "resolution", "fft", cm::fft },     { "resolution", "oct24", cm::oct24 }, { "resolution", "oct12", cm::oct12 },
        { "resolution", "oct6", cm::oct6 },   { "resolution", "oct3", cm::oct3 },   { "resolution", "OCT12", cm::oct3 },
        { "resolution", "oct48", cm::oct3 },  { "resolution", 2, cm::oct3 },        { "resolution", "", cm::oct3 },
    };

    for (const auto& c : cases)
    {
        Processor processor;
        processor.setUi ("resolution", "fft");
        processor.setUi (c.key, c.value);
        EXPECT_EQ (processor.getCore().resolution.load(), c.resolution) << c.value.toString();
        EXPECT_EQ (setting (processor, c.key), c.value) << "stored as given";
    }
}

TEST (MeterProcessorSettings, KeysOutsideTheSettingsChangeNothing)
{
    Processor processor;
    processor.setUi ("resolution", "oct6");
    const auto before = processor.getSettings();

    for (const char* key : { "colour", "Resolution", "resolution ", "", "version" })
        processor.setUi (key, "fft");

    EXPECT_EQ (processor.getSettings(), before);
    EXPECT_EQ (processor.getCore().resolution.load(), cm::oct6);
}

// Restarting playback before the point where it stopped starts a new measurement when
// "reset on replay" is on; its value is read with the usual truth rules of a var.
TEST (MeterProcessorSettings, ResetOnReplayReadsAnyValueAsTrueOrFalse)
{
    const std::pair<juce::var, bool> cases[] = {
        { false, false }, { 0, false },   { 0.0, false },    { "false", false }, { "no", false },
        { "", false },    { {}, false },  { true, true },    { 1, true },        { 0.5, true },
        { "yes", true },  { "TRUE", true }, { " true ", true }, { "2", true },
    };

    for (const auto& [value, resets] : cases)
    {
        HostedProcessor host;
        host.processor.setUi ("autoReset", value);
        for (const auto& step : { playingAt (10.0), playingAt (20.0), stoppedAt (20.0), playingAt (5.0) })
            host.block (step);

        EXPECT_NEAR (measuredSeconds (host.processor), resets ? 0.1 : 0.3, 1e-9) << "autoReset = " << value.toString();
        EXPECT_EQ (setting (host.processor, "autoReset"), value);
    }
}

struct TransportCase
{
    const char* name;
    std::vector<Transport> blocks;
    bool autoReset;
    int measuredBlocks; // since the last reset, when all blocks are done
};

class MeterProcessorTransport : public ::testing::TestWithParam<TransportCase>
{
};

TEST_P (MeterProcessorTransport, ResetsOnlyOnAReplay)
{
    const auto& c = GetParam();
    HostedProcessor host;
    host.processor.setUi ("autoReset", c.autoReset);

    for (const auto& transport : c.blocks)
    {
        host.block (transport);
        EXPECT_EQ (host.processor.isPlaying(), ! transport.hasPosition || transport.playing);
    }

    EXPECT_NEAR (measuredSeconds (host.processor), 0.1 * c.measuredBlocks, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    MeterProcessorTransport,
    ::testing::Values (
        TransportCase { "restart_before_the_stop", { playingAt (10), playingAt (20), stoppedAt (20), playingAt (5) }, true, 1 },
        TransportCase { "restart_0_2_s_before_the_stop", { playingAt (10), playingAt (20), stoppedAt (20), playingAt (19.8) }, true, 3 },
        TransportCase { "restart_0_6_s_before_the_stop", { playingAt (10), playingAt (20), stoppedAt (20), playingAt (19.4) }, true, 1 },
        TransportCase { "restart_after_the_stop", { playingAt (10), playingAt (20), stoppedAt (20), playingAt (40) }, true, 3 },
        TransportCase { "loop_from_30_back_to_10", { playingAt (29.9), playingAt (30), playingAt (10) }, true, 1 },
        TransportCase { "jump_back_0_8_s", { playingAt (30), playingAt (29.2) }, true, 2 },
        TransportCase { "jump_back_1_2_s", { playingAt (30), playingAt (28.8) }, true, 1 },
        TransportCase { "time_in_samples_only", { playingAtSample (480000), playingAtSample (960000), stoppedAt (20),
                                                  playingAtSample (240000) }, true, 1 },
        TransportCase { "no_position_stops_playback", { playingAt (10), playingAt (20), noPosition(), playingAt (5) }, true, 1 },
        TransportCase { "no_position_never_resets", { noPosition(), noPosition(), noPosition(), noPosition() }, true, 4 },
        TransportCase { "a_block_without_time_forgets_the_position", { playingAt (20), playingWithoutTime(), playingAt (5) }, true, 3 },
        TransportCase { "stopped_blocks_are_not_measured", { stoppedAt (1), stoppedAt (2), playingAt (3), stoppedAt (3) }, true, 1 },
        TransportCase { "off_restart_before_the_stop", { playingAt (10), playingAt (20), stoppedAt (20), playingAt (5) }, false, 3 },
        TransportCase { "off_loop_from_30_back_to_10", { playingAt (29.9), playingAt (30), playingAt (10) }, false, 3 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MeterProcessorHost, WithoutAPlayHeadEveryBlockIsMeasured)
{
    HostedProcessor host;
    host.processor.setPlayHead (nullptr);
    for (int i = 0; i < 5; ++i)
        host.block (playingAt (10.0 - i * 2.0)); // ignored: there is no play head to report it

    EXPECT_TRUE (host.processor.isPlaying());
    EXPECT_NEAR (measuredSeconds (host.processor), 0.5, 1e-9);
}

struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input, output;
    bool accepted;
};

TEST (MeterProcessorLayouts, InputMustEqualAMonoOrStereoOutput)
{
    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] = {
        { "mono", Set::mono(), Set::mono(), true },
        { "stereo", Set::stereo(), Set::stereo(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
        { "stereo in, 5.1 out", Set::stereo(), Set::create5point1(), false },
        { "disabled", Set::disabled(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        Processor processor;
        const auto layout = layoutOf (c.input, c.output);

        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.name;
        EXPECT_EQ (processor.setBusesLayout (layout), c.accepted) << c.name;

        const auto expected = c.accepted ? c.output : Set::stereo();
        EXPECT_EQ (processor.getChannelLayoutOfBus (false, 0), expected) << c.name;
        EXPECT_EQ (processor.getChannelLayoutOfBus (true, 0), expected) << c.name;
    }
}

class MeterProcessorPassThrough
    : public ::testing::TestWithParam<std::tuple<juce::AudioChannelSet, passthrough::BlockPlan>>
{
};

// The input reaches the output bit for bit, transport events included (a replay resets
// the measurement inside the block), and the audio thread never allocates.
TEST_P (MeterProcessorPassThrough, LeavesTheAudioUntouchedAndAllocatesNothing)
{
    const auto& [channelSet, plan] = GetParam();
    const int channels = channelSet.size();
    constexpr int total = 48000;

    Processor processor;
    ASSERT_TRUE (processor.setBusesLayout (layoutOf (channelSet, channelSet)));
    ScriptedPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (rate, passthrough::maxBlockSize);

    std::vector<std::vector<float>> input;
    for (int c = 0; c < channels; ++c)
        input.push_back (passthrough::hostileNoise (total, static_cast<uint32_t> (c + 1)));
    auto output = input;

    const auto blocks = passthrough::blocksOf (plan, total);
    long allocations = 0;
    int position = 0;
    for (std::size_t index = 0; index < blocks.size(); ++index)
    {
        const int size = blocks[index];
        playHead.now = sessionMove (index, blocks.size());
        float* pointers[2] = {};
        for (int c = 0; c < channels; ++c)
            pointers[c] = output[static_cast<std::size_t> (c)].data() + position;
        juce::AudioBuffer<float> block (pointers, channels, size);
        juce::MidiBuffer midi;

        allocations += testalloc::allocationsDuring ([&] { processor.processBlock (block, midi); });
        position += size;
    }
    processor.setPlayHead (nullptr);

    EXPECT_EQ (allocations, 0);
    for (int c = 0; c < channels; ++c)
        EXPECT_EQ (std::memcmp (output[static_cast<std::size_t> (c)].data(), input[static_cast<std::size_t> (c)].data(),
                                total * sizeof (float)),
                   0)
            << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (
    Plans,
    MeterProcessorPassThrough,
    ::testing::Combine (::testing::Values (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()),
                        ::testing::ValuesIn (passthrough::blockPlans())),
    [] (const auto& info)
    {
        return std::get<0> (info.param).getDescription().removeCharacters (" ").toStdString() + "_blocks_"
               + std::get<1> (info.param).name;
    });
