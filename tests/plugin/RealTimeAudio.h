#pragma once

// An audio thread as a host runs one while a plug-in's window is open. Header-only: the
// host and the in-process tests each compile it against their own copy of the framework.
#include "ScriptedHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <numbers>
#include <thread>

namespace scriptedhost
{
// Plays a signal into a processor in real time, from construction to destruction: by
// default a steady 1 kHz tone at about -23 LUFS, with the transport rolling from 0 and
// reported in every block.
class RealTimeAudio
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 480;

    // One sample of channel c at time t (seconds).
    using Signal = std::function<float (int c, double t)>;

    static float tone (int, double t) { return static_cast<float> (0.07 * std::sin (2.0 * std::numbers::pi * 1000.0 * t)); }

    // What the play head reports for the block starting at the given sample (called on the
    // audio thread, once per block, in order).
    using TransportScript = std::function<Transport (int64_t sample)>;

    static Transport rolling (int64_t sample) { return playingAt (static_cast<double> (sample) / rate); }

    explicit RealTimeAudio (juce::AudioProcessor& p, Signal signalToPlay = tone, TransportScript script = rolling)
        : processor (p), signal (std::move (signalToPlay)), transport (std::move (script))
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (rate, blockSize);
        worker = std::thread ([this] { run(); });
    }

    ~RealTimeAudio()
    {
        running = false;
        worker.join();
        processor.releaseResources();
        processor.setPlayHead (nullptr);
    }

    RealTimeAudio (const RealTimeAudio&) = delete;
    RealTimeAudio& operator= (const RealTimeAudio&) = delete;

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;
        int64_t sample = 0;
        auto due = std::chrono::steady_clock::now();

        while (running)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto t = static_cast<double> (sample + i) / rate;
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, i, signal (c, t));
            }
            playHead.now = transport (sample);
            processor.processBlock (buffer, midi);
            sample += blockSize;

            due += std::chrono::microseconds (1000000LL * blockSize / static_cast<int64_t> (rate));
            std::this_thread::sleep_until (due);
        }
    }

    juce::AudioProcessor& processor;
    Signal signal;
    TransportScript transport;
    ScriptedPlayHead playHead;
    std::atomic<bool> running { true };
    std::thread worker;
};
} // namespace scriptedhost
