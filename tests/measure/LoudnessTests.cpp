#include "measure/Loudness.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
constexpr double negInf = -std::numeric_limits<double>::infinity();

double energyForLoudness (double lufs)
{
    return std::pow (10.0, (lufs + 0.691) / 10.0);
}

double loudnessOf (double energy)
{
    return 10.0 * std::log10 (std::max (1e-30, energy)) - 0.691;
}

// Straightforward form of the offline measurement: one channel after the other into a
// per-sample energy array, its running sum, then the 75 % overlapping blocks.
double referenceIntegrated (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate)
{
    const auto block = static_cast<uint64_t> (std::lround (0.4 * sampleRate));
    const auto hop = static_cast<uint64_t> (std::lround (0.1 * sampleRate));
    if (channels.empty() || numSamples < block)
        return negInf;

    cr::Biquad shelf, highPass;
    cr::kWeightingCoeffs (sampleRate, shelf, highPass);
    std::vector<double> energy (numSamples, 0.0);
    for (const float* ch : channels)
    {
        cr::BiquadState s, h;
        for (uint64_t i = 0; i < numSamples; ++i)
        {
            const double y = h.process (highPass, s.process (shelf, static_cast<double> (ch[i])));
            energy[i] += y * y;
        }
    }
    std::vector<double> sum (numSamples + 1, 0.0);
    for (uint64_t i = 0; i < numSamples; ++i)
        sum[i + 1] = sum[i] + energy[i];

    std::vector<double> blocks;
    for (uint64_t s = 0; s + block <= numSamples; s += hop)
        blocks.push_back ((sum[s + block] - sum[s]) / static_cast<double> (block));
    return cr::gatedLoudness (blocks.data(), blocks.size());
}

std::vector<float> zeros (std::size_t n)
{
    return std::vector<float> (n, 0.0f);
}

// Feeds a meter in blocks whose sizes cycle through `sizes`.
void feed (cr::LoudnessMeter& meter, const std::vector<const float*>& channels, std::size_t begin, std::size_t end,
           const std::vector<int>& sizes, std::size_t& sizeIndex)
{
    std::vector<const float*> at (channels.size());
    for (std::size_t pos = begin; pos < end;)
    {
        const auto n = std::min<std::size_t> (static_cast<std::size_t> (sizes[sizeIndex++ % sizes.size()]), end - pos);
        for (std::size_t c = 0; c < channels.size(); ++c)
            at[c] = channels[c] + pos;
        meter.process (at.data(), static_cast<int> (channels.size()), static_cast<int> (n));
        pos += n;
    }
}
} // namespace

TEST (KWeighting, CoefficientsAt48k)
{
    cr::Biquad shelf, highPass;
    cr::kWeightingCoeffs (48000.0, shelf, highPass);
    EXPECT_NEAR (shelf.b0, 1.53512, 1e-5);
    EXPECT_NEAR (shelf.b1, -2.69170, 1e-5);
    EXPECT_NEAR (shelf.b2, 1.19839, 1e-5);
    EXPECT_NEAR (shelf.a1, -1.69066, 1e-5);
    EXPECT_NEAR (shelf.a2, 0.73248, 1e-5);
    EXPECT_NEAR (highPass.a1, -1.99004745, 1e-8);
    EXPECT_NEAR (highPass.a2, 0.99007225, 1e-8);
    EXPECT_EQ (highPass.b0, 1.0);
    EXPECT_EQ (highPass.b1, -2.0);
    EXPECT_EQ (highPass.b2, 1.0);
}

// The published high-pass keeps its numerator 1, -2, 1, so its gain at Nyquist is the
// analogue prototype's a0 (slightly above 1), not unity.
TEST (KWeighting, UnityShelfAtDcAndPublishedHighPassForAnyRate)
{
    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        cr::Biquad shelf, highPass;
        cr::kWeightingCoeffs (rate, shelf, highPass);
        const double shelfDc = (shelf.b0 + shelf.b1 + shelf.b2) / (1.0 + shelf.a1 + shelf.a2);
        const double highPassNyquist = (highPass.b0 - highPass.b1 + highPass.b2) / (1.0 - highPass.a1 + highPass.a2);
        const double highPassDc = (highPass.b0 + highPass.b1 + highPass.b2) / (1.0 + highPass.a1 + highPass.a2);
        const double K = std::tan (std::numbers::pi * 38.13547087602444 / rate);
        EXPECT_NEAR (shelfDc, 1.0, 1e-9) << rate;
        EXPECT_NEAR (highPassNyquist, 1.0 + K / 0.5003270373238773 + K * K, 1e-9) << rate;
        EXPECT_EQ (highPassDc, 0.0) << rate;
    }
}

