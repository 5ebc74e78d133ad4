// The audio side of the meter engine: process() never allocates, and it runs beside a
// display thread taking frames (this binary also runs under ThreadSanitizer).
#include "meter/engine/MeterCore.h"

#include "common/AllocationGuard.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Escapes a pointer so that the compiler keeps the allocation that made it.
void* volatile escaped = nullptr;

// Feeds the first count samples in blocks whose sizes cycle through `sizes`.
void feedCycling (cm::MeterCore& core, const testsignals::Audio& audio, std::size_t count,
                  const std::vector<int>& sizes, bool measuring)
{
    std::size_t next = 0;
    for (std::size_t pos = 0; pos < count;)
    {
        const auto n = std::min<std::size_t> (static_cast<std::size_t> (sizes[next++ % sizes.size()]), count - pos);
        const float* channels[] = { audio.data[0].data() + pos, audio.data[1].data() + pos };
        core.process (channels, 2, static_cast<int> (n), measuring);
        pos += n;
    }
}

bool within (double v, double lo, double hi)
{
    return v >= lo && v <= hi;
}

bool levelOrNothing (double v, double lo, double hi)
{
    return v == -std::numeric_limits<double>::infinity() || within (v, lo, hi);
}

// What is wrong with a frame taken while the audio thread runs, or an empty text.
std::string problemsOf (const cm::Snapshot& f)
{
    std::ostringstream problems;
    const auto check = [&problems] (bool ok, const char* what, double value) {
        if (! ok)
            problems << what << " = " << value << "; ";
    };

    for (std::size_t i = 0; i < f.spec.size(); ++i)
    {
        check (within (f.spec[i], -120.0, 40.0), "spec", f.spec[i]);
        check (within (f.avg[i], -120.0, 40.0), "avg", f.avg[i]);
    }
    for (float band : f.bands)
        check (within (band, -120.0, 40.0), "band", band);
    for (double loudness : { f.M, f.S, f.I, f.maxM, f.maxS })
        check (levelOrNothing (loudness, -120.0, 20.0), "loudness", loudness);
    for (double peak : { f.peakL, f.peakR, f.tpL, f.tpR })
        check (levelOrNothing (peak, -119.0, 20.0), "peak", peak);
    check (levelOrNothing (f.tpMax, -240.0, 20.0), "tpMax", f.tpMax);
    check (levelOrNothing (f.rmsL, -200.0, 20.0) && levelOrNothing (f.rmsR, -200.0, 20.0), "rms", f.rmsL);
    check (within (f.lra, 0.0, 130.0), "lra", f.lra);
    check (within (f.measured, 0.0, 1e6), "measured", f.measured);
    check (within (f.corr, -1.0, 1.0), "corr", f.corr);
    check (within (f.width, 0.0, 1.0), "width", f.width);
    check (std::isfinite (f.balance), "balance", f.balance);
    check (within (f.gonioCount, 0, cm::maxGoniometerPoints), "gonioCount", f.gonioCount);
    for (int i = 0; i < 2 * f.gonioCount; ++i)
    {
        const float point = f.gonio[static_cast<std::size_t> (i)];
        check (within (point, -1.0, 1.0), "gonio", point);
    }
    check (f.binHz == 44100.0 / 8192.0 || f.binHz == 48000.0 / 8192.0 || f.binHz == 96000.0 / 8192.0, "binHz", f.binHz);
    return problems.str();
}
} // namespace

// The hook the tests below rely on: it counts this thread's allocations, not another's.
TEST (AllocationGuard, CountsOnlyTheGuardedThread)
{
    const long own = testalloc::allocationsDuring ([] {
        auto* numbers = new int[16];
        escaped = numbers;
        delete[] numbers;
        auto text = std::make_unique<std::string> (100, 'x');
        escaped = text.get();
    });
    EXPECT_EQ (own, 3); // the array, the string object and its characters

    std::atomic<bool> go { false }, done { false };
    std::thread other ([&] {
        while (! go.load())
            std::this_thread::yield();
        std::vector<double> values (1000);
        escaped = values.data();
        done = true;
    });
    const long whileOtherAllocates = testalloc::allocationsDuring ([&] {
        go = true;
        while (! done.load())
            std::this_thread::yield();
    });
    other.join();
    EXPECT_EQ (whileOtherAllocates, 0);
}

