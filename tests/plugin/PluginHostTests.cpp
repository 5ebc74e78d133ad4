// Corvane Meter's built VST3 and LV2 bundles loaded by a host built with the framework:
// audio passes through untouched whatever the rate, block size and transport, the layouts
// are those of the format and the plug-in, the format's wrapper allocates nothing while it
// processes, and saved state round trips and survives garbage.
#include "PluginBundle.h"
#include "HostedInstance.h"
#include "common/AllocationGuard.h"
#include "PassThroughAudio.h"
#include "SavedStateGarbage.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

namespace
{
using pluginbundle::Format;
using pluginbundle::meter;
using namespace scriptedhost;
using namespace hostedinstance;

// The settings the plug-in keeps, read from what the host saved.
juce::ValueTree settingsOf (Format format, juce::AudioPluginInstance& instance)
{
    const auto bytes = pluginbundle::pluginStateIn (meter(), format, hostStateOf (instance));
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize()).getChildWithName ("UI");
}

// Settings no fresh instance has, one of them a key the plug-in does not know.
juce::ValueTree customSettings()
{
    juce::ValueTree ui ("UI");
    ui.setProperty ("target", "club", nullptr)
        .setProperty ("view", "bands", nullptr)
        .setProperty ("hold", false, nullptr)
        .setProperty ("average", false, nullptr)
        .setProperty ("range", "top", nullptr)
        .setProperty ("resolution", "oct12", nullptr)
        .setProperty ("slope", -1.5, nullptr)
        .setProperty ("autoReset", false, nullptr)
        .setProperty ("loudnessScale", "ebu9", nullptr)
        .setProperty ("units", "lu", nullptr)
        .setProperty ("zoom", 2, nullptr);
    return ui;
}

juce::MemoryBlock pluginStateWith (const juce::ValueTree& ui)
{
    juce::ValueTree state ("CorvaneMeter");
    state.setProperty ("version", 1, nullptr);
    state.appendChild (ui.createCopy(), nullptr);
    juce::MemoryOutputStream stream;
    state.writeToStream (stream);
    return stream.getMemoryBlock();
}

class HostedMeter : public ::testing::TestWithParam<Format>
{
protected:
    pluginbundle::Host host;
};

// Either plug-in with its defaults (the reference on source A, stereo, unmatched, no trim).
class HostedAudio : public ::testing::TestWithParam<std::tuple<const pluginbundle::Plugin*, Format, double>>
{
protected:
    pluginbundle::Host host;
};
} // namespace

TEST_P (HostedAudio, OutputEqualsInputBitForBitWhateverTheBlocksAndTransport)
{
    const auto [plugin, format, rate] = GetParam();
    auto instance = host.load (*plugin, format, rate, passthrough::maxBlockSize);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getTotalNumInputChannels(), 2);

    uint32_t seed = 1;
    for (const auto& plan : passthrough::blockPlans())
    {
        SCOPED_TRACE ("blocks of " + plan.name);
        instance->prepareToPlay (rate, passthrough::maxBlockSize);
        EXPECT_TRUE (passesThrough (*instance, 2, passthrough::blocksOf (plan, static_cast<int> (rate / 4)), seed += 2));
        instance->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (PluginsAndFormats,
                          HostedAudio,
                          ::testing::Combine (::testing::Values (&meter(), &pluginbundle::reference()),
                                              ::testing::Values (Format::vst3, Format::lv2),
                                              ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0)),
                          [] (const auto& info)
                          {
                              return std::get<0> (info.param)->name + "_" + pluginbundle::nameOf (std::get<1> (info.param)) + "_"
                                     + std::to_string (static_cast<int> (std::get<2> (info.param)));
                          });

// The allocation guard counts the plug-in binary's allocations too (they go through this
// program's allocator), so it covers the VST3 wrapper around the processor: the host's
// call on its audio thread must never reach the allocator, whatever the block size. (The
// framework's LV2 host allocates on its own side of a block; lv2lint checks the LV2
// wrapper's run() in the validator stage.)
class HostedVst3 : public ::testing::TestWithParam<const pluginbundle::Plugin*>
{
protected:
    pluginbundle::Host host;
};

