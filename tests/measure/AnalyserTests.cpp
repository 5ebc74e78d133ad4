#include "measure/Analyser.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int ringSize = cr::Analyser::fftSize;

void feedInChunks (cr::Analyser& a, const std::vector<float>& left, const std::vector<float>* right,
                   std::vector<int> sizes)
{
    std::size_t pos = 0, i = 0;
    while (pos < left.size())
    {
        const auto n = std::min<std::size_t> (static_cast<std::size_t> (sizes[i++ % sizes.size()]), left.size() - pos);
        a.process (left.data() + pos, right != nullptr ? right->data() + pos : nullptr, static_cast<int> (n));
        pos += n;
    }
}

// A frame is ~8 KB; keep them off the stack of the test body.
std::unique_ptr<cr::Analyser::Frame> newFrame()
{
    return std::make_unique<cr::Analyser::Frame>();
}
} // namespace

TEST (Analyser, SilentAfterPrepare)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        auto analyser = std::make_unique<cr::Analyser>();
        analyser->prepare (rate);
        auto frame = newFrame();
        frame->silent = false;
        frame->peakL = frame->peakR = frame->width = 1.0f;
        analyser->analyse (*frame);
        for (float v : frame->fft)
            ASSERT_EQ (v, -110.0f);
        EXPECT_EQ (frame->peakL, 0.0f);
        EXPECT_EQ (frame->peakR, 0.0f);
        EXPECT_EQ (frame->width, 0.0f);
        EXPECT_TRUE (frame->silent);
        EXPECT_FALSE (frame->bands.valid);
        EXPECT_EQ (frame->binHz, rate / 4096.0);
    }
}

TEST (Analyser, UsableBeforePrepare)
{
    auto analyser = std::make_unique<cr::Analyser>();
    const auto x = testsignals::noise (5000, 1u);
    analyser->process (x.data(), x.data(), static_cast<int> (x.size()));
    auto frame = newFrame();
    analyser->analyse (*frame);
    EXPECT_FALSE (frame->silent);
    EXPECT_EQ (frame->binHz, 48000.0 / 4096.0);
}

TEST (Analyser, ZeroSmoothingShowsTheNewest4096SamplesOldestFirst)
{
    // Odd chunk sizes make the write position wrap mid-chunk.
    const auto left = testsignals::noise (ringSize * 3 + 777, 2u);
    const auto right = testsignals::noise (left.size(), 3u);
    auto analyser = std::make_unique<cr::Analyser>();
    analyser->prepare (48000.0);
    analyser->smoothing = 0.0;
    feedInChunks (*analyser, left, &right, { 1, 4095, 333, 64 });
    auto frame = newFrame();
    analyser->analyse (*frame);

    const std::size_t start = left.size() - ringSize;
    std::vector<float> mono (ringSize), power (ringSize / 2);
    for (int i = 0; i < ringSize; ++i)
        mono[static_cast<std::size_t> (i)] = (left[start + static_cast<std::size_t> (i)] + right[start + static_cast<std::size_t> (i)]) * 0.5f;
    cr::FFT fft (ringSize);
    fft.powerSpectrum (mono.data(), power.data());
    for (std::size_t k = 0; k < power.size(); ++k)
    {
        const float a = 0.0f * std::sqrt (0.0f) + 1.0f * std::sqrt (power[k]);
        const double db = 10.0 * std::log10 (std::max (1e-24, static_cast<double> (a * a)));
        ASSERT_EQ (frame->fft[k], static_cast<float> (std::clamp (db, -110.0, 0.0))) << k;
    }

    const std::size_t newest = left.size() - 2048;
    float peakL = 0.0f, peakR = 0.0f;
    for (std::size_t i = newest; i < left.size(); ++i)
    {
        peakL = std::max (peakL, std::fabs (left[i]));
        peakR = std::max (peakR, std::fabs (right[i]));
    }
    EXPECT_EQ (frame->peakL, peakL);
    EXPECT_EQ (frame->peakR, peakR);
    EXPECT_EQ (frame->width, static_cast<float> (cr::stereoWidth (left.data() + newest, right.data() + newest, 2048)));
    EXPECT_FALSE (frame->silent);
}

TEST (Analyser, PeaksCoverOnlyTheNewest2048Samples)
{
    std::vector<float> left (ringSize, 0.01f);
    left[ringSize - 2049] = 0.9f; // just outside
    auto analyser = std::make_unique<cr::Analyser>();
    analyser->process (left.data(), nullptr, ringSize);
    auto frame = newFrame();
    analyser->analyse (*frame);
    EXPECT_EQ (frame->peakL, 0.01f);

    left[ringSize - 2049] = 0.01f;
    left[ringSize - 2048] = 0.9f; // oldest of the newest 2048
    analyser->process (left.data(), nullptr, ringSize);
    analyser->analyse (*frame);
    EXPECT_EQ (frame->peakL, 0.9f);
}

