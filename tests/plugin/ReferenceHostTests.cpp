// Corvane Reference's built VST3 and LV2 bundles loaded by a host built with the framework:
// A passes through untouched, the parameters are the host's to see and automate, a
// reference named by a saved state plays in step with the host's play head, state round
// trips and survives garbage and bad files, and instances can go while a decode runs.
#include "HostedInstance.h"
#include "PassThroughAudio.h"
#include "PluginBundle.h"
#include "ReferenceState.h"
#include "SavedStateGarbage.h"
#include "ScriptedHost.h"
#include "TestSystem.h"
#include "common/AudioFixtures.h"
#include "common/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace
{
using pluginbundle::Format;
using pluginbundle::reference;
using namespace hostedinstance;
using namespace referencestate;
using namespace scriptedhost;
using namespace std::chrono_literals;

constexpr double fileRate = 48000.0;
constexpr int maxBlock = 4096;

// Reference files written at the host's rate: a sweep (no stretch of it repeats, so a
// position off by any number of samples shows), as WAV, FLAC and MP3, and the MP3 as
// ffmpeg's own command decodes it.
struct ReferenceFiles
{
    fixtures::TempDir folder;
    juce::File wav = folder.file ("sweep.wav");
    juce::File flac = folder.file ("sweep.flac");
    juce::File mp3 = folder.file ("sweep.mp3");
    juce::File mp3Decoded = folder.file ("sweep.mp3.wav");
    juce::File longFlac = folder.file ("long.flac");

    ReferenceFiles()
    {
        const auto audio = fixtures::sweep (2, static_cast<int> (3 * fileRate), fileRate);
        made = fixtures::writeWav (wav, audio, fileRate, 24) && fixtures::convert (wav, flac, { "-c:a", "flac" })
               && fixtures::convert (wav, mp3, { "-c:a", "libmp3lame", "-b:a", "256k" })
               && fixtures::convert (mp3, mp3Decoded, { "-c:a", "pcm_f32le" });
        const auto longWav = folder.file ("long.wav");
        made = made && fixtures::writeWav (longWav, fixtures::sweep (2, static_cast<int> (120 * fileRate), fileRate), fileRate, 24)
               && fixtures::convert (longWav, longFlac, { "-c:a", "flac" });
    }

    bool made = false;
};

// The samples a reader of the framework gives for a file: what the plug-in decodes.
juce::AudioBuffer<float> samplesOf (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader == nullptr ? juce::AudioBuffer<float>() : fixtures::readAll (*reader);
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

std::vector<float> plainNoise (std::size_t n)
{
    std::mt19937 random (91);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    std::vector<float> samples (n);
    for (auto& sample : samples)
        sample = level (random);
    return samples;
}

// Plays an instance block by block with a scripted play head, on the message thread,
// where decodes finish.
class Player
{
public:
    explicit Player (juce::AudioPluginInstance& p) : instance (p)
    {
        instance.setPlayHead (&playHead);
        instance.prepareToPlay (fileRate, maxBlock);
    }

    ~Player()
    {
        instance.releaseResources();
        instance.setPlayHead (nullptr);
    }

    Player (const Player&) = delete;
    Player& operator= (const Player&) = delete;

    // One block of the given input (noise, the right channel one sample ahead) at
    // a host sample position, the transport playing; the output is left in `buffer`.
    void play (int64_t position, int size, bool silentInput = false)
    {
        playHead.now = playingAtSample (position);
        buffer.setSize (2, size, false, false, true);
        for (int c = 0; c < 2; ++c)
        {
            if (silentInput)
                buffer.clear (c, 0, size);
            else
                std::memcpy (buffer.getWritePointer (c), noise.data() + c, static_cast<std::size_t> (size) * sizeof (float));
        }
        instance.processBlock (buffer, midi);
    }

    bool outputIsSilent() const
    {
        for (int c = 0; c < 2; ++c)
            if (buffer.getMagnitude (c, 0, buffer.getNumSamples()) > 0.0f)
                return false;
        return true;
    }

    bool outputEqualsInput() const
    {
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (buffer.getReadPointer (c), noise.data() + c, static_cast<std::size_t> (buffer.getNumSamples()) * sizeof (float)) != 0)
                return false;
        return true;
    }

    // Whether the output is the file's samples from `first` on, bit for bit.
    testing::AssertionResult outputIsFileAt (const juce::AudioBuffer<float>& file, int64_t first) const
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto index = static_cast<int> (first) + i;
                const float expected = index < file.getNumSamples() ? file.getSample (c, index) : 0.0f;
                if (buffer.getSample (c, i) != expected)
                    return testing::AssertionFailure() << "channel " << c << ", sample " << i << " of the block: "
                                                       << buffer.getSample (c, i) << " where the file has " << expected
                                                       << " (file sample " << index << ")";
            }
        return testing::AssertionSuccess();
    }

    // Plays silence at a standing host position until B comes out (a decode has finished
    // and B is selected), letting the message loop run between blocks.
    bool waitForReference (int64_t position = 0, std::chrono::milliseconds limit = 20s)
    {
        return messageloop::pumpUntil ([&]
                                       {
                                           play (position, 512, true);
                                           return ! outputIsSilent();
                                       },
                                       limit);
    }

    juce::AudioBuffer<float> buffer { 2, maxBlock };

