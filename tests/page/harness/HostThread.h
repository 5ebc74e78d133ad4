#pragma once

// The host a page harness plays: a generated signal, a scripted transport and an audio
// thread that calls the processor every 10 ms in real time.

#include "HarnessIo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace harness
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 480; // 10 ms

enum class Signal
{
    silence,
    tone,
    master,
    dialogue,
    mono
};

inline std::optional<Signal> signalNamed (const juce::String& name)
{
    static const std::map<juce::String, Signal> names { { "silence", Signal::silence }, { "tone", Signal::tone },
                                                        { "master", Signal::master }, { "dialogue", Signal::dialogue },
                                                        { "mono", Signal::mono } };
    const auto found = names.find (name);
    return found == names.end() ? std::nullopt : std::optional<Signal> (found->second);
}

// Pink noise from white by a three-pole filter (a close fit to -3 dB per octave over
// the audio band), white from a small xorshift generator.
class PinkNoise
{
public:
    explicit PinkNoise (uint32_t seed) : state (seed) {}

    float next()
    {
        const float white = white01() * 2.0f - 1.0f;
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        b2 = 0.57000f * b2 + white * 1.0526913f;
        return (b0 + b1 + b2 + white * 0.1848f) * 0.2f;
    }

    float white01()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state) / 4294967296.0f;
    }

private:
    uint32_t state;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
};

// The host's signal, one block at a time on the audio thread.
class SignalSource
{
public:
    std::atomic<Signal> kind { Signal::silence };
    std::atomic<float> gainDb { 0.0f };

    void render (juce::AudioBuffer<float>& buffer)
    {
        const auto signal = kind.load();
        const float gain = std::pow (10.0f, gainDb.load() / 20.0f);
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

        for (int i = 0; i < buffer.getNumSamples(); ++i, ++sample)
        {
            const double t = static_cast<double> (sample) / kSampleRate;
            float l = 0.0f, r = 0.0f;

            switch (signal)
            {
                case Signal::silence:
                    break;
                case Signal::tone:
                    l = r = static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
                    break;
                case Signal::master:
                {
                    // A four-to-the-floor pump at 124 bpm over a wide bed and a mono bass,
                    // in 8 s verses and choruses 6 dB apart (a loudness range to read).
                    const double beat = std::fmod (t * 124.0 / 60.0, 1.0);
                    const float pump = static_cast<float> (0.55 + 0.45 * (1.0 - std::exp (-beat * 6.0)));
                    const float kick = static_cast<float> (std::exp (-beat * 18.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 52.0 * t));
                    const double section = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t / 8.0);
                    const float level = static_cast<float> (std::pow (10.0, (section * 6.0 - 6.0) / 20.0));
                    const float mid = pinkMid.next(), side = pinkSide.next();
                    l = level * (0.9f * kick + pump * (0.8f * mid + 0.45f * side));
                    r = level * (0.9f * kick + pump * (0.8f * mid - 0.45f * side));
                    break;
                }
                case Signal::dialogue:
                {
                    // Syllables about four a second, with pauses between phrases.
                    const double phrase = std::fmod (t, 3.2);
                    const float syllable = phrase < 2.4 ? static_cast<float> (std::pow (std::sin (juce::MathConstants<double>::pi * std::fmod (t * 4.3, 1.0)), 2.0)) : 0.0f;
                    const float voice = band.processSingleSampleRaw (pinkMid.next()) * syllable;
                    l = voice + 0.02f * pinkSide.next();
                    r = voice;
                    break;
                }
                case Signal::mono:
                    l = r = pinkMid.next();
                    break;
            }

            left[i] = gain * l;
            if (right != nullptr)
                right[i] = gain * r;
        }
    }

    void prepare()
    {
        band.setCoefficients (juce::IIRCoefficients::makeBandPass (kSampleRate, 950.0, 0.9));
        band.reset();
    }

