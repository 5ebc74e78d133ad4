#include "measure/LongTermSpectrum.h"

#include "measure/FFT.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<float> spectrumOf (const cr::ChannelList& channels, uint64_t n, int fftSize, int hop)
{
    std::vector<float> out (static_cast<std::size_t> (fftSize / 2), -1.0f);
    cr::longTermSpectrum (channels, n, fftSize, hop, out.data());
    return out;
}

std::vector<float> powerOf (const float* frame, int fftSize)
{
    const cr::FFT fft (fftSize);
    std::vector<float> out (static_cast<std::size_t> (fftSize / 2));
    fft.powerSpectrum (frame, out.data());
    return out;
}
} // namespace

TEST (LongTermSpectrum, ShorterThanOneFrameIsAllZero)
{
    const auto x = testsignals::noise (4095, 1u);
    const auto out = spectrumOf ({ x.data() }, x.size(), 4096, 4096);
    EXPECT_EQ (out, std::vector<float> (2048, 0.0f));
}

TEST (LongTermSpectrum, ExactlyOneFrame)
{
    const auto x = testsignals::noise (4096, 2u);
    EXPECT_EQ (spectrumOf ({ x.data() }, x.size(), 4096, 4096), powerOf (x.data(), 4096));
}

TEST (LongTermSpectrum, HopLongerThanTheFrameSkipsTheGap)
{
    // 12,288 samples with hop 8192: frames at 0 and 8192; samples 4096 … 8191 unused.
    auto x = testsignals::noise (12288, 3u);
    const auto a = powerOf (x.data(), 4096);
    const auto b = powerOf (x.data() + 8192, 4096);
    const auto out = spectrumOf ({ x.data() }, x.size(), 4096, 8192);
    for (std::size_t k = 0; k < 2048; ++k)
        ASSERT_EQ (out[k], static_cast<float> ((static_cast<double> (a[k]) + b[k]) / 2.0)) << k;

    std::fill (x.begin() + 4096, x.begin() + 8192, 0.9f);
    EXPECT_EQ (spectrumOf ({ x.data() }, x.size(), 4096, 8192), out);
}

TEST (LongTermSpectrum, TailAfterTheLastWholeFrameIsIgnored)
{
    auto x = testsignals::noise (4096 * 3 + 1000, 4u);
    const auto before = spectrumOf ({ x.data() }, x.size(), 4096, 4096);
    std::fill (x.end() - 1000, x.end(), 1.0f);
    EXPECT_EQ (spectrumOf ({ x.data() }, x.size(), 4096, 4096), before);
}

TEST (LongTermSpectrum, OverlappingFramesAreAveraged)
{
    const auto x = testsignals::noise (4096 + 2 * 1024, 5u);
    std::vector<double> sum (2048, 0.0);
    for (int f = 0; f < 3; ++f)
    {
        const auto p = powerOf (x.data() + f * 1024, 4096);
        for (std::size_t k = 0; k < 2048; ++k)
            sum[k] += p[k];
    }
    const auto out = spectrumOf ({ x.data() }, x.size(), 4096, 1024);
    for (std::size_t k = 0; k < 2048; ++k)
        ASSERT_EQ (out[k], static_cast<float> (sum[k] / 3.0)) << k;
}

TEST (LongTermSpectrum, OppositeChannelsCancelInTheMonoMix)
{
    const auto left = testsignals::noise (8192, 6u);
    std::vector<float> right (left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        right[i] = -left[i];
    EXPECT_EQ (spectrumOf ({ left.data(), right.data() }, left.size(), 4096, 4096), std::vector<float> (2048, 0.0f));
}

TEST (LongTermSpectrum, SineOnOneOfTwoChannelsReadsAQuarter)
{
    const auto tone = testsignals::sine (4096 * 4, 48000.0, 100.0 * 48000.0 / 4096.0);
    const std::vector<float> silence (tone.size(), 0.0f);
    const auto out = spectrumOf ({ tone.data(), silence.data() }, tone.size(), 4096, 8192);
    EXPECT_NEAR (out[100], 0.25, 1e-5);
    EXPECT_NEAR (out[99], 0.0625, 1e-5);
}

TEST (LongTermSpectrum, MonoMixIsTheChannelMean)
{
    const auto a = testsignals::noise (8192, 7u), b = testsignals::noise (8192, 8u), c = testsignals::noise (8192, 9u);
    std::vector<float> mix (a.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] = static_cast<float> ((static_cast<double> (a[i]) + b[i] + c[i]) / 3.0);
    EXPECT_EQ (spectrumOf ({ a.data(), b.data(), c.data() }, a.size(), 8192, 8192), powerOf (mix.data(), 8192));
}
