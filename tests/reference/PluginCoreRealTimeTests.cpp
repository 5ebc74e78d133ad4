// The reference engine's audio side: process() never allocates and never frees a
// reference, and it runs beside threads that take frames, publish references and store
// settings (this binary also runs under ThreadSanitizer).
#include "CoreFixtures.h"

#include "common/AllocationGuard.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>

using namespace reftest;

namespace
{
using Clock = std::chrono::steady_clock;

// Feeds the first count samples of audio from position start (playing), in blocks whose
// sizes cycle through `sizes`.
void feedCycling (cr::PluginCore& core, Stereo& audio, std::size_t from, std::size_t count,
                  const std::vector<std::size_t>& sizes, cr::HostTransport start)
{
    std::size_t next = 0;
    for (std::size_t done = 0; done < count;)
    {
        const auto n = std::min (sizes[next++ % sizes.size()], count - done);
        float* channels[] = { audio.left.data() + from + done, audio.right.data() + from + done };
        cr::HostTransport transport = start;
        transport.position += static_cast<double> (done) / rate;
        core.process (channels, 2, static_cast<int> (n), transport);
        done += n;
    }
}

// References whose deleter notes whether it ran on the audio thread, and poisons the
// samples before freeing them, so that a block still reading a freed buffer plays
// samples far out of range.
struct Tracked
{
    std::atomic<std::thread::id> audioThread;
    std::atomic<long> created { 0 }, freed { 0 }, freedOnAudioThread { 0 };
    static constexpr float poison = 1e30f;

    std::shared_ptr<const cr::ReferenceBuffer> make (std::size_t length, float level, double lufs)
    {
        auto* buffer = new cr::ReferenceBuffer();
        buffer->sampleRate = rate;
        buffer->left.assign (length, level);
        buffer->right.assign (length, -level);
        buffer->analysis.lufs = lufs;
        ++created;
        return { buffer, [this, buffer] (const cr::ReferenceBuffer*) {
                    if (std::this_thread::get_id() == audioThread.load())
                        ++freedOnAudioThread;
                    ++freed;
                    std::fill (buffer->left.begin(), buffer->left.end(), poison);
                    std::fill (buffer->right.begin(), buffer->right.end(), poison);
                    delete buffer;
                } };
    }
};

bool within (double v, double lo, double hi)
{
    return v >= lo && v <= hi;
}

// What is wrong with a frame taken while the audio thread runs, or an empty text.
std::string problemsOf (const cr::Analyser::Frame& f, float largestInput)
{
    std::ostringstream problems;
    for (float v : f.fft)
        if (! within (v, -110.0, 0.0))
        {
            problems << "fft " << v << "; ";
            break;
        }
    if (! within (f.peakL, 0.0, largestInput) || ! within (f.peakR, 0.0, largestInput))
        problems << "peaks " << f.peakL << ", " << f.peakR << "; ";
    if (! within (f.width, 0.0, 100.0))
        problems << "width " << f.width << "; ";
    if (f.binHz != 0.0 && f.binHz != 48000.0 / 4096.0 && f.binHz != 44100.0 / 4096.0)
        problems << "binHz " << f.binHz << "; ";
    return problems.str();
}
} // namespace

TEST (PluginCoreRealTime, ProcessNeverAllocatesAtAnyBlockSize)
{
    const std::vector<std::vector<std::size_t>> sizeRuns = { { 1 },    { 17 },   { 512 }, { 4096 },
                                                             { 10000 }, { 1, 4096, 333, 5000, 17, 512 } };
    auto music = testsignals::musicLike (3.0, rate);
    music.data[0][1234] = std::numeric_limits<float>::quiet_NaN();
    music.data[1][50000] = std::numeric_limits<float>::infinity();

    for (const auto& sizes : sizeRuns)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (sizes.front()) + (sizes.size() > 1 ? " and others" : ""));
        auto core = preparedCore (rate, 4096, 2);
        core->setReference (indexedReference (96000, rate));
        core->levelMatch = true;
        core->trimDb = 2.5;
        Stereo audio { music.data[0], music.data[1] };

        const long allocations = testalloc::allocationsDuring ([&] {
            feedCycling (*core, audio, 0, 48000, sizes, { true, 0.0 });
            core->source = 1;
            core->mode = 2;
            core->loudnessResetRequest = true;
            feedCycling (*core, audio, 48000, 24000, sizes, { true, 1.0 });
            core->mode = 1;
            feedCycling (*core, audio, 72000, 24000, sizes, { true, 0.2 }); // a jump back
            feedCycling (*core, audio, 96000, 9600, sizes, { false, 0.7 });
            core->source = 0;
            feedCycling (*core, audio, 105600, 38400, sizes, { true, 1.9 }); // across B's end
        });
        EXPECT_EQ (allocations, 0);
        EXPECT_TRUE (std::isfinite (core->integratedLoudnessA())) << "the audio went through";
        EXPECT_TRUE (core->gains().matched);
    }
}

