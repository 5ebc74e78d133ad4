#pragma once

// The real processor rendered offline, block by block, under a scripted transport, as a
// workstation renders a session: the host's track (A) plays at the timeline position,
// and every block that comes out is kept with the timeline position it was rendered at.
#include "ProcessorFixtures.h"
#include "ScriptedHost.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace reffixtures
{
class OfflineHost
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    // Sample `sample` of the host track's channel c.
    using Track = std::function<float (int c, int64_t sample)>;

    struct Block
    {
        int64_t timeline; // host sample of the block's first sample
        bool playing;
        bool withReference; // B was selected when the block was rendered
        std::vector<float> input[2], output[2];
    };

    OfflineHost (Processor& p, Track trackToPlay) : processor (p), track (std::move (trackToPlay))
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (rate, blockSize);
    }

    ~OfflineHost() { processor.setPlayHead (nullptr); }

    OfflineHost (const OfflineHost&) = delete;
    OfflineHost& operator= (const OfflineHost&) = delete;

    // Renders `seconds` from `from` (a locate, a loop's restart or simply going on),
    // playing or stopped. betweenBlocks runs after each block (the message thread's turn).
    void run (double from, double seconds, bool playing = true, const std::function<void()>& betweenBlocks = {})
    {
        const auto start = static_cast<int64_t> (std::llround (from * rate));
        const auto count = static_cast<int64_t> (std::llround (seconds * rate));
        for (int64_t done = 0; done < count; done += blockSize)
        {
            const int64_t sample = start + (playing ? done : 0);
            head.now = { true, playing, static_cast<double> (sample) / rate, sample };
            render (sample, playing);
            if (betweenBlocks)
                betweenBlocks();
        }
    }

    // Renders while the message loop runs between blocks, until done() holds (false if it
    // does not within the limit).
    bool runUntil (double from, const std::function<bool()>& done, bool playing = true, double limitSeconds = 600.0)
    {
        int64_t sample = static_cast<int64_t> (std::llround (from * rate));
        for (double rendered = 0.0; rendered < limitSeconds; rendered += blockSize / rate)
        {
            if (done())
            {
                last = sample;
                return true;
            }
            head.now = { true, playing, static_cast<double> (sample) / rate, sample };
            render (sample, playing);
            messageloop::pumpFor (std::chrono::milliseconds (1));
            sample += playing ? blockSize : 0;
        }
        return false;
    }

    // The host sample the last runUntil() ended at.
    int64_t lastSample() const { return last; }

    std::vector<Block> blocks;

private:
    void render (int64_t sample, bool playing)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        Block block { sample, playing, processor.getCore().currentReference() != nullptr, {}, {} };
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, track (c, sample + i));
            block.input[c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
        }
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            block.output[c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
        blocks.push_back (std::move (block));
    }

    Processor& processor;
    Track track;
    scriptedhost::ScriptedPlayHead head;
    juce::MidiBuffer midi;
    int64_t last = 0;
};
} // namespace reffixtures