TEST (GatedLoudness, EmptyAndSilentListsGiveMinusInfinity)
{
    EXPECT_EQ (cr::gatedLoudness (nullptr, 0), negInf);
    const std::vector<double> silent (10, 0.0);
    EXPECT_EQ (cr::gatedLoudness (silent.data(), silent.size()), negInf);
}

TEST (GatedLoudness, RelativeGateDropsQuietBlocks)
{
    // −20 and −23 LUFS pass both gates; −35 LUFS lies below the relative threshold.
    const std::vector<double> z { energyForLoudness (-20.0), energyForLoudness (-23.0), energyForLoudness (-35.0),
                                  energyForLoudness (-80.0) };
    const double expected = loudnessOf ((z[0] + z[1]) / 2.0);
    EXPECT_DOUBLE_EQ (cr::gatedLoudness (z.data(), z.size()), expected);

    const std::vector<double> one { energyForLoudness (-23.0) };
    EXPECT_NEAR (cr::gatedLoudness (one.data(), 1), -23.0, 1e-9);
}

// Searches the doubles around `guess` for one that satisfies `hit`.
template <typename Predicate>
double findNear (double guess, Predicate hit)
{
    double x = guess;
    for (int i = 0; i < 5000; ++i)
        x = std::nextafter (x, 0.0);
    for (int i = 0; i < 10000; ++i, x = std::nextafter (x, 1.0))
        if (hit (x))
            return x;
    return std::numeric_limits<double>::quiet_NaN();
}

TEST (GatedLoudness, BlockExactlyAtAbsoluteThresholdIsExcluded)
{
    const double atGate = findNear (energyForLoudness (-70.0), [] (double z) { return loudnessOf (z) == -70.0; });
    ASSERT_FALSE (std::isnan (atGate));

    const std::vector<double> onlyAtGate { atGate, atGate };
    EXPECT_EQ (cr::gatedLoudness (onlyAtGate.data(), onlyAtGate.size()), negInf);

    // Blocks at the absolute gate also stay out of the relative threshold's mean: were
    // they counted, the threshold would drop below −40 and let the −20 block through.
    std::vector<double> mixed (1000, atGate);
    mixed.push_back (1.0);
    mixed.push_back (energyForLoudness (-20.0));
    EXPECT_EQ (cr::gatedLoudness (mixed.data(), mixed.size()), loudnessOf (1.0));

    const double above = findNear (atGate, [] (double z) { return loudnessOf (z) > -70.0; });
    const std::vector<double> justAbove { above };
    EXPECT_NEAR (cr::gatedLoudness (justAbove.data(), 1), -70.0, 1e-12);
}

TEST (GatedLoudness, BlockExactlyAtRelativeThresholdIsExcluded)
{
    // Four blocks of energy 1 and one of energy q: the relative threshold is
    // loudness((4 + q) / 5) − 10, met exactly near q = 4/49.
    const auto threshold = [] (double q) { return loudnessOf ((1.0 + 1.0 + 1.0 + 1.0 + q) / 5.0) - 10.0; };
    const double q = findNear (4.0 / 49.0, [&] (double z) { return loudnessOf (z) == threshold (z); });
    ASSERT_FALSE (std::isnan (q));

    const std::vector<double> z { 1.0, 1.0, 1.0, 1.0, q };
    EXPECT_EQ (cr::gatedLoudness (z.data(), z.size()), loudnessOf (1.0));

    const double above = findNear (q, [&] (double v) { return loudnessOf (v) > threshold (v); });
    const std::vector<double> withAbove { 1.0, 1.0, 1.0, 1.0, above };
    EXPECT_DOUBLE_EQ (cr::gatedLoudness (withAbove.data(), withAbove.size()), loudnessOf ((4.0 + above) / 5.0));
}

TEST (IntegratedLoudness, TooShortNoChannelsAndSilence)
{
    const auto tone = testsignals::sine (48000, 48000.0, 997.0);
    EXPECT_EQ (cr::integratedLoudness ({ tone.data() }, 19199, 48000.0), negInf);
    EXPECT_TRUE (std::isfinite (cr::integratedLoudness ({ tone.data() }, 19200, 48000.0)));
    EXPECT_EQ (cr::integratedLoudness ({}, 48000, 48000.0), negInf);

    const auto silence = zeros (96000);
    EXPECT_EQ (cr::integratedLoudness ({ silence.data(), silence.data() }, silence.size(), 48000.0), negInf);
}

