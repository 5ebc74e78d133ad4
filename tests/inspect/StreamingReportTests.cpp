#include "common/TestSignals.h"
#include "inspect/Report.h"
#include "inspect/StreamingReport.h"
#include "measure/Peaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace testsignals;

namespace
{
void expectSameReport (const ins::Report& a, const ins::Report& b)
{
    EXPECT_EQ (std::bit_cast<uint64_t> (a.sampleRate), std::bit_cast<uint64_t> (b.sampleRate)); // may be NaN
    EXPECT_EQ (a.duration, b.duration);
    EXPECT_EQ (a.channels, b.channels);
    EXPECT_EQ (a.numSamples, b.numSamples);
    EXPECT_EQ (a.lufs, b.lufs);
    EXPECT_EQ (a.lra, b.lra);
    EXPECT_EQ (a.maxShortTerm, b.maxShortTerm);
    EXPECT_EQ (a.shortTerm, b.shortTerm);
    EXPECT_EQ (a.samplePeakDb, b.samplePeakDb);
    EXPECT_EQ (a.truePeakDb, b.truePeakDb);
    EXPECT_EQ (a.rmsDb, b.rmsDb);
    EXPECT_EQ (a.crestDb, b.crestDb);
    EXPECT_EQ (a.plr, b.plr);
    EXPECT_EQ (a.blockCrestDb, b.blockCrestDb);
    EXPECT_EQ (a.clippedSamples, b.clippedSamples);
    EXPECT_EQ (a.events, b.events);
    EXPECT_EQ (a.ratio, b.ratio);
    EXPECT_EQ (a.correlation, b.correlation);
    EXPECT_EQ (a.width, b.width);
    EXPECT_EQ (a.monoLossDb, b.monoLossDb);
    EXPECT_EQ (a.isMono, b.isMono);
    EXPECT_EQ (a.spectrum.third, b.spectrum.third);
    EXPECT_EQ (a.spectrum.tilt, b.spectrum.tilt);
    EXPECT_EQ (a.spectrum.lowShareDb, b.spectrum.lowShareDb);
    EXPECT_EQ (a.spectrum.subShareDb, b.spectrum.subShareDb);
    EXPECT_EQ (a.spectrum.highShareDb, b.spectrum.highShareDb);
    EXPECT_EQ (a.spectrum.maxBumpDb, b.spectrum.maxBumpDb);
    EXPECT_EQ (a.spectrum.valid, b.spectrum.valid);
    EXPECT_EQ (a.bands.low, b.bands.low);
    EXPECT_EQ (a.bands.mid, b.bands.mid);
    EXPECT_EQ (a.bands.high, b.bands.high);
    EXPECT_EQ (a.bands.valid, b.bands.valid);
    EXPECT_EQ (a.goniometer, b.goniometer);
    EXPECT_EQ (a.waveform, b.waveform);
    EXPECT_EQ (a.silent, b.silent);
}

void expectSameBlocks (const ins::LoudnessBlocks& a, const ins::LoudnessBlocks& b)
{
    EXPECT_EQ (a.gatingEnergies, b.gatingEnergies);
    EXPECT_EQ (a.shortTerm, b.shortTerm);
}

struct Measured
{
    ins::Report report;
    ins::LoudnessBlocks kept;
    bool secondPass = false; // whether the stream asked for one
};

constexpr int waveformPoints = 1600;

Measured analyzed (const Audio& audio, double sampleRate)
{
    Measured m;
    m.report = ins::analyze (audio.channels(), audio.numSamples(), sampleRate, waveformPoints, {}, &m.kept);
    return m;
}

// The sizes of successive calls for a stream of `total` samples.
using Split = std::function<std::vector<uint64_t> (uint64_t total)>;

std::vector<uint64_t> cycled (uint64_t total, const std::vector<uint64_t>& sizes)
{
    std::vector<uint64_t> calls;

    for (uint64_t done = 0, i = 0; done < total; ++i)
    {
        const uint64_t size = std::min (sizes[i % sizes.size()], total - done);
        calls.push_back (size);
        done += size;
    }

    return calls;
}

void feed (const Audio& audio, const std::vector<uint64_t>& calls,
           const std::function<void (const float* const*, uint64_t)>& add)
{
    auto channels = audio.channels();
    uint64_t offset = 0;

    for (const uint64_t size : calls)
    {
        std::vector<const float*> at;

        for (const float* c : channels)
            at.push_back (c + offset);

        add (at.data(), size);
        offset += size;
    }
}

Measured streamed (const Audio& audio, double sampleRate, const std::vector<uint64_t>& calls, uint64_t expectedLength,
                   const std::vector<uint64_t>& overviewCalls)
{
    ins::StreamingReport stream (sampleRate, (int) audio.data.size(), expectedLength, waveformPoints);
    feed (audio, calls, [&stream] (const float* const* c, uint64_t n) { stream.add (c, n); });

    Measured m;
    m.secondPass = stream.overviewNeedsSecondPass();

    if (m.secondPass)
        feed (audio, overviewCalls, [&stream] (const float* const* c, uint64_t n) { stream.addOverviewPass (c, n); });

    m.report = stream.finish (&m.kept);
    return m;
}

struct Signal
{
    std::string name;
    Audio audio;
    double sampleRate;
};

Audio scaled (Audio audio, float gain)
{
    for (auto& channel : audio.data)
        for (auto& x : channel)
            x *= gain;

    return audio;
}

// A burst whose interpolated peak (about 1.32) comes from a centre sample of 0.5994 between
// samples of ±0.9: within 0.6 × the peak so far, not within 0.6 × a later peak of 1.0. Then
// overs of about 1.1 from samples of 0.78, which count with either later peak.
Audio overBeforeLouderSample (float laterPeak)
{
    auto audio = scaled (musicLike (1.0, 48000.0), 0.05f);
    // Between the two 0.59 samples the band-limited signal reaches about 1.48.
    const float burst[] = { -0.9f, 0.9f, -0.9f, 0.59f, 0.59f, -0.9f, 0.9f, -0.9f };
    std::copy (std::begin (burst), std::end (burst), audio.data[1].begin() + 5000);
    const auto overs = sine (100, 48000.0, 12000.0, 1.1, std::numbers::pi / 4.0);
    std::copy (overs.begin(), overs.end(), audio.data[0].begin() + 12000);
    audio.data[0][30000] = laterPeak;
    return audio;
}

std::vector<Signal> signals()
{
    std::vector<Signal> list;

    for (const double rate : { 48000.0, 44100.0, 96000.0, 11025.0 })
        list.push_back ({ "music at " + std::to_string ((int) rate) + " Hz", musicLike (4.5, rate), rate });

    // At 11025 Hz a 400 ms gating block (4410 samples) is not four 100 ms blocks (1103):
    // here the last gating block ends with the audio.
    auto gatingToTheEnd = musicLike (4.5, 11025.0);
    for (auto& channel : gatingToTheEnd.data)
        channel.resize (4410 + 40 * 1103);
    list.push_back ({ "music at 11025 Hz to the end of a gating block", gatingToTheEnd, 11025.0 });

    auto mono = musicLike (4.0, 48000.0);
    mono.data.pop_back();
    list.push_back ({ "mono", mono, 48000.0 });

    auto three = musicLike (3.7, 48000.0);
    three.data.push_back (sine (three.numSamples(), 48000.0, 440.0, 0.99)); // louder than the others
    list.push_back ({ "three channels", three, 48000.0 });

    list.push_back ({ "silence", Audio { { std::vector<float> (96000), std::vector<float> (96000) } }, 48000.0 });

    auto nonFinite = musicLike (2.5, 48000.0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    nonFinite.data[0][0] = nan;
    nonFinite.data[0][4095] = inf;
    nonFinite.data[1][4096] = -inf;
    nonFinite.data[1][70000] = nan;
    list.push_back ({ "infinity and NaN", nonFinite, 48000.0 });

    // Full-scale runs across an internal block, across a 400 ms block, a too-short run, and
    // one that ends with the audio.
    auto clipped = musicLike (2.0, 48000.0);
    const auto clip = [&clipped] (int channel, std::size_t from, std::size_t to, float value) {
        std::fill (clipped.data[(std::size_t) channel].begin() + (long) from,
                   clipped.data[(std::size_t) channel].begin() + (long) to, value);
    };
    clip (0, 4093, 4100, 1.0f);
    clip (1, 19198, 19203, -1.0f);
    clip (0, 30000, 30002, 1.0f);
    clip (1, clipped.numSamples() - 4, clipped.numSamples(), 1.0f);
    list.push_back ({ "clipping runs", clipped, 48000.0 });

    Audio overs { { sine (48000, 48000.0, 12000.0, 0.5, std::numbers::pi / 4.0) } };
    list.push_back ({ "inter-sample overs", overs, 48000.0 });
    list.push_back ({ "over not counted after a louder sample", overBeforeLouderSample (1.0f), 48000.0 });
    list.push_back ({ "over counted after a louder sample", overBeforeLouderSample (0.95f), 48000.0 });

    list.push_back ({ "a rate without 100 ms blocks", musicLike (3000.0, 4.0), 4.0 });

    list.push_back ({ "shorter than 400 ms", musicLike (0.3, 48000.0), 48000.0 });
    auto tiny = scaled (musicLike (0.01, 48000.0), 100.0f);
    tiny.data[0].resize (10);
    tiny.data[1].resize (10);
    list.push_back ({ "ten samples", tiny, 48000.0 });
    tiny.data[0].resize (9);
    tiny.data[1].resize (9);
    list.push_back ({ "nine samples", tiny, 48000.0 });

    return list;
}

std::vector<uint64_t> randomSizes (uint64_t total)
{
    std::mt19937 random (11);
    std::vector<uint64_t> sizes (64);

    for (auto& s : sizes)
        s = random() % 9000; // zero included

    sizes.push_back (1);
    return cycled (total, sizes);
}

struct NamedSplit
{
    std::string name;
    Split split;
};

std::vector<NamedSplit> splits()
{
    return {
        { "whole", [] (uint64_t n) { return std::vector<uint64_t> { n }; } },
        { "random sizes", randomSizes },
        { "around the block size", [] (uint64_t n) { return cycled (n, { 4095, 4097, 0, 1, 4096, 8191, 8193 }); } },
        { "one sample at a time",
          [] (uint64_t n) { return n <= 20000 ? cycled (n, { 1 }) : std::vector<uint64_t> { n }; } },
    };
}
} // namespace

TEST (StreamingReport, EqualsAnalyzeForEverySignalAndSplit)
{
    for (const auto& signal : signals())
    {
        const auto expected = analyzed (signal.audio, signal.sampleRate);
        const uint64_t n = signal.audio.numSamples();

        for (const auto& split : splits())
        {
            SCOPED_TRACE (signal.name + ", " + split.name);
            const auto actual = streamed (signal.audio, signal.sampleRate, split.split (n), n, {});
            expectSameReport (expected.report, actual.report);
            expectSameBlocks (expected.kept, actual.kept);
        }
    }
}

TEST (StreamingReport, SignalsReachTheCasesTheyAreFor)
{
    // The burst's over exceeds the later sample peak, so taking every centre examined
    // against the peak so far would report it; only a final peak of 0.95 lets it count,
    // and otherwise the smaller overs from larger samples make the true peak.
    const auto notCounted = overBeforeLouderSample (1.0f);
    const auto counted = overBeforeLouderSample (0.95f);
    EXPECT_GT (cr::truePeak ({ notCounted.data[1].data() + 5003 - cr::truePeakFirstCentre }, cr::truePeakMinSamples, 0.9),
               1.3);
    const double notCountedDb = analyzed (notCounted, 48000.0).report.truePeakDb;
    EXPECT_GT (notCountedDb, 0.5);
    EXPECT_LT (notCountedDb, 1.5);
    EXPECT_GT (analyzed (counted, 48000.0).report.truePeakDb, 2.0);

    for (const auto& signal : signals())
    {
        const auto report = analyzed (signal.audio, signal.sampleRate).report;

        if (signal.name == "inter-sample overs")
            EXPECT_GT (report.truePeakDb, report.samplePeakDb + 2.0);
        if (signal.name == "clipping runs")
            EXPECT_EQ (report.events, 3u);
        if (signal.name == "ten samples")
            EXPECT_FALSE (report.silent);
        if (signal.name.starts_with ("music"))
            EXPECT_GT (report.lra, 0.0) << signal.name;
    }
}

// A ramp up on the first channel and down on the second: every bucket's minimum and maximum
// is a sample at one of its ends, and every goniometer point its own, so a sample put in the
// wrong bucket or a pick moved by one shows.
Audio opposedRamps (uint64_t count)
{
    Audio audio { { std::vector<float> (count), std::vector<float> (count) } };

    for (uint64_t i = 0; i < count; ++i)
    {
        audio.data[0][i] = (float) (-1.0 + 2.0 * (double) i / (double) count);
        audio.data[1][i] = -audio.data[0][i];
    }

    return audio;
}

TEST (StreamingReport, OverviewIsExactWithoutASecondPassUpTo4096SamplesShortOfTheClaim)
{
    auto threeChannels = musicLike (3.0, 44100.0);
    threeChannels.data.push_back (sine (threeChannels.numSamples(), 44100.0, 440.0, 0.99)); // louder than the others

    // The goniometer's last pick is held to the final sample when its offset passes the end,
    // and counts when picks at the centre were left out: a third is silent here, and the
    // length is one more than 600 picks of a stride of 8333.
    auto silentThird = opposedRamps (600 * 8333 + 1);
    for (auto& channel : silentThird.data)
        std::fill (channel.begin() + 1'000'000, channel.begin() + 2'700'000, 0.0f);

    const Signal signals[] = {
        { "fewer samples than goniometer points", opposedRamps (500), 48000.0 },
        { "fewer samples than waveform points", opposedRamps (1500), 48000.0 },
        { "three channels of music", threeChannels, 44100.0 },
        { "millions of samples, a third silent", silentThird, 48000.0 },
    };

    struct Claim
    {
        const char* name;
        std::function<uint64_t (uint64_t)> length; // of the real length
        bool secondPass;
    };

    const Claim claims[] = {
        { "exact", [] (uint64_t n) { return n; }, false },
        { "one more", [] (uint64_t n) { return n + 1; }, false },
        { "an Opus file's padding", [] (uint64_t n) { return n + 312; }, false },
        { "an MP3 file's padding", [] (uint64_t n) { return n + 1920; }, false },
        { "4096 more", [] (uint64_t n) { return n + 4096; }, false },
        { "4097 more", [] (uint64_t n) { return n + 4097; }, true },
        { "one fewer", [] (uint64_t n) { return n - 1; }, true },
        { "none", [] (uint64_t) { return uint64_t { 0 }; }, true },
        { "three times as many", [] (uint64_t n) { return 3 * n + 4097; }, true },
    };

    for (const auto& signal : signals)
    {
        const uint64_t n = signal.audio.numSamples();
        const auto expected = analyzed (signal.audio, signal.sampleRate);

        for (const auto& claim : claims)
        {
            SCOPED_TRACE (signal.name + ", claimed " + claim.name);
            const auto actual = streamed (signal.audio, signal.sampleRate, randomSizes (n), claim.length (n),
                                          cycled (n, { 777, 0, 9000 }));
            EXPECT_EQ (actual.secondPass, claim.secondPass);
            expectSameReport (expected.report, actual.report);
            expectSameBlocks (expected.kept, actual.kept);
        }
    }
}

TEST (StreamingReport, UnmeasurableInputGivesAnalyzesDefaults)
{
    const std::vector<float> samples (48000, 0.5f);
    const float* data = samples.data();

    struct Case
    {
        const char* name;
        cr::ChannelList channels;
        uint64_t numSamples;
        double sampleRate;
    };

    const Case cases[] = {
        { "zero sample rate", { data }, samples.size(), 0.0 },
        { "NaN sample rate", { data }, samples.size(), std::nan ("") },
        { "infinite sample rate", { data }, samples.size(), INFINITY },
        { "no samples", { data }, 0, 48000.0 },
        { "no channels", {}, samples.size(), 48000.0 },
        { "a null channel", { data, nullptr }, samples.size(), 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ins::LoudnessBlocks expectedKept, actualKept;
        const auto expected = ins::analyze (c.channels, c.numSamples, c.sampleRate, waveformPoints, {}, &expectedKept);

        ins::StreamingReport stream (c.sampleRate, (int) c.channels.size(), c.numSamples, waveformPoints);
        stream.add (c.channels.data(), c.numSamples / 3);
        std::vector<const float*> rest;

        for (const float* channel : c.channels)
            rest.push_back (channel == nullptr ? nullptr : channel + c.numSamples / 3);

        stream.add (rest.data(), c.numSamples - c.numSamples / 3);
        EXPECT_FALSE (stream.overviewNeedsSecondPass());
        expectSameReport (expected, stream.finish (&actualKept));
        expectSameBlocks (expectedKept, actualKept);
    }
}
