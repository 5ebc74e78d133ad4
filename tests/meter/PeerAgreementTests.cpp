// Loudness as the field's reference implementations measure it: libebur128 for integrated,
// momentary and short-term loudness, FFmpeg's ebur128 filter (which steps short-term
// values every 100 ms, as the report does) for the loudness range. Both use the published
// K-weighting, so any difference in the filter shows as a steady offset here.
#include "meter/engine/MeterCore.h"

#include "common/TestSignals.h"
#include "inspect/Report.h"
#include "inspect/ShortTermLoudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double agreementLu = 0.005;

using Ebur128 = std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>;

Ebur128 makeEbur128 (double rate)
{
    return { ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I),
             [] (ebur128_state* s) { ebur128_destroy (&s); } };
}

std::vector<float> interleave (const testsignals::Audio& audio, uint64_t begin, uint64_t end)
{
    std::vector<float> out (2 * (end - begin));
    for (uint64_t i = begin; i < end; ++i)
        for (int ch = 0; ch < 2; ++ch)
            out[2 * (i - begin) + (uint64_t) ch] = audio.data[(std::size_t) ch][i];
    return out;
}

// The last value FFmpeg's ebur128 filter gives for `key` (its metadata carries three
// decimals) over the stereo signal, or NaN when FFmpeg gives none.
double ffmpegValue (const testsignals::Audio& audio, double rate, const std::string& key)
{
    const auto dir = std::filesystem::temp_directory_path()
                     / ("corvane-peer-" + std::to_string (std::random_device {}()));
    std::filesystem::create_directories (dir);
    const auto raw = dir / "signal.f32", values = dir / "values.txt";
    {
        const auto samples = interleave (audio, 0, audio.numSamples());
        std::ofstream out (raw, std::ios::binary);
        out.write (reinterpret_cast<const char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
    }
    const auto command = "ffmpeg -v error -nostdin -f f32le -ar " + std::to_string ((long) rate) + " -ac 2 -i '"
                         + raw.string() + "' -af ebur128=metadata=1,ametadata=print:key=lavfi.r128." + key + ":file='"
                         + values.string() + "' -f null - 2>/dev/null";
    double value = std::nan ("");
    if (std::system (command.c_str()) == 0)
    {
        std::ifstream in (values);
        const std::string prefix = "lavfi.r128." + key + "=";
        for (std::string line; std::getline (in, line);)
            if (line.rfind (prefix, 0) == 0)
                value = std::stod (line.substr (prefix.size()));
    }
    std::filesystem::remove_all (dir);
    return value;
}

class PeerAgreement : public testing::TestWithParam<double>
{
};
} // namespace

TEST_P (PeerAgreement, IntegratedMomentaryAndShortTermAsLibebur128)
{
    const double rate = GetParam();
    const auto audio = testsignals::musicLike (30.0, rate);
    const auto n = audio.numSamples();

    const auto report = ins::analyze (audio.channels(), n, rate, 100, {});
    auto peer = makeEbur128 (rate);

    cm::MeterCore core;
    core.prepare (rate, 512, 2);
    cm::Snapshot frame;

    // One second at a time: each second ends on a 100 ms hop, so the engine's momentary
    // and short-term windows end at the same sample as libebur128's.
    const auto second = (uint64_t) rate;
    int compared = 0;
    for (uint64_t pos = 0; pos + second <= n; pos += second)
    {
        const auto block = interleave (audio, pos, pos + second);
        ebur128_add_frames_float (peer.get(), block.data(), second);
        for (uint64_t at = pos; at < pos + second; at += 512)
        {
            const float* channels[] = { audio.data[0].data() + at, audio.data[1].data() + at };
            core.process (channels, 2, (int) std::min<uint64_t> (512, pos + second - at), true);
        }
        core.snapshot (frame, 0.2);

        double momentary = 0.0, shortTerm = 0.0;
        ASSERT_EQ (ebur128_loudness_momentary (peer.get(), &momentary), EBUR128_SUCCESS);
        ASSERT_EQ (ebur128_loudness_shortterm (peer.get(), &shortTerm), EBUR128_SUCCESS);
        if (std::isfinite (frame.M) && momentary > -70.0)
        {
            EXPECT_NEAR (frame.M, momentary, agreementLu) << "at " << pos + second;
            ++compared;
        }
        if (std::isfinite (frame.S) && shortTerm > -70.0)
            EXPECT_NEAR (frame.S, shortTerm, agreementLu) << "at " << pos + second;
    }
    EXPECT_GT (compared, 20);

    double integrated = 0.0;
    ASSERT_EQ (ebur128_loudness_global (peer.get(), &integrated), EBUR128_SUCCESS);
    EXPECT_NEAR (report.lufs, integrated, agreementLu);
    EXPECT_NEAR (frame.I, integrated, agreementLu);
}

// FFmpeg's filter steps short-term values every 100 ms as the report does, but keeps them
// in a histogram of 0.01 LU bins and takes its percentiles at ranks round(0.10 N) and
// round(0.95 N) (counted from 1), where Tech 3342's reference code, libebur128 and the
// report take round(0.10 (N - 1)) and round(0.95 (N - 1)) (counted from 0). So the
// short-term values are compared at FFmpeg's ranks, within half a bin besides the
// agreement itself, and the range at the report's ranks.
TEST_P (PeerAgreement, ShortTermValuesOfTheRangeAsFFmpeg)
{
    const double rate = GetParam();
    const auto audio = testsignals::musicLike (40.0, rate);
    const double low = ffmpegValue (audio, rate, "LRA.low"), high = ffmpegValue (audio, rate, "LRA.high");
    ASSERT_FALSE (std::isnan (low) || std::isnan (high)) << "ffmpeg did not run";

    const auto hop = (uint64_t) std::lround (0.1 * rate);
    std::vector<double> shortTerm;
    ins::windowsFromBlocks (ins::kEnergyBlocks (audio.channels(), audio.numSamples(), rate, hop), 30, 1, hop, shortTerm);
    std::vector<double> gated;
    double energy = 0.0;
    for (const double v : shortTerm)
        energy += std::pow (10.0, (v + 0.691) / 10.0);
    const double gate = 10.0 * std::log10 (energy / (double) shortTerm.size()) - 0.691 - 20.0;
    for (const double v : shortTerm)
        if (v > gate && v > -70.0)
            gated.push_back (v);
    std::sort (gated.begin(), gated.end());
    const auto n = (double) gated.size();
    const auto atRank = [&gated] (double rank) { return gated[(std::size_t) rank - 1]; };
    EXPECT_NEAR (atRank (std::floor (0.10 * n + 0.5)), low, agreementLu + 0.005);
    EXPECT_NEAR (atRank (std::floor (0.95 * n + 0.5)), high, agreementLu + 0.005);

    const auto report = ins::analyze (audio.channels(), audio.numSamples(), rate, 100, {});
    EXPECT_GT (report.lra, 1.0);
    const auto last = gated.size() - 1;
    EXPECT_DOUBLE_EQ (report.lra, gated[(std::size_t) std::lround (0.95 * (double) last)]
                                      - gated[(std::size_t) std::lround (0.10 * (double) last)]);
}

INSTANTIATE_TEST_SUITE_P (Rates, PeerAgreement, testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const testing::TestParamInfo<double>& info) {
                              return std::to_string ((int) info.param);
                          });
