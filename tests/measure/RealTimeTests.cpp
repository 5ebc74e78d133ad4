// The audio-thread operations must not allocate: count every allocation made on the
// test's thread while they run.
#include "measure/Analyser.h"
#include "measure/FFT.h"
#include "measure/Loudness.h"

#include "common/AllocationGuard.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

TEST (RealTime, LoudnessMeterProcessAndResetDoNotAllocate)
{
    const auto left = testsignals::programme (48000 * 3, 1u, 48000.0);
    const auto right = testsignals::programme (48000 * 3, 2u, 48000.0);
    cr::LoudnessMeter meter;
    meter.prepare (48000.0, 2);

    const long allocations = testalloc::allocationsDuring ([&] {
        for (std::size_t pos = 0; pos + 1000 <= left.size(); pos += 1000)
        {
            const float* ch[] = { left.data() + pos, right.data() + pos };
            meter.process (ch, 2, 1000);
        }
        meter.reset();
        const float* ch[] = { left.data(), right.data() };
        meter.process (ch, 2, 30000);
    });
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (std::isfinite (meter.integrated()));
}

TEST (RealTime, PrepareAgainKeepsTheBlockStorage)
{
    cr::LoudnessMeter meter;
    meter.prepare (48000.0, 2);
    // Same rate and channels: nothing to grow.
    EXPECT_EQ (testalloc::allocationsDuring ([&] { meter.prepare (48000.0, 2); }), 0);
}

TEST (RealTime, AnalyserProcessAndFftDoNotAllocate)
{
    const auto x = testsignals::noise (10000, 3u);
    auto analyser = std::make_unique<cr::Analyser>();
    auto frame = std::make_unique<cr::Analyser::Frame>();
    const cr::FFT fft (4096);
    std::vector<float> power (2048);

    const long allocations = testalloc::allocationsDuring ([&] {
        analyser->process (x.data(), x.data() + 1, 9999);
        analyser->reset();
        analyser->process (x.data(), nullptr, 5000);
        analyser->analyse (*frame);
        fft.powerSpectrum (x.data(), power.data());
    });
    EXPECT_EQ (allocations, 0);
    EXPECT_FALSE (frame->silent);
}
