/*
 * Connects a page harness to its test runner over stdin and stdout. printLine writes each line
 * with one fwrite and a flush, and logged wraps a native function so that each call prints a JSON
 * "call" line before it runs. CommandReader reads stdin on its own thread, cuts it into lines and
 * queues each line, in order, to run on the message thread. serve prints the start url, starts a
 * reader and runs the message loop until "quit" or the end of stdin stops it.
 */
#include "HarnessIo.h"

#include "common/Json.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace harness
{
void printLine (const juce::String& line)
{
    const auto text = line.toStdString() + "\n";
    std::fwrite (text.data(), 1, text.size(), stdout);
    std::fflush (stdout);
}

pagehost::NativeFunction logged (const juce::String& name, pagehost::NativeFunction function)
{
    return [name, function = std::move (function)] (const juce::Array<juce::var>& args, pagehost::Completion completion)
    {
        auto* call = new juce::DynamicObject();
        call->setProperty ("name", name);
        call->setProperty ("params", args);
        printLine ("call " + corvane::toJson (juce::var (call)));
        function (args, std::move (completion));
    };
}

CommandReader::CommandReader (Command runToUse)
    : run (std::move (runToUse)), reading ([this] { read(); })
{
}

CommandReader::~CommandReader()
{
    stopping = true;
    reading.join();
}

void CommandReader::read()
{
    std::string pending;
    char buffer[4096];

    while (! stopping)
    {
        pollfd input { STDIN_FILENO, POLLIN, 0 };
        // The 100 ms timeout bounds how long the destructor's join waits when no input arrives.
        const auto ready = poll (&input, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;

        // A poll error other than EINTR is treated as the end of input.
        const auto got = ready < 0 ? -1 : ::read (STDIN_FILENO, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
        {
            // A last line without a newline is still run before the loop is asked to stop.
            if (! pending.empty())
                post (pending);
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
            return;
        }

        pending.append (buffer, (size_t) got);
        // One read may carry several lines or only part of one; complete lines are posted in
        // order, and the remainder waits in pending.
        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            post (pending.substr (0, end));
            pending.erase (0, end + 1);
        }
    }
}

void CommandReader::post (std::string line)
{
    // Accepts CRLF line endings as well as LF.
    if (! line.empty() && line.back() == '\r')
        line.pop_back();

    auto text = juce::String::fromUTF8 (line.data(), (int) line.size());
    juce::MessageManager::callAsync ([this, text = std::move (text)]
    {
        const auto command = text.upToFirstOccurrenceOf (" ", false, false);
        if (command.isEmpty())
            return;

        if (command == "quit")
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            printLine ("ok quit");
            return;
        }

        const auto outcome = run (command, text.fromFirstOccurrenceOf (" ", false, false));
        // A non-empty error wins over any value; the value is appended to the "ok" line only when
        // it is non-empty.
        if (outcome.error.isNotEmpty())
            printLine ("error " + command + ": " + outcome.error);
        else
            printLine ("ok " + command + (outcome.value.isNotEmpty() ? " " + outcome.value : juce::String()));
    });
}

int serve (const juce::String& startUrl, CommandReader::Command run)
{
    // A test runner that goes away closes stdin, which ends the harness; writing to its
    // closed stdout must not end it first.
    std::signal (SIGPIPE, SIG_IGN);

    printLine ("url " + startUrl);

    // Pending lines after a quit are dropped: the message loop takes no more work once
    // it has been asked to stop.
    const CommandReader reader (std::move (run));
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
} // namespace harness