private:
    juce::AudioPluginInstance& instance;
    ScriptedPlayHead playHead;
    juce::MidiBuffer midi;
    std::vector<float> noise = plainNoise (maxBlock + 2);
};

// Blocks past the 8 ms crossfade that follows a change of source.
void settle (Player& player, int64_t position)
{
    for (int i = 0; i < 4; ++i)
        player.play (position, 512);
}

class HostedReference : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override { ASSERT_TRUE (files().made) << "the reference files could not be made"; }

    static const ReferenceFiles& files()
    {
        static const ReferenceFiles made;
        return made;
    }

    std::unique_ptr<juce::AudioPluginInstance> load() { return host.load (reference(), GetParam(), fileRate, maxBlock); }

    // Restores a state that selects source B and names the file, and waits for it to play.
    testing::AssertionResult loadThroughState (juce::AudioPluginInstance& instance, Player& player, const juce::File& file)
    {
        auto* source = parameterNamed (instance, "Source");
        if (source == nullptr)
            return testing::AssertionFailure() << "no parameter named Source";
        source->setValueNotifyingHost (1.0f);
        player.play (0, 512, true); // carries the new value to the plug-in
        restore (instance, stateNaming (GetParam(), instance, file.getFullPathName()));
        if (! player.waitForReference())
            return testing::AssertionFailure() << file.getFileName() << " never came out as B";
        return testing::AssertionSuccess();
    }

    pluginbundle::Host host;
};

// The hostile noise without its signed zeros and denormals, which the mix does not keep
// (a negative zero comes out positive, denormals are flushed).
} // namespace

TEST_P (HostedReference, TheFiveParametersAreVisibleWithTheirNamesAndRanges)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    struct Case
    {
        const char* name;
        float defaultValue; // normalised
        juce::String lowest, highest; // the texts at both ends of the range
        bool numeric; // compared as numbers: formats write them with their own precision
    };
    const Case cases[] = {
        { "Source", 0.0f, "A  Your Mix", "B  Reference", false },
        { "Level Match", 0.0f, "Off", "On", false },
        { "Reference Gain", 0.5f, "-12", "12", true },
        { "Mode", 0.0f, "Stereo", "Dim", false },
        { "Smoothing", 0.5f, "0", "1", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* parameter = parameterNamed (*instance, c.name);
        ASSERT_NE (parameter, nullptr);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_NEAR (parameter->getDefaultValue(), c.defaultValue, 1e-6f);
        EXPECT_NEAR (parameter->getValue(), c.defaultValue, 1e-6f);
        const auto lowest = parameter->getText (0.0f, 100).trim(), highest = parameter->getText (1.0f, 100).trim();
        if (c.numeric)
        {
            EXPECT_EQ (lowest.getDoubleValue(), c.lowest.getDoubleValue()) << lowest;
            EXPECT_EQ (highest.getDoubleValue(), c.highest.getDoubleValue()) << highest;
            EXPECT_TRUE (lowest.containsAnyOf ("0123456789")) << lowest;
        }
        else
        {
            EXPECT_EQ (lowest, c.lowest);
            EXPECT_EQ (highest, c.highest);
        }
    }
}

