// Times the reference engine's audio path on 48 kHz stereo with a reference playing:
// level matching on, B's trim set, the source switched every 2.5 s (so crossfades are
// part of the work), in host blocks of 64, 512 and 4096 samples. Prints the CPU time per
// second of audio as a share of one core.

#include "reference/engine/PluginCore.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double signalSeconds = 10.0;
constexpr auto numFrames = static_cast<std::size_t> (signalSeconds * sampleRate);
constexpr auto switchEvery = static_cast<std::size_t> (2.5 * sampleRate);

// Programme-like noise with a shared tone under a slow envelope, different in each channel.
std::vector<float> programme (uint32_t seed, double toneGain)
{
    std::vector<float> out (numFrames);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    const double twoPi = 6.283185307179586;
    for (std::size_t i = 0; i < numFrames; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        const double envelope = 0.35 + 0.3 * std::sin (twoPi * t / 4.7);
        out[i] = static_cast<float> (envelope * (toneGain * std::sin (twoPi * 220.0 * t) + noise (rng)));
    }
    return out;
}

struct Signals
{
    std::vector<float> left = programme (1, 0.2), right = programme (2, 0.16);
    std::shared_ptr<cr::ReferenceBuffer> reference = std::make_shared<cr::ReferenceBuffer>();

    Signals()
    {
        reference->sampleRate = sampleRate;
        reference->left = programme (3, 0.3);
        reference->right = programme (4, 0.25);
        reference->left.resize (6 * numFrames); // a minute; it plays from the host position
        reference->right.resize (6 * numFrames);
        reference->analysis.lufs = -16.0;
    }
};

const Signals& signals()
{
    static const Signals s;
    return s;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
}

// CPU seconds per second of audio, by block size.
std::map<int, double> cost;

void pluginCoreProcess (benchmark::State& state)
{
    const auto blockSize = static_cast<std::size_t> (state.range (0));
    const auto& s = signals();
    auto core = std::make_unique<cr::PluginCore>();
    core->prepare (sampleRate, static_cast<int> (blockSize), 2);
    core->setReference (s.reference);
    core->levelMatch = true;
    core->trimDb = -1.5;

    std::vector<float> left (blockSize), right (blockSize);
    double cpu = 0.0, hostPosition = 0.0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        for (std::size_t pos = 0; pos < numFrames; pos += blockSize)
        {
            const std::size_t n = std::min (blockSize, numFrames - pos);
            if (pos % switchEvery < blockSize)
                core->source = 1 - core->source.load();
            std::copy_n (s.left.data() + pos, n, left.data()); // the engine works in place
            std::copy_n (s.right.data() + pos, n, right.data());
            float* channels[] = { left.data(), right.data() };
            core->process (channels, 2, static_cast<int> (n), { true, hostPosition });
            hostPosition += static_cast<double> (n) / sampleRate;
            benchmark::DoNotOptimize (left.data());
        }
        const double elapsed = threadCpuSeconds() - start;
        state.SetIterationTime (elapsed);
        cpu += elapsed;
        if (hostPosition > 50.0)
            hostPosition = 0.0; // a jump back: B starts over and A's loudness restarts
    }
    cost[state.range (0)] = cpu / (static_cast<double> (state.iterations()) * signalSeconds);
    state.counters["lufsA"] = core->integratedLoudnessA();
    state.counters["gainA"] = core->gains().gainA;
}
} // namespace

BENCHMARK (pluginCoreProcess)->Arg (64)->Arg (512)->Arg (4096)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (30);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    signals();
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\n");
    for (const auto& [blockSize, seconds] : cost)
        std::printf ("PluginCore::process, blocks of %d: %.0f us of CPU per second of 48 kHz stereo, %.2f %% of one core\n",
                     blockSize, seconds * 1e6, seconds * 100.0);
    return 0;
}
