// Times the meter engine's audio path on 48 kHz stereo in blocks of 512 against
// libebur128 measuring momentary, short-term and integrated loudness, loudness range and
// true peak of the same blocks, and the engine's display frame after an hour of
// measuring. Prints the ratio and the audio path's share of one core.

#include "meter/engine/MeterCore.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::size_t blockSize = 512;
constexpr double signalSeconds = 10.0;
constexpr auto numFrames = static_cast<std::size_t> (signalSeconds * sampleRate);
constexpr double frameInterval = 1.0 / 30.0; // the editor's timer

using Clock = std::chrono::steady_clock;

// Programme-like noise: a different noise in each channel with a shared tone, under a
// slow envelope, so that loudness moves and peaks are spread through the blocks.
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
            const double t = static_cast<double> (i) / sampleRate;
            const double envelope = 0.35 + 0.3 * std::sin (twoPi * t / 4.7) + 0.15 * std::sin (twoPi * t / 1.3);
            const double tone = 0.2 * std::sin (twoPi * 220.0 * t);
            left[i] = static_cast<float> (envelope * (tone + noise (rng)));
            right[i] = static_cast<float> (envelope * (0.8 * tone + noise (rng)));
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

// Feeds one pass of the signal to the engine in host blocks.
void feedSignal (cm::MeterCore& core)
{
    const auto& s = signal();
    for (std::size_t pos = 0; pos < numFrames; pos += blockSize)
    {
        const float* channels[] = { s.left.data() + pos, s.right.data() + pos };
        core.process (channels, 2, static_cast<int> (std::min (blockSize, numFrames - pos)), true);
    }
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Seconds of wall time per second of audio, from each audio benchmark's run.
double meterCost = 0.0, ebur128Cost = 0.0;
double meanFrameSeconds = 0.0, p99FrameSeconds = 0.0, worstFrameSeconds = 0.0, firstFrameSeconds = 0.0;

// The audio path as the plug-in runs it: a display frame every 1/30 s of audio takes the
// per-frame peaks, as the editor does. Only process() is timed.
void meterCoreProcess (benchmark::State& state)
{
    auto core = std::make_unique<cm::MeterCore>();
    core->prepare (sampleRate, static_cast<int> (blockSize), 2);
    auto frame = std::make_unique<cm::Snapshot>();
    const auto& s = signal();
    const auto framePeriod = static_cast<std::size_t> (sampleRate * frameInterval);
    double total = 0.0;

    for (auto _ : state)
    {
        double elapsed = 0.0;
        std::size_t sinceFrame = 0;
        for (std::size_t pos = 0; pos < numFrames; pos += blockSize)
        {
            const float* channels[] = { s.left.data() + pos, s.right.data() + pos };
            const auto n = std::min (blockSize, numFrames - pos);
            const auto start = Clock::now();
            core->process (channels, 2, static_cast<int> (n), true);
            elapsed += secondsSince (start);
            if ((sinceFrame += n) >= framePeriod)
            {
                sinceFrame -= framePeriod;
                core->snapshot (*frame, frameInterval);
            }
        }
        state.SetIterationTime (elapsed);
        total += elapsed;
    }
    meterCost = total / (static_cast<double> (state.iterations()) * signalSeconds);

    core->snapshot (*frame, 1.0);
    state.counters["I"] = frame->I;
    state.counters["tpMax"] = frame->tpMax;
}

void libebur128 (benchmark::State& state)
{
    const auto& s = signal();
    auto* meter = ebur128_init (2, static_cast<unsigned long> (sampleRate),
                                EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA
                                    | EBUR128_MODE_TRUE_PEAK);
    double total = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (std::size_t pos = 0; pos < numFrames; pos += blockSize)
            ebur128_add_frames_float (meter, s.interleaved.data() + 2 * pos, std::min (blockSize, numFrames - pos));
        const double elapsed = secondsSince (start);
        state.SetIterationTime (elapsed);
        total += elapsed;
    }
    ebur128Cost = total / (static_cast<double> (state.iterations()) * signalSeconds);

    double integrated = 0.0, peakL = 0.0, peakR = 0.0;
    ebur128_loudness_global (meter, &integrated);
    ebur128_true_peak (meter, 0, &peakL);
    ebur128_true_peak (meter, 1, &peakR);
    state.counters["I"] = integrated;
    state.counters["tpMax"] = 20.0 * std::log10 (std::max (peakL, peakR));
    ebur128_destroy (&meter);
}

