// Corvane Meter's editor without its window, for browser tests, screenshots and
// benchmarks: the real processor fed in real time by a thread that plays the host (a
// generated signal, a scripted transport), and the real MeterPageSession behind a real
// PageServer that serves what the editor serves. A browser plays the web view.
//
// Lines on stdout and stdin as in HarnessIo.h; the commands:
//   signal <kind> [gain dB]  what the host plays from now on: silence, tone (1 kHz, the
//                            same in both channels; at gain -23 it reads -23 LUFS),
//                            master (wide pink noise with a kick, pumping, in
//                            sections 6 dB apart),
//                            dialogue (speech-band bursts, almost mono) or mono (pink
//                            noise, the same in both channels); the gain defaults to 0
//   play | stop              the transport; playing advances the position
//   seek <seconds>           moves the position (a jump back replays)
//   no-position              a host that reports no transport from now on (play or stop
//                            gives it one again)
//   channels <1|2>           the host's bus layout (the processor is prepared again)
//   state                    the processor's saved state: "ok state <base64>"
//   restore <base64>         a fresh processor restored from that state takes over
//   frames <on|off>          whether the session's 33 ms timer runs
//   emit <event> <json>      sends the page any event with any payload
//   quit                     ends the harness, as does the end of stdin
//
// The session's frames and states go to the pages connected; with none they are dropped.

#include "HarnessIo.h"
#include "meter/MeterPage.h"
#include "meter/MeterPageSession.h"
#include "meter/PluginProcessor.h"
#include "pagehost/PageServer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

namespace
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

std::optional<Signal> signalNamed (const juce::String& name)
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
class Host
{
public:
    Host() { start (std::make_unique<cmp::CorvaneMeterProcessor>(), 2); }
    ~Host() { halt(); }

    cmp::CorvaneMeterProcessor& getProcessor() { return *processor; }

    // Stops the audio thread, hands over to the processor (prepared for the layout), starts again.
    void start (std::unique_ptr<cmp::CorvaneMeterProcessor> next, int channels)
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
            transport.advance (kBlockSize);

            next += std::chrono::microseconds (static_cast<int64_t> (kBlockSize * 1e6 / kSampleRate));
            std::this_thread::sleep_until (next);
        }
    }

    std::unique_ptr<cmp::CorvaneMeterProcessor> processor;
    std::atomic<bool> running { false };
    std::thread audio;
};

class MeterPageHarness : private juce::Timer
{
public:
    MeterPageHarness()
    {
        makeSession();

        // The server outlives sessions (a restore makes a new one): its functions look
        // the session's up by name at each call.
        std::vector<pagehost::NamedFunction> functions;
        for (const auto& named : session->nativeFunctions())
        {
            const auto name = named.name;
            functions.push_back ({ name, harness::logged (name, [this, name] (const juce::Array<juce::var>& args, pagehost::Completion completion)
                                                          {
                                                              for (auto& current : session->nativeFunctions())
                                                                  if (current.name == name)
                                                                      return current.function (args, std::move (completion));
                                                          }) });
        }

        server = std::make_unique<pagehost::PageServer> (cmp::serveMeterPage, std::move (functions));
        startTimer (cmp::MeterPageSession::kTickMs);
    }

    ~MeterPageHarness() override
    {
        stopTimer();
        server->stop();
    }

    bool start() { return server->start(); }
    juce::String getStartUrl() const { return server->getStartUrl(); }

    harness::Outcome run (const juce::String& command, const juce::String& argument)
    {
        if (command == "signal")
        {
            const auto kind = signalNamed (argument.upToFirstOccurrenceOf (" ", false, false));
            if (! kind.has_value())
                return { "unknown signal", {} };
            host.source.gainDb = argument.fromFirstOccurrenceOf (" ", false, false).getFloatValue();
            host.source.kind = *kind;
            return {};
        }

        if (command == "play" || command == "stop")
        {
            host.transport.playing = command == "play";
            host.transport.reportsPosition = true;
            return {};
        }

        if (command == "seek")
        {
            host.transport.position = static_cast<int64_t> (argument.getDoubleValue() * kSampleRate);
            return {};
        }

        if (command == "no-position")
        {
            host.transport.reportsPosition = false;
            return {};
        }

        if (command == "channels")
        {
            const int channels = argument.getIntValue();
            if (channels != 1 && channels != 2)
                return { "needs 1 or 2", {} };
            replaceProcessor (nullptr, channels);
            return {};
        }

        if (command == "state")
        {
            juce::MemoryBlock state;
            host.getProcessor().getStateInformation (state);
            return { {}, state.toBase64Encoding() };
        }

        if (command == "restore")
        {
            juce::MemoryBlock state;
            if (! state.fromBase64Encoding (argument))
                return { "not base64", {} };
            replaceProcessor (&state, host.getChannels());
            return {};
        }

        if (command == "frames")
        {
            if (argument == "on")
                startTimer (cmp::MeterPageSession::kTickMs);
            else
                stopTimer();
            return {};
        }

        if (command == "emit")
        {
            // Any JSON value as the payload; text that is not JSON arrives as null.
            const auto name = argument.upToFirstOccurrenceOf (" ", false, false);
            if (name.isEmpty())
                return { "needs an event name", {} };
            server->emitEvent (name, juce::JSON::fromString (argument.fromFirstOccurrenceOf (" ", false, false)));
            return {};
        }

        return { "unknown command", {} };
    }

private:
    void timerCallback() override { session->tick(); }

    void makeSession()
    {
        session = std::make_unique<cmp::MeterPageSession> (
            host.getProcessor(),
            cmp::MeterPageSession::Page { [this] (const juce::String& name, const juce::var& payload)
                                          {
                                              if (server != nullptr)
                                                  server->emitEvent (name, payload);
                                          },
                                          [this] { return server != nullptr && server->isPageConnected(); } });
    }

    // A fresh processor (restored from the state when one is given) in a fresh session.
    void replaceProcessor (const juce::MemoryBlock* state, int channels)
    {
        auto next = std::make_unique<cmp::CorvaneMeterProcessor>();
        if (state != nullptr)
            next->setStateInformation (state->getData(), static_cast<int> (state->getSize()));
        else
        {
            juce::MemoryBlock current;
            host.getProcessor().getStateInformation (current);
            next->setStateInformation (current.getData(), static_cast<int> (current.getSize()));
        }

        session.reset();
        host.start (std::move (next), channels);
        makeSession();
    }

    Host host;
    std::unique_ptr<cmp::MeterPageSession> session;
    std::unique_ptr<pagehost::PageServer> server;
};
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    MeterPageHarness pageHarness;

    if (! pageHarness.start())
    {
        std::fprintf (stderr, "meter-page-harness: the page server did not start\n");
        return 1;
    }

    return harness::serve (pageHarness.getStartUrl(), [&pageHarness] (const juce::String& command, const juce::String& argument)
    {
        return pageHarness.run (command, argument);
    });
}
