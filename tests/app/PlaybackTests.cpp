#include "AppFixtures.h"
#include "SessionHarness.h"

#include <cmath>
#include <limits>

using harness::Access;
using harness::files;
using harness::Page;

namespace
{
// Index of the first ins_transport event from `from` on that satisfies the test, waiting
// for it if need be; -1 when none came.
long waitForTransport (Page& page, size_t from, const std::function<bool (const juce::var&)>& test)
{
    long found = -1;

    harness::pumpUntil ([&]
    {
        for (auto i = from; i < page.events.size(); ++i)
        {
            if (page.events[i].name == "ins_transport" && test (page.events[i].payload))
            {
                found = (long) i;
                return true;
            }
        }

        return false;
    });

    return found;
}

// A track whose analysed audio is attached to the transport, not playing.
juce::String attachAnalysed (Page& page, const juce::File& file)
{
    const auto id = page.add (file);
    EXPECT_TRUE (page.waitForStatus (id, "ready"));
    page.call ("ins_analyze", { id });
    EXPECT_TRUE (page.waitForStatus (id, "analyzed"));
    EXPECT_TRUE (harness::pumpUntil ([&] { return Access::playbackBuffer (*page.session) != nullptr; }));
    return id;
}
} // namespace

TEST (Playback, OpensTheDefaultAlsaOutputWithTwoChannels)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    auto* device = Access::devices (*page.session).getCurrentAudioDevice();

    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "ALSA");
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 0);
    EXPECT_TRUE (device->isPlaying());
    EXPECT_TRUE ((bool) page.session->libraryVar()["audio"]);
}

TEST (Playback, PlayBeforeTheAudioIsLoadedStartsOnceItArrives)
{
    enum class Wait { nothing, probe, probeThenAnalyze };

    struct Case
    {
        const char* what;
        Wait before;
    };

    const Case cases[] = {
        { "loading", Wait::nothing },          // audio from a playback decode after the probe
        { "ready", Wait::probe },              // audio from a playback decode
        { "analyzing", Wait::probeThenAnalyze } // audio from the analysis result
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Page page (CORVANE_ALSA_NULL_CONFIG);
        const auto id = page.add (files().stereoWav);

        if (c.before != Wait::nothing)
            ASSERT_TRUE (page.waitForStatus (id, "ready"));

        if (c.before == Wait::probeThenAnalyze)
            page.call ("ins_analyze", { id });

        EXPECT_EQ (page.status (id), c.what);
        const auto before = page.events.size();
        page.call ("ins_play", { true });
        EXPECT_TRUE (page.payloads ("ins_transport", before).empty()); // nothing plays yet

        const auto started = waitForTransport (page, before, [&] (const juce::var& transport)
        {
            return (bool) transport["playing"] && transport["currentId"].toString() == id;
        });
        ASSERT_GE (started, 0);
        EXPECT_NEAR ((double) page.events[(size_t) started].payload["duration"], 1.0, 1e-3);

        if (c.before == Wait::probeThenAnalyze)
            EXPECT_EQ (page.payloads ("ins_report", before).size(), 1u);
    }
}

TEST (Playback, ReachingTheEndRewindsAndReportsTheStop)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = attachAnalysed (page, files().stereoWav);

    for (int round = 0; round < 2; ++round) // the second play starts over from the rewound position
    {
        SCOPED_TRACE (round);
        const auto before = page.events.size();
        page.call ("ins_play", { true });

        const auto started = waitForTransport (page, before, [] (const juce::var& t) { return (bool) t["playing"]; });
        ASSERT_GE (started, 0);
        const auto stopped = waitForTransport (page, (size_t) started, [] (const juce::var& t) { return ! (bool) t["playing"]; });
        ASSERT_GE (stopped, 0);

        const auto& transport = page.events[(size_t) stopped].payload;
        EXPECT_EQ ((double) transport["position"], 0.0);
        EXPECT_NEAR ((double) transport["duration"], 1.0, 1e-3);
        EXPECT_EQ (transport["currentId"].toString(), id);
        EXPECT_FALSE (Access::transport (*page.session).isPlaying());
    }
}

TEST (Playback, PlayNearTheEndStartsFromTheBeginning)
{
    struct Case
    {
        double seek;
        bool rewinds;
    };

    const Case cases[] = { { 59.97, true }, { 59.9, false }, { 30.0, false } };

    Page page (CORVANE_ALSA_NULL_CONFIG);
    attachAnalysed (page, files().longWav);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seek);
        page.call ("ins_seek", { c.seek });
        page.call ("ins_play", { true });

        // The event sent by play itself, before the device has moved far.
        const auto position = (double) page.events.back().payload["position"];
        if (c.rewinds)
            EXPECT_LT (position, 1.0);
        else
            EXPECT_GE (position, c.seek - 0.001);

        page.call ("ins_play", { false });
    }
}

