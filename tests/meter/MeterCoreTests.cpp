#include "meter/engine/MeterCore.h"

#include "common/TestSignals.h"
#include "measure/FFT.h"
#include "measure/Loudness.h"
#include "measure/Peaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Feeds count samples in blocks of blockSize (the last one may be shorter).
void feed (cm::MeterCore& core, const float* left, const float* right, std::size_t count, std::size_t blockSize,
           bool measuring = true, int numChannels = 2)
{
    for (std::size_t pos = 0; pos < count; pos += blockSize)
    {
        const auto n = static_cast<int> (std::min (blockSize, count - pos));
        const float* channels[] = { left + pos, right + pos };
        core.process (channels, numChannels, n, measuring);
    }
}

void feed (cm::MeterCore& core, const testsignals::Audio& audio, std::size_t blockSize, bool measuring = true)
{
    feed (core, audio.data[0].data(), audio.data[1].data(), audio.numSamples(), blockSize, measuring);
}

// Frames are large; the tests keep them on the heap.
std::unique_ptr<cm::Snapshot> frameOf (cm::MeterCore& core, double dt = 0.0)
{
    auto frame = std::make_unique<cm::Snapshot>();
    core.snapshot (*frame, dt);
    return frame;
}

std::unique_ptr<cm::MeterCore> preparedCore (int numChannels = 2, double sampleRate = rate)
{
    auto core = std::make_unique<cm::MeterCore>();
    core->prepare (sampleRate, 512, numChannels);
    return core;
}

std::vector<float> historyOf (const cm::MeterCore& core)
{
    std::vector<float> values (core.historySize());
    double span = 0.0;
    values.resize (static_cast<std::size_t> (core.history (values.data(), static_cast<int> (values.size()), span)));
    return values;
}

void expectSameFrame (const cm::Snapshot& a, const cm::Snapshot& b)
{
    EXPECT_EQ (a.spec, b.spec);
    EXPECT_EQ (a.avg, b.avg);
    EXPECT_EQ (a.bands, b.bands);
    EXPECT_EQ (a.binHz, b.binHz);
    EXPECT_EQ (a.M, b.M);
    EXPECT_EQ (a.S, b.S);
    EXPECT_EQ (a.I, b.I);
    EXPECT_EQ (a.lra, b.lra);
    EXPECT_EQ (a.maxM, b.maxM);
    EXPECT_EQ (a.maxS, b.maxS);
    EXPECT_EQ (a.measured, b.measured);
    EXPECT_EQ (a.peakL, b.peakL);
    EXPECT_EQ (a.peakR, b.peakR);
    EXPECT_EQ (a.tpL, b.tpL);
    EXPECT_EQ (a.tpR, b.tpR);
    EXPECT_EQ (a.tpMax, b.tpMax);
    EXPECT_EQ (a.rmsL, b.rmsL);
    EXPECT_EQ (a.rmsR, b.rmsR);
    EXPECT_EQ (a.corr, b.corr);
    EXPECT_EQ (a.width, b.width);
    EXPECT_EQ (a.balance, b.balance);
    EXPECT_EQ (a.gonio, b.gonio);
    EXPECT_EQ (a.gonioCount, b.gonioCount);
    EXPECT_EQ (a.silent, b.silent);
    EXPECT_EQ (a.stereo, b.stereo);
}

void expectAllAt (const float* values, std::size_t count, float expected)
{
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ (values[i], expected) << "at " << i;
}

testsignals::Audio sineOn (bool left, bool right, double seconds, double amplitude = 1.0)
{
    const auto n = static_cast<uint64_t> (seconds * rate);
    const auto tone = testsignals::sine (n, rate, 997.0, amplitude);
    const std::vector<float> silence (n, 0.0f);
    return { { left ? tone : silence, right ? tone : silence } };
}
} // namespace