TEST (IntegratedLoudness, OneBlockIsTheMeanSquareOfTheWeightedSignal)
{
    const auto x = testsignals::noise (17640, 3u);
    cr::Biquad shelf, highPass;
    cr::kWeightingCoeffs (44100.0, shelf, highPass);
    cr::BiquadState s, h;
    double sum = 0.0;
    for (float v : x)
    {
        const double y = h.process (highPass, s.process (shelf, v));
        sum += y * y;
    }
    EXPECT_NEAR (cr::integratedLoudness ({ x.data() }, x.size(), 44100.0), loudnessOf (sum / 17640.0), 1e-9);
}

TEST (IntegratedLoudness, SineReference997Hz)
{
    const auto tone = testsignals::sine (48000 * 5, 48000.0, 997.0);
    const auto silence = zeros (tone.size());
    EXPECT_NEAR (cr::integratedLoudness ({ tone.data(), silence.data() }, tone.size(), 48000.0), -3.01, 0.005);
    EXPECT_NEAR (cr::integratedLoudness ({ tone.data(), tone.data() }, tone.size(), 48000.0), 0.0, 0.005);
    EXPECT_NEAR (cr::integratedLoudness ({ tone.data() }, tone.size(), 48000.0), -3.01, 0.005);

    // The calibration of every loudness meter: -20 dBFS in both channels reads -20 LUFS
    // at the rates whose filters match the published 48 kHz response at 997 Hz (at
    // 96 kHz the bilinear transform's warping leaves it 0.017 dB low, as in every meter).
    for (double rate : { 44100.0, 48000.0 })
    {
        const auto quiet = testsignals::sine ((uint64_t) rate * 5, rate, 997.0, testsignals::dbToGain (-20.0));
        EXPECT_NEAR (cr::integratedLoudness ({ quiet.data(), quiet.data() }, quiet.size(), rate), -20.0, 0.005) << rate;
    }
}

struct OfflineCase
{
    double sampleRate;
    int channels;
    double seconds;
};

class IntegratedLoudnessExact : public ::testing::TestWithParam<OfflineCase>
{
};

TEST_P (IntegratedLoudnessExact, EqualsPerSampleEnergyArrayAndPrefixSum)
{
    const auto [rate, numChannels, seconds] = GetParam();
    const auto n = static_cast<std::size_t> (seconds * rate);
    std::vector<std::vector<float>> data;
    cr::ChannelList channels;
    for (int c = 0; c < numChannels; ++c)
    {
        data.push_back (testsignals::programme (n, 100u + static_cast<uint32_t> (c), rate));
        channels.push_back (data.back().data());
    }
    EXPECT_EQ (cr::integratedLoudness (channels, n, rate), referenceIntegrated (channels, n, rate));
}

INSTANTIATE_TEST_SUITE_P (RatesAndChannels, IntegratedLoudnessExact,
                          ::testing::Values (OfflineCase { 48000.0, 1, 7.3 }, OfflineCase { 48000.0, 2, 7.3 },
                                             OfflineCase { 44100.0, 3, 5.01 }, OfflineCase { 11025.0, 2, 9.9 },
                                             OfflineCase { 96000.0, 5, 2.2 }, OfflineCase { 44100.0, 2, 0.4 }));

TEST (IntegratedLoudness, NullChannelIsSilent)
{
    const auto a = testsignals::programme (48000 * 2, 31u, 48000.0);
    const auto b = testsignals::programme (48000 * 2, 32u, 48000.0);
    const std::vector<float> silence (a.size(), 0.0f);
    EXPECT_EQ (cr::integratedLoudness ({ a.data(), nullptr, b.data() }, a.size(), 48000.0),
               cr::integratedLoudness ({ a.data(), silence.data(), b.data() }, a.size(), 48000.0));
    EXPECT_EQ (cr::integratedLoudness ({ nullptr, a.data() }, a.size(), 48000.0),
               cr::integratedLoudness ({ a.data() }, a.size(), 48000.0));
    EXPECT_EQ (cr::integratedLoudness ({ nullptr }, a.size(), 48000.0), negInf);
}