private:
    int64_t sample = 0;
    PinkNoise pinkMid { 0x2545f491u }, pinkSide { 0x9e3779b9u };
    juce::IIRFilter band;
};

// The host's transport as a script sets it; read by the processor on the audio thread.
class Transport : public juce::AudioPlayHead
{
public:
    std::atomic<bool> reportsPosition { true };
    std::atomic<bool> playing { false };
    std::atomic<int64_t> position { 0 };
    std::atomic<bool> controllable { false }; // whether a plug-in may start and stop it

    bool canControlTransport() override { return controllable.load(); }

    void transportPlay (bool shouldStartPlaying) override
    {
        if (controllable.load())
            playing = shouldStartPlaying;
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reportsPosition.load())
            return {};

        PositionInfo info;
        info.setIsPlaying (playing.load());
        info.setTimeInSamples (position.load());
        info.setTimeInSeconds (static_cast<double> (position.load()) / kSampleRate);
        return info;
    }

    void advance (int samples)
    {
        if (playing.load())
            position.fetch_add (samples);
    }
};

// The host: owns the processor and calls it every 10 ms from its own thread.
template <typename Processor>
class Host
{
public:
    Host() { start (std::make_unique<Processor>(), 2); }
    ~Host() { halt(); }

    Processor& getProcessor() { return *processor; }

    // Stops the audio thread, hands over to the processor (prepared for the layout), starts again.
    void start (std::unique_ptr<Processor> next, int channels)
    {
        halt();
        processor = std::move (next);
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor->setBusesLayout (layout);
        processor->setPlayHead (&transport);
        processor->prepareToPlay (kSampleRate, kBlockSize);
        source.prepare();
        running = true;
        audio = std::thread ([this, channels] { play (channels); });
    }

    int getChannels() const { return processor->getTotalNumInputChannels(); }

    SignalSource source;
    Transport transport;
    std::atomic<float> outputPeak { 0.0f }; // of the left channel's last block

private:
    void halt()
    {
        running = false;
        if (audio.joinable())
            audio.join();
    }

    void play (int channels)
    {
        juce::AudioBuffer<float> buffer (channels, kBlockSize);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();

        while (running.load())
        {
            source.render (buffer);
            processor->processBlock (buffer, midi);
            outputPeak = buffer.getMagnitude (0, 0, kBlockSize);
            transport.advance (kBlockSize);

            next += std::chrono::microseconds (static_cast<int64_t> (kBlockSize * 1e6 / kSampleRate));
            std::this_thread::sleep_until (next);
        }
    }

    std::unique_ptr<Processor> processor;
    std::atomic<bool> running { false };
    std::thread audio;
};

// The commands every plug-in harness takes for its host: signal <kind> [gain dB], play,
// stop, seek <seconds>, no-position and transport-control <on|off>. No outcome for any
// other command.
template <typename Processor>
std::optional<Outcome> runHostCommand (Host<Processor>& host, const juce::String& command, const juce::String& argument)
{
    if (command == "signal")
    {
        const auto kind = signalNamed (argument.upToFirstOccurrenceOf (" ", false, false));
        if (! kind.has_value())
            return Outcome { "unknown signal", {} };
        host.source.gainDb = argument.fromFirstOccurrenceOf (" ", false, false).getFloatValue();
        host.source.kind = *kind;
        return Outcome {};
    }

    if (command == "play" || command == "stop")
    {
        host.transport.playing = command == "play";
        host.transport.reportsPosition = true;
        return Outcome {};
    }

    if (command == "seek")
    {
        host.transport.position = static_cast<int64_t> (argument.getDoubleValue() * kSampleRate);
        return Outcome {};
    }

    if (command == "no-position")
    {
        host.transport.reportsPosition = false;
        return Outcome {};
    }

    if (command == "transport-control")
    {
        host.transport.controllable = argument == "on";
        return Outcome {};
    }

    return std::nullopt;
}
} // namespace harness
