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
//   transport-control <on|off>  whether the host lets the plug-in start and stop it
//   channels <1|2>           the host's bus layout (the processor is prepared again)
//   state                    the processor's saved state: "ok state <base64>"
//   restore <base64>         a fresh processor restored from that state takes over
//   frames <on|off>          whether the session's 33 ms timer runs
//   emit <event> <json>      sends the page any event with any payload
//   quit                     ends the harness, as does the end of stdin
//
// The session's frames and states go to the pages connected; with none they are dropped.

#include "HarnessIo.h"
#include "HostThread.h"
#include "meter/MeterPage.h"
#include "meter/MeterPageSession.h"
#include "meter/PluginProcessor.h"
#include "pagehost/PageServer.h"

#include <cstdio>
#include <memory>

namespace
{
using namespace harness;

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
        if (auto outcome = runHostCommand (host, command, argument))
            return *outcome;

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

    Host<cmp::CorvaneMeterProcessor> host;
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