TEST (IntegratedLoudness, GatingIgnoresLongSilence)
{
    // A tone for 5 s, then 5 s of silence. Blocks starting at 5 s or later hold
    // silence (or the filters' brief tail) and fall below the gates, so the value is
    // that of the first 5.3 s, whose last block starts at 4.9 s.
    auto x = testsignals::sine (48000 * 10, 48000.0, 997.0, 0.5);
    std::fill (x.begin() + 48000 * 5, x.end(), 0.0f);
    const double withSilence = cr::integratedLoudness ({ x.data() }, x.size(), 48000.0);
    EXPECT_DOUBLE_EQ (withSilence, cr::integratedLoudness ({ x.data() }, 48000 * 53 / 10, 48000.0));
    EXPECT_LT (withSilence, cr::integratedLoudness ({ x.data() }, 48000 * 5, 48000.0));
}

TEST (LoudnessMeter, UnpreparedMeterReadsMinusInfinityAndIgnoresAudio)
{
    cr::LoudnessMeter meter;
    EXPECT_EQ (meter.integrated(), negInf);
    const auto x = testsignals::sine (48000, 48000.0, 997.0);
    const float* ch[] = { x.data() };
    meter.process (ch, 1, static_cast<int> (x.size()));
    EXPECT_EQ (meter.integrated(), negInf);
}

TEST (LoudnessMeter, StreamsTheOfflineValueInOddSizedBlocks)
{
    const double rate = 48000.0;
    const std::size_t n = 48000 * 12 + 777;
    const auto left = testsignals::programme (n, 1u, rate);
    const auto right = testsignals::programme (n, 2u, rate);
    const std::vector<const float*> channels { left.data(), right.data() };

    cr::LoudnessMeter meter;
    meter.prepare (rate, 2);
    const std::vector<int> sizes { 1, 7, 333, 4801, 97, 10000, 2 };
    std::size_t sizeIndex = 0;

    std::size_t done = 0;
    for (std::size_t checkpoint : { std::size_t { 1000 }, std::size_t { 19199 }, std::size_t { 19200 },
                                    std::size_t { 24000 }, std::size_t { 100001 }, std::size_t { 48000 * 7 }, n })
    {
        feed (meter, channels, done, checkpoint, sizes, sizeIndex);
        done = checkpoint;
        const double offline = cr::integratedLoudness ({ left.data(), right.data() }, done, rate);
        if (std::isinf (offline))
            EXPECT_EQ (meter.integrated(), offline) << "after " << done << " samples";
        else
            EXPECT_NEAR (meter.integrated(), offline, 1e-9) << "after " << done << " samples";
    }
    EXPECT_TRUE (std::isfinite (meter.integrated()));
}

TEST (LoudnessMeter, ResetStartsOver)
{
    const double rate = 44100.0;
    const auto loud = testsignals::sine (44100 * 4, rate, 440.0, 0.9);
    const auto quiet = testsignals::programme (44100 * 5 + 13, 9u, rate);

    cr::LoudnessMeter meter;
    meter.prepare (rate, 1);
    std::size_t sizeIndex = 0;
    feed (meter, { loud.data() }, 0, loud.size(), { 512, 1023 }, sizeIndex);
    const double loudValue = meter.integrated();
    EXPECT_NEAR (loudValue, cr::integratedLoudness ({ loud.data() }, loud.size(), rate), 1e-9);

    meter.reset();
    EXPECT_EQ (meter.integrated(), negInf);
    feed (meter, { quiet.data() }, 0, 10000, { 511 }, sizeIndex);
    EXPECT_EQ (meter.integrated(), negInf); // no whole block since the reset
    feed (meter, { quiet.data() }, 10000, quiet.size(), { 511 }, sizeIndex);

    const double expected = cr::integratedLoudness ({ quiet.data() }, quiet.size(), rate);
    EXPECT_NEAR (meter.integrated(), expected, 1e-9);
    EXPECT_GT (std::abs (expected - loudValue), 1.0);
}

TEST (LoudnessMeter, PrepareAgainStartsOver)
{
    const auto x = testsignals::programme (48000 * 3, 4u, 48000.0);
    cr::LoudnessMeter meter;
    meter.prepare (44100.0, 2);
    std::size_t sizeIndex = 0;
    feed (meter, { x.data(), x.data() }, 0, x.size(), { 300 }, sizeIndex);
    meter.prepare (48000.0, 1);
    EXPECT_EQ (meter.integrated(), negInf);
    feed (meter, { x.data() }, 0, x.size(), { 300 }, sizeIndex);
    EXPECT_NEAR (meter.integrated(), cr::integratedLoudness ({ x.data() }, x.size(), 48000.0), 1e-9);
}