TEST_P (HostedVst3, ProcessingAllocatesNothing)
{
    constexpr int maxBlock = 512;
    auto instance = host.load (*GetParam(), Format::vst3, 48000.0, maxBlock);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, maxBlock);

    juce::MidiBuffer midi;
    std::vector<juce::AudioBuffer<float>> blocks;
    for (const int size : { maxBlock, 1, 37 })
    {
        auto& block = blocks.emplace_back (2, size);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < size; ++i)
                block.setSample (c, i, 0.1f * std::sin (0.05f * static_cast<float> (i + c)));
    }
    instance->processBlock (blocks.front(), midi); // a first block may set things up

    long allocations = 0;
    for (int round = 0; round < 20; ++round)
        for (auto& block : blocks)
            allocations += testalloc::allocationsDuring ([&] { instance->processBlock (block, midi); });
    instance->releaseResources();
    EXPECT_EQ (allocations, 0);
}

INSTANTIATE_TEST_SUITE_P (Plugins,
                          HostedVst3,
                          ::testing::Values (&meter(), &pluginbundle::reference()),
                          [] (const auto& info) { return info.param->name; });

struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input, output;
    bool acceptedByVst3, acceptedByLv2;
};

// The VST3 host asks the plug-in; an LV2 plug-in has fixed ports, so its host accepts
// only the layout the bundle declares (stereo).
TEST_P (HostedMeter, LayoutsAreThoseThePluginAndItsFormatAllow)
{
    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] = {
        { "mono", Set::mono(), Set::mono(), true, false },
        { "stereo", Set::stereo(), Set::stereo(), true, true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false, false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false, false },
        { "5.1", Set::create5point1(), Set::create5point1(), false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = host.load (meter(), GetParam());
        ASSERT_NE (instance, nullptr);
        const bool accepted = GetParam() == Format::vst3 ? c.acceptedByVst3 : c.acceptedByLv2;
        const auto layout = layoutOf (c.input, c.output);

        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), accepted);
        EXPECT_EQ (instance->setBusesLayout (layout), accepted);
        EXPECT_EQ (instance->getBusesLayout(), accepted ? layout : layoutOf (Set::stereo(), Set::stereo()));

        if (accepted) // and audio in that layout passes through
        {
            instance->prepareToPlay (48000.0, 512);
            EXPECT_TRUE (passesThrough (*instance, c.output.size(), { 512, 512, 100 }, 7));
            instance->releaseResources();
        }
    }
}

TEST_P (HostedMeter, SavedSettingsRoundTripIntoAFreshInstance)
{
    const auto format = GetParam();
    auto first = host.load (meter(), format);
    ASSERT_NE (first, nullptr);

    const auto defaults = settingsOf (format, *first);
    ASSERT_TRUE (defaults.isValid());
    EXPECT_EQ (defaults.getNumProperties(), 10);
    EXPECT_EQ (defaults.getProperty ("resolution"), juce::var ("oct3"));

    const auto custom = customSettings();
    restore (*first, pluginbundle::withPluginState (meter(), format, hostStateOf (*first), pluginStateWith (custom)));
    EXPECT_TRUE (settingsOf (format, *first).isEquivalentTo (custom));

    auto second = host.load (meter(), format);
    ASSERT_NE (second, nullptr);
    restore (*second, hostStateOf (*first));
    const auto reopened = settingsOf (format, *second);
    EXPECT_TRUE (reopened.isEquivalentTo (custom)) << reopened.toXmlString();
}

TEST_P (HostedMeter, GarbageStateChangesNothing)
{
    const auto format = GetParam();
    auto instance = host.load (meter(), format);
    ASSERT_NE (instance, nullptr);
    const auto custom = customSettings();
    restore (*instance, pluginbundle::withPluginState (meter(), format, hostStateOf (*instance), pluginStateWith (custom)));
    const auto saved = hostStateOf (*instance);
    ASSERT_TRUE (settingsOf (format, *instance).isEquivalentTo (custom));

    // The plug-in's bytes replaced inside a state the host wrote...
    const auto plugin = pluginbundle::pluginStateIn (meter(), format, saved);
    const auto* bytes = static_cast<const uint8_t*> (plugin.getData());
    for (const auto& garbage : stategarbage::cases (stategarbage::Bytes (bytes, bytes + plugin.getSize())))
    {
        restore (*instance, pluginbundle::withPluginState (meter(), format, saved, blockOf (garbage.bytes)));
        ASSERT_TRUE (settingsOf (format, *instance).isEquivalentTo (custom)) << garbage.name;
    }

    // ...and bytes that are not a host's state at all.
    for (const auto& [length, seed] : { std::pair<std::size_t, uint32_t> { 1, 4 }, { 100, 5 }, { 10000, 6 } })
    {
        restore (*instance, blockOf (stategarbage::randomBytes (length, seed)));
        ASSERT_TRUE (settingsOf (format, *instance).isEquivalentTo (custom)) << length << " random bytes";
    }
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedMeter,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return pluginbundle::nameOf (info.param); });
