// Band-limited resampling: sines at the new rate exactly where they should be (no spurs,
// no droop up to 20 kHz, no delay), and nothing above the new Nyquist frequency left.
#include "decode/Resampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace
{
constexpr int toRate = 48000;

// One channel through a fresh resampler, flushed.
std::vector<float> resampled (const std::vector<float>& input, int fromRate)
{
    cr::BandLimitedResampler resampler (1, fromRate, toRate);
    std::vector<float> output;
    std::vector<float>* const outputs[] = { &output };
    const float* channel[] = { input.data() };
    EXPECT_TRUE (resampler.isReady());
    // In two pushes of different lengths, as a stream arrives.
    const int first = static_cast<int> (input.size()) / 3;
    EXPECT_TRUE (resampler.push (channel, first, outputs));
    const float* rest[] = { input.data() + first };
    EXPECT_TRUE (resampler.push (rest, static_cast<int> (input.size()) - first, outputs));
    EXPECT_TRUE (resampler.finish (outputs));
    return output;
}

std::vector<float> sine (double frequency, int rate, int64_t length)
{
    std::vector<float> samples (static_cast<std::size_t> (length));
    for (int64_t i = 0; i < length; ++i)
        samples[static_cast<std::size_t> (i)] = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * frequency * static_cast<double> (i) / rate));
    return samples;
}

// A sine fitted to the output at its frequency (least squares), and what is left:
// its level against the 0.5 that went in (dB), how many samples early it arrives, and
// everything else (spurs, aliases, noise) against the sine (dBc). The first and last 50 ms,
// where the sine starts and stops abruptly, are left out.
struct Fit
{
    double levelDb, earlySamples, restDbc;
};

Fit fitSine (const std::vector<float>& output, double frequency)
{
    const double w = 2.0 * std::numbers::pi * frequency / toRate;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    const std::size_t first = toRate / 20, last = output.size() - toRate / 20;
    for (std::size_t k = first; k < last; ++k)
    {
        const double s = std::sin (w * static_cast<double> (k)), c = std::cos (w * static_cast<double> (k));
        ss += s * s, sc += s * c, cc += c * c, ys += output[k] * s, yc += output[k] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double rest = 0;
    for (std::size_t k = first; k < last; ++k)
    {
        const double e = output[k] - a * std::sin (w * static_cast<double> (k)) - b * std::cos (w * static_cast<double> (k));
        rest += e * e;
    }
    const double signal = 0.125 * static_cast<double> (last - first); // a 0.5 sine's energy
    return { 20.0 * std::log10 (std::hypot (a, b) / 0.5), std::atan2 (b, a) / w, 10.0 * std::log10 (std::max (rest, 1e-300) / signal) };
}

TEST (Resampling, SinesArriveWithoutSpursDroopOrDelay)
{
    const struct
    {
        int fromRate;
        double frequency;
    } cases[] = { { 44100, 20.0 }, { 44100, 1000.0 }, { 44100, 10000.0 }, { 44100, 18000.0 }, { 44100, 20000.0 },
                  { 96000, 20.0 }, { 96000, 1000.0 }, { 96000, 20000.0 }, { 88200, 15000.0 } };
    for (const auto& c : cases)
    {
        const auto input = sine (c.frequency, c.fromRate, 2 * c.fromRate);
        const auto output = resampled (input, c.fromRate);
        ASSERT_EQ (output.size(), 2u * toRate) << "two seconds in, two seconds out";
        const auto fit = fitSine (output, c.frequency);
        const auto what = std::to_string (c.fromRate) + " Hz, a " + std::to_string (c.frequency) + " Hz sine";
        EXPECT_LT (std::abs (fit.levelDb), 0.01) << what << ": not flat";
        EXPECT_LT (std::abs (fit.earlySamples), 0.01) << what << ": delayed";
        EXPECT_LT (fit.restDbc, -100.0) << what << ": spurs";
    }
}

TEST (Resampling, NothingAboveTheNewNyquistFrequencyRemains)
{
    for (const double frequency : { 24500.0, 30000.0, 40000.0 })
    {
        const auto output = resampled (sine (frequency, 96000, 96000), 96000);
        ASSERT_EQ (output.size(), 48000u);
        // 100 dB below the sine that went in, at its frequency or anywhere else.
        EXPECT_LT (fitSine (output, 1000.0).restDbc, -100.0) << frequency << " Hz";
    }
}

TEST (Resampling, OddLengthsAndImpossibleSetUps)
{
    // 1001 samples at 44.1 kHz last 1089.5 samples at 48 kHz.
    const auto output = resampled (sine (1000.0, 44100, 1001), 44100);
    EXPECT_NEAR (static_cast<double> (output.size()), 1001.0 * toRate / 44100, 1.0);

    for (const auto& [channels, from, to] : { std::tuple { 1, 0, toRate }, { 1, 44100, -1 }, { 0, 44100, toRate }, { 9, 44100, toRate } })
        EXPECT_FALSE (cr::BandLimitedResampler (channels, from, to).isReady()) << channels << " channels, " << from << " to " << to;
}
} // namespace