TEST (LoudnessMeter, ExtraChannelsIgnoredMissingChannelsContributeNothing)
{
    const double rate = 48000.0;
    const std::size_t n = 48000 * 3;
    const auto a = testsignals::programme (n, 5u, rate);
    const auto b = testsignals::programme (n, 6u, rate);
    const auto c = testsignals::sine (n, rate, 1000.0, 0.9);
    std::size_t sizeIndex = 0;

    cr::LoudnessMeter stereo;
    stereo.prepare (rate, 2);
    feed (stereo, { a.data(), b.data(), c.data() }, 0, n, { 480 }, sizeIndex);
    EXPECT_NEAR (stereo.integrated(), cr::integratedLoudness ({ a.data(), b.data() }, n, rate), 1e-9);

    cr::LoudnessMeter fedOne;
    fedOne.prepare (rate, 2);
    feed (fedOne, { a.data() }, 0, n, { 480 }, sizeIndex);
    EXPECT_NEAR (fedOne.integrated(), cr::integratedLoudness ({ a.data() }, n, rate), 1e-9);
}

TEST (LoudnessMeter, NonFiniteSamplesCountAsZero)
{
    const double rate = 48000.0;
    const std::size_t n = 48000 * 2;
    auto dirty = testsignals::programme (n, 7u, rate);
    auto clean = dirty;
    for (std::size_t i : { std::size_t { 10 }, std::size_t { 20000 }, std::size_t { 50001 } })
    {
        dirty[i] = std::numeric_limits<float>::quiet_NaN();
        clean[i] = 0.0f;
    }
    dirty[30000] = std::numeric_limits<float>::infinity();
    dirty[30001] = -std::numeric_limits<float>::infinity();
    clean[30000] = clean[30001] = 0.0f;

    cr::LoudnessMeter a, b;
    a.prepare (rate, 2);
    b.prepare (rate, 2);
    std::size_t sizeIndex = 0;
    feed (a, { dirty.data(), clean.data() }, 0, n, { 1000 }, sizeIndex);
    feed (b, { clean.data(), clean.data() }, 0, n, { 1000 }, sizeIndex);
    EXPECT_TRUE (std::isfinite (a.integrated()));
    EXPECT_EQ (a.integrated(), b.integrated());
}

TEST (LoudnessMeter, StopsChangingAfterOneHourUntilReset)
{
    // At 8 kHz a block is 3200 samples and the hop 800: the reserved 36,000 blocks
    // fill after 28,802,400 samples.
    const double rate = 8000.0;
    const auto quiet = testsignals::sine (8000, rate, 500.0, 0.1);
    const auto loud = testsignals::sine (8000, rate, 500.0, 0.8);
    const float* quietCh[] = { quiet.data() };
    const float* loudCh[] = { loud.data() };

    cr::LoudnessMeter meter;
    meter.prepare (rate, 1);
    const std::size_t fullSamples = 35999u * 800u + 3200u;
    std::size_t fed = 0;
    while (fed + 8000 <= fullSamples)
    {
        meter.process (quietCh, 1, 8000);
        fed += 8000;
    }
    meter.process (quietCh, 1, static_cast<int> (fullSamples - fed));
    const double full = meter.integrated();
    ASSERT_TRUE (std::isfinite (full));

    for (int i = 0; i < 30; ++i)
        meter.process (loudCh, 1, 8000);
    EXPECT_EQ (meter.integrated(), full);

    // The same loud audio moves a meter that still has room.
    meter.reset();
    meter.process (quietCh, 1, 8000);
    const double fresh = meter.integrated();
    for (int i = 0; i < 30; ++i)
        meter.process (loudCh, 1, 8000);
    EXPECT_GT (meter.integrated(), fresh + 6.0);
}

TEST (LoudnessMeter, IntegratedCanBeReadWhileProcessRuns)
{
    const double rate = 48000.0;
    const auto x = testsignals::programme (48000 * 20, 12u, rate);
    cr::LoudnessMeter meter;
    meter.prepare (rate, 1);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        for (std::size_t pos = 0; pos + 480 <= x.size(); pos += 480)
        {
            const float* ch[] = { x.data() + pos };
            meter.process (ch, 1, 480);
        }
        done = true;
    });
    int reads = 0;
    while (! done.load())
    {
        const double v = meter.integrated();
        EXPECT_TRUE (std::isinf (v) || (v > -70.0 && v < 0.0)) << v;
        ++reads;
    }
    audio.join();
    EXPECT_GT (reads, 0);
    EXPECT_NEAR (meter.integrated(), cr::integratedLoudness ({ x.data() }, x.size(), rate), 1e-9);
}