TEST_P (HostedReference, AutomatingTheSourceSwitchesBetweenTheMixAndTheReference)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    Player player (*instance);
    ASSERT_TRUE (loadThroughState (*instance, player, files().wav));
    const auto file = samplesOf (files().wav);
    auto* source = parameterNamed (*instance, "Source");

    // Automation as a host sends it: a new value, carried by the next blocks.
    source->setValueNotifyingHost (0.0f);
    settle (player, 0);
    player.play (0, 512);
    EXPECT_TRUE (player.outputEqualsInput()) << "source A";

    source->setValueNotifyingHost (1.0f);
    settle (player, 0);
    player.play (0, 512);
    EXPECT_FALSE (player.outputEqualsInput());
    EXPECT_TRUE (player.outputIsFileAt (file, 0)) << "source B";

    source->setValueNotifyingHost (0.0f);
    settle (player, 0);
    player.play (0, 512);
    EXPECT_TRUE (player.outputEqualsInput()) << "source A again";
}

// A decode that lands selects the reference from its beginning at the host position it
// lands at, here 0; from then on B follows the host's play head: runs of blocks, jumps
// forward and back, the end of the file.
TEST_P (HostedReference, AReferenceNamedByASavedStatePlaysInStepWithThePlayHead)
{
    const struct
    {
        const juce::File& file;
        const juce::File& samples;
    } references[] = { { files().wav, files().wav }, { files().flac, files().flac }, { files().mp3, files().mp3Decoded } };

    for (const auto& reference : references)
    {
        const auto* path = &reference.file;
        SCOPED_TRACE (path->getFileName());
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        Player player (*instance);
        ASSERT_TRUE (loadThroughState (*instance, player, *path));
        settle (player, 0);
        const auto file = samplesOf (reference.samples);
        ASSERT_EQ (file.getNumSamples(), static_cast<int> (3 * fileRate));

        struct Run
        {
            int64_t start;
            std::vector<int> blocks;
        };
        const Run runs[] = {
            { 0, { 512, 512, 17, 1, 4096 } },
            { 48000, { 480, 333, 1, 2048 } },          // a jump forward
            { 12345, { 64, 3001, 7 } },                // and back
            { 3 * 48000 - 700, { 512, 512, 512 } },    // over the end: silence after it
        };
        for (const auto& run : runs)
        {
            auto position = run.start;
            for (const int size : run.blocks)
            {
                player.play (position, size);
                ASSERT_TRUE (player.outputIsFileAt (file, position)) << "host sample " << position;
                position += size;
            }
        }
        EXPECT_EQ (referencePathOf (GetParam(), *instance), path->getFullPathName());
    }
}

TEST_P (HostedReference, StateRoundTripsIntoAFreshInstance)
{
    const auto format = GetParam();
    auto first = load();
    ASSERT_NE (first, nullptr);
    Player firstPlayer (*first);
    ASSERT_TRUE (loadThroughState (*first, firstPlayer, files().flac));

    // Every parameter away from its default, set as a host automates it.
    const std::pair<const char*, float> values[] = {
        { "Level Match", 1.0f }, { "Reference Gain", 0.75f }, { "Mode", 0.5f }, { "Smoothing", 0.2f }
    };
    for (const auto& [name, value] : values)
        parameterNamed (*first, name)->setValueNotifyingHost (value);
    firstPlayer.play (0, 512);
    auto tree = pluginTreeOf (format, *first);
    tree.getOrCreateChildWithName ("UI", nullptr).setProperty ("view", "waveform", nullptr).setProperty ("compare", true, nullptr);
    restore (*first, hostStateWith (format, *first, tree));
    const auto saved = hostStateOf (*first);

    auto second = load();
    ASSERT_NE (second, nullptr);
    Player player (*second);
    restore (*second, saved);
    ASSERT_TRUE (player.waitForReference()) << "the saved reference was not decoded again";

    EXPECT_EQ (referencePathOf (format, *second), files().flac.getFullPathName());
    for (const auto* name : { "Source", "Level Match", "Reference Gain", "Mode", "Smoothing" })
        EXPECT_NEAR (parameterNamed (*second, name)->getValue(), parameterNamed (*first, name)->getValue(), 1e-6f) << name;
    EXPECT_NEAR (parameterNamed (*second, "Source")->getValue(), 1.0f, 1e-6f);
    const auto ui = pluginTreeOf (format, *second).getChildWithName ("UI");
    EXPECT_EQ (ui.getProperty ("view"), juce::var ("waveform"));
    EXPECT_EQ (ui.getProperty ("compare"), juce::var (true));
}

