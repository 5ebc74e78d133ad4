#include "common/TestSignals.h"
#include "inspect/Report.h"
#include "inspect/ShortTermLoudness.h"
#include "measure/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

using namespace testsignals;

namespace
{
constexpr double rate = 48000.0;
constexpr double minusInf = -std::numeric_limits<double>::infinity();

using Calls = std::vector<std::pair<double, std::string>>;

ins::Report analyzeRecording (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, Calls& calls,
                              int waveformPoints = 1600)
{
    calls.clear();
    return ins::analyze (channels, numSamples, sampleRate, waveformPoints,
                         [&calls] (double fraction, const char* stage) { calls.emplace_back (fraction, stage); });
}

ins::Report analyze (const Audio& audio, double sampleRate = rate)
{
    return ins::analyze (audio.channels(), audio.numSamples(), sampleRate, 1600, {});
}

TEST (Analyze, InvalidArgumentsReturnDefaultsWithoutProgress)
{
    const std::vector<float> samples (48000, 0.5f);

    struct Case
    {
        const char* name;
        cr::ChannelList channels;
        uint64_t numSamples;
        double sampleRate;
    };

    const Case cases[] = {
        { "zero sample rate", { samples.data() }, samples.size(), 0.0 },
        { "negative sample rate", { samples.data() }, samples.size(), -48000.0 },
        { "NaN sample rate", { samples.data() }, samples.size(), std::nan ("") },
        { "infinite sample rate", { samples.data() }, samples.size(), INFINITY },
        { "no samples", { samples.data() }, 0, rate },
        { "no channels", {}, samples.size(), rate },
        { "a null channel", { samples.data(), nullptr }, samples.size(), rate },
    };

    for (const auto& c : cases)
    {
        Calls calls;
        const auto r = analyzeRecording (c.channels, c.numSamples, c.sampleRate, calls);
        const bool validRate = c.sampleRate > 0.0 && std::isfinite (c.sampleRate);

        EXPECT_TRUE (calls.empty()) << c.name;
        EXPECT_TRUE (std::isnan (c.sampleRate) ? std::isnan (r.sampleRate) : r.sampleRate == c.sampleRate) << c.name;
        EXPECT_EQ (r.duration, validRate ? (double) c.numSamples / c.sampleRate : 0.0) << c.name;
        EXPECT_EQ (r.channels, (int32_t) c.channels.size()) << c.name;
        EXPECT_EQ (r.numSamples, c.numSamples) << c.name;
        EXPECT_EQ (r.samplePeakDb, minusInf) << c.name;
        EXPECT_EQ (r.lufs, minusInf) << c.name;
        EXPECT_TRUE (r.waveform.empty()) << c.name;
        EXPECT_TRUE (r.silent) << c.name;
    }
}

TEST (Analyze, SilenceStopsAfterScanningPeaks)
{
    const std::vector<float> zeros (48000, 0.0f);
    Calls calls;
    const auto r = analyzeRecording ({ zeros.data(), zeros.data() }, zeros.size(), rate, calls);

    EXPECT_EQ (calls, (Calls { { 0.04, "Scanning peaks" }, { 1.0, "Done" } }));
    EXPECT_TRUE (r.silent);
    EXPECT_NEAR (r.samplePeakDb, -240.0, 1e-9);
    EXPECT_EQ (r.waveform, std::vector<float> (3200, 0.0f));
    EXPECT_EQ (r.truePeakDb, minusInf);
    EXPECT_EQ (r.lufs, minusInf);
    EXPECT_EQ (r.rmsDb, minusInf);
    EXPECT_TRUE (r.shortTerm.empty());
    EXPECT_TRUE (r.goniometer.empty());
    EXPECT_FALSE (r.spectrum.valid);
}

TEST (Analyze, AnnouncesEveryStepInOrder)
{
    const auto music = musicLike (5.0, rate);
    Calls calls;
    analyzeRecording (music.channels(), music.numSamples(), rate, calls);

    const Calls expected { { 0.04, "Scanning peaks" },   { 0.14, "True peak" },    { 0.3, "Integrated loudness" },
                           { 0.45, "Loudness over time" }, { 0.55, "Dynamics" },     { 0.65, "Stereo image" },
                           { 0.72, "Spectral balance" },   { 1.0, "Done" } };
    EXPECT_EQ (calls, expected);
}

TEST (Analyze, MeasuresASteadySine)
{
    const auto audio = steppedSine ({ { -6.0206, 10.0 } }, rate);
    const auto r = analyze (audio);

    EXPECT_EQ (r.sampleRate, rate);
    EXPECT_EQ (r.duration, 10.0);
    EXPECT_EQ (r.channels, 2);
    EXPECT_EQ (r.numSamples, 480000u);
    EXPECT_FALSE (r.silent);
    EXPECT_NEAR (r.samplePeakDb, -6.02, 0.01);
    EXPECT_NEAR (r.truePeakDb, -6.02, 0.01);
    EXPECT_NEAR (r.rmsDb, -9.03, 0.01);
    EXPECT_NEAR (r.crestDb, 3.01, 0.01);
    EXPECT_NEAR (r.lufs, -6.01, 0.01);
    EXPECT_DOUBLE_EQ (r.plr, r.truePeakDb - r.lufs);
    EXPECT_NEAR (r.lra, 0.0, 0.01);

    ASSERT_EQ (r.shortTerm.size(), 8u);

    for (const float v : r.shortTerm)
        EXPECT_NEAR (v, r.lufs, 0.01);

    EXPECT_NEAR (r.maxShortTerm, r.lufs, 0.01);
    ASSERT_EQ (r.blockCrestDb.size(), 25u);
    EXPECT_NEAR (r.blockCrestDb[12], 3.01, 0.01);
    EXPECT_EQ (r.events, 0u);

    EXPECT_EQ (r.correlation, 1.0);
    EXPECT_EQ (r.width, 0.0);
    EXPECT_NEAR (r.monoLossDb, 0.0, 1e-12);
    EXPECT_TRUE (r.isMono);
    // Samples at the sine's zero crossings give no point.
    EXPECT_LE (r.goniometer.size(), 1200u);
    EXPECT_GT (r.goniometer.size(), 1000u);

    ASSERT_EQ (r.waveform.size(), 3200u);
    EXPECT_NEAR (r.waveform[1000], -0.5, 0.001);
    EXPECT_NEAR (r.waveform[1001], 0.5, 0.001);

    // 1 kHz sits in the mid band and on third-octave band 16.
    ASSERT_TRUE (r.spectrum.valid);
    ASSERT_TRUE (r.bands.valid);
    EXPECT_GT (r.bands.mid, r.bands.low);
    EXPECT_GT (r.bands.mid, r.bands.high);
    EXPECT_GT (r.spectrum.third[16], -1.0f);
}

// analyze K-weights once for both loudness steps; it must agree with the separate
// measures at rates where 400 ms is four 100 ms blocks and where it is not (11,025 Hz).
TEST (Analyze, LoudnessAgreesWithTheSeparateMeasures)
{
    struct Case
    {
        double sampleRate;
        int numChannels;
    };

    for (const auto& c : { Case { 44100.0, 2 }, Case { 48000.0, 1 }, Case { 48000.0, 3 }, Case { 11025.0, 2 } })
    {
        // Not a whole number of blocks, so the tail must be ignored consistently.
        auto audio = musicLike (40.037, c.sampleRate);
        const auto first = audio.data[0];
        audio.data.resize ((std::size_t) c.numChannels, first);

        const auto r = analyze (audio, c.sampleRate);
        const auto channels = audio.channels();
        const uint64_t n = audio.numSamples();
        const auto label = std::to_string (c.sampleRate) + " Hz, " + std::to_string (c.numChannels) + " channels";

        ASSERT_TRUE (std::isfinite (r.lufs)) << label;
        EXPECT_NEAR (r.lufs, cr::integratedLoudness (channels, n, c.sampleRate), 1e-9) << label;
        EXPECT_GT (r.lra, 1.0) << label;
        EXPECT_EQ (r.lra, ins::loudnessRange (channels, n, c.sampleRate)) << label;

        std::vector<float> shortTerm;
        ins::shortTermLoudness (channels, n, c.sampleRate, 1.0, shortTerm);
        EXPECT_EQ (r.shortTerm, shortTerm) << label;
        EXPECT_EQ ((float) r.maxShortTerm, *std::max_element (shortTerm.begin(), shortTerm.end())) << label;
    }
}

TEST (Analyze, NonFiniteSamplesMeasureAsZeroAndStayInTheCallersBuffer)
{
    auto dirty = musicLike (5.0, rate);
    auto clean = dirty;
    const std::pair<std::size_t, float> bad[] = { { 0, std::nanf ("") }, { 1000, INFINITY }, { 99999, -INFINITY } };

    for (const auto& [index, value] : bad)
    {
        dirty.data[1][index] = value;
        clean.data[1][index] = 0.0f;
    }

    const auto before = dirty;
    const auto d = analyze (dirty);
    const auto c = analyze (clean);

    EXPECT_EQ (std::memcmp (dirty.data[1].data(), before.data[1].data(), dirty.data[1].size() * sizeof (float)), 0);
    EXPECT_TRUE (std::isnan (dirty.data[1][0]));

    EXPECT_EQ (d.samplePeakDb, c.samplePeakDb);
    EXPECT_EQ (d.truePeakDb, c.truePeakDb);
    EXPECT_EQ (d.lufs, c.lufs);
    EXPECT_EQ (d.lra, c.lra);
    EXPECT_EQ (d.shortTerm, c.shortTerm);
    EXPECT_EQ (d.rmsDb, c.rmsDb);
    EXPECT_EQ (d.blockCrestDb, c.blockCrestDb);
    EXPECT_EQ (d.correlation, c.correlation);
    EXPECT_EQ (d.width, c.width);
    EXPECT_EQ (d.goniometer, c.goniometer);
    EXPECT_EQ (d.waveform, c.waveform);
    EXPECT_EQ (d.spectrum.third, c.spectrum.third);
    EXPECT_TRUE (std::isfinite (d.lufs));
}

TEST (Analyze, MonoFileIsReportedAsCentred)
{
    const auto music = musicLike (5.0, rate);
    const auto r = ins::analyze ({ music.data[0].data() }, music.numSamples(), rate, 1600, {});

    EXPECT_EQ (r.channels, 1);
    EXPECT_EQ (r.correlation, 1.0);
    EXPECT_EQ (r.width, 0.0);
    EXPECT_EQ (r.monoLossDb, 0.0);
    EXPECT_TRUE (r.isMono);
    ASSERT_EQ (r.goniometer.size(), 1200u);

    for (std::size_t i = 0; i < r.goniometer.size(); i += 2)
        EXPECT_EQ (r.goniometer[i], 0.0f);
}

TEST (Analyze, OppositeChannelsAreWideButTheirSpectrumIsNotCancelled)
{
    const auto music = musicLike (5.0, rate);
    std::vector<float> inverted (music.data[0].size());

    for (std::size_t i = 0; i < inverted.size(); ++i)
        inverted[i] = -music.data[0][i];

    const auto r = ins::analyze ({ music.data[0].data(), inverted.data() }, music.numSamples(), rate, 1600, {});
    const auto mono = ins::analyze ({ music.data[0].data() }, music.numSamples(), rate, 1600, {});

    EXPECT_NEAR (r.correlation, -1.0, 1e-12);
    EXPECT_EQ (r.width, 100.0);
    EXPECT_NEAR (r.monoLossDb, -60.0, 1e-9);
    EXPECT_FALSE (r.isMono);
    ASSERT_TRUE (r.spectrum.valid);
    ASSERT_TRUE (r.bands.valid);
    EXPECT_EQ (r.spectrum.third, mono.spectrum.third);
}

TEST (Analyze, ChannelsAfterTheSecondCountForLevelsButNotForTheImage)
{
    const auto music = musicLike (5.0, rate);
    std::vector<float> loudInverted (music.data[0].size());

    for (std::size_t i = 0; i < loudInverted.size(); ++i)
        loudInverted[i] = -2.0f * music.data[0][i];

    const auto& left = music.data[0];
    const auto r = ins::analyze ({ left.data(), left.data(), loudInverted.data() }, music.numSamples(), rate, 1600, {});
    const auto pair = ins::analyze ({ left.data(), left.data() }, music.numSamples(), rate, 1600, {});

    EXPECT_EQ (r.correlation, 1.0);
    EXPECT_EQ (r.width, 0.0);
    EXPECT_TRUE (r.isMono);
    EXPECT_NEAR (r.samplePeakDb, pair.samplePeakDb + 6.0206, 1e-3);
    EXPECT_GT (r.lufs, pair.lufs + 3.0);
}

TEST (Analyze, ShortFilesKeepTheirDefinedValues)
{
    // Under 3 s: one short-term value and no range.
    const auto twoSeconds = musicLike (2.0, rate);
    const auto r = analyze (twoSeconds);
    ASSERT_EQ (r.shortTerm.size(), 1u);
    EXPECT_EQ (r.shortTerm[0], (float) r.maxShortTerm);
    EXPECT_EQ (r.lra, 0.0);
    EXPECT_TRUE (std::isfinite (r.lufs));
    EXPECT_TRUE (r.spectrum.valid);

    // Under one spectrum frame and one gating block.
    const auto tiny = sine (4000, rate, 1000.0, 0.5);
    const auto t = ins::analyze ({ tiny.data(), tiny.data() }, tiny.size(), rate, 1600, {});
    EXPECT_FALSE (t.silent);
    EXPECT_FALSE (t.spectrum.valid);
    EXPECT_FALSE (t.bands.valid);
    EXPECT_EQ (t.lufs, minusInf);
    EXPECT_EQ (t.plr, 0.0);
    EXPECT_TRUE (t.shortTerm.empty());
    EXPECT_TRUE (t.blockCrestDb.empty());
    EXPECT_NEAR (t.samplePeakDb, -6.02, 0.01);
    EXPECT_EQ (t.waveform.size(), 3200u);
}

TEST (Analyze, CountsClippingRuns)
{
    auto audio = steppedSine ({ { -12.0, 1.0 } }, rate);

    for (std::size_t i = 1000; i < 1003; ++i)
        audio.data[0][i] = 0.9995f;

    audio.data[1][5000] = 1.0f; // a single full-scale sample is not clipping
    const auto r = analyze (audio);

    EXPECT_EQ (r.events, 1u);
    EXPECT_EQ (r.clippedSamples, 3u);
    EXPECT_DOUBLE_EQ (r.ratio, 3.0 / (2.0 * 48000.0));
}

TEST (Analyze, NoWaveformPointsGivesNoOverview)
{
    const auto music = musicLike (1.0, rate);

    for (const int points : { 0, -1600 })
    {
        Calls calls;
        const auto r = analyzeRecording (music.channels(), music.numSamples(), rate, calls, points);
        EXPECT_TRUE (r.waveform.empty()) << points;
        EXPECT_TRUE (std::isfinite (r.lufs)) << points;
        EXPECT_EQ (calls.size(), 8u) << points;
    }
}

TEST (Analyze, RatesTooLowForABlockGiveNoLoudness)
{
    // At 4 Hz a 100 ms hop rounds to 0 samples while a 400 ms block holds two: the
    // gating blocks could never advance.
    const std::vector<float> samples (400, 0.5f);
    Calls calls;
    const auto r = analyzeRecording ({ samples.data() }, samples.size(), 4.0, calls, 16);

    EXPECT_EQ (calls.size(), 8u);
    EXPECT_FALSE (r.silent);
    EXPECT_NEAR (r.samplePeakDb, -6.02, 0.01);
    EXPECT_EQ (r.lufs, minusInf);
    EXPECT_TRUE (r.shortTerm.empty());
}
} // namespace