TEST (MeterCoreRealTime, ProcessNeverAllocatesAtAnyBlockSize)
{
    auto audio = testsignals::musicLike (3.2, rate);
    audio.data[0][1234] = std::numeric_limits<float>::quiet_NaN();
    const std::size_t halfSecond = 24000;
    const std::vector<std::vector<int>> sizeRuns = { { 1 },    { 2 },    { 17 },   { 64 },   { 511 },
                                                     { 512 },  { 513 },  { 1000 }, { 4096 },
                                                     { 1, 4096, 333, 2, 513, 2048, 17, 4095, 64 } };

    for (const auto& sizes : sizeRuns)
    {
        auto core = std::make_unique<cm::MeterCore>();
        core->prepare (rate, 4096, 2);
        const long allocations = testalloc::allocationsDuring ([&] {
            feedCycling (*core, audio, halfSecond, sizes, true);
            core->resetRequested = true;
            feedCycling (*core, audio, halfSecond, sizes, false);
            core->resetRequested = true;
            feedCycling (*core, audio, audio.numSamples(), sizes, true);
        });
        EXPECT_EQ (allocations, 0) << "blocks of " << sizes.front() << (sizes.size() > 1 ? " and others" : "");

        cm::Snapshot frame;
        core->snapshot (frame, 0.1);
        EXPECT_TRUE (std::isfinite (frame.S)); // the audio really went through
        EXPECT_EQ (core->historySize(), 3u);
    }
}

// At 4 kHz a hop is 400 samples, so three hours of history take 43 million samples: a
// click per hop keeps them cheap (the true-peak search skips the silence between clicks).
// The history stops at its capacity while measuring goes on, later values are dropped,

namespace
{
// Feeds count measured hops of a 4 kHz mono engine (400 samples each).
void feedMonoHops (cm::MeterCore& core, const std::vector<float>& hop, int count)
{
    const float* channels[] = { hop.data() };
    for (int i = 0; i < count; ++i)
        core.process (channels, 1, 400, true);
}
} // namespace

// and nothing allocates on the way.
TEST (MeterCoreRealTime, HistoryFillsToCapacityWithoutAllocating)
{
    const double slowRate = 4000.0;
    const uint64_t capacity = 108000;
    auto core = std::make_unique<cm::MeterCore>();
    core->prepare (slowRate, 400, 1);
    std::vector<float> clicks (400, 0.0f), louder (400, 0.0f);
    clicks[0] = 0.1f;
    louder[0] = 0.8f;

    const auto feedHops = [&core] (const std::vector<float>& hop, int count) { feedMonoHops (*core, hop, count); };

    const long allocations = testalloc::allocationsDuring ([&] {
        feedHops (clicks, static_cast<int> (capacity) + 29);
        feedHops (louder, 100);
    });
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (core->historySize(), capacity);

    cm::Snapshot frame;
    core->snapshot (frame, 0.1);
    EXPECT_DOUBLE_EQ (frame.measured, static_cast<double> (capacity + 129) / 10.0);

    std::vector<float> points (600);
    double span = 0.0;
    EXPECT_EQ (core->history (points.data(), 600, span), 600);
    EXPECT_DOUBLE_EQ (span, 10800.0);
    EXPECT_LT (points.back(), frame.S - 10.0); // the louder hops came too late to be kept
    EXPECT_GT (points.back(), -120.0f);
}

