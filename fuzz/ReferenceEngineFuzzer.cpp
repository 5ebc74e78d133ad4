// Corvane Reference's engine (cr::PluginCore) driven by a script: preparations at host
// rates (changing between blocks), blocks of 0 to 16384 samples on 1 to 4 channels (longer
// than prepared too) under any transport, settings, references and seeks changed between
// blocks, and the display side's reads in between.
//
// Invariants: an unprepared engine leaves a block as it is; channels from index 2 up come
// out silent; while A has been heard alone at unity since the last preparation or reset,
// the host's signal comes out bit for bit; audio within ±2 with a reference like it gives
// finite output; every published figure is finite (or −∞ where a level may not exist).
#include "AudioBlocks.h"

#include "reference/engine/PluginCore.h"

#include <algorithm>
#include <bit>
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

enum class Step : uint8_t
{
    prepare,
    block,
    settings,
    reference,
    seek,
    read,
    reset,
    count
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kOddPositions[] = { kNaN, kInfinity, -kInfinity, -3.0, 1.0e12 };
constexpr double kOddValues[] = { kNaN, kInfinity, -kInfinity, 1.0e300, -1.0e300, 40.0, -1.0, 1.0e15 };

// A seek or smoothing as the page could send it: mostly in range, sometimes anything a
// double holds.
double readValue (ByteReader& in, double scale)
{
    const auto k = in.byte();
    return k < 240 ? k * scale : kOddValues[(k - 240) % std::size (kOddValues)];
}

// The trim as the processor hands it over: its parameter's range (±12 dB in 0.1 dB steps),
// or not finite.
double readTrim (ByteReader& in)
{
    const auto k = in.byte();
    return k <= 240 ? -12.0 + 0.1 * k : kOddValues[(k - 241) % 3];
}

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
                prepared = true;
                aloneAtUnity = settledOnA();
                break;
            }
            case Step::block:     block (in); break;
            case Step::settings:
                core.source.store (in.byte() % 2);
                core.mode.store (in.byte() % 3);
                core.levelMatch.store (in.flag());
                core.trimDb.store (readTrim (in));
                core.setSmoothing (readValue (in, 1.0 / 239.0));
                break;
            case Step::reference: reference (in); break;
            case Step::seek:      core.seek (readValue (in, 0.37)); break;
            case Step::read:      read(); break;
            case Step::reset:
                switch (in.byte() % 3)
                {
                    case 0:
                        core.reset();
                        aloneAtUnity = settledOnA();
                        break;
                    case 1: core.loudnessResetRequest.store (true); break;
                    default: core.releaseRetiredReferences(); break;
                }
                break;
            case Step::count: break;
        }
    }

private:
    // Settings under which a freshly restarted engine plays A alone at unity.
    bool settledOnA() const { return core.source.load() == 0 && core.mode.load() == 0; }

    void block (ByteReader& in)
    {
        const auto numChannels = 1 + in.byte() % 4;
        const int count = std::min<int> (in.u16() % 16385, samplesLeft);
        samplesLeft -= count;

        cr::HostTransport transport;
        transport.playing = in.flag();
        switch (in.byte() % 4)
        {
            case 0: position += previousCount / sampleRate; break;
            case 1: position = in.u16() / 10.0; break;
            case 2: position = in.pick (kOddPositions); break;
            default: position = 0.0; break;
        }
        transport.position = position;
        previousCount = count;

        std::vector<std::vector<float>> input (static_cast<std::size_t> (numChannels));
        const bool saneInput = fuzz::fillBlock (in, input, count, sampleRate);
        auto output = input;
        std::vector<float*> pointers;
        for (auto& channel : output)
            pointers.push_back (channel.data());

        // Level matching moves A's gain once both loudnesses exist.
        aloneAtUnity = aloneAtUnity && settledOnA() && ! (core.levelMatch.load() && core.currentReference() != nullptr);

        core.process (pointers.data(), numChannels, count, transport);

        const auto same = [] (const std::vector<float>& a, const std::vector<float>& b)
        {
            return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (float x, float y)
                               { return std::bit_cast<uint32_t> (x) == std::bit_cast<uint32_t> (y); });
        };

        if (! prepared || count == 0)
        {
            for (std::size_t c = 0; c < output.size(); ++c)
                FUZZ_CHECK (same (output[c], input[c]));
            return;
        }

        for (std::size_t c = 2; c < output.size(); ++c)
            for (const auto sample : output[c])
                FUZZ_CHECK (sample == 0.0f && ! std::signbit (sample));

        if (aloneAtUnity)
            for (std::size_t c = 0; c < std::min<std::size_t> (2, output.size()); ++c)
                FUZZ_CHECK (same (output[c], input[c]));

        if (saneInput && saneReference)
            for (std::size_t c = 0; c < std::min<std::size_t> (2, output.size()); ++c)
                for (const auto sample : output[c])
                    FUZZ_CHECK (std::isfinite (sample));
    }

    void reference (ByteReader& in)
    {
        if (in.flag())
        {
            core.setReference (nullptr);
            saneReference = true;
            return;
        }

        auto buffer = std::make_shared<cr::ReferenceBuffer>();
        buffer->name = "reference.wav";
        buffer->sampleRate = in.flag() ? sampleRate : in.pick (fuzz::kSampleRates);
        const int length = std::min<int> (in.u16() % 20001, samplesLeft);
        samplesLeft -= length;
        std::vector<std::vector<float>> channels (2);
        saneReference = fuzz::fillBlock (in, channels, length, buffer->sampleRate);
        buffer->left = std::move (channels[0]);
        buffer->right = std::move (channels[1]);
        if (buffer->sampleRate > 0.0 && length > 0)
            buffer->analysis = cr::analyzeBuffer ({ buffer->left.data(), buffer->right.data() },
                                                  static_cast<uint64_t> (length), buffer->sampleRate);
        core.setReference (std::move (buffer));
    }

    void read()
    {
        for (auto [analyser, lock] : { std::pair { &core.analyserA, &core.lockA }, std::pair { &core.analyserB, &core.lockB } })
        {
            FUZZ_CHECK (core.snapshot (*analyser, *lock, *frame)); // nobody else is reading
            for (const auto value : frame->fft)
                FUZZ_CHECK (std::isfinite (value));
            FUZZ_CHECK (std::isfinite (frame->peakL) && std::isfinite (frame->peakR) && std::isfinite (frame->width));
            FUZZ_CHECK (std::isfinite (frame->binHz) && frame->binHz > 0.0);
            if (frame->bands.valid)
                FUZZ_CHECK (std::isfinite (frame->bands.low) && std::isfinite (frame->bands.mid)
                            && std::isfinite (frame->bands.high));
        }

        const auto gains = core.gains();
        FUZZ_CHECK (std::isfinite (gains.gainA) && std::isfinite (gains.gainB) && std::isfinite (gains.matchA)
                    && std::isfinite (gains.matchB) && std::isfinite (gains.target));

        const auto reference = core.currentReference();
        const double position = core.referencePosition();
        if (reference == nullptr)
            FUZZ_CHECK (position == -1.0);
        else
            FUZZ_CHECK (position >= 0.0 && position <= reference->duration());

        FUZZ_CHECK (fuzz::finiteOrMinusInfinity (core.integratedLoudnessA()));
    }

    cr::PluginCore core;
    std::unique_ptr<cr::Analyser::Frame> frame = std::make_unique<cr::Analyser::Frame>();
    double sampleRate = 48000.0;
    int samplesLeft = kMaxSamples;
    bool prepared = false;
    bool aloneAtUnity = true;
    bool saneReference = true;
    double position = 0.0;
    int previousCount = 0;
};

