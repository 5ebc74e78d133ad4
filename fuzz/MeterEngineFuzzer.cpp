// Corvane Meter's engine (cm::MeterCore) driven by a script: preparations at host rates
// (changing between blocks), blocks of 0 to 16384 samples (longer than prepared too),
// measured or not, resets and spectrum resolutions changed between blocks, and the
// display side's frames and histories in between, with any time between frames.
//
// Invariants: every published level is finite or −∞; every other figure, the spectra,
// bands, goniometer points and history values are finite, and counts stay within bounds.
#include "AudioBlocks.h"

#include "meter/engine/MeterCore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
using fuzz::ByteReader;
using fuzz::ByteWriter;

// Bound the time one input takes.
constexpr int kMaxSteps = 64;
constexpr int kMaxSamples = 65536; // per input, over all its blocks
constexpr int kMaxHistoryPoints = 1200;

enum class Step : uint8_t
{
    prepare,
    block,
    settings,
    frame,
    history,
    count
};

constexpr double kOddIntervals[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), -1.0, 0.0, 3600.0 };

class Run
{
public:
    void step (ByteReader& in)
    {
        switch (static_cast<Step> (in.byte() % static_cast<uint8_t> (Step::count)))
        {
            case Step::prepare:
            {
                const double rate = in.pick (fuzz::kSampleRates);
                const int maximumBlock = static_cast<int> (in.u16() % 8194) - 1;
                const int channels = in.byte() % 4;
                core.prepare (rate, maximumBlock, channels);
                sampleRate = rate > 0.0 ? rate : 48000.0;
                break;
            }
            case Step::block:
            {
                const int numChannels = 1 + in.byte() % 2;
                const int count = std::min<int> (in.u16() % 16385, samplesLeft);
                samplesLeft -= count;
                const bool measuring = in.flag();
                std::vector<std::vector<float>> channels (static_cast<std::size_t> (numChannels));
                fuzz::fillBlock (in, channels, count, sampleRate);
                const float* pointers[] = { channels.front().data(), channels.back().data() };
                core.process (pointers, numChannels, count, measuring);
                break;
            }
            case Step::settings:
                if (in.flag())
                    core.resetRequested.store (true);
                core.resolution.store (in.byte() % 5);
                break;
            case Step::frame:
            {
                const auto k = in.byte();
                frame (k < 200 ? k / 100.0 : kOddIntervals[(k - 200) % std::size (kOddIntervals)]);
                break;
            }
            case Step::history:   history (in.u16() % (kMaxHistoryPoints + 1)); break;
            case Step::count:     break;
        }
    }

private:
    void frame (double dt)
    {
        core.snapshot (*snapshot, dt);
        const auto& f = *snapshot;

        for (const double level : { f.M, f.S, f.I, f.maxM, f.maxS, f.peakL, f.peakR, f.tpL, f.tpR, f.tpMax, f.rmsL, f.rmsR })
            FUZZ_CHECK (fuzz::finiteOrMinusInfinity (level));
        for (const double value : { f.lra, f.measured, f.corr, f.width, f.balance, f.binHz })
            FUZZ_CHECK (std::isfinite (value));
        FUZZ_CHECK (f.lra >= 0.0 && f.measured >= 0.0 && f.width >= 0.0 && f.width <= 1.0);

        for (const auto* values : { &f.spec, &f.avg })
            for (const auto value : *values)
                FUZZ_CHECK (std::isfinite (value));
        for (const auto value : f.bands)
            FUZZ_CHECK (std::isfinite (value));

        FUZZ_CHECK (f.gonioCount >= 0 && f.gonioCount <= cm::maxGoniometerPoints);
        for (const auto value : f.gonio)
            FUZZ_CHECK (std::isfinite (value));
    }

    void history (int maxPoints)
    {
        double span = -1.0;
        const int count = core.history (points.data(), maxPoints, span);
        FUZZ_CHECK (count >= 0 && count <= maxPoints);
        FUZZ_CHECK (std::isfinite (span) && span >= 0.0);
        for (int i = 0; i < count; ++i)
            FUZZ_CHECK (std::isfinite (points[static_cast<std::size_t> (i)]));
    }

    cm::MeterCore core;
    std::unique_ptr<cm::Snapshot> snapshot = std::make_unique<cm::Snapshot>();
    std::vector<float> points = std::vector<float> (kMaxHistoryPoints);
    double sampleRate = 48000.0;
    int samplesLeft = kMaxSamples;
};

// Seeds: the scripts of a few ordinary sessions.
void writeSeeds (const std::filesystem::path& directory, std::span<char*>)
{
    const auto prepare = [] (ByteWriter& out, double rate, uint16_t maximumBlock, uint8_t channels)
    {
        out.byte (static_cast<uint8_t> (Step::prepare)).byte (fuzz::rateIndex (rate)).u16 (maximumBlock + 1).byte (channels);
    };
    const auto blocks = [] (ByteWriter& out, int howMany, uint16_t count, uint8_t channels, bool measuring)
    {
        for (int i = 0; i < howMany; ++i)
        {
            out.byte (static_cast<uint8_t> (Step::block)).byte (channels - 1).u16 (count).flag (measuring);
            fuzz::writeSine (out, 11, 2);
        }
    };
    const auto frame = [] (ByteWriter& out) { out.byte (static_cast<uint8_t> (Step::frame)).byte (3); };
    const auto history = [] (ByteWriter& out) { out.byte (static_cast<uint8_t> (Step::history)).u16 (600); };

    ByteWriter plain;
    prepare (plain, 48000.0, 512, 2);
    for (int i = 0; i < 8; ++i)
    {
        blocks (plain, 2, 2048, 2, true);
        frame (plain);
    }
    history (plain);
    fuzz::writeFile (directory / "measuring", plain.data());

    ByteWriter rates;
    prepare (rates, 44100.0, 256, 1);
    blocks (rates, 3, 8192, 1, true);
    frame (rates);
    rates.byte (static_cast<uint8_t> (Step::settings)).flag (true).byte (0);
    prepare (rates, 192000.0, 64, 2);
    blocks (rates, 1, 16384, 2, false);
    frame (rates);
    history (rates);
    fuzz::writeFile (directory / "rate-changes", rates.data());

    ByteWriter odd;
    prepare (odd, 48000.0, 64, 2);
    odd.byte (static_cast<uint8_t> (Step::block)).byte (1).u16 (9000).flag (true);
    odd.byte (static_cast<uint8_t> (fuzz::Fill::pattern)).byte (5);
    for (const uint16_t special : { 0xf002, 0xf003, 0xf005, 0xf00b, 0xf004, 0x2000 })
        odd.u16 (special);
    frame (odd);
    history (odd);
    fuzz::writeFile (directory / "odd-samples", odd.data());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    fuzz::writeSeedsIfAsked (*argc, *argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    ByteReader in (data, size);
    Run run;
    for (int steps = 0; steps < kMaxSteps && ! in.empty(); ++steps)
        run.step (in);
    return 0;
}