TEST (Analyser, NullRightMirrorsLeft)
{
    const auto left = testsignals::noise (6000, 4u);
    auto analyser = std::make_unique<cr::Analyser>();
    feedInChunks (*analyser, left, nullptr, { 512 });
    auto frame = newFrame();
    analyser->analyse (*frame);
    EXPECT_GT (frame->peakL, 0.0f);
    EXPECT_EQ (frame->peakR, frame->peakL);
    EXPECT_EQ (frame->width, 0.0f);
}

TEST (Analyser, FullScaleSineOnBin100ReadsZeroDb)
{
    const auto tone = testsignals::sine (ringSize * 2, 48000.0, 100.0 * 48000.0 / 4096.0);
    auto analyser = std::make_unique<cr::Analyser>();
    analyser->smoothing = 0.0;
    feedInChunks (*analyser, tone, &tone, { 480 });
    auto frame = newFrame();
    analyser->analyse (*frame);
    EXPECT_LE (frame->fft[100], 0.0f);
    EXPECT_GT (frame->fft[100], -0.001f);
    EXPECT_NEAR (frame->fft[101], -6.02, 0.01);
    EXPECT_TRUE (frame->bands.valid);
    EXPECT_EQ (frame->width, 0.0f);
}

TEST (Analyser, HeavySmoothingDecaysByAlphaPerCall)
{
    const auto tone = testsignals::sine (ringSize, 48000.0, 100.0 * 48000.0 / 4096.0, 0.5);
    const std::vector<float> silence (ringSize, 0.0f);
    auto analyser = std::make_unique<cr::Analyser>();
    analyser->smoothing = 0.0;
    analyser->process (tone.data(), tone.data(), ringSize);
    auto frame = newFrame();
    analyser->analyse (*frame);

    analyser->smoothing = 0.99;
    analyser->process (silence.data(), silence.data(), ringSize);
    float previous = frame->fft[100];
    for (int call = 0; call < 5; ++call)
    {
        analyser->analyse (*frame);
        EXPECT_NEAR (frame->fft[100] - previous, 20.0 * std::log10 (0.99), 1e-4);
        previous = frame->fft[100];
    }
    EXPECT_TRUE (frame->silent);
}

TEST (Analyser, NonFiniteInputIsZeroed)
{
    auto a = testsignals::noise (ringSize * 2, 5u);
    auto clean = a;
    for (std::size_t i = 5000; i < 5100; ++i)
    {
        a[i] = (i % 2) != 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        clean[i] = 0.0f;
    }
    auto dirtyAnalyser = std::make_unique<cr::Analyser>();
    auto cleanAnalyser = std::make_unique<cr::Analyser>();
    feedInChunks (*dirtyAnalyser, a, &a, { 256 });
    feedInChunks (*cleanAnalyser, clean, &clean, { 256 });
    auto dirty = newFrame(), expected = newFrame();
    dirtyAnalyser->analyse (*dirty);
    cleanAnalyser->analyse (*expected);
    EXPECT_EQ (dirty->fft, expected->fft);
    EXPECT_EQ (dirty->peakL, expected->peakL);
    EXPECT_EQ (dirty->width, expected->width);
    for (float v : dirty->fft)
        ASSERT_TRUE (std::isfinite (v));

    // Once the bad block has left the window, later frames are unaffected.
    const auto more = testsignals::noise (ringSize, 6u);
    dirtyAnalyser->process (more.data(), more.data(), ringSize);
    cleanAnalyser->process (more.data(), more.data(), ringSize);
    dirtyAnalyser->analyse (*dirty);
    cleanAnalyser->analyse (*expected);
    EXPECT_EQ (dirty->fft, expected->fft);
}

TEST (Analyser, ResetClearsHistory)
{
    const auto x = testsignals::noise (ringSize, 7u);
    auto analyser = std::make_unique<cr::Analyser>();
    analyser->process (x.data(), x.data(), ringSize);
    auto frame = newFrame();
    analyser->analyse (*frame);
    ASSERT_FALSE (frame->silent);

    analyser->reset();
    analyser->analyse (*frame);
    EXPECT_TRUE (frame->silent);
    for (float v : frame->fft)
        ASSERT_EQ (v, -110.0f);
}

TEST (Analyser, ProcessAndAnalyseOnTwoThreads)
{
    auto analyser = std::make_unique<cr::Analyser>();
    analyser->prepare (48000.0);
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        const auto block = testsignals::noise (480, 8u);
        while (! stop.load())
            analyser->process (block.data(), block.data(), 480);
    });
    auto frame = newFrame();
    for (int i = 0; i < 200; ++i)
    {
        analyser->smoothing = (i % 2) != 0 ? 0.5 : 0.9;
        analyser->analyse (*frame);
        for (float v : frame->fft)
            ASSERT_TRUE (v >= -110.0f && v <= 0.0f);
    }
    stop = true;
    audio.join();
}
