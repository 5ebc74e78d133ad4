#include "measure/FFT.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
// The transform written as the plain iterative radix-2 loop with strided twiddle reads.
void referenceForward (int n, std::vector<float>& re, std::vector<float>& im)
{
    std::vector<float> cosTable (static_cast<std::size_t> (n / 2)), sinTable (static_cast<std::size_t> (n / 2));
    for (int k = 0; k < n / 2; ++k)
    {
        cosTable[static_cast<std::size_t> (k)] = static_cast<float> (std::cos (-2.0 * std::numbers::pi * k / n));
        sinTable[static_cast<std::size_t> (k)] = static_cast<float> (std::sin (-2.0 * std::numbers::pi * k / n));
    }
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int j = 0; j < n; ++j)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if ((j >> b) & 1)
                r |= 1 << (bits - 1 - b);
        if (j < r)
        {
            std::swap (re[static_cast<std::size_t> (j)], re[static_cast<std::size_t> (r)]);
            std::swap (im[static_cast<std::size_t> (j)], im[static_cast<std::size_t> (r)]);
        }
    }
    for (int len = 2; len <= n; len *= 2)
    {
        const int half = len / 2, step = n / len;
        for (int b = 0; b < n; b += len)
            for (int i = 0; i < half; ++i)
            {
                const float wr = cosTable[static_cast<std::size_t> (i * step)];
                const float wi = sinTable[static_cast<std::size_t> (i * step)];
                const auto p = static_cast<std::size_t> (b + i), q = static_cast<std::size_t> (b + half + i);
                const float tr = wr * re[q] - wi * im[q];
                const float ti = wr * im[q] + wi * re[q];
                re[q] = re[p] - tr;
                im[q] = im[p] - ti;
                re[p] = re[p] + tr;
                im[p] = im[p] + ti;
            }
    }
}
} // namespace

TEST (FFT, BitReverseOfEight)
{
    const cr::FFT fft (8);
    const std::vector<uint32_t> expected { 0, 4, 2, 6, 1, 5, 3, 7 };
    EXPECT_EQ (fft.getBitReverse(), expected);
}

TEST (FFT, PeriodicHannWindow)
{
    const cr::FFT fft (4096);
    const auto& w = fft.getWindow();
    ASSERT_EQ (w.size(), 4096u);
    EXPECT_EQ (w[0], 0.0f);
    EXPECT_EQ (w[2048], 1.0f);
    EXPECT_FLOAT_EQ (w[1024], 0.5f);
    EXPECT_FLOAT_EQ (w[3072], 0.5f);
    EXPECT_FLOAT_EQ (w[1], w[4095]); // symmetric about n/2, not about (n - 1)/2
}

TEST (FFT, ImpulseIsFlat)
{
    for (int n : { 2, 8, 4096, 8192 })
    {
        const cr::FFT fft (n);
        std::vector<float> re (static_cast<std::size_t> (n), 0.0f), im (static_cast<std::size_t> (n), 0.0f);
        re[0] = 1.0f;
        fft.forward (re.data(), im.data());
        for (int k = 0; k < n; ++k)
        {
            EXPECT_EQ (re[static_cast<std::size_t> (k)], 1.0f) << "n=" << n << " k=" << k;
            EXPECT_EQ (im[static_cast<std::size_t> (k)], 0.0f) << "n=" << n << " k=" << k;
        }
    }
}

TEST (FFT, ForwardMatchesPlainRadix2LoopBitForBit)
{
    for (int n : { 2, 4, 16, 512, 4096, 8192 })
    {
        auto re = testsignals::noise (static_cast<std::size_t> (n), 11u + static_cast<uint32_t> (n));
        auto im = testsignals::noise (static_cast<std::size_t> (n), 23u + static_cast<uint32_t> (n));
        auto refRe = re, refIm = im;

        const cr::FFT fft (n);
        fft.forward (re.data(), im.data());
        referenceForward (n, refRe, refIm);

        for (std::size_t k = 0; k < re.size(); ++k)
        {
            ASSERT_EQ (re[k], refRe[k]) << "n=" << n << " k=" << k;
            ASSERT_EQ (im[k], refIm[k]) << "n=" << n << " k=" << k;
        }
    }
}