// One display frame every 1/30 s of audio, after an hour of measuring: the integrated
// meter holds its full hour of blocks and the history 36,000 values, so the periodic
// regating and LRA sort are at a realistic size. Only snapshot() is timed.
void meterCoreSnapshot (benchmark::State& state)
{
    auto core = std::make_unique<cm::MeterCore>();
    core->prepare (sampleRate, static_cast<int> (blockSize), 2);
    for (int pass = 0; pass < static_cast<int> (3600.0 / signalSeconds); ++pass)
        feedSignal (*core);

    const auto& s = signal();
    const auto framePeriod = static_cast<std::size_t> (sampleRate * frameInterval);
    auto frame = std::make_unique<cm::Snapshot>();
    std::size_t pos = 0;
    std::vector<double> times;
    times.reserve (static_cast<std::size_t> (state.max_iterations));

    for (auto _ : state)
    {
        for (std::size_t done = 0; done < framePeriod;)
        {
            if (pos == numFrames)
                pos = 0;
            const auto n = std::min ({ blockSize, framePeriod - done, numFrames - pos });
            const float* channels[] = { s.left.data() + pos, s.right.data() + pos };
            core->process (channels, 2, static_cast<int> (n), true);
            pos += n;
            done += n;
        }

        const auto start = Clock::now();
        core->snapshot (*frame, frameInterval);
        const double elapsed = secondsSince (start);
        state.SetIterationTime (elapsed);
        times.push_back (elapsed);
        benchmark::DoNotOptimize (frame->spec.data());
    }
    // The first frame takes in the whole hour (the loudness range's sorted history);
    // later frames only what is new.
    firstFrameSeconds = times.front();
    times.erase (times.begin());
    meanFrameSeconds = std::accumulate (times.begin(), times.end(), 0.0) / static_cast<double> (times.size());
    std::sort (times.begin(), times.end());
    p99FrameSeconds = times[times.size() * 99 / 100];
    worstFrameSeconds = times.back();
    state.counters["historyValues"] = static_cast<double> (core->historySize());
    state.counters["worstFrameMs"] = worstFrameSeconds * 1e3;
}
} // namespace

// Fixed iteration counts: each benchmark runs once, so the hour-long preparation of the
// snapshot benchmark happens once and the cost figures come from that single run.
BENCHMARK (meterCoreProcess)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (40);
BENCHMARK (libebur128)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (40);
BENCHMARK (meterCoreSnapshot)->Unit (benchmark::kMicrosecond)->UseManualTime()->Iterations (3000);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    signal();
    benchmark::RunSpecifiedBenchmarks();

    if (meterCost > 0.0)
        std::printf ("\nMeterCore::process: %.0f us per second of 48 kHz stereo, %.2f %% of one core\n",
                     meterCost * 1e6, meterCost * 100.0);
    if (ebur128Cost > 0.0)
        std::printf ("libebur128 (M, S, I, LRA, true peak): %.0f us per second of audio\n", ebur128Cost * 1e6);
    if (meterCost > 0.0 && ebur128Cost > 0.0)
        std::printf ("MeterCore vs libebur128: %.2fx faster\n", ebur128Cost / meterCost);
    if (meanFrameSeconds > 0.0)
        std::printf ("MeterCore::snapshot after an hour: %.3f ms per frame on average, 99th percentile %.3f ms, "
                     "worst %.3f ms; first frame %.3f ms\n",
                     meanFrameSeconds * 1e3, p99FrameSeconds * 1e3, worstFrameSeconds * 1e3, firstFrameSeconds * 1e3);
    return 0;
}