TEST (MeterCore, UnpreparedEngineGivesTheDefaultFrameAndIgnoresAudio)
{
    cm::MeterCore core;
    const auto x = testsignals::programme (4800, 1u, rate);
    feed (core, x.data(), x.data(), x.size(), 512);

    cm::Snapshot frame;
    frame.M = 3.0;
    frame.spec.fill (7.0f);
    frame.gonioCount = 5;
    frame.stereo = false;
    core.snapshot (frame, 0.1);
    expectSameFrame (frame, cm::Snapshot {});

    expectAllAt (frame.spec.data(), frame.spec.size(), -120.0f);
    expectAllAt (frame.bands.data(), frame.bands.size(), -120.0f);
    EXPECT_EQ (frame.binHz, 0.0);
    for (double v : { frame.M, frame.S, frame.I, frame.maxM, frame.maxS, frame.peakL, frame.tpMax, frame.rmsR })
        EXPECT_EQ (v, minusInfinity);
    EXPECT_EQ (frame.corr, 1.0);
    EXPECT_TRUE (frame.silent);
    EXPECT_TRUE (frame.stereo);

    float out[4] = {};
    double span = -1.0;
    EXPECT_EQ (core.history (out, 4, span), 0);
    EXPECT_EQ (span, 0.0);
    EXPECT_EQ (core.historySize(), 0u);
}

// Blocks are cut into chunks of at most 512 samples, so one 1000-sample call is
// exactly a 512-sample call followed by a 488-sample one.
TEST (MeterCore, ABlockEqualsItsChunksFedSeparately)
{
    const auto audio = testsignals::musicLike (4.0, rate);
    auto whole = preparedCore(), split = preparedCore();

    for (std::size_t pos = 0; pos + 1000 <= audio.numSamples(); pos += 1000)
    {
        const float* at[] = { audio.data[0].data() + pos, audio.data[1].data() + pos };
        whole->process (at, 2, 1000, true);
        split->process (at, 2, 512, true);
        const float* rest[] = { at[0] + 512, at[1] + 512 };
        split->process (rest, 2, 488, true);

        if (pos % 48000 == 0) // compare frames as they go, including the per-frame peaks
            expectSameFrame (*frameOf (*whole, 1.0 / 30.0), *frameOf (*split, 1.0 / 30.0));
    }
    const auto frame = frameOf (*whole, 1.0 / 30.0);
    expectSameFrame (*frame, *frameOf (*split, 1.0 / 30.0));
    EXPECT_TRUE (std::isfinite (frame->S));
    EXPECT_EQ (historyOf (*whole), historyOf (*split));
}

// One engine fed step by step: momentary needs four 100 ms hops, short-term thirty,
// and the history takes one short-term value per measured hop from then on.
TEST (MeterCore, LoudnessOnsetMeasuredTimeAndHistoryGrowth)
{
    struct Checkpoint
    {
        std::size_t samples;
        bool momentary, shortTerm;
        double measured;
        uint64_t historyValues;
    };
    const Checkpoint checkpoints[] = {
        { 4800, false, false, 0.1, 0 },     { 19199, false, false, 0.3, 0 }, { 19200, true, false, 0.4, 0 },
        { 143999, true, false, 2.9, 0 },    { 144000, true, true, 3.0, 1 },  { 144000 + 48000, true, true, 4.0, 11 },
    };

    const auto audio = sineOn (true, true, 4.0, 0.1);
    auto core = preparedCore();
    std::size_t done = 0;
    for (const auto& c : checkpoints)
    {
        feed (*core, audio.data[0].data() + done, audio.data[1].data() + done, c.samples - done, 700);
        done = c.samples;

        const auto frame = frameOf (*core);
        EXPECT_EQ (std::isfinite (frame->M), c.momentary) << c.samples;
        EXPECT_EQ (std::isfinite (frame->S), c.shortTerm) << c.samples;
        EXPECT_FALSE (std::isnan (frame->M) || std::isnan (frame->S)) << c.samples;
        EXPECT_NEAR (frame->measured, c.measured, 1e-12) << c.samples;
        EXPECT_EQ (core->historySize(), c.historyValues) << c.samples;
    }
}

