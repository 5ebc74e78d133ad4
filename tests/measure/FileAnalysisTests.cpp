#include "measure/FileAnalysis.h"

#include "measure/LongTermSpectrum.h"
#include "measure/Loudness.h"
#include "measure/Peaks.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double negInf = -std::numeric_limits<double>::infinity();
}

TEST (AnalyzeBuffer, StereoProgrammeMatchesTheSingleMeasures)
{
    const double rate = 48000.0;
    const std::size_t n = 48000 * 4 + 321;
    const auto left = testsignals::programme (n, 1u, rate);
    const auto right = testsignals::programme (n, 2u, rate);
    const cr::ChannelList ch { left.data(), right.data() };

    const auto a = cr::analyzeBuffer (ch, n, rate);
    EXPECT_EQ (a.sampleRate, rate);
    EXPECT_DOUBLE_EQ (a.duration, static_cast<double> (n) / rate);
    EXPECT_EQ (a.channels, 2);
    EXPECT_EQ (a.samplePeak, cr::samplePeak (ch, n));
    EXPECT_DOUBLE_EQ (a.samplePeakDb, 20.0 * std::log10 (a.samplePeak));
    EXPECT_EQ (a.truePeak, cr::truePeak (ch, n, a.samplePeak));
    EXPECT_GE (a.truePeak, a.samplePeak);
    EXPECT_DOUBLE_EQ (a.truePeakDb, 20.0 * std::log10 (a.truePeak));
    EXPECT_EQ (a.lufs, cr::integratedLoudness (ch, n, rate));
    EXPECT_EQ (a.width, cr::stereoWidth (left.data(), right.data(), n));

    std::vector<float> spectrum (2048);
    cr::longTermSpectrum (ch, n, 4096, 8192, spectrum.data());
    EXPECT_EQ (a.spectrum, spectrum);
    EXPECT_EQ (a.binHz, 48000.0 / 4096.0);
    const auto bands = cr::bandBalance (spectrum.data(), 2048, a.binHz);
    EXPECT_TRUE (a.bands.valid);
    EXPECT_EQ (a.bands.low, bands.low);
    EXPECT_EQ (a.bands.mid, bands.mid);
    EXPECT_EQ (a.bands.high, bands.high);

    std::vector<float> waveform (2048);
    cr::waveformPeaks (ch, n, 1024, waveform.data());
    EXPECT_EQ (a.waveform, waveform);
}

TEST (AnalyzeBuffer, MonoBufferHasNoWidth)
{
    const auto x = testsignals::programme (48000 * 2, 3u, 48000.0);
    const auto a = cr::analyzeBuffer ({ x.data() }, x.size(), 48000.0);
    EXPECT_EQ (a.channels, 1);
    EXPECT_EQ (a.width, 0.0);
    EXPECT_TRUE (std::isfinite (a.lufs));
    EXPECT_TRUE (a.bands.valid);
    EXPECT_GT (a.samplePeak, 0.0);
}

TEST (AnalyzeBuffer, NullSecondChannelHasNoWidth)
{
    const auto x = testsignals::noise (10000, 4u);
    const auto a = cr::analyzeBuffer ({ x.data(), nullptr }, x.size(), 48000.0);
    EXPECT_EQ (a.width, 0.0);
}

TEST (AnalyzeBuffer, ShortBuffers)
{
    const auto x = testsignals::noise (4095, 5u);

    const auto underBlock = cr::analyzeBuffer ({ x.data() }, 4095, 48000.0);
    EXPECT_EQ (underBlock.lufs, negInf);
    EXPECT_EQ (underBlock.spectrum, std::vector<float> (2048, 0.0f));
    EXPECT_FALSE (underBlock.bands.valid);
    ASSERT_EQ (underBlock.waveform.size(), 2048u);
    EXPECT_GT (underBlock.samplePeak, 0.0);

    const auto tiny = cr::analyzeBuffer ({ x.data() }, 100, 48000.0);
    ASSERT_EQ (tiny.waveform.size(), 2048u);
    int emptyBuckets = 0;
    for (int i = 0; i < 1024; ++i)
        emptyBuckets += tiny.waveform[2 * i] == 0.0f && tiny.waveform[2 * i + 1] == 0.0f;
    EXPECT_GE (emptyBuckets, 924);
    EXPECT_EQ (tiny.lufs, negInf);
}

TEST (AnalyzeBuffer, SilenceReadsFloorValues)
{
    const std::vector<float> silence (48000, 0.0f);
    const auto a = cr::analyzeBuffer ({ silence.data(), silence.data() }, silence.size(), 48000.0);
    EXPECT_EQ (a.samplePeakDb, -240.0);
    EXPECT_EQ (a.truePeakDb, -240.0);
    EXPECT_EQ (a.lufs, negInf);
    EXPECT_FALSE (a.bands.valid);
    EXPECT_EQ (a.width, 0.0);
}

TEST (AnalyzeBuffer, NoChannels)
{
    const auto a = cr::analyzeBuffer ({}, 1000, 44100.0);
    EXPECT_EQ (a.channels, 0);
    EXPECT_EQ (a.samplePeak, 0.0);
    EXPECT_EQ (a.lufs, negInf);
    EXPECT_EQ (a.waveform, std::vector<float> (2048, 0.0f));
    EXPECT_EQ (a.spectrum, std::vector<float> (2048, 0.0f));
}

TEST (AnalyzeBuffer, BinSpacingAt44100)
{
    const auto x = testsignals::noise (5000, 6u);
    EXPECT_EQ (cr::analyzeBuffer ({ x.data() }, x.size(), 44100.0).binHz, 10.7666015625);
}

TEST (AmplitudeToDb, FloorsAtMinus240)
{
    EXPECT_EQ (cr::amplitudeToDb (0.0), -240.0);
    EXPECT_EQ (cr::amplitudeToDb (-1.0), -240.0);
    EXPECT_EQ (cr::amplitudeToDb (1.0), 0.0);
    EXPECT_NEAR (cr::amplitudeToDb (0.5), -6.0206, 1e-4);
}
