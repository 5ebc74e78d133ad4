// Corvane Reference as a session uses it: the real processor rendered by an offline host
// with a scripted transport (locates, loops, stops, loads while playing, restores), B
// heard alone and compared with the decoded reference or with the host's track.
#include "OfflineHost.h"

#include "common/TestSignals.h"
#include "measure/Loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
using namespace reffixtures;

void setParameter (Processor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameters().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A saved state with source B, `file` as B and B offsetMs from the timeline's start.
Bytes stateWith (const juce::File& file, double offsetMs)
{
    Processor blank;
    setParameter (blank, "source", 1.0f);
    auto tree = treeOf (stateOf (blank));
    tree.getChildWithName ("REFERENCE").setProperty ("path", file.getFullPathName(), nullptr);
    auto timeline = tree.getChildWithName ("TIMELINE");
    if (! timeline.isValid())
    {
        timeline = juce::ValueTree ("TIMELINE");
        tree.appendChild (timeline, nullptr);
    }
    timeline.setProperty ("offsetMs", offsetMs, nullptr);
    return bytesOf (tree);
}

bool hasReference (Processor& processor)
{
    return processor.getCore().currentReference() != nullptr;
}

// Played blocks' samples of one stream, in the order they were rendered.
std::vector<float> played (const std::vector<OfflineHost::Block>& blocks, bool output, int channel)
{
    std::vector<float> samples;
    for (const auto& block : blocks)
        if (block.playing)
        {
            const auto& x = output ? block.output[channel] : block.input[channel];
            samples.insert (samples.end(), x.begin(), x.end());
        }
    return samples;
}

double loudnessOf (const std::vector<float>& left, const std::vector<float>& right)
{
    return cr::integratedLoudness ({ left.data(), right.data() }, left.size(), OfflineHost::rate);
}
} // namespace

