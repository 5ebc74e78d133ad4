// The Inspect window without its window, for browser tests and benchmarks: the real
// InspectSession behind a real PageServer that serves what the application serves. A
// browser plays the web view; stdin and stdout play the user and the desktop.
//
// Lines on stdout and stdin as in HarnessIo.h; the commands:
//   add <absolute path>    the session adds the file (command line, second launch)
//   dialog <absolute path> queues a file or folder that the next open-files or
//                          open-folder dialog chooses (with every other one queued
//                          before it), or the save dialog (the first one queued); a
//                          dialog with nothing queued is cancelled
//   drag-enter [path] | drag-exit | drop <path>   the window's drag-and-drop callbacks
//   emit <event> <json>    sends the page any event with any payload (robustness tests)
//   quit                   ends the harness, as does the end of stdin
// One native function exists for measurements only: harness_burst(n) emits n events
// "harness_tick" {i} through the session's own emit path, then completes with n.
//
// Events are emitted whether or not a page is connected; the server writes them to the
// pages it has and drops them otherwise.

#include "HarnessIo.h"
#include "app/InspectPage.h"
#include "pagehost/LinkPolicy.h"
#include "pagehost/PageServer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr const char* kBurstFunction = "harness_burst";
constexpr const char* kBurstEvent = "harness_tick";
constexpr int kMaxBurst = 10'000'000;

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        result->setProperty (name, value);
    return juce::var (result);
}

// The burst size from the call's first argument: a whole number in range, else 0.
int burstSize (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return 0;

    const auto& value = args.getReference (0);
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return 0;

    const auto count = (double) value;
    return count >= 0.0 && count <= kMaxBurst ? (int) count : 0;
}

class PageHarness
{
public:
    PageHarness()
        : session ({ [this] (const juce::String& name, const juce::var& payload) { emit (name, payload); },
                     [this] (insapp::InspectSession::FilesChosen whenClosed) { chooseFiles (std::move (whenClosed)); },
                     [this] (insapp::InspectSession::FilesChosen whenClosed) { chooseFiles (std::move (whenClosed)); },
                     [this] (const juce::String&, std::function<void (const juce::File&)> whenClosed)
                     {
                         chooseFiles ([whenClosed = std::move (whenClosed)] (const juce::Array<juce::File>& chosen)
                         {
                             whenClosed (chosen.isEmpty() ? juce::File() : chosen.getFirst());
                         });
                     },
                     [] (const juce::File&) {},
                     [] (const juce::String& url) { return pagehost::isAllowedExternalUrl (url); },
                     juce::File() }) // the page's settings last for the harness's run only
    {
        std::vector<pagehost::NamedFunction> functions;
        for (auto& named : session.nativeFunctions())
            functions.push_back ({ named.name, harness::logged (named.name, std::move (named.function)) });

        functions.push_back ({ kBurstFunction,
                               harness::logged (kBurstFunction, [this] (const juce::Array<juce::var>& args, pagehost::Completion completion)
                               {
                                   burst (burstSize (args), std::move (completion));
                               }) });

        server = std::make_unique<pagehost::PageServer> (
            [this] (const juce::String& path) { return insapp::serveInspectPage (session, path); },
            std::move (functions));
    }

    ~PageHarness()
    {
        server->stop();
        server.reset();
    }

    bool start()                      { return server->start(); }
    juce::String getStartUrl() const  { return server->getStartUrl(); }

    // Message thread: one stdin command.
    harness::Outcome run (const juce::String& command, const juce::String& argument)
    {
        return { perform (command, argument), {} };
    }

private:
    // An empty answer means done.
    juce::String perform (const juce::String& command, const juce::String& argument)
    {
        if (command == "add" || command == "dialog")
        {
            if (! juce::File::isAbsolutePath (argument))
                return "needs an absolute path";

            if (command == "add")
                session.addFiles ({ juce::File (argument) });
            else
                dialogChoices.push_back (juce::File (argument));
            return {};
        }

        if (command == "emit")
        {
            // Any JSON value as the payload; text that is not JSON arrives as null.
            const auto name = argument.upToFirstOccurrenceOf (" ", false, false);
            if (name.isEmpty())
                return "needs an event name";
            emit (name, juce::JSON::fromString (argument.fromFirstOccurrenceOf (" ", false, false)));
            return {};
        }

        const auto paths = argument.isEmpty() ? juce::StringArray() : juce::StringArray (argument);

        if (command == "drag-enter")
            session.fileDragEnter (paths, 0, 0);
        else if (command == "drag-exit")
            session.fileDragExit (paths);
        else if (command == "drop")
            session.filesDropped (paths, 0, 0);
        else
            return "unknown command";

        return {};
    }

    void emit (const juce::String& name, const juce::var& payload)
    {
        if (server != nullptr)
            server->emitEvent (name, payload);
    }

    // As many events as asked, back to back on the message thread, then the answer.
    void burst (int count, pagehost::Completion completion)
    {
        for (int i = 0; i < count; ++i)
            emit (kBurstEvent, object ({ { "i", i } }));

        completion (count);
    }

    // Answers later, as the real dialog does: with every queued file, in the order
    // queued, or as cancelled when there is none.
    void chooseFiles (insapp::InspectSession::FilesChosen whenClosed)
    {
        juce::Array<juce::File> chosen;
        for (const auto& file : dialogChoices)
            chosen.add (file);
        dialogChoices.clear();

        juce::MessageManager::callAsync ([whenClosed = std::move (whenClosed), chosen] { whenClosed (chosen); });
    }

    std::vector<juce::File> dialogChoices;

    // The server calls into the session: made after it, taken down before it.
    std::unique_ptr<pagehost::PageServer> server;
    insapp::InspectSession session;
};

} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    PageHarness pageHarness;

    if (! pageHarness.start())
    {
        std::fprintf (stderr, "inspect-page-harness: the page server did not start\n");
        return 1;
    }

    return harness::serve (pageHarness.getStartUrl(), [&pageHarness] (const juce::String& command, const juce::String& argument)
    {
        return pageHarness.run (command, argument);
    });
}