// A buffer replaced while a block reads it must stay whole until that block ends, and it
// must not be freed on the audio thread: the message thread frees it, later.
TEST (PluginCoreRealTime, ReplacedReferencesAreNeverFreedOnTheAudioThread)
{
    Tracked tracked; // outlives the engine, whose buffers report to it
    auto core = preparedCore (rate, 64, 2, 1);
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::atomic<float> loudest { 0.0f };

    std::thread audio ([&] {
        tracked.audioThread = std::this_thread::get_id();
        std::vector<float> left (64), right (64);
        for (double position = 0.0; running.load(); position += 64.0 / rate)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
            float* channels[] = { left.data(), right.data() };
            core->process (channels, 2, 64, { true, std::fmod (position, 0.05) });
            loudest = std::max ({ loudest.load(), peakOf (left), peakOf (right) });
            ++blocks;
        }
    });
    while (tracked.audioThread.load() == std::thread::id())
        std::this_thread::yield();

    const auto end = Clock::now() + std::chrono::milliseconds (400);
    for (int i = 0; Clock::now() < end; ++i)
    {
        core->setReference (tracked.make (4800, 0.25f, -20.0)); // the engine is its only owner
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    running = false;
    audio.join();
    core->setReference (nullptr);

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (tracked.created.load(), 100);
    EXPECT_EQ (tracked.freedOnAudioThread.load(), 0);
    EXPECT_EQ (loudest.load(), 0.25f) << "B played, and never from a freed buffer";
    EXPECT_EQ (tracked.freed.load(), tracked.created.load()) << "nothing is kept once the audio thread let go";
}