// B's sample 0 sits at the timeline's start plus the saved offset, however B arrived: loaded
// while stopped or while playing, restored with the playhead elsewhere; looping and
// locating never move it. Every played sample with B selected is B's own sample for that
// timeline position (source B, no gain), bit for bit.
TEST (ReferenceSession, BSitsOnTheTimelineHoweverItArrived)
{
    fixtures::TempDir dir;
    const auto file = sweepWav (dir, "reference.wav", OfflineHost::rate, 12.0);
    ASSERT_TRUE (file.existsAsFile());

    struct Case
    {
        const char* name;
        double offsetMs; // restored from the project when not 0
        std::function<void (Processor&, OfflineHost&)> script;
    };
    const auto loadStopped = [&file] (Processor& p, OfflineHost& host, double at)
    {
        p.loadReference (file, {});
        ASSERT_TRUE (host.runUntil (at, [&p] { return hasReference (p); }, false));
    };
    const auto restoreStopped = [&file] (Processor& p, OfflineHost& host, double at, double offsetMs)
    {
        restore (p, stateWith (file, offsetMs));
        ASSERT_TRUE (host.runUntil (at, [&p] { return hasReference (p); }, false));
    };
    const Case cases[] = {
        { "loaded while stopped, played from the start", 0.0,
          [&] (Processor& p, OfflineHost& host) { loadStopped (p, host, 0.0); host.run (0.0, 1.0); } },
        { "loaded while playing from 10 s, then played from the start", 0.0,
          [&] (Processor& p, OfflineHost& host)
          {
              p.loadReference (file, {});
              ASSERT_TRUE (host.runUntil (10.0, [&p] { return hasReference (p); }));
              host.run (static_cast<double> (host.lastSample()) / OfflineHost::rate, 0.5);
              host.run (0.0, 1.0);
          } },
        { "restored with the playhead at 5 s", 0.0,
          [&] (Processor& p, OfflineHost& host) { restoreStopped (p, host, 5.0, 0.0); host.run (5.0, 1.0); } },
        { "a loop over 2 to 3 s, three passes, then a locate to 7 s", 0.0,
          [&] (Processor& p, OfflineHost& host)
          {
              loadStopped (p, host, 0.0);
              for (int pass = 0; pass < 3; ++pass)
                  host.run (2.0, 1.0);
              host.run (7.0, 0.5);
          } },
        { "B 250 ms later, as the project says", 250.0,
          [&] (Processor& p, OfflineHost& host) { restoreStopped (p, host, 0.0, 250.0); host.run (0.0, 1.0); } },
        { "B 1.5 s earlier, as the project says, restored while playing at 3 s", -1500.0,
          [&] (Processor& p, OfflineHost& host)
          {
              restore (p, stateWith (file, -1500.0));
              ASSERT_TRUE (host.runUntil (3.0, [&p] { return hasReference (p); }));
              host.run (0.0, 1.0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor processor;
        setParameter (processor, "source", 1.0f);
        OfflineHost host (processor, [] (int, int64_t) { return 0.0f; });
        c.script (processor, host);
        ASSERT_TRUE (hasReference (processor));

        const auto reference = processor.getCore().currentReference();
        const auto length = static_cast<int64_t> (reference->left.size());
        const auto offset = static_cast<int64_t> (std::llround (c.offsetMs / 1000.0 * OfflineHost::rate));
        int64_t heard = 0, wrong = 0, firstWrong = -1;
        for (const auto& block : host.blocks)
        {
            if (! block.playing || ! block.withReference)
                continue;
            for (int i = 0; i < OfflineHost::blockSize; ++i)
            {
                const int64_t index = block.timeline + i - offset;
                const bool inside = index >= 0 && index < length;
                heard += inside ? 1 : 0;
                if (block.output[0][static_cast<std::size_t> (i)] != (inside ? reference->left[static_cast<std::size_t> (index)] : 0.0f))
                {
                    wrong += 1;
                    firstWrong = firstWrong < 0 ? block.timeline + i : firstWrong;
                }
            }
        }
        EXPECT_GT (heard, 24000);
        EXPECT_EQ (wrong, 0) << "first at timeline sample " << firstWrong;
    }
}

// A mix and its master (at least 10 LU louder), B heard with level match on, through a
// session of plays, loop passes, a stop and a locate back: B comes out at A's loudness over
// the spans played, and no 100 ms after a start, a loop restart or a jump is more than 1 dB
// above the level that matches B to A over those spans.
TEST (ReferenceSession, LevelMatchHoldsThroughLoopsAndJumps)
{
    const auto music = testsignals::musicLike (40.0, OfflineHost::rate);
    const auto length = static_cast<int64_t> (music.data[0].size());
    juce::AudioBuffer<float> master (2, static_cast<int> (length));
    for (int c = 0; c < 2; ++c)
        for (int64_t i = 0; i < length; ++i) // a hard-driven master: loud, its dynamics squashed
            master.setSample (c, static_cast<int> (i), 0.8f * std::tanh (6.0f * music.data[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)]));
    fixtures::TempDir dir;
    const auto file = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (file, master, OfflineHost::rate, 24));

    Processor processor;
    setParameter (processor, "source", 1.0f);
    setParameter (processor, "levelMatch", 1.0f);
    constexpr float mixGain = 0.4f;
    OfflineHost host (processor, [&music, length] (int c, int64_t sample)
                      { return sample < length ? mixGain * music.data[static_cast<std::size_t> (c)][static_cast<std::size_t> (sample)] : 0.0f; });
    processor.loadReference (file, {});
    ASSERT_TRUE (host.runUntil (0.0, [&processor] { return hasReference (processor); }, false));

    host.run (0.0, 12.0);
    for (int pass = 0; pass < 3; ++pass)
        host.run (30.0, 8.0);
    host.run (38.0, 0.5, false);
    host.run (5.0, 4.0);

    // B's own samples under each played block, to read the gain applied to them.
    const auto reference = processor.getCore().currentReference();
    ASSERT_NE (reference, nullptr);
    std::vector<float> rawL, rawR;
    std::vector<std::size_t> jumps; // played-sample indices where the timeline jumped or started
    int64_t expectedNext = -1;
    for (const auto& block : host.blocks)
    {
        if (! block.playing)
        {
            expectedNext = -1;
            continue;
        }
        if (block.timeline != expectedNext)
            jumps.push_back (rawL.size());
        expectedNext = block.timeline + OfflineHost::blockSize;
        for (int i = 0; i < OfflineHost::blockSize; ++i)
        {
            const auto index = static_cast<std::size_t> (block.timeline + i);
            rawL.push_back (index < reference->left.size() ? reference->left[index] : 0.0f);
            rawR.push_back (index < reference->right.size() ? reference->right[index] : 0.0f);
        }
    }
    ASSERT_EQ (jumps.size(), 5u);

    const auto inL = played (host.blocks, false, 0), inR = played (host.blocks, false, 1);
    const auto outL = played (host.blocks, true, 0), outR = played (host.blocks, true, 1);
    const double loudnessA = loudnessOf (inL, inR);
    const double loudnessB = loudnessOf (rawL, rawR);
    ASSERT_GE (loudnessB - loudnessA, 10.0) << "the master is at least 10 LU louder than the mix";
    const double matchedGainDb = loudnessA - loudnessB;

    const double renderedGap = loudnessOf (outL, outR) - loudnessA;
    const std::size_t window = 4800;
    double worstExcess = -100.0;
    for (const auto jump : jumps)
        for (std::size_t from = jump; from + window <= std::min (jump + 48000, outL.size()); from += window)
        {
            double out = 0.0, raw = 0.0;
            for (std::size_t i = from; i < from + window; ++i)
            {
                out += static_cast<double> (outL[i]) * outL[i] + static_cast<double> (outR[i]) * outR[i];
                raw += static_cast<double> (rawL[i]) * rawL[i] + static_cast<double> (rawR[i]) * rawR[i];
            }
            worstExcess = std::max (worstExcess, 10.0 * std::log10 (out / raw) - matchedGainDb);
        }

    std::printf ("[ figures  ] A %.2f LUFS, B %.2f LUFS over the played spans; rendered B - A: %+.2f LU; "
                 "worst 100 ms after a start or jump: %+.2f dB from the matched level\n",
                 loudnessA, loudnessB, renderedGap, worstExcess);
    EXPECT_LE (std::fabs (renderedGap), 0.3);
    EXPECT_LE (worstExcess, 1.0);
}

// Before A has been measured, B is heard at the match saved with the project, or without
// one brought down to -23 LUFS, never at its own level; the page is told it waits for A
// until A has been measured.
TEST (ReferenceSession, BeforeAIsMeasuredBPlaysAtTheSavedOrDefaultMatch)
{
    fixtures::TempDir dir;
    const auto music = testsignals::musicLike (6.0, OfflineHost::rate);
    juce::AudioBuffer<float> loud (2, static_cast<int> (music.data[0].size()));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loud.getNumSamples(); ++i)
            loud.setSample (c, i, 0.8f * std::tanh (6.0f * music.data[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)]));
    const auto file = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (file, loud, OfflineHost::rate, 24));
    const auto quietMix = [&music] (int c, int64_t sample)
    {
        const auto i = static_cast<std::size_t> (sample);
        return i < music.data[0].size() ? 0.1f * music.data[static_cast<std::size_t> (c)][i] : 0.0f;
    };

    // A project in which A was measured against B for 4 s.
    Processor earlier;
    setParameter (earlier, "source", 1.0f);
    setParameter (earlier, "levelMatch", 1.0f);
    Bytes project;
    double savedMatchDb = 0.0;
    {
        OfflineHost host (earlier, quietMix);
        earlier.loadReference (file, {});
        ASSERT_TRUE (host.runUntil (0.0, [&earlier] { return hasReference (earlier); }, false));
        host.run (0.0, 4.0);
        savedMatchDb = earlier.getCore().gains().gainB;
        project = stateOf (earlier);
    }
    const double wholeFile = earlier.getCore().currentReference()->analysis.lufs;
    ASSERT_LT (savedMatchDb, -10.0);

    struct Case
    {
        const char* name;
        bool restored;
        double expectedDb;
    };
    const Case cases[] = {
        { "loaded into a fresh instance: B at -23 LUFS", false, -23.0 - wholeFile },
        { "the project reopened: B at the saved match", true, savedMatchDb },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor processor;
        OfflineHost host (processor, quietMix);
        if (c.restored)
            restore (processor, project);
        else
        {
            setParameter (processor, "source", 1.0f);
            setParameter (processor, "levelMatch", 1.0f);
            processor.loadReference (file, {});
        }
        ASSERT_TRUE (host.runUntil (0.0, [&processor] { return hasReference (processor); }, false));
        EXPECT_TRUE (processor.getCore().gains().waitingForA);

        host.run (0.0, 0.1);
        const auto reference = processor.getCore().currentReference();
        const auto& block = host.blocks.back();
        double out = 0.0, raw = 0.0;
        for (int i = 0; i < OfflineHost::blockSize; ++i)
        {
            const auto index = static_cast<std::size_t> (block.timeline + i);
            out += static_cast<double> (block.output[0][static_cast<std::size_t> (i)]) * block.output[0][static_cast<std::size_t> (i)];
            raw += static_cast<double> (reference->left[index]) * reference->left[index];
        }
        EXPECT_NEAR (10.0 * std::log10 (out / raw), c.expectedDb, 0.05);

        host.run (0.1, 0.5);
        EXPECT_FALSE (processor.getCore().gains().waitingForA) << "A has been measured";
    }
}