TEST (Playback, SeekIsClampedToTheAttachedAudio)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = page.add (files().stereoWav);
    ASSERT_TRUE (page.waitForStatus (id, "ready"));

    // Nothing attached yet: ignored, but the page still hears where the transport is.
    page.call ("ins_seek", { 0.5 });
    EXPECT_EQ (page.events.back().name, "ins_transport");
    EXPECT_EQ ((double) page.events.back().payload["position"], 0.0);

    page.call ("ins_analyze", { id });
    ASSERT_TRUE (harness::pumpUntil ([&] { return Access::playbackBuffer (*page.session) != nullptr; }));

    const std::pair<double, double> cases[] = { { 0.5, 0.5 }, { 100.0, 1.0 }, { -5.0, 0.0 }, { 0.25, 0.25 } };

    for (const auto& [seek, expected] : cases)
    {
        SCOPED_TRACE (seek);
        page.call ("ins_seek", { seek });
        EXPECT_EQ (page.events.back().name, "ins_transport");
        EXPECT_NEAR ((double) page.events.back().payload["position"], expected, 1e-3);
    }
}

TEST (Playback, OutputGainFollowsVolumeSquaredTimesTheGainInDecibels)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        juce::var volume;
        juce::var gainDb;
        double expected;
    };

    // Each value that means 0 dB follows one that does not.
    const Case cases[] = {
        { 0.5, -6.0, 0.25 * std::pow (10.0, -0.3) },
        { 1.5, 0.0, 1.0 },                             // volume clamped to 1
        { -1.0, 0.0, 0.0 },                            // and to 0
        { 0.8, 40.0, 0.64 * std::pow (10.0, 0.6) },    // +12 dB at most
        { 0.8, "loud", 0.64 },                         // not a number: 0 dB
        { 0.8, -100.0, 0.64 * std::pow (10.0, -1.5) }, // -30 dB at least
        { 0.8, nan, 0.64 },
        { 0.8, 3, 0.64 * std::pow (10.0, 0.15) },      // an integer is a number too
        { 0.8, juce::var(), 0.64 },                    // null, as JSON sends NaN
        { nan, -6.0, 0.64 * std::pow (10.0, -0.3) },   // a volume that is not a number changes nothing
    };

    Page page (CORVANE_ALSA_NULL_CONFIG);
    EXPECT_FLOAT_EQ (Access::transport (*page.session).getGain(), 0.64f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.volume.toString() + " " + c.gainDb.toString());
        EXPECT_EQ (page.call ("ins_volume", { c.volume }), juce::var (true));
        EXPECT_EQ (page.call ("ins_gain", { c.gainDb }), juce::var (true));
        EXPECT_NEAR (Access::transport (*page.session).getGain(), c.expected, 1e-6);
    }

    // A newly attached track plays at the same gain.
    attachAnalysed (page, files().monoWav);
    EXPECT_NEAR (Access::transport (*page.session).getGain(), 0.64 * std::pow (10.0, -0.3), 1e-6);
}

TEST (Playback, AMonoFilePlaysOnBothChannels)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    attachAnalysed (page, files().monoWav);

    const auto buffer = Access::playbackBuffer (*page.session);
    ASSERT_EQ (buffer->getNumChannels(), 2);
    ASSERT_EQ (buffer->getNumSamples(), 24000);
    EXPECT_GT (buffer->getMagnitude (0, 0, buffer->getNumSamples()), 0.4f);
    EXPECT_EQ (fixtures::maxDifference (buffer->getReadPointer (0), buffer->getReadPointer (1), buffer->getNumSamples()), 0.0f);
}

TEST (Playback, SelectingAnotherTrackWhilePlayingPlaysTheNewOne)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    page.session->addFiles ({ files().longWav, files().stereoWav }); // t1 selected
    ASSERT_TRUE (page.waitForStatus ("t2", "ready"));
    ASSERT_TRUE (page.waitForStatus ("t1", "ready"));

    const auto before = page.events.size();
    page.call ("ins_play", { true });
    ASSERT_GE (waitForTransport (page, before, [] (const juce::var& t) { return (bool) t["playing"]; }), 0);
    ASSERT_TRUE (Access::transport (*page.session).isPlaying());

    const auto switched = page.events.size();
    page.call ("ins_select", { "t2" });
    EXPECT_FALSE ((bool) page.payloads ("ins_transport", switched).front()["playing"]);

    const auto resumed = waitForTransport (page, switched, [] (const juce::var& t)
    {
        return (bool) t["playing"] && t["currentId"].toString() == "t2";
    });
    ASSERT_GE (resumed, 0);
    EXPECT_LT ((double) page.events[(size_t) resumed].payload["position"], 0.5);
}

TEST (NoOutputDevice, PlayReportsTheMissingOutput)
{
    Page page (CORVANE_ALSA_NO_DEVICE_CONFIG);
    EXPECT_EQ (Access::devices (*page.session).getCurrentAudioDevice(), nullptr);
    EXPECT_FALSE ((bool) page.session->libraryVar()["audio"]);

    const auto id = page.add (files().stereoWav);
    ASSERT_TRUE (page.waitForStatus (id, "ready"));

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto before = page.events.size();
        EXPECT_EQ (page.call ("ins_play", { true }), juce::var (true));

        ASSERT_EQ (page.events.size(), before + 2);
        EXPECT_EQ (page.events[before].name, "ins_error");
        EXPECT_EQ (page.events[before].payload.toString(), "No audio output found. Check your sound settings and try again.");
        EXPECT_EQ (page.events[before + 1].name, "ins_transport");
        EXPECT_FALSE ((bool) page.events[before + 1].payload["playing"]);
    }

    ASSERT_TRUE (page.settle());
    EXPECT_EQ (Access::playbackBuffer (*page.session), nullptr); // nothing was loaded to play
    EXPECT_FALSE ((bool) page.session->libraryVar()["audio"]);
}
