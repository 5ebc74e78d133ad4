// Times the whole offline inspection of a 10-minute stereo track against libebur128
// measuring integrated loudness, loudness range and true peak of the same buffer,
// and prints the ratio.

#include "inspect/Report.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr std::size_t numFrames = (std::size_t) (600 * sampleRate);

// Music-like material: noise plus a few tones under a slow level envelope, so that
// loudness varies (LRA) and peaks are spread through the file.
struct TestSignal
{
    std::vector<float> left, right, interleaved;

    TestSignal() : left (numFrames), right (numFrames), interleaved (2 * numFrames)
    {
        std::mt19937 rng (42);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        const double twoPi = 6.283185307179586;

        for (std::size_t i = 0; i < numFrames; ++i)
        {
            const double t = (double) i / sampleRate;
            const double envelope = 0.35 + 0.3 * std::sin (twoPi * t / 47.0) + 0.15 * std::sin (twoPi * t / 7.3);
            const double tones = 0.3 * std::sin (twoPi * 110.0 * t) + 0.2 * std::sin (twoPi * 440.0 * t)
                                 + 0.1 * std::sin (twoPi * 3520.0 * t);
            left[i] = (float) (envelope * (tones + noise (rng)));
            right[i] = (float) (envelope * (0.8 * tones + noise (rng)));
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
};

const TestSignal& signal()
{
    static const TestSignal s;
    return s;
}

void insAnalyze (benchmark::State& state)
{
    const auto& s = signal();
    const cr::ChannelList channels { s.left.data(), s.right.data() };
    ins::Report report;

    for (auto _ : state)
    {
        report = ins::analyze (channels, numFrames, sampleRate, 1600, {});
        benchmark::DoNotOptimize (report.lufs);
    }
    state.counters["lufs"] = report.lufs;
    state.counters["lra"] = report.lra;
    state.counters["truePeakDb"] = report.truePeakDb;
}

void libebur128 (benchmark::State& state)
{
    const auto& s = signal();
    double lufs = 0.0, lra = 0.0, peakL = 0.0, peakR = 0.0;

    for (auto _ : state)
    {
        auto* meter = ebur128_init (2, (unsigned long) sampleRate,
                                    EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
        constexpr std::size_t chunk = 65536;
        for (std::size_t start = 0; start < numFrames; start += chunk)
            ebur128_add_frames_float (meter, s.interleaved.data() + 2 * start, std::min (chunk, numFrames - start));

        ebur128_loudness_global (meter, &lufs);
        ebur128_loudness_range (meter, &lra);
        ebur128_true_peak (meter, 0, &peakL);
        ebur128_true_peak (meter, 1, &peakR);
        ebur128_destroy (&meter);
        benchmark::DoNotOptimize (lufs);
    }
    state.counters["lufs"] = lufs;
    state.counters["lra"] = lra;
    state.counters["truePeakDb"] = 20.0 * std::log10 (std::max (peakL, peakR));
}

// Keeps each benchmark's mean wall time per iteration so main() can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> seconds;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / (double) run.iterations;
        ConsoleReporter::ReportRuns (runs);
    }
};
} // namespace

BENCHMARK (insAnalyze)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (libebur128)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    signal();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const auto timeOf = [&] (const std::string& name)
    {
        for (const auto& [runName, secs] : reporter.seconds)
            if (runName.rfind (name, 0) == 0)
                return secs;
        return 0.0;
    };
    const double ours = timeOf ("insAnalyze"), peer = timeOf ("libebur128");
    if (ours > 0.0 && peer > 0.0)
        std::printf ("\nfull analysis vs libebur128 (integrated + LRA + true peak): %.2fx faster\n", peer / ours);
    return 0;
}
