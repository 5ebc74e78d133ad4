// The reference engine's audio behaviour on generated signals: crossfade, B locked to
// the host timeline, level matching and trim, monitoring modes, A's loudness, analysers
// and block sizes.
#include "CoreFixtures.h"

#include "common/TestSignals.h"
#include "measure/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

using namespace reftest;
using cr::kUnmeasuredMatchLufs;

namespace
{
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// The first sample where two signals differ, or an empty text.
std::string firstDifference (const std::vector<float>& actual, const std::vector<float>& expected)
{
    if (actual.size() != expected.size())
        return "sizes " + std::to_string (actual.size()) + " and " + std::to_string (expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (! (actual[i] == expected[i]) && ! (std::isnan (actual[i]) && std::isnan (expected[i])))
        {
            std::ostringstream text;
            text.precision (9);
            text << "sample " << i << ": " << actual[i] << " instead of " << expected[i];
            return text.str();
        }
    return {};
}

Stereo sineBoth (double seconds, double amplitude, double sampleRate = rate)
{
    const auto tone = testsignals::sine (static_cast<uint64_t> (seconds * sampleRate), sampleRate, 997.0, amplitude);
    return { tone, tone };
}

Stereo slice (const Stereo& x, std::size_t from, std::size_t count)
{
    return { { x.left.begin() + static_cast<long> (from), x.left.begin() + static_cast<long> (from + count) },
             { x.right.begin() + static_cast<long> (from), x.right.begin() + static_cast<long> (from + count) } };
}

double offlineLoudness (const Stereo& x, int numChannels, double sampleRate = rate)
{
    cr::ChannelList channels { x.left.data() };
    if (numChannels >= 2)
        channels.push_back (x.right.data());
    return cr::integratedLoudness (channels, x.size(), sampleRate);
}

std::unique_ptr<cr::Analyser::Frame> frameOf (cr::PluginCore& core, cr::Analyser& analyser, cr::SpinLock& lock)
{
    auto frame = std::make_unique<cr::Analyser::Frame>();
    EXPECT_TRUE (core.snapshot (analyser, lock, *frame));
    return frame;
}
} // namespace

// The source is read once per block: the fade starts on the first sample of the block
// after the change and moves linearly by 1/(0.008·rate) per sample, reaching the other
// source after ceil(0.008·rate) samples. A change back mid-fade turns round from where
// the fade stands.
TEST (PluginCoreCrossfade, LinearEightMillisecondsFromTheNextBlock)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        uint32_t from, to;
        std::size_t blockSize;
        std::size_t turnBackAfter; // 0: no change back
        float levels[2] = { 0.25f, 0.75f }; // A's input, B's reference
    };
    const Case cases[] = {
        { "A to B at 48 kHz (384 samples)", 48000.0, 0, 1, 512, 0 },
        { "B to A at 48 kHz", 48000.0, 1, 0, 512, 0 },
        { "A to B at 44.1 kHz (352.8 samples)", 44100.0, 0, 1, 512, 0 },
        { "A to B at 96 kHz across blocks of 100", 96000.0, 0, 1, 100, 0 },
        { "A to B, back to A after 100 samples", 48000.0, 0, 1, 100, 100 },
        { "A to a silent B leaves nothing of A", 48000.0, 0, 1, 512, 0, { 0.25f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore (c.sampleRate, 512, 2, c.from);
        const auto length = static_cast<std::size_t> (c.sampleRate / 2);
        core->setReference (referenceOf (constant (length, c.levels[1], c.levels[1]), c.sampleRate, -20.0));

        auto audio = constant (length, c.levels[0], c.levels[0]);
        const std::size_t switchAt = 3 * c.blockSize;
        for (std::size_t pos = 0; pos < length; pos += c.blockSize)
        {
            if (pos == switchAt)
                core->source = c.to;
            if (c.turnBackAfter > 0 && pos == switchAt + c.turnBackAfter)
                core->source = c.from;
            float* channels[] = { audio.left.data() + pos, audio.right.data() + pos };
            core->process (channels, 2, static_cast<int> (std::min (c.blockSize, length - pos)),
                           { true, static_cast<double> (pos) / c.sampleRate });
        }

        const float fromLevel = c.levels[c.from], toLevel = c.levels[c.to];
        const double samplesPerFade = 0.008 * c.sampleRate;
        for (std::size_t i = 0; i < switchAt; ++i)
            ASSERT_EQ (audio.left[i], fromLevel) << "before the switch, at " << i;

        double steps = 0.0;
        std::size_t lastMixed = 0;
        for (std::size_t i = switchAt; i < length; ++i)
        {
            const bool turnedBack = c.turnBackAfter > 0 && i >= switchAt + c.turnBackAfter;
            steps = std::max (0.0, steps + (turnedBack ? -1.0 : 1.0));
            const double w = std::min (1.0, steps / samplesPerFade);
            const double expected = fromLevel + (toLevel - fromLevel) * w;
            ASSERT_NEAR (audio.left[i], expected, 1e-6) << "at " << i - switchAt << " samples into the fade";
            ASSERT_EQ (audio.left[i], audio.right[i]);
            if (audio.left[i] != fromLevel && audio.left[i] != toLevel)
                lastMixed = i;
        }

        if (c.turnBackAfter == 0)
        {
            const auto fadeLength = static_cast<std::size_t> (std::ceil (samplesPerFade));
            EXPECT_EQ (lastMixed, switchAt + fadeLength - 2) << "the fade ends on its last step exactly";
            EXPECT_EQ (audio.left[switchAt + fadeLength - 1], toLevel);
            EXPECT_EQ (audio.left.back(), toLevel);
        }
        else
        {
            EXPECT_EQ (lastMixed, switchAt + 2 * c.turnBackAfter - 2);
            EXPECT_EQ (audio.left.back(), fromLevel);
        }
    }
}

// With B selected and no gains, the output is B's stored samples at the host position
// (rounded half away from zero at the buffer's own rate), bit for bit, and nothing
// outside the buffer. Each reference sample names its index, so any offset shows.
TEST (PluginCoreReference, BPlaysTheBufferAtTheHostPosition)
{
    constexpr double noSeek = minusInfinity;
    struct Case
    {
        const char* name;
        double hostRate, bufferRate;
        double start; // host position of the first block
        std::size_t blockSize;
        double seekHost = noSeek, seekTo = 0.0;
        double bufferSeconds = 3.0;
        bool timeline = false;
        double timelineOffset = 0.0;
    };
    const Case cases[] = {
        { "from the start (a buffer at the host rate, as loading makes it)", 48000.0, 48000.0, 0.0, 512 },
        { "mid-track in blocks of 17", 48000.0, 48000.0, 1.2345, 17 },
        { "44.1 kHz host and buffer in blocks of 4096", 44100.0, 44100.0, 2.0, 4096 },
        { "a buffer at another rate is indexed at its own rate", 48000.0, 44100.0, 1.0, 512 },
        { "seek to 1 s at host 10 s", 48000.0, 48000.0, 10.0, 512, 10.0, 1.0 },
        { "a negative seek acts as a seek to 0", 48000.0, 48000.0, 10.5, 512, 10.0, -3.0 },
        { "host before the seek point: B starts mid-block", 48000.0, 48000.0, 9.99, 512, 10.0, 0.0 },
        { "B falls silent mid-block at its end", 48000.0, 48000.0, 0.5 - 100.0 / 48000.0, 512, noSeek, 0.0, 0.5 },
        { "half a sample rounds away from zero", 32768.0, 32768.0, 2.5 / 32768.0, 64 },
        { "also half a sample before B's start", 32768.0, 32768.0, 1.0 - 2.5 / 32768.0, 64, 1.0, 0.0 },
        { "timeline: B 0.25 s later", 48000.0, 48000.0, 0.0, 512, noSeek, 0.0, 3.0, true, 0.25 },
        { "timeline: B 1 s earlier, in blocks of 17", 48000.0, 48000.0, 1.2345, 17, noSeek, 0.0, 3.0, true, -1.0 },
        { "timeline: a seek moves nothing", 48000.0, 48000.0, 1.0, 512, 10.0, 1.0, 3.0, true },
        { "timeline: half a sample of offset rounds away from zero", 32768.0, 32768.0, 1.0, 64, noSeek, 0.0, 3.0, true,
          0.5 / 32768.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore (c.hostRate, 512, 2, 1);
        const auto length = static_cast<int64_t> (c.bufferSeconds * c.bufferRate);
        core->setReference (indexedReference (static_cast<std::size_t> (length), c.bufferRate));
        core->timelineOffset = c.timelineOffset;

        // B's position is the host position + shift.
        double shift = c.timeline ? -c.timelineOffset : 0.0;
        if (c.seekHost != noSeek)
        {
            float sample = 0.0f;
            float* channels[] = { &sample };
            core->process (channels, 1, 1, { false, c.seekHost, c.timeline }); // the host parks there
            core->seek (c.seekTo);
            if (! c.timeline)
                shift = std::max (0.0, c.seekTo) - c.seekHost;
        }

        const auto n = static_cast<std::size_t> (c.hostRate / 2);
        Stereo io { testsignals::noise (n, 1), testsignals::noise (n, 2) };
        play (*core, io, c.blockSize, { true, c.start, c.timeline }, c.hostRate);

        Stereo expected { std::vector<float> (io.size()), std::vector<float> (io.size()) };
        std::size_t audible = 0;
        for (std::size_t pos = 0; pos < io.size(); pos += c.blockSize)
        {
            const double blockPosition = c.start + static_cast<double> (pos) / c.hostRate;
            const int64_t first = std::llround ((blockPosition + shift) * c.bufferRate);
            for (std::size_t i = pos; i < std::min (io.size(), pos + c.blockSize); ++i)
            {
                const int64_t index = first + static_cast<int64_t> (i - pos);
                const bool inside = index >= 0 && index < length;
                expected.left[i] = inside ? indexedSample (index) : 0.0f;
                expected.right[i] = -expected.left[i];
                audible += inside ? 1 : 0;
            }
        }
        EXPECT_GT (audible, 0u);
        EXPECT_EQ (firstDifference (io.left, expected.left), "");
        EXPECT_EQ (firstDifference (io.right, expected.right), "");
    }
}

// B is silent while the host is stopped, whatever A carries; B without any audio (no
// reference, or its reference removed) is A, never silence, once the 20 ms glide from B is
// over; A alone at unity passes through bit for bit, stopped or playing.
TEST (PluginCoreReference, SilentBAndTransparentA)
{
    struct Case
    {
        const char* name;
        uint32_t source;
        bool playing;
        bool reference;
        bool removeReference;
    };
    const Case cases[] = {
        { "B while the host is stopped", 1, false, true, false },
        { "B without a reference", 1, true, false, false },
        { "B after its reference was removed", 1, true, true, true },
        { "A, stopped", 0, false, true, false },
        { "A, playing", 0, true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore (rate, 512, 2, c.source);
        if (c.reference)
            core->setReference (indexedReference (48000, rate));
        if (c.removeReference)
            core->setReference (nullptr);

        auto input = testsignals::musicLike (0.5, rate);
        input.data[0][100] = std::numeric_limits<float>::infinity();
        Stereo io { input.data[0], input.data[1] };
        play (*core, io, 512, { c.playing, 0.0 });

        const bool bHasAudio = c.reference && ! c.removeReference;
        if (c.source == 1 && bHasAudio)
        {
            EXPECT_EQ (firstDifference (io.left, std::vector<float> (io.size(), 0.0f)), "");
            EXPECT_EQ (firstDifference (io.right, std::vector<float> (io.size(), 0.0f)), "");
            EXPECT_TRUE (frameOf (*core, core->analyserB, core->lockB)->silent);
        }
        else
        {
            // Past the glide (when there is one: from B to A), A as it came in.
            const std::size_t from = c.source == 1 ? 2048 : 0;
            const auto tail = [from] (const std::vector<float>& v) { return std::vector<float> (v.begin() + (long) from, v.end()); };
            EXPECT_EQ (firstDifference (tail (io.left), tail (input.data[0])), "");
            EXPECT_EQ (firstDifference (tail (io.right), tail (input.data[1])), "");
        }
    }
}

// gains() after two seconds of a steady sine on A and B together (measured only while the
// host plays). Level match compares A and B over the spans played, whatever B's whole file
// holds; before A has been measured, B is brought down to -23 LUFS by its whole-file
// loudness and A is left alone.
TEST (PluginCoreGains, LevelMatchTurnsTheLouderSourceDownOverThePlayedSpans)
{
    constexpr double none = minusInfinity;
    struct Case
    {
        const char* name;
        bool played, reference, levelMatch;
        double bRelative;  // B's loudness over the played span − A's, dB
        double wholeFile;  // B's whole-file loudness − its loudness over the played span (none: B has none)
        double trim;
        bool matched, waiting;
        double matchA, matchB, gainB; // for an unplayed B, matchB is relative to -23 − its whole-file loudness
    };
    const Case cases[] = {
        { "B 4 dB quieter: A turned down 4 dB", true, true, true, -4.0, 0.0, 0.0, true, false, -4.0, 0.0, 0.0 },
        { "the trim adds to B alone", true, true, true, -4.0, 0.0, 2.0, true, false, -4.0, 0.0, 2.0 },
        { "B 3 dB louder: B turned down 3 dB", true, true, true, 3.0, 0.0, 0.0, true, false, 0.0, -3.0, -3.0 },
        { "the trim on top of B's match", true, true, true, 3.0, 0.0, -1.5, true, false, 0.0, -3.0, -4.5 },
        { "B's whole file 5 dB louder than what was played", true, true, true, 3.0, 5.0, 0.0, true, false, 0.0, -3.0, -3.0 },
        { "B's whole file 6 dB quieter than what was played", true, true, true, -4.0, -6.0, 0.0, true, false, -4.0, 0.0, 0.0 },
        { "matching off: the trim only", true, true, false, -4.0, 0.0, 2.0, false, false, 0.0, 0.0, 2.0 },
        { "A not measured yet: B at -23 LUFS, with the trim", false, true, true, 6.0, 0.0, 2.0, true, true, 0.0, 0.0, 2.0 },
        { "no reference", true, false, true, 0.0, 0.0, 2.0, false, false, 0.0, 0.0, 2.0 },
        { "a reference without loudness", true, true, true, -4.0, none, 0.0, false, false, 0.0, 0.0, 0.0 },
    };

    const auto toneA = sineBoth (2.0, 0.1);
    const double loudnessA = offlineLoudness (toneA, 2);
    ASSERT_TRUE (std::isfinite (loudnessA));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore();
        core->levelMatch = c.levelMatch;
        core->trimDb = c.trim;
        const double bSpan = loudnessA + c.bRelative;
        const double wholeFile = bSpan + c.wholeFile;
        if (c.reference)
            core->setReference (referenceOf (sineBoth (2.0, 0.1 * std::pow (10.0, c.bRelative / 20.0)), rate, wholeFile));
        auto io = toneA;
        play (*core, io, 512, { c.played, 0.0 });

        if (c.played)
            EXPECT_NEAR (core->integratedLoudnessA(), loudnessA, 1e-9) << "the streaming meter sees what the offline one does";
        else
            EXPECT_EQ (core->integratedLoudnessA(), minusInfinity);

        const auto g = core->gains();
        const double matchB = c.waiting ? std::min (0.0, kUnmeasuredMatchLufs - wholeFile) : c.matchB;
        EXPECT_EQ (g.matched, c.matched);
        EXPECT_EQ (g.waitingForA, c.waiting);
        EXPECT_NEAR (g.matchA, c.matchA, 1e-6);
        EXPECT_NEAR (g.matchB, matchB, 1e-6);
        EXPECT_NEAR (g.gainA, c.matchA, 1e-6);
        EXPECT_NEAR (g.gainB, c.gainB + (c.waiting ? matchB : 0.0), 1e-6);
        if (c.matched)
            EXPECT_NEAR (g.target, wholeFile + matchB, 1e-6) << "B's whole-file loudness once matched";
        else
            EXPECT_EQ (g.target, 0.0);
    }
}

// A match once measured is held through a restart of the measurement (the page's request,
// a prepare) and carried to another B by the two whole-file loudnesses until the new B has
// been measured; a saved match stands in for a measurement until A is measured.
TEST (PluginCoreGains, TheMatchIsHeldUntilNewMeasurementsRefineIt)
{
    const auto toneA = sineBoth (2.0, 0.1);
    const double loudnessA = offlineLoudness (toneA, 2);
    const auto louderB = sineBoth (4.0, 0.4); // 12 dB above A
    const double loudnessB = offlineLoudness (louderB, 2);

    auto core = preparedCore();
    core->levelMatch = true;
    core->setReference (referenceOf (louderB, rate, loudnessB));
    auto io = toneA;
    play (*core, io, 512, { true, 0.0 });
    const double held = core->gains().matchB;
    ASSERT_NEAR (held, loudnessA - loudnessB, 1e-3);
    EXPECT_NEAR (core->matchedLoudnessA(), loudnessB + held, 1e-9);

    core->loudnessResetRequest = true;
    auto restarted = slice (toneA, 0, 4096);
    play (*core, restarted, 512, { true, 0.0 });
    EXPECT_EQ (core->integratedLoudnessA(), minusInfinity) << "the page's request restarts the measurement";
    EXPECT_NEAR (core->gains().matchB, held, 1e-6) << "but not the match";

    core->prepare (rate, 512, 2);
    EXPECT_NEAR (core->gains().matchB, held, 1e-6) << "a prepare keeps the match too";

    core->setReference (referenceOf (louderB, rate, loudnessB + 3.0));
    EXPECT_NEAR (core->gains().matchB, held - 3.0, 1e-6) << "another B, 3 dB louder as a whole: 3 dB more down";
    EXPECT_FALSE (core->gains().waitingForA);

    core->restoreMatchedLoudnessA (loudnessB + 3.0 - 5.0);
    EXPECT_NEAR (core->gains().matchB, -5.0, 1e-6) << "a saved match";
    EXPECT_TRUE (core->gains().waitingForA);
    core->restoreMatchedLoudnessA (std::numeric_limits<double>::quiet_NaN());
    EXPECT_NEAR (core->gains().matchB, kUnmeasuredMatchLufs - (loudnessB + 3.0), 1e-6) << "none: B at -23 LUFS";
}

// What gains() reports is what the output carries once the 20 ms glide has settled, on
// A and then on B; switching matching off brings A back to bit-exact unity.
TEST (PluginCoreGains, TheOutputCarriesTheGains)
{
    struct Case
    {
        const char* name;
        double bAmplitude, trim; // A's is 0.5
    };
    const Case cases[] = { { "B quieter, trimmed up", 0.3, 2.0 }, { "B louder, trimmed down", 0.7, -1.5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore();
        core->levelMatch = true;
        core->trimDb = c.trim;
        auto tone = sineBoth (3.0, 0.5);
        const auto referenceTone = sineBoth (6.0, c.bAmplitude);
        core->setReference (referenceOf (referenceTone, rate, offlineLoudness (referenceTone, 2)));
        auto measuring = slice (tone, 0, 96000);
        play (*core, measuring, 512, { true, 0.0 });

        auto onA = slice (tone, 96000, 48000);
        play (*core, onA, 512, { true, 2.0 });
        const auto g = core->gains();
        ASSERT_TRUE (g.matched);
        EXPECT_NEAR (peakOf (onA.left, 24000) / peakOf (slice (tone, 120000, 24000).left, 0),
                     testsignals::dbToGain (g.gainA), 1e-4);

        core->source = 1;
        auto onB = slice (tone, 96000, 48000);
        play (*core, onB, 512, { true, 3.0 });
        EXPECT_NEAR (peakOf (onB.right, 24000) / peakOf (slice (referenceTone, 168000, 24000).right, 0),
                     testsignals::dbToGain (g.gainB), 1e-4);

        core->source = 0;
        core->levelMatch = false;
        auto unmatched = slice (tone, 96000, 48000);
        play (*core, unmatched, 512, { true, 4.0 });
        EXPECT_EQ (firstDifference (slice (unmatched, 24000, 24000).left, slice (tone, 120000, 24000).left), "");
    }
}

// Dim lowers the output by 12 dB through a 20 ms one-pole glide, also while the host is
// stopped; back in stereo the glide lands exactly on unity again.
TEST (PluginCoreModes, DimGlidesTwelveDecibelsDownAndBack)
{
    const double dim = std::pow (10.0, -12.0 / 20.0);
    const double coefficient = 1.0 - std::exp (-1.0 / (0.02 * rate));
    auto core = preparedCore();

    auto before = constant (4800, 0.5f, -0.5f);
    play (*core, before, 480, { false, 0.0 });
    EXPECT_EQ (firstDifference (before.left, std::vector<float> (4800, 0.5f)), "");

    core->mode = 2;
    auto dimmed = constant (24000, 0.5f, -0.5f);
    play (*core, dimmed, 480, { false, 0.0 });
    for (std::size_t i : { 0u, 1u, 100u, 959u, 2000u, 5000u })
    {
        const double gain = dim + (1.0 - dim) * std::pow (1.0 - coefficient, static_cast<double> (i + 1));
        EXPECT_NEAR (dimmed.left[i], 0.5 * gain, 1e-6) << "at " << i;
        EXPECT_NEAR (dimmed.right[i], -0.5 * gain, 1e-6) << "at " << i;
    }
    EXPECT_NEAR (dimmed.left[959] / 0.5 - dim, (1.0 - dim) / std::exp (1.0), 1e-4) << "one time constant in 20 ms";
    EXPECT_EQ (dimmed.left.back(), static_cast<float> (0.5 * dim));

    core->mode = 0;
    auto after = constant (48000, 0.5f, -0.5f);
    play (*core, after, 480, { false, 0.0 });
    EXPECT_GT (after.left[0], dimmed.left.back());
    EXPECT_LT (after.left[959], 0.5f);
    EXPECT_EQ (firstDifference (slice (after, 24000, 24000).left, std::vector<float> (24000, 0.5f)), "");
}

// Mono sends the average of the two mixed channels to both outputs; a one-channel layout
// writes its one channel only, with B's left channel in stereo and B's average in mono.
TEST (PluginCoreModes, MonoAndOneChannelLayouts)
{
    struct Case
    {
        const char* name;
        int channels;
        uint32_t source, mode;
        float expectedLeft, expectedRight; // right only with two channels
    };
    const float inL = 0.5f, inR = -0.25f, refL = 0.5f, refR = 0.1f;
    const float untouched = 9.0f;
    const Case cases[] = {
        { "stereo A", 2, 0, 0, inL, inR },
        { "mono A", 2, 0, 1, (inL + inR) / 2, (inL + inR) / 2 },
        { "mono B", 2, 1, 1, (refL + refR) / 2, (refL + refR) / 2 },
        { "one channel, A in mono", 1, 0, 1, inL, untouched },
        { "one channel, B in stereo: its left", 1, 1, 0, refL, untouched },
        { "one channel, B in mono: its average", 1, 1, 1, (refL + refR) / 2, untouched },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore (rate, 512, c.channels, c.source);
        core->mode = c.mode;
        core->setReference (referenceOf (constant (48000, refL, refR), rate, -20.0));
        auto io = constant (4800, inL, c.channels == 2 ? inR : untouched);
        play (*core, io, 512, { true, 0.0 }, rate, c.channels);

        EXPECT_FLOAT_EQ (io.left.front(), c.expectedLeft);
        EXPECT_FLOAT_EQ (io.right.front(), c.expectedRight);
        EXPECT_EQ (firstDifference (io.left, std::vector<float> (io.size(), io.left.front())), "");
        EXPECT_EQ (firstDifference (io.right, std::vector<float> (io.size(), io.right.front())), "");
        if (c.mode == 1 && c.channels == 2)
        {
            EXPECT_EQ (io.left.front(), io.right.front());
        }
    }
}

// A's integrated loudness restarts on a jump back of more than a second while playing and
// on request; it is kept across shorter or forward jumps and across a stop.
TEST (PluginCoreLoudness, RestartsOnAJumpBackOrARequest)
{
    struct Case
    {
        const char* name;
        double jump; // from the last block's position, seconds
        bool stopFirst, request, restarts;
    };
    const Case cases[] = {
        { "jump back 1.5 s while playing", -1.5, false, false, true },
        { "jump back exactly 1 s", -1.0, false, false, false },
        { "jump back 0.5 s", -0.5, false, false, false },
        { "jump forward 30 s", 30.0, false, false, false },
        { "stop, then play from 1.5 s earlier", -1.5, true, false, false },
        { "restart requested by the page", 0.0, false, true, true },
    };

    const auto loud = sineBoth (2.0, 0.5);
    const auto quiet = sineBoth (1.0, 0.05);
    const std::size_t blockSize = 512, jumpBlock = 256;
    const std::size_t lastStart = (loud.size() - 1) / blockSize * blockSize;
    const double lastPosition = 10.0 + static_cast<double> (lastStart) / rate; // as play() computes it

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore();
        auto first = loud;
        play (*core, first, blockSize, { true, 10.0 });
        const double measured = core->integratedLoudnessA();
        ASSERT_TRUE (std::isfinite (measured));

        if (c.stopFirst)
        {
            auto stopped = slice (quiet, 0, blockSize);
            play (*core, stopped, blockSize, { false, lastPosition });
        }
        if (c.request)
            core->loudnessResetRequest = true;

        auto next = slice (quiet, 0, jumpBlock);
        play (*core, next, jumpBlock, { true, lastPosition + c.jump });
        if (! c.restarts)
        {
            EXPECT_EQ (core->integratedLoudnessA(), measured); // no gating block completed since
            continue;
        }
        EXPECT_EQ (core->integratedLoudnessA(), minusInfinity);
        if (c.request)
        {
            EXPECT_FALSE (core->loudnessResetRequest.load()) << "the request is consumed";
        }

        // From there on only the new audio counts.
        auto rest = slice (quiet, jumpBlock, quiet.size() - jumpBlock);
        play (*core, rest, blockSize, { true, lastPosition + c.jump + static_cast<double> (jumpBlock) / rate });
        EXPECT_NEAR (core->integratedLoudnessA(), offlineLoudness (quiet, 2), 1e-9);
    }
}

// A's loudness is measured only while the host plays, over as many channels as the
// layout has (a mono layout reads its one channel alone).
TEST (PluginCoreLoudness, MeasuredWhilePlayingOverTheLayoutsChannels)
{
    struct Case
    {
        const char* name;
        int inputChannels, blockChannels;
        bool playing;
    };
    const Case cases[] = {
        { "stereo layout", 2, 2, true },
        { "mono layout", 1, 1, true },
        { "stereo layout given one channel", 2, 1, true },
        { "host stopped", 2, 2, false },
    };

    auto music = testsignals::musicLike (3.0, rate);
    const Stereo source { music.data[0], music.data[1] };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore (rate, 512, c.inputChannels);
        auto io = source;
        play (*core, io, 700, { c.playing, 0.0 }, rate, c.blockChannels);
        if (c.playing)
            EXPECT_NEAR (core->integratedLoudnessA(), offlineLoudness (source, c.blockChannels), 1e-9);
        else
            EXPECT_EQ (core->integratedLoudnessA(), minusInfinity);
    }
}

// The analysers see A's input (before any gain) and B's reference samples; with one host
// channel A's analyser has no right channel. A snapshot of a busy analyser leaves the
// frame alone.
TEST (PluginCoreAnalysers, EachAnalyserSeesItsSource)
{
    struct Case
    {
        const char* name;
        int channels;
        bool playing;
        float peakAL, peakAR, peakBL, peakBR;
    };
    const Case cases[] = {
        { "stereo, playing", 2, true, 0.5f, 0.25f, 0.2f, 0.1f },
        { "one channel: A's right is its left", 1, true, 0.5f, 0.5f, 0.2f, 0.1f },
        { "stopped: B's analyser hears silence", 2, false, 0.5f, 0.25f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore (rate, 512, c.channels, 1);
        core->mode = 2;
        core->trimDb = -6.0;
        core->setReference (referenceOf (constant (48000, 0.2f, -0.1f), rate, -20.0));
        auto io = constant (4800, 0.5f, -0.25f);
        play (*core, io, 512, { c.playing, 0.0 }, rate, c.channels);

        const auto a = frameOf (*core, core->analyserA, core->lockA);
        const auto b = frameOf (*core, core->analyserB, core->lockB);
        EXPECT_EQ (a->peakL, c.peakAL);
        EXPECT_EQ (a->peakR, c.peakAR);
        EXPECT_EQ (b->peakL, c.peakBL);
        EXPECT_EQ (b->peakR, c.peakBR);
        EXPECT_EQ (b->silent, ! c.playing);
        EXPECT_EQ (a->binHz, rate / 4096.0);
    }

    auto core = preparedCore();
    cr::Analyser::Frame frame;
    frame.peakL = 7.0f;
    ASSERT_TRUE (core->lockA.tryLock());
    EXPECT_FALSE (core->snapshot (core->analyserA, core->lockA, frame));
    EXPECT_EQ (frame.peakL, 7.0f);
    core->lockA.unlock();
    EXPECT_TRUE (core->snapshot (core->analyserA, core->lockA, frame));
    EXPECT_EQ (frame.peakL, 0.0f);
}

// The stored smoothing reaches both analysers as clamp(0.35 + 0.62·s, 0, 0.99), both
// through setSmoothing() and when prepare() applies the stored value.
TEST (PluginCoreAnalysers, SmoothingCoefficient)
{
    struct Case
    {
        double smoothing, coefficient;
    };
    const Case cases[] = { { 0.0, 0.35 }, { 0.5, 0.66 }, { 1.0, 0.97 }, { 2.0, 0.99 }, { -1.0, 0.0 } };

    for (const auto& c : cases)
    {
        auto viaSetter = preparedCore();
        viaSetter->setSmoothing (c.smoothing);
        auto viaPrepare = std::make_unique<cr::PluginCore>();
        viaPrepare->smoothing = c.smoothing;
        viaPrepare->prepare (rate, 512, 2);
        for (auto* core : { viaSetter.get(), viaPrepare.get() })
        {
            EXPECT_NEAR (core->analyserA.smoothing.load(), c.coefficient, 1e-12) << c.smoothing;
            EXPECT_NEAR (core->analyserB.smoothing.load(), c.coefficient, 1e-12) << c.smoothing;
            EXPECT_EQ (core->smoothing.load(), c.smoothing);
        }
    }
}

// The output does not depend on how the host cuts the stream, including blocks longer
// than the one given to prepare() (processed in pieces). Settings change only before the
// first block, so the crossfade, the dim glide and B's end all fall inside blocks.
TEST (PluginCoreBlocks, EveryBlockSizeGivesTheSameResult)
{
    const auto music = testsignals::musicLike (2.0, rate);
    const Stereo source { music.data[0], music.data[1] };
    const std::size_t sizes[] = { 1, 17, 512, 4096, 5000, 12345 };

    const auto run = [&] (std::size_t blockSize, Stereo& io, cr::Analyser::Frame& frameA, cr::Analyser::Frame& frameB) {
        auto core = preparedCore (rate, 4096, 2, 0);
        core->setReference (indexedReference (60000, rate));
        core->source = 1;
        core->mode = 2;
        core->trimDb = -3.0;
        io = source;
        play (*core, io, blockSize, { true, 0.25 });
        core->snapshot (core->analyserA, core->lockA, frameA);
        core->snapshot (core->analyserB, core->lockB, frameB);
        return core->integratedLoudnessA();
    };

    Stereo expected;
    auto expectedA = std::make_unique<cr::Analyser::Frame>(), expectedB = std::make_unique<cr::Analyser::Frame>();
    const double expectedLoudness = run (sizes[0], expected, *expectedA, *expectedB);
    ASSERT_TRUE (std::isfinite (expectedLoudness));
    ASSERT_NE (peakOf (expected.left, 0), 0.0f);
    ASSERT_EQ (expected.left.back(), 0.0f) << "B has ended";

    for (std::size_t blockSize : sizes)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        Stereo io;
        auto frameA = std::make_unique<cr::Analyser::Frame>(), frameB = std::make_unique<cr::Analyser::Frame>();
        EXPECT_EQ (run (blockSize, io, *frameA, *frameB), expectedLoudness);
        EXPECT_EQ (firstDifference (io.left, expected.left), "");
        EXPECT_EQ (firstDifference (io.right, expected.right), "");
        EXPECT_EQ (frameA->fft, expectedA->fft);
        EXPECT_EQ (frameB->fft, expectedB->fft);
        EXPECT_EQ (frameB->peakL, expectedB->peakL);
    }
}

// Channels beyond the second are cleared; nothing happens to an empty block or before
// prepare().
TEST (PluginCoreBlocks, ExtraChannelsEmptyBlocksAndAnUnpreparedEngine)
{
    auto core = preparedCore();
    std::vector<std::vector<float>> data (4, std::vector<float> (64, 0.5f));
    float* channels[] = { data[0].data(), data[1].data(), data[2].data(), data[3].data() };
    core->process (channels, 4, 64, { true, 0.0 });
    EXPECT_EQ (data[0], std::vector<float> (64, 0.5f));
    EXPECT_EQ (data[1], std::vector<float> (64, 0.5f));
    EXPECT_EQ (data[2], std::vector<float> (64, 0.0f));
    EXPECT_EQ (data[3], std::vector<float> (64, 0.0f));

    core->mode = 2;
    core->process (channels, 4, 0, { true, 5.0 });
    core->process (channels, 0, 64, { true, 5.0 });
    EXPECT_EQ (core->hostPosition.load(), 0.0);

    cr::PluginCore unprepared;
    unprepared.mode = 2;
    unprepared.source = 1;
    for (auto& channel : data)
        std::fill (channel.begin(), channel.end(), 0.5f);
    unprepared.process (channels, 4, 64, { true, 1.0 });
    for (const auto& channel : data)
        EXPECT_EQ (channel, std::vector<float> (64, 0.5f));
    EXPECT_EQ (unprepared.integratedLoudnessA(), minusInfinity);
}

// B's position, within [0, duration] (−1 without a reference): on a host timeline the
// timeline position less the offset, whatever was sought; without one the latest block's
// host position moved by the last seek.
TEST (PluginCoreReference, ReferencePositionAndSeek)
{
    struct Case
    {
        const char* name;
        bool reference;
        double seekHost, seekTo; // seekHost < 0: no seek
        double host;
        double expected;
        bool timeline = false;
        double offset = 0.0;
    };
    const Case cases[] = {
        { "no reference", false, -1.0, 0.0, 3.0, -1.0 },
        { "no seek: the host position", true, -1.0, 0.0, 3.0, 3.0 },
        { "seek to 10 s at host 2 s, host at 4 s", true, 2.0, 10.0, 4.0, 12.0 },
        { "seek to −3 s acts as 0", true, 2.0, -3.0, 4.0, 2.0 },
        { "host before the seek point", true, 5.0, 1.0, 2.0, 0.0 },
        { "beyond the end: the duration", true, -1.0, 0.0, 30.0, 20.0 },
        { "timeline: the host position", true, -1.0, 0.0, 3.0, 3.0, true },
        { "timeline: a seek moves nothing", true, 2.0, 10.0, 4.0, 4.0, true },
        { "timeline: B 1.5 s later", true, -1.0, 0.0, 4.0, 2.5, true, 1.5 },
        { "timeline: B 2 s earlier", true, -1.0, 0.0, 4.0, 6.0, true, -2.0 },
        { "timeline: before B's start", true, -1.0, 0.0, 1.0, 0.0, true, 1.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = preparedCore();
        if (c.reference)
            core->setReference (referenceOf (constant (20 * 48000, 0.0f, 0.0f), rate, -20.0));
        core->timelineOffset = c.offset;
        float sample = 0.0f;
        float* channels[] = { &sample };
        if (c.seekHost >= 0.0)
        {
            core->process (channels, 1, 1, { true, c.seekHost, c.timeline });
            core->seek (c.seekTo);
        }
        core->process (channels, 1, 1, { true, c.host, c.timeline });
        EXPECT_DOUBLE_EQ (core->referencePosition(), c.expected);
    }
}

// prepare() and reset() snap the ramps to the current settings (no fade from the old
// source), clear the analysers and restart A's loudness.
TEST (PluginCoreLifecycle, PrepareAndResetStartAfresh)
{
    for (const bool viaReset : { false, true })
    {
        SCOPED_TRACE (viaReset ? "reset" : "prepare");
        auto core = preparedCore();
        core->setReference (referenceOf (constant (96000, 0.75f, 0.75f), rate, -20.0));
        auto loud = sineBoth (1.0, 0.5);
        play (*core, loud, 512, { true, 0.0 });
        ASSERT_TRUE (std::isfinite (core->integratedLoudnessA()));

        core->source = 1;
        core->mode = 2;
        if (viaReset)
            core->reset();
        else
            core->prepare (rate, 256, 2);

        EXPECT_EQ (core->integratedLoudnessA(), minusInfinity);
        EXPECT_TRUE (frameOf (*core, core->analyserA, core->lockA)->silent);

        auto io = constant (256, 0.25f, 0.25f);
        play (*core, io, 256, { true, 1.0 });
        const double dim = std::pow (10.0, -12.0 / 20.0);
        const double firstGain = dim + (1.0 - dim) * std::exp (-1.0 / (0.02 * rate));
        EXPECT_FLOAT_EQ (io.left[0], static_cast<float> (0.75 * firstGain)) << "B at once, the glide from unity";
    }
}

// With no block running, a replaced buffer is let go of at once: the engine keeps no
// copy, and one held elsewhere (as the processor's library holds its buffers) lives on
// with that owner alone.
TEST (PluginCoreLifecycle, ReplacedReferencesAreReleased)
{
    auto core = preparedCore();
    auto first = indexedReference (1000, rate);
    std::weak_ptr<const cr::ReferenceBuffer> watchFirst = first;
    core->setReference (std::move (first));
    EXPECT_EQ (core->currentReference(), watchFirst.lock());
    auto io = constant (64, 0.0f, 0.0f);
    play (*core, io, 64, { true, 0.0 });
    EXPECT_EQ (io.left[0], 0.0f) << "A is selected";

    core->setReference (indexedReference (1000, rate));
    EXPECT_TRUE (watchFirst.expired());

    auto library = core->currentReference();
    std::weak_ptr<const cr::ReferenceBuffer> watchHeld = library;
    core->setReference (nullptr);
    EXPECT_EQ (core->currentReference(), nullptr);
    EXPECT_FALSE (watchHeld.expired());
    library.reset();
    EXPECT_TRUE (watchHeld.expired());

    // Publishing the same buffer twice neither keeps nor loses it.
    auto again = indexedReference (1000, rate);
    std::weak_ptr<const cr::ReferenceBuffer> watchAgain = again;
    core->setReference (again);
    core->setReference (again);
    EXPECT_EQ (core->currentReference(), again);
    again.reset();
    EXPECT_FALSE (watchAgain.expired());
    core->setReference (nullptr);
    EXPECT_TRUE (watchAgain.expired());
}