TEST (MeterCore, FullScaleSineLevels)
{
    struct Case
    {
        const char* name;
        int engineChannels;
        bool left, right;
        double lufs, rmsL, rmsR;
    };
    // The two channels' energies add; K-weighting is calibrated at 997 Hz.
    const Case cases[] = {
        { "both channels", 2, true, true, 0.0, -3.01, -3.01 },
        { "left channel only", 2, true, false, -3.01, -3.01, minusInfinity },
        { "mono engine", 1, true, false, -3.01, -3.01, -3.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = sineOn (c.left, c.right, 3.5);
        auto core = preparedCore (c.engineChannels);
        feed (*core, audio.data[0].data(), audio.data[1].data(), audio.numSamples(), 512, true, c.engineChannels);
        const auto frame = frameOf (*core);

        EXPECT_NEAR (frame->M, c.lufs, 0.01);
        EXPECT_NEAR (frame->S, c.lufs, 0.01);
        EXPECT_NEAR (frame->I, c.lufs, 0.01);
        EXPECT_NEAR (frame->maxM, c.lufs, 0.01);
        EXPECT_NEAR (frame->maxS, c.lufs, 0.01);
        EXPECT_NEAR (frame->rmsL, c.rmsL, 0.01);
        if (std::isfinite (c.rmsR))
            EXPECT_NEAR (frame->rmsR, c.rmsR, 0.01);
        else
            EXPECT_EQ (frame->rmsR, minusInfinity);
        EXPECT_NEAR (frame->peakL, 0.0, 0.001);
        EXPECT_NEAR (frame->tpMax, 0.0, 0.01); // the interpolator's passband ripple
        EXPECT_NEAR (frame->tpL, frame->tpMax, 1e-12);
        EXPECT_FALSE (frame->silent);
        EXPECT_EQ (frame->stereo, c.engineChannels == 2);
    }
}

TEST (MeterCore, DigitalSilenceReadsAsNothing)
{
    const auto audio = sineOn (false, false, 4.0);
    auto core = preparedCore();
    feed (*core, audio, 1024);
    const auto frame = frameOf (*core, 0.1);

    for (double v : { frame->M, frame->S, frame->I, frame->maxM, frame->maxS, frame->peakL, frame->peakR, frame->tpL,
                      frame->tpR, frame->tpMax, frame->samplePeakMax, frame->rmsL, frame->rmsR })
        EXPECT_EQ (v, minusInfinity);
    EXPECT_TRUE (std::isnan (frame->lraLow) && std::isnan (frame->lraHigh)) << "no range of silence";
    EXPECT_TRUE (frame->silent);
    EXPECT_EQ (frame->corr, 1.0);
    EXPECT_EQ (frame->width, 0.0);
    EXPECT_EQ (frame->balance, 0.0);
    EXPECT_EQ (frame->lra, 0.0);
    EXPECT_EQ (frame->gonioCount, 0);
    expectAllAt (frame->spec.data(), frame->spec.size(), -120.0f);
    expectAllAt (frame->avg.data(), frame->avg.size(), -120.0f);
    expectAllAt (frame->bands.data(), frame->bands.size(), -120.0f);

    // Short-term loudness of silence enters the history at its floor.
    const auto history = historyOf (*core);
    ASSERT_EQ (history.size(), 11u);
    expectAllAt (history.data(), history.size(), -120.0f);
}

// The integrated meter only hears measured blocks, so its value is the offline value of
// the measured audio joined end to end; maxima, measured time and history stand still
// between them while momentary and short-term loudness keep moving.
TEST (MeterCore, OnlyMeasuredAudioCountsTowardsTheStatistics)
{
    const auto first = testsignals::musicLike (5.0, rate);
    const auto gap = sineOn (true, true, 2.0, 0.9);
    const auto second = testsignals::steppedSine ({ { -30.0, 2.0 }, { -12.0, 2.0 } }, rate);

    auto core = preparedCore();
    feed (*core, gap, 480, false);
    auto frame = frameOf (*core, 0.2);
    EXPECT_TRUE (std::isfinite (frame->M));
    EXPECT_EQ (frame->maxM, minusInfinity);
    EXPECT_EQ (frame->I, minusInfinity);
    EXPECT_EQ (frame->measured, 0.0);
    EXPECT_EQ (core->historySize(), 0u);

    feed (*core, first, 480, true);
    const auto measuredFrame = frameOf (*core, 0.2);
    const auto measuredHistory = historyOf (*core);
    EXPECT_TRUE (std::isfinite (measuredFrame->maxS));

    feed (*core, gap, 480, false);
    frame = frameOf (*core, 0.2);
    EXPECT_NEAR (frame->M, -20.0 * std::log10 (1.0 / 0.9), 0.02); // the loud gap shows...
    EXPECT_EQ (frame->maxM, measuredFrame->maxM);                          // ...but is not kept
    EXPECT_EQ (frame->maxS, measuredFrame->maxS);
    EXPECT_EQ (frame->measured, measuredFrame->measured);
    EXPECT_EQ (frame->I, measuredFrame->I);
    EXPECT_EQ (frame->lra, measuredFrame->lra);
    EXPECT_EQ (historyOf (*core), measuredHistory);

    feed (*core, second, 480, true);
    frame = frameOf (*core, 0.2);

    std::vector<float> left = first.data[0], right = first.data[1];
    left.insert (left.end(), second.data[0].begin(), second.data[0].end());
    right.insert (right.end(), second.data[1].begin(), second.data[1].end());
    EXPECT_NEAR (frame->I, cr::integratedLoudness ({ left.data(), right.data() }, left.size(), rate), 1e-9);
    EXPECT_NEAR (frame->measured, 9.0, 1e-9);
}

TEST (MeterCore, PeaksCoverOneFrameTruePeakMaximumHoldsUntilReset)
{
    const auto audio = testsignals::musicLike (1.0, rate);
    auto core = preparedCore();
    feed (*core, audio, 256);

    const auto first = frameOf (*core, 1.0 / 30.0);
    for (double v : { first->peakL, first->peakR, first->tpL, first->tpR, first->tpMax })
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_EQ (first->tpMax, std::max (first->tpL, first->tpR));
    EXPECT_GE (first->tpL, first->peakL);

    const auto second = frameOf (*core, 1.0 / 30.0);
    for (double v : { second->peakL, second->peakR, second->tpL, second->tpR })
        EXPECT_EQ (v, minusInfinity);
    EXPECT_EQ (second->tpMax, first->tpMax);

    core->resetRequested = true;
    const float quiet[] = { 0.0f, 0.001f, 0.0f };
    feed (*core, quiet, quiet, 3, 3);
    EXPECT_NEAR (frameOf (*core)->tpMax, -60.0, 1e-3); // only what came after the reset
}

// A reset clears the measurement at the next process() call but leaves the display
// running: an engine reset midway shows the same spectrum, peaks and stereo image as
// one that was not.
TEST (MeterCore, ResetClearsTheMeasurementButNotTheDisplay)
{
    const auto audio = testsignals::musicLike (8.0, rate);
    auto reset = preparedCore(), untouched = preparedCore();
    const std::size_t half = audio.numSamples() / 2;
    feed (*reset, audio.data[0].data(), audio.data[1].data(), half, 512);
    feed (*untouched, audio.data[0].data(), audio.data[1].data(), half, 512);
    const auto before = frameOf (*reset, 0.6);
    frameOf (*untouched, 0.6);
    ASSERT_GT (before->lra, 0.0);
    ASSERT_TRUE (std::isfinite (before->I));
    EXPECT_DOUBLE_EQ (before->lraHigh - before->lraLow, before->lra) << "the range's ends";
    EXPECT_GT (before->lraLow, -70.0);
    EXPECT_LE (before->samplePeakMax, before->tpMax);
    EXPECT_GT (before->samplePeakMax, before->tpMax - 3.0);

    reset->resetRequested = true;
    const auto requested = frameOf (*reset, 0.1);
    EXPECT_EQ (requested->I, before->I); // nothing happens before the audio thread runs
    EXPECT_EQ (requested->measured, before->measured);

    const float* rest[] = { audio.data[0].data() + half, audio.data[1].data() + half };
    reset->process (rest, 2, 2400, true);
    untouched->process (rest, 2, 2400, true);
    EXPECT_FALSE (reset->resetRequested.load());

    // The first frame after the reset shows it at once, even with no time passed.
    const auto after = frameOf (*reset, 0.0);
    const auto reference = frameOf (*untouched, 0.0);
    for (double v : { after->M, after->S, after->I, after->maxM, after->maxS })
        EXPECT_EQ (v, minusInfinity);
    EXPECT_EQ (after->measured, 0.0);
    EXPECT_EQ (after->lra, 0.0);
    EXPECT_TRUE (std::isnan (after->lraLow) && std::isnan (after->lraHigh));
    EXPECT_EQ (reset->historySize(), 0u);
    EXPECT_EQ (after->tpMax, std::max (after->tpL, after->tpR)); // nothing from before the reset
    EXPECT_EQ (after->samplePeakMax, std::max (after->peakL, after->peakR));

    EXPECT_EQ (after->spec, reference->spec);
    EXPECT_EQ (after->avg, reference->avg);
    EXPECT_EQ (after->bands, reference->bands);
    EXPECT_EQ (after->peakL, reference->peakL);
    EXPECT_EQ (after->rmsR, reference->rmsR);
    EXPECT_EQ (after->corr, reference->corr);
    EXPECT_EQ (after->gonio, reference->gonio);

    // Measuring starts over from the reset on.
    feed (*reset, rest[0] + 2400, rest[1] + 2400, audio.numSamples() - half - 2400, 512);
    const auto again = frameOf (*reset, 0.6);
    EXPECT_NEAR (again->I,
                 cr::integratedLoudness ({ rest[0], rest[1] }, audio.numSamples() - half, rate), 1e-9);
    EXPECT_GT (again->lra, 0.0);
}

// The display smooths linear power: the first frame shows the spectrum as it is, dt = 0
// holds every curve, and a step to silence falls by 10·log10(e) dB per time constant
// (60 ms spectrum, 3 s average, 300 ms bands) with gaps above 0.5 s counted as 0.5 s.
TEST (MeterCore, SpectrumSmoothingFollowsItsTimeConstants)
{
    const auto tone = sineOn (true, false, 1.0, 0.5);
    const auto silence = sineOn (false, false, 1.0);
    auto core = preparedCore();
    core->resolution = cm::oct12;
    feed (*core, tone, 512);
    const auto first = frameOf (*core, 0.4);

    // The current spectrum of the newest 8192 mid samples, (left + right) / 2.
    std::vector<float> mid (tone.data[0].end() - 8192, tone.data[0].end());
    for (float& x : mid)
        x *= 0.5f;
    cr::FFT fft (8192);
    std::vector<float> power (4096);
    fft.powerSpectrum (mid.data(), power.data());
    std::array<float, cm::numDisplayPoints> expected {};
    cm::smoothSpectrum (power.data(), 4096, rate / 8192.0, cm::oct12, expected.data());
    EXPECT_EQ (first->binHz, rate / 8192.0);
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (first->spec[i], expected[i], 1e-3) << i;
    EXPECT_EQ (first->avg, first->spec);

    feed (*core, silence, 512);
    const auto held = frameOf (*core, 0.0);
    EXPECT_EQ (held->spec, first->spec);
    EXPECT_EQ (held->avg, first->avg);
    EXPECT_EQ (held->bands, first->bands);

    const auto fallen = frameOf (*core, 0.06);
    const std::size_t peak = static_cast<std::size_t> (
        std::max_element (first->spec.begin(), first->spec.end()) - first->spec.begin());
    const double perTimeConstant = 10.0 * std::log10 (std::exp (1.0));
    EXPECT_NEAR (first->spec[peak] - fallen->spec[peak], perTimeConstant, 0.01);
    EXPECT_NEAR (first->avg[peak] - fallen->avg[peak], perTimeConstant * 0.06 / 3.0, 0.01);
    constexpr std::size_t band1k = 17;
    EXPECT_NEAR (first->bands[band1k] - fallen->bands[band1k], perTimeConstant * 0.06 / 0.3, 0.01);

    // Two engines in the same state: a 7 s gap moves the curves exactly like a 0.5 s one.
    auto a = preparedCore(), b = preparedCore();
    for (auto* engine : { a.get(), b.get() })
    {
        engine->resolution = cm::oct12;
        feed (*engine, tone, 512);
        frameOf (*engine, 0.0);
        feed (*engine, silence, 512);
    }
    const auto capped = frameOf (*a, 0.5);
    const auto longGap = frameOf (*b, 7.0);
    EXPECT_NEAR (first->spec[peak] - capped->spec[peak], perTimeConstant * 0.5 / 0.06, 0.05);
    EXPECT_EQ (capped->spec, longGap->spec);
    EXPECT_EQ (capped->avg, longGap->avg);
    EXPECT_EQ (capped->bands, longGap->bands);
}

TEST (MeterCore, MonoEngineHasNoStereoImage)
{
    const auto x = testsignals::programme (48000 * 4, 3u, rate);
    const std::vector<float> silence (x.size(), 0.0f);

    auto mono = preparedCore (1), leftOnly = preparedCore (2);
    feed (*mono, x.data(), x.data(), x.size(), 512, true, 1);
    feed (*leftOnly, x.data(), silence.data(), x.size(), 512, true, 2);
    const auto frame = frameOf (*mono);
    const auto stereoFrame = frameOf (*leftOnly);

    EXPECT_FALSE (frame->stereo);
    EXPECT_EQ (frame->corr, 1.0);
    EXPECT_EQ (frame->width, 0.0);
    EXPECT_EQ (frame->balance, 0.0);
    EXPECT_EQ (frame->rmsL, frame->rmsR);
    EXPECT_GT (frame->gonioCount, 0);
    for (int i = 0; i < frame->gonioCount; ++i)
        EXPECT_EQ (frame->gonio[static_cast<std::size_t> (2 * i)], 0.0f); // no side signal

    // Loudness hears the one channel, as a stereo engine with a silent right channel does.
    EXPECT_EQ (frame->M, stereoFrame->M);
    EXPECT_EQ (frame->S, stereoFrame->S);
    EXPECT_EQ (frame->I, stereoFrame->I);
    EXPECT_EQ (stereoFrame->width, 1.0);
}

// Integrated loudness is regated at most every 0.1 s of frame time and the LRA
// recomputed at most every 0.5 s; the first frame after new audio may show older values.
TEST (MeterCore, SlowStatisticsRefreshAtTheirOwnPace)
{
    const auto programme = testsignals::musicLike (6.0, rate);
    const auto loud = sineOn (true, true, 2.0, 0.9);
    auto core = preparedCore();
    feed (*core, programme, 512);
    const auto settled = frameOf (*core, 0.6);
    feed (*core, loud, 512);

    const auto soon = frameOf (*core, 0.05);
    EXPECT_EQ (soon->I, settled->I);
    EXPECT_EQ (soon->lra, settled->lra);
    EXPECT_GT (soon->M, settled->M + 3.0); // fast values are always current

    const auto later = frameOf (*core, 0.06);
    EXPECT_GT (later->I, settled->I);
    EXPECT_EQ (later->lra, settled->lra);

    const auto latest = frameOf (*core, 0.4);
    EXPECT_NE (latest->lra, settled->lra);
}

// The goniometer shows at most 384 points of the newest 4096 samples.
TEST (MeterCore, GoniometerShowsTheNewestSamples)
{
    const auto x = testsignals::noise (48000 + 4096, 8u);
    std::vector<float> right (x);
    for (std::size_t i = 48000; i < right.size(); ++i)
        right[i] = -x[i]; // pure side signal at the end, pure mid before it

    auto core = preparedCore();
    feed (*core, x.data(), right.data(), x.size(), 512);
    const auto frame = frameOf (*core);
    EXPECT_EQ (frame->gonioCount, cm::maxGoniometerPoints);
    for (int i = 0; i < frame->gonioCount; ++i)
        EXPECT_EQ (frame->gonio[static_cast<std::size_t> (2 * i + 1)], 0.0f) << "point " << i;
}

// Hosts hand over all their input channels; the engine measures the first two.
TEST (MeterCore, ChannelsBeyondTheSecondAreIgnored)
{
    const auto audio = testsignals::musicLike (3.5, rate);
    const auto third = testsignals::sine (audio.numSamples(), rate, 3000.0, 0.9);
    auto threeChannels = preparedCore (3), stereo = preparedCore (2);
    for (std::size_t pos = 0; pos < audio.numSamples(); pos += 1000)
    {
        const float* channels[] = { audio.data[0].data() + pos, audio.data[1].data() + pos, third.data() + pos };
        threeChannels->process (channels, 3, 1000, true);
        stereo->process (channels, 2, 1000, true);
    }
    const auto frame = frameOf (*threeChannels, 0.1);
    expectSameFrame (*frame, *frameOf (*stereo, 0.1));
    EXPECT_TRUE (frame->stereo);
}

TEST (MeterCore, NonFiniteSamplesAreMeasuredAsZero)
{
    auto dirty = testsignals::musicLike (4.0, rate);
    auto clean = dirty;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (std::size_t i : { 5u, 70000u, 150001u, 191000u })
    {
        dirty.data[0][i] = nan;
        dirty.data[1][i + 1] = i % 2 == 0 ? inf : -inf;
        clean.data[0][i] = clean.data[1][i + 1] = 0.0f;
    }

    auto a = preparedCore(), b = preparedCore();
    feed (*a, dirty, 333);
    feed (*b, clean, 333);
    const auto frame = frameOf (*a, 0.6);
    expectSameFrame (*frame, *frameOf (*b, 0.6));
    EXPECT_TRUE (std::isfinite (frame->I));
    EXPECT_TRUE (std::isfinite (frame->tpMax));
    EXPECT_EQ (historyOf (*a), historyOf (*b));
}

// Samples near the largest float are finite, and so are their levels: the true peak
// between them lies above the largest float and was published as +inf.
TEST (MeterCore, SamplesNearTheLargestFloatGiveFiniteLevels)
{
    const float top = 0.99f * std::numeric_limits<float>::max();
    std::vector<float> left ((std::size_t) rate), right ((std::size_t) rate);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = (i / 2) % 2 == 0 ? top : -top; // fs/4 at full scale: overshoots between samples

    auto core = preparedCore();
    feed (*core, left.data(), right.data(), left.size(), 512);
    const auto frame = frameOf (*core, 0.5);

    for (const double level : { frame->M, frame->S, frame->I, frame->maxM, frame->maxS, frame->peakL, frame->peakR,
                                frame->tpL, frame->tpR, frame->tpMax, frame->rmsL, frame->rmsR })
        EXPECT_TRUE (std::isfinite (level) || level == minusInfinity) << level;
    EXPECT_GE (frame->tpMax, frame->peakL);
}

// The engine's integrated loudness and true-peak maximum are those of the offline
// measures over the same samples, whatever the host's block size.
TEST (MeterCore, AgreesWithTheOfflineMeasuresAtEveryBlockSize)
{
    const auto audio = testsignals::musicLike (6.0, rate);
    const cr::ChannelList channels = audio.channels();
    const double integrated = cr::integratedLoudness (channels, audio.numSamples(), rate);
    const double truePeak = cr::truePeak (channels, audio.numSamples(), cr::samplePeak (channels, audio.numSamples()));
    const double truePeakDb = 20.0 * std::log10 (static_cast<double> (static_cast<float> (truePeak)));

    for (std::size_t blockSize : { 1u, 17u, 511u, 512u, 513u, 1000u, 4096u })
    {
        auto core = preparedCore();
        feed (*core, audio, blockSize);
        const auto frame = frameOf (*core);
        EXPECT_NEAR (frame->I, integrated, 1e-9) << blockSize;
        EXPECT_EQ (frame->tpMax, truePeakDb) << blockSize;
    }
}

// Each frame's true peaks cover every interval since the previous frame, whether frames
// come every few hundred samples or after a pause longer than the rings hold (an editor
// closed): the largest per-frame value of each channel is that channel's offline true
// peak. The loudest stretch lies deep inside the pause, so only what the audio thread
// kept for the frames can show it.
TEST (MeterCore, FrameTruePeaksCoverEveryIntervalSinceThePreviousFrame)
{
    auto audio = testsignals::musicLike (6.0, rate);
    const auto burstStart = static_cast<std::size_t> (2.3 * rate);
    for (std::size_t i = burstStart; i < burstStart + 4800; ++i)
        for (auto& channel : audio.data)
            channel[i] *= 1.8f;
    const std::size_t pauseStart = 96000, pauseEnd = 216000;

    for (const std::size_t blockSize : { 64u, 512u, 1000u })
    {
        auto core = preparedCore();
        std::array<double, 2> largest { minusInfinity, minusInfinity };
        std::size_t sinceFrame = 0;
        for (std::size_t pos = 0; pos < audio.numSamples(); pos += blockSize)
        {
            const auto n = std::min (blockSize, audio.numSamples() - pos);
            feed (*core, audio.data[0].data() + pos, audio.data[1].data() + pos, n, n);
            sinceFrame += n;
            const bool paused = pos >= pauseStart && pos + n < pauseEnd;
            if (! paused && sinceFrame >= (pos < pauseStart ? 1600u : 700u))
            {
                const auto frame = frameOf (*core, 1.0 / 30.0);
                largest = { std::max (largest[0], frame->tpL), std::max (largest[1], frame->tpR) };
                sinceFrame = 0;
            }
        }
        const auto last = frameOf (*core, 1.0 / 30.0);
        largest = { std::max (largest[0], last->tpL), std::max (largest[1], last->tpR) };

        for (int c = 0; c < 2; ++c)
        {
            const cr::ChannelList channel { audio.data[static_cast<std::size_t> (c)].data() };
            const double offline = cr::truePeak (channel, audio.numSamples(), cr::samplePeak (channel, audio.numSamples()));
            EXPECT_EQ (largest[static_cast<std::size_t> (c)], 20.0 * std::log10 (static_cast<double> (static_cast<float> (offline))))
                << "channel " << c << ", blocks of " << blockSize;
        }
        EXPECT_EQ (last->tpMax, std::max (largest[0], largest[1]));
    }
}

// History decimation keeps the largest value of each group of ceil(length / maxPoints).
TEST (MeterCore, HistoryIsDecimatedByGroupMaximum)
{
    struct Case
    {
        uint64_t values;
        int maxPoints, points, group;
    };
    const Case cases[] = { { 1500, 600, 500, 3 }, { 1500, 1500, 1500, 1 }, { 1500, 1, 1, 1500 },
                           { 6000, 600, 600, 10 }, { 6001, 600, 546, 11 } };

    // At 4 kHz a hop is 400 samples; a swelling tone makes every value different.
    const double slowRate = 4000.0;
    auto core = preparedCore (2, slowRate);
    std::vector<float> block (400);
    uint64_t hop = 0;
    const auto feedUntil = [&] (uint64_t values) {
        while (core->historySize() < values)
        {
            const double gain = 0.05 + 0.9 * std::pow (std::sin (0.013 * static_cast<double> (hop)), 2.0);
            for (std::size_t i = 0; i < block.size(); ++i)
            {
                const double t = static_cast<double> (i) / slowRate;
                block[i] = static_cast<float> (gain * std::sin (2.0 * std::numbers::pi * 500.0 * t));
            }
            feed (*core, block.data(), block.data(), block.size(), block.size());
            ++hop;
        }
    };

    for (const auto& c : cases)
    {
        feedUntil (c.values);
        ASSERT_EQ (core->historySize(), c.values);
        const auto all = historyOf (*core);

        std::vector<float> out (static_cast<std::size_t> (c.maxPoints) + 1, 99.0f);
        double span = 0.0;
        const int written = core->history (out.data(), c.maxPoints, span);
        EXPECT_EQ (written, c.points) << c.values << " / " << c.maxPoints;
        EXPECT_DOUBLE_EQ (span, static_cast<double> (c.values) / 10.0);
        EXPECT_EQ (out[static_cast<std::size_t> (written)], 99.0f); // nothing written past the count
        for (int p = 0; p < written; ++p)
        {
            const auto first = static_cast<std::size_t> (p * c.group);
            const auto end = std::min (first + static_cast<std::size_t> (c.group), all.size());
            EXPECT_EQ (out[static_cast<std::size_t> (p)], *std::max_element (all.begin() + first, all.begin() + end))
                << "point " << p;
        }
    }

    float none[1] = { 99.0f };
    double span = 0.0;
    EXPECT_EQ (core->history (none, 0, span), 0);
    EXPECT_EQ (none[0], 99.0f);
}