// After each bad state the instance keeps its settings and B keeps playing the file it
// had, in step.
TEST_P (HostedReference, GarbageStateAndMissingOrCorruptFilesChangeNothing)
{
    const auto format = GetParam();
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    Player player (*instance);
    ASSERT_TRUE (loadThroughState (*instance, player, files().wav));
    const auto file = samplesOf (files().wav);
    const auto saved = hostStateOf (*instance);
    // What playing measures for level match is saved too, and moves on as the test plays.
    const auto settings = [&]
    {
        auto tree = pluginTreeOf (format, *instance);
        tree.removeChild (tree.getChildWithName ("LEVELMATCH"), nullptr);
        return tree;
    };
    const auto savedTree = settings();
    ASSERT_TRUE (savedTree.isValid());

    int64_t position = 0;
    const auto unchanged = [&] (const std::string& what)
    {
        SCOPED_TRACE (what);
        EXPECT_TRUE (settings().isEquivalentTo (savedTree)) << settings().toXmlString();
        settle (player, position);
        player.play (position, 512);
        EXPECT_TRUE (player.outputIsFileAt (file, position));
        position = (position + 4096) % 96000;
    };

    const auto plugin = pluginbundle::pluginStateIn (reference(), format, saved);
    const auto* bytes = static_cast<const uint8_t*> (plugin.getData());
    for (const auto& garbage : stategarbage::cases (stategarbage::Bytes (bytes, bytes + plugin.getSize())))
    {
        restore (*instance, pluginbundle::withPluginState (reference(), format, saved, blockOf (garbage.bytes)));
        ASSERT_TRUE (settings().isEquivalentTo (savedTree)) << garbage.name;
    }
    unchanged ("after garbage inside a host's state");

    for (const auto& [length, seed] : { std::pair<std::size_t, uint32_t> { 1, 4 }, { 100, 5 }, { 10000, 6 } })
        restore (*instance, blockOf (stategarbage::randomBytes (length, seed)));
    unchanged ("after random bytes");

    // Files that no format reads, or gone. A failed decode reports to no one, so the test
    // gives it time to finish while the audio runs. B plays on as it was, and the project's
    // path is kept (saved again as it came) rather than lost.
    const fixtures::TempDir folder;
    const auto noise = folder.file ("noise.wav");
    noise.replaceWithData (blockOf (stategarbage::randomBytes (50000, 7)).getData(), 50000);
    for (const auto& bad : { folder.file ("missing.flac"), noise })
    {
        SCOPED_TRACE (bad.getFileName().toStdString());
        restore (*instance, stateNaming (format, *instance, bad.getFullPathName()));
        for (int i = 0; i < 20; ++i)
        {
            player.play (position, 512);
            messageloop::pumpFor (50ms);
        }
        EXPECT_EQ (pluginTreeOf (format, *instance).getChildWithName ("REFERENCE").getProperty ("path").toString(),
                   bad.getFullPathName());
        settle (player, position);
        player.play (position, 512);
        EXPECT_TRUE (player.outputIsFileAt (file, position));
        position = (position + 4096) % 96000;
    }
}

TEST_P (HostedReference, DestroyingInstancesRightAfterALoadStartsLeavesNothing)
{
    // The first instance starts what the framework keeps for the process.
    {
        auto warmUp = load();
        ASSERT_NE (warmUp, nullptr);
        Player player (*warmUp);
        ASSERT_TRUE (loadThroughState (*warmUp, player, files().wav));
    }
    messageloop::pumpFor (200ms);
    const auto threads = testsystem::threadCount();

    for (int cycle = 0; cycle < 8; ++cycle)
    {
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        {
            Player player (*instance);
            restore (*instance, stateNaming (GetParam(), *instance, files().longFlac.getFullPathName()));
            player.play (0, 512);
        }
        const testsystem::Deadline deadline (20s, "deleting an instance while it decodes");
        instance.reset();
    }

    // Decodes that outlive their instance finish on their own and take their threads along.
    EXPECT_TRUE (messageloop::pumpUntil ([&] { return testsystem::threadCount() <= threads; }, 60s))
        << testsystem::threadCount() << " threads (" << threads << " before)";
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedReference,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return pluginbundle::nameOf (info.param); });
