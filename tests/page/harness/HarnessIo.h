#pragma once

// What every page harness shares: stdout lines the browser tests read, stdin commands
// run on the message thread, and native functions that log their calls.
//
// stdout, one line each, flushed:
//   url <start url>                       first, once the server listens
//   call {"name":…,"params":[…]}          for each native function call, before it runs
//   ok <command>[ <value>] | error <command>: <why>   after each stdin command has run
// The end of stdin quits the harness.

#include "pagehost/Bridge.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>

namespace harness
{
// Writes one line to stdout whole and at once.
void printLine (const juce::String& line);

// The function, printing a "call" line before each call.
pagehost::NativeFunction logged (const juce::String& name, pagehost::NativeFunction function);

// A command's outcome: an error text, or the value its "ok" line carries (often none).
struct Outcome
{
    juce::String error;
    juce::String value;
};

// Splits each stdin line into command and argument, runs it on the message thread and
// prints its "ok" or "error" line. Reads on its own thread and polls, so it can be
// stopped without input arriving; the end of stdin stops the message loop.
class CommandReader
{
public:
    using Command = std::function<Outcome (const juce::String& command, const juce::String& argument)>;

    explicit CommandReader (Command run);
    ~CommandReader();

private:
    void read();
    void post (std::string line);

    Command run;
    std::atomic<bool> stopping { false };
    std::thread reading;
};

// Serves the page until "quit" or the end of stdin: prints the url, then reads commands.
// "quit" and empty lines are handled here.
int serve (const juce::String& startUrl, CommandReader::Command run);
} // namespace harness
