// Corvane Reference's editor without its window, for browser tests, screenshots and
// benchmarks: the real processor fed in real time by a thread that plays the host (a
// generated mix, a scripted transport), and the real ReferencePageSession behind a real
// PageServer that serves what the editor serves. A browser plays the web view; the file
// dialog is answered from stdin.
//
// Lines on stdout and stdin as in HarnessIo.h; the file dialog opening shows as a call of
// "dialog" (so that tests wait for it as for any call). The commands:
//   signal <kind> [gain dB]  what the host plays from now on (see HostThread.h)
//   play | stop              the transport; playing advances the position
//   seek <seconds>           moves the position
//   no-position              a host that reports no transport from now on (play or stop
//                            gives it one again)
//   transport-control <on|off>  whether the host lets the plug-in start and stop it
//   channels <1|2>           the host's bus layout (the processor is prepared again)
//   choose [path]            answers the open file dialog with that file; no path cancels
//   engine                   "ok {json}": what the engine applies now (source, mode,
//                            levelMatch, trimDb, gains, offsetMs, hasB, refPath, outputPeakDb)
//   state                    the processor's saved state: "ok state <base64>"
//   restore <base64>         a fresh processor restored from that state takes over
//   param <id> <value>       sets a parameter as host automation does (in its own units)
//   frames <on|off>          whether the session's 33 ms timer runs
//   emit <event> <json>      sends the page any event with any payload
//   quit                     ends the harness, as does the end of stdin
//
// cr_openUrl is logged and answered true without opening anything.

#include "HarnessIo.h"
#include "HostThread.h"
#include "reference/PluginProcessor.h"
#include "reference/ReferencePage.h"
#include "reference/ReferencePageSession.h"
#include "pagehost/PageServer.h"

#include <cstdio>
#include <memory>

namespace
{
using namespace harness;
using Processor = crp::CorvaneReferenceProcessor;
using Session = crp::ReferencePageSession;

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        result->setProperty (name, value);
    return juce::var (result);
}

class ReferencePageHarness : private juce::Timer
{
public:
    ReferencePageHarness()
    {
        makeSession();

        // The server outlives sessions (a restore makes a new one): its functions look
        // the session's up by name at each call.
        std::vector<pagehost::NamedFunction> functions;
        for (const auto& named : session->nativeFunctions())
        {
            const auto name = named.name;
            if (name == "cr_openUrl")
            {
                functions.push_back ({ name, harness::logged (name, [] (const juce::Array<juce::var>&, pagehost::Completion completion)
                                                              { completion (true); }) });
                continue;
            }
            functions.push_back ({ name, harness::logged (name, [this, name] (const juce::Array<juce::var>& args, pagehost::Completion completion)
                                                          {
                                                              for (auto& current : session->nativeFunctions())
                                                                  if (current.name == name)
                                                                      return current.function (args, std::move (completion));
                                                          }) });
        }

        server = std::make_unique<pagehost::PageServer> (crp::serveReferencePage, std::move (functions));
        startTimer (Session::kTickMs);
    }

    ~ReferencePageHarness() override
    {
        stopTimer();
        session.reset();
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

        if (command == "choose")
        {
            if (! dialogAnswer)
                return { "no dialog is open", {} };
            auto answer = std::move (dialogAnswer);
            dialogAnswer = nullptr;
            answer (argument.isEmpty() ? juce::File() : juce::File (argument));
            return {};
        }

        if (command == "engine")
            return { {}, juce::JSON::toString (engineVar(), true) };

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

        if (command == "param")
        {
            auto* parameter = host.getProcessor().getParameters().getParameter (argument.upToFirstOccurrenceOf (" ", false, false));
            if (parameter == nullptr)
                return { "no such parameter", {} };
            const auto value = argument.fromFirstOccurrenceOf (" ", false, false).getFloatValue();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            return {};
        }

        if (command == "frames")
        {
            if (argument == "on")
                startTimer (Session::kTickMs);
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

    juce::var engineVar()
    {
        auto& processor = host.getProcessor();
        auto& core = processor.getCore();
        const auto gains = core.gains();
        const auto peak = host.outputPeak.load();
        return object ({ { "source", core.source.load() == 1 ? "B" : "A" },
                         { "mode", static_cast<int> (core.mode.load()) },
                         { "levelMatch", core.levelMatch.load() },
                         { "trimDb", core.trimDb.load() },
                         { "gains", object ({ { "A", gains.gainA },
                                              { "B", gains.gainB },
                                              { "matchA", gains.matchA },
                                              { "matchB", gains.matchB },
                                              { "matched", gains.matched },
                                              { "waiting", gains.waitingForA } }) },
                         { "offsetMs", processor.getReferenceOffsetMs() },
                         { "hasB", core.currentReference() != nullptr },
                         { "refPath", processor.getCurrentReferencePath() },
                         { "outputPeakDb", peak > 0.0f ? juce::var (20.0 * std::log10 (peak)) : juce::var() } });
    }

    void makeSession()
    {
        session = std::make_unique<Session> (
            host.getProcessor(),
            Session::Page { [this] (const juce::String& name, const juce::var& payload)
                            {
                                if (server != nullptr)
                                    server->emitEvent (name, payload);
                            },
                            [this] { return server != nullptr && server->isPageConnected(); } },
            [this] (Session::FileChosen whenClosed)
            {
                dialogAnswer = std::move (whenClosed);
                printLine (R"(call {"name":"dialog","params":[]})");
            });
    }

    // A fresh processor (restored from the state when one is given) in a fresh session.
    void replaceProcessor (const juce::MemoryBlock* state, int channels)
    {
        juce::MemoryBlock saved;
        if (state == nullptr)
            host.getProcessor().getStateInformation (saved);
        const auto& restored = state != nullptr ? *state : saved;

        auto next = std::make_unique<Processor>();
        next->setStateInformation (restored.getData(), static_cast<int> (restored.getSize()));

        dialogAnswer = nullptr;
        session.reset();
        host.start (std::move (next), channels);
        makeSession();
    }

    Host<Processor> host;
    std::unique_ptr<Session> session;
    std::unique_ptr<pagehost::PageServer> server;
    Session::FileChosen dialogAnswer;
};
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    ReferencePageHarness pageHarness;

    if (! pageHarness.start())
    {
        std::fprintf (stderr, "reference-page-harness: the page server did not start\n");
        return 1;
    }

    return harness::serve (pageHarness.getStartUrl(), [&pageHarness] (const juce::String& command, const juce::String& argument)
    {
        return pageHarness.run (command, argument);
    });
}