// Seeds: the scripts of a few ordinary sessions.
void writeSeeds (const std::filesystem::path& directory, std::span<char*>)
{
    const auto prepare = [] (ByteWriter& out, double rate, uint16_t maximumBlock, uint8_t channels)
    {
        out.byte (static_cast<uint8_t> (Step::prepare)).byte (fuzz::rateIndex (rate)).u16 (maximumBlock + 1).byte (channels);
    };
    const auto blocks = [] (ByteWriter& out, int howMany, uint16_t count, uint8_t channels, bool playing)
    {
        for (int i = 0; i < howMany; ++i)
        {
            out.byte (static_cast<uint8_t> (Step::block)).byte (channels - 1).u16 (count).flag (playing).byte (0);
            fuzz::writeSine (out, 11, 2);
        }
    };
    const auto settings = [] (ByteWriter& out, uint8_t source, uint8_t mode, bool levelMatch, uint8_t trimStep)
    {
        out.byte (static_cast<uint8_t> (Step::settings)).byte (source).byte (mode).flag (levelMatch).byte (trimStep).byte (120);
    };
    const auto reference = [] (ByteWriter& out, uint16_t length)
    {
        out.byte (static_cast<uint8_t> (Step::reference)).flag (false).flag (true).u16 (length);
        fuzz::writeSine (out, 30, 2);
    };
    const auto read = [] (ByteWriter& out) { out.byte (static_cast<uint8_t> (Step::read)); };

    ByteWriter plain;
    prepare (plain, 48000.0, 512, 2);
    blocks (plain, 12, 512, 2, true);
    read (plain);
    fuzz::writeFile (directory / "a-alone", plain.data());

    ByteWriter matched;
    prepare (matched, 44100.0, 1024, 2);
    reference (matched, 20000);
    settings (matched, 1, 0, true, 150);
    blocks (matched, 10, 1024, 2, true);
    matched.byte (static_cast<uint8_t> (Step::seek)).byte (3);
    blocks (matched, 4, 1024, 2, true);
    settings (matched, 0, 1, true, 100);
    blocks (matched, 4, 1024, 2, true);
    read (matched);
    fuzz::writeFile (directory / "b-matched", matched.data());

    ByteWriter rates;
    prepare (rates, 48000.0, 256, 1);
    blocks (rates, 3, 256, 1, false);
    prepare (rates, 96000.0, 256, 3);
    blocks (rates, 3, 4096, 3, true);
    settings (rates, 0, 2, false, 120);
    blocks (rates, 2, 100, 4, true);
    read (rates);
    fuzz::writeFile (directory / "rate-changes", rates.data());

    ByteWriter odd;
    prepare (odd, 48000.0, 64, 2);
    odd.byte (static_cast<uint8_t> (Step::block)).byte (1).u16 (64).flag (true).byte (0);
    odd.byte (static_cast<uint8_t> (fuzz::Fill::pattern)).byte (5);
    for (const uint16_t special : { 0xf002, 0xf003, 0xf005, 0xf00b, 0xf004, 0x2000 })
        odd.u16 (special);
    read (odd);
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