// A real audio thread processes continuously (playing, stopping, jumping back, blocks
// up to beyond the prepared size) while one thread stores settings, seeks and publishes
// references and two display threads take frames and read gains and positions. Between
// rounds the engine is prepared again while the display threads keep asking. Output,
// frames and reports must stay within their ranges, the audio thread must not allocate,
// and no buffer may be freed on it.
TEST (PluginCoreThreads, AudioControlAndDisplayThreadsRunSideBySide)
{
    struct Round
    {
        double sampleRate;
        int maximumBlock;
    };
    const Round rounds[] = { { 48000.0, 4096 }, { 44100.0, 512 }, { 48000.0, 1024 } };
    const auto roundLength = std::chrono::milliseconds (400);

    auto music = testsignals::musicLike (3.0, rate);
    const float largestA = std::max (peakOf (music.data[0]), peakOf (music.data[1]));
    const float referenceLevel = 0.5f;
    const double largestTrim = std::pow (10.0, 12.0 / 20.0);
    const double outputBound = largestA + largestTrim * referenceLevel + 1e-6;

    Tracked tracked;
    auto core = preparedCore (rounds[0].sampleRate, rounds[0].maximumBlock, 2);
    const auto library = tracked.make (96000, referenceLevel, -18.0);

    std::atomic<bool> stop { false };
    std::atomic<long> frames { 0 }, busy { 0 };
    std::string displayProblem;

    const auto display = [&] (bool reportProblems) {
        auto frame = std::make_unique<cr::Analyser::Frame>();
        while (! stop.load())
        {
            std::string problem;
            for (int k = 0; k < 2; ++k)
            {
                if (! core->snapshot (k == 0 ? core->analyserA : core->analyserB, k == 0 ? core->lockA : core->lockB, *frame))
                {
                    ++busy;
                    continue;
                }
                problem += problemsOf (*frame, std::max (largestA, referenceLevel));
            }
            const auto g = core->gains();
            if (! std::isfinite (g.gainA) || ! std::isfinite (g.gainB) || g.matchA > 0.0 || g.matchB > 0.0
                || (g.matched && ! std::isfinite (g.target)))
                problem += "gains; ";
            const double position = core->referencePosition();
            if (position != -1.0 && ! within (position, 0.0, 2.0))
                problem += "position " + std::to_string (position) + "; ";
            const double loudness = core->integratedLoudnessA();
            if (std::isnan (loudness) || loudness > 10.0)
                problem += "loudness; ";
            if (reportProblems && displayProblem.empty())
                displayProblem = problem;
            ++frames;
        }
    };
    std::thread displayOne (display, true), displayTwo (display, false);

    std::thread control ([&] {
        std::mt19937 random (11);
        for (long i = 0; ! stop.load(); ++i)
        {
            core->source = static_cast<uint32_t> (random() % 2);
            core->mode = static_cast<uint32_t> (random() % 3);
            core->levelMatch = random() % 2 == 0;
            core->trimDb = static_cast<double> (random() % 241) / 10.0 - 12.0;
            core->setSmoothing (static_cast<double> (random() % 101) / 100.0);
            core->seek (static_cast<double> (random() % 300) / 100.0 - 0.5);
            if (i % 50 == 0)
                core->loudnessResetRequest = true;
            switch (random() % 4)
            {
                case 0: core->setReference (nullptr); break;
                case 1: core->setReference (library); break;
                default: core->setReference (tracked.make (static_cast<std::size_t> (random() % 48000 + 1), referenceLevel, -23.0)); break;
            }
            if (i % 10 == 0)
                core->releaseRetiredReferences();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::string audioProblem;
    long blocks = 0, audioAllocations = 0;
    for (const auto& round : rounds)
    {
        if (&round != rounds)
            core->prepare (round.sampleRate, round.maximumBlock, 2); // the display threads keep asking

        std::thread audio ([&] {
            tracked.audioThread = std::this_thread::get_id();
            const std::vector<std::size_t> sizes { 512, 1, 4096, 17, 5000, 64 };
            std::vector<float> left (5000), right (5000);
            const testalloc::AllocationGuard guard;
            std::size_t pos = 0;
            double position = 0.0;
            const auto end = Clock::now() + roundLength;
            for (long block = 0; Clock::now() < end; ++block)
            {
                const std::size_t n = sizes[static_cast<std::size_t> (block) % sizes.size()];
                if (pos + n > music.numSamples())
                    pos = 0;
                std::copy_n (music.data[0].data() + pos, n, left.data());
                std::copy_n (music.data[1].data() + pos, n, right.data());
                const bool playing = block % 40 < 35;
                if (block % 97 == 96)
                    position = std::max (0.0, position - 1.5);
                float* channels[] = { left.data(), right.data() };
                core->process (channels, 2, static_cast<int> (n), { playing, position });
                for (std::size_t i = 0; i < n && audioProblem.empty(); ++i)
                    if (! (std::fabs (left[i]) <= outputBound && std::fabs (right[i]) <= outputBound))
                        audioProblem = "output " + std::to_string (left[i]) + ", " + std::to_string (right[i]);
                pos += n;
                position += playing ? static_cast<double> (n) / round.sampleRate : 0.0;
                ++blocks;
            }
            audioAllocations += guard.allocations();
            tracked.audioThread = std::thread::id();
        });
        audio.join();
    }
    stop = true;
    displayOne.join();
    displayTwo.join();
    control.join();
    core->setReference (nullptr);

    EXPECT_EQ (audioProblem, "");
    EXPECT_EQ (displayProblem, "");
    EXPECT_EQ (audioAllocations, 0);
    EXPECT_EQ (tracked.freedOnAudioThread.load(), 0);
    EXPECT_GT (blocks, 100);
    EXPECT_GT (frames.load(), 10);
}