// The integrated loudness covers the whole history, not just its first hour: after an
// hour and a quarter of quiet clicks, louder ones still raise it.
TEST (MeterCoreRealTime, IntegratedLoudnessKeepsMeasuringPastAnHour)
{
    auto core = std::make_unique<cm::MeterCore>();
    core->prepare (4000.0, 400, 1);
    std::vector<float> clicks (400, 0.0f), louder (400, 0.0f);
    clicks[0] = 0.1f;
    louder[0] = 0.8f;
    const auto feedHops = [&core] (const std::vector<float>& hop, int count) { feedMonoHops (*core, hop, count); };

    cm::Snapshot frame;
    feedHops (clicks, 45000);
    core->snapshot (frame, 0.5);
    const double quiet = frame.I;
    feedHops (louder, 600);
    core->snapshot (frame, 0.5);
    ASSERT_TRUE (std::isfinite (quiet));
    EXPECT_GT (frame.I, quiet + 0.1);
}

// A real audio thread processes continuously (measuring on and off, resets requested by
// the display side) while a display thread takes frames and histories; between rounds
// the engine is prepared again, for another rate and channel count, while the display
// thread keeps asking. Every frame must stay within its ranges, with nothing non-finite
// leaking from the NaN and infinite input samples.
TEST (MeterCoreThreads, AudioAndDisplayThreadsRunSideBySide)
{
    struct Round
    {
        double sampleRate;
        int channels;
    };
    const Round rounds[] = { { 48000.0, 2 }, { 44100.0, 1 }, { 96000.0, 2 } };
    const auto roundLength = std::chrono::milliseconds (500);

    auto audio = testsignals::musicLike (3.0, rate);
    for (std::size_t i = 1000; i < audio.numSamples(); i += 50000)
    {
        audio.data[0][i] = std::numeric_limits<float>::quiet_NaN();
        audio.data[1][i + 7] = std::numeric_limits<float>::infinity();
    }

    auto core = std::make_unique<cm::MeterCore>();
    core->prepare (rounds[0].sampleRate, 512, rounds[0].channels);

    std::atomic<bool> displayRunning { true };
    std::atomic<long> frames { 0 };
    std::atomic<bool> sawLoudness { false };
    std::string firstProblem;

    std::thread display ([&] {
        auto frame = std::make_unique<cm::Snapshot>();
        std::vector<float> points (600);
        while (displayRunning.load())
        {
            const long n = frames.load();
            core->snapshot (*frame, n % 7 == 0 ? 0.0 : 1.0 / 30.0);
            double span = -1.0;
            const int count = core->history (points.data(), 600, span);

            std::string problem = problemsOf (*frame);
            if (! within (count, 0, 600) || ! within (span, 0.0, 10800.0))
                problem += "history count " + std::to_string (count) + ", span " + std::to_string (span) + "; ";
            for (int i = 0; i < count; ++i)
                if (! within (points[static_cast<std::size_t> (i)], -120.0, 20.0))
                    problem += "history value " + std::to_string (points[static_cast<std::size_t> (i)]) + "; ";
            if (firstProblem.empty())
                firstProblem = problem;

            if (std::isfinite (frame->M))
                sawLoudness = true;
            if (n % 40 == 39)
                core->resetRequested = true;
            core->resolution = static_cast<int> (n % 6);
            frames = n + 1;
        }
    });

    long blocks = 0;
    for (const auto& round : rounds)
    {
        if (&round != rounds)
            core->prepare (round.sampleRate, 512, round.channels); // the display thread keeps asking meanwhile

        std::thread audioThread ([&] {
            const std::vector<int> sizes { 512, 64, 1000, 1, 4096, 300 };
            const auto end = std::chrono::steady_clock::now() + roundLength;
            std::size_t pos = 0;
            for (long block = 0; std::chrono::steady_clock::now() < end; ++block)
            {
                const auto n = static_cast<std::size_t> (sizes[static_cast<std::size_t> (block) % sizes.size()]);
                if (pos + n > audio.numSamples())
                    pos = 0;
                const float* channels[] = { audio.data[0].data() + pos, audio.data[1].data() + pos };
                core->process (channels, round.channels, static_cast<int> (n), (block / 50) % 3 != 2);
                pos += n;
                ++blocks;
            }
        });
        audioThread.join();
    }
    displayRunning = false;
    display.join();

    EXPECT_EQ (firstProblem, "");
    EXPECT_GT (frames.load(), 10);
    EXPECT_GT (blocks, 100);
    EXPECT_TRUE (sawLoudness.load());
}