TEST (FFT, ForwardAgreesWithDirectDft)
{
    constexpr int n = 64;
    auto re = testsignals::noise (n, 5u);
    auto im = testsignals::noise (n, 6u);
    std::vector<std::complex<double>> expected (n);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            expected[static_cast<std::size_t> (k)] += std::complex<double> (re[static_cast<std::size_t> (j)], im[static_cast<std::size_t> (j)])
                                                    * std::polar (1.0, -2.0 * std::numbers::pi * j * k / n);

    const cr::FFT fft (n);
    fft.forward (re.data(), im.data());
    for (int k = 0; k < n; ++k)
    {
        EXPECT_NEAR (re[static_cast<std::size_t> (k)], expected[static_cast<std::size_t> (k)].real(), 1e-4);
        EXPECT_NEAR (im[static_cast<std::size_t> (k)], expected[static_cast<std::size_t> (k)].imag(), 1e-4);
    }
}

struct BinSine
{
    int n;
    int bin;
    double amplitude;
};

class PowerSpectrumSine : public ::testing::TestWithParam<BinSine>
{
};

TEST_P (PowerSpectrumSine, ReadsAmplitudeSquaredOnItsBin)
{
    const auto [n, bin, amplitude] = GetParam();
    const double sampleRate = 48000.0;
    const auto x = testsignals::sine (static_cast<std::size_t> (n), sampleRate, bin * sampleRate / n, amplitude);
    std::vector<float> out (static_cast<std::size_t> (n / 2), -1.0f);

    const cr::FFT fft (n);
    fft.powerSpectrum (x.data(), out.data());

    const double a2 = amplitude * amplitude;
    EXPECT_NEAR (out[static_cast<std::size_t> (bin)], a2, 1e-5 * std::max (1.0, a2));
    EXPECT_NEAR (out[static_cast<std::size_t> (bin - 1)], 0.25 * a2, 1e-5);
    EXPECT_NEAR (out[static_cast<std::size_t> (bin + 1)], 0.25 * a2, 1e-5);
    EXPECT_LT (out[static_cast<std::size_t> (bin + 3)], 1e-8);
}

INSTANTIATE_TEST_SUITE_P (Sizes, PowerSpectrumSine,
                          ::testing::Values (BinSine { 4096, 16, 1.0 }, BinSine { 4096, 100, 0.5 },
                                             BinSine { 8192, 16, 1.0 }, BinSine { 8192, 1000, 0.25 }));

TEST (FFT, PowerSpectrumOfConstantAndOfZero)
{
    const cr::FFT fft (4096);
    std::vector<float> out (2048, -1.0f);

    const std::vector<float> constant (4096, 0.5f);
    fft.powerSpectrum (constant.data(), out.data());
    EXPECT_NEAR (out[0], 4.0 * 0.25, 1e-5);
    EXPECT_NEAR (out[1], 0.25, 1e-5); // Hann main lobe around DC

    const std::vector<float> zero (4096, 0.0f);
    fft.powerSpectrum (zero.data(), out.data());
    for (float v : out)
        ASSERT_EQ (v, 0.0f);
}

TEST (FFT, PowerSpectrumIsRepeatable)
{
    // The scratch carries nothing from one call to the next.
    const cr::FFT fft (4096);
    const auto a = testsignals::noise (4096, 1u), b = testsignals::noise (4096, 2u);
    std::vector<float> first (2048), again (2048), other (2048);
    fft.powerSpectrum (a.data(), first.data());
    fft.powerSpectrum (b.data(), other.data());
    fft.powerSpectrum (a.data(), again.data());
    EXPECT_EQ (first, again);
    EXPECT_NE (first, other);
}
