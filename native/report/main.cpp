// corvane-report: measures many audio files at once from the command line.

#include "CommandLine.h"
#include "FileReport.h"
#include "Inputs.h"
#include "PathNames.h"
#include "common/Json.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace
{
// Results arrive in any order from the workers; the main thread prints them in
// command-line order as soon as each one and all before it are done.
class ResultQueue
{
public:
    explicit ResultQueue (std::size_t count) : results (count) {}

    void put (std::size_t index, report::FileReport result)
    {
        {
            std::lock_guard lock (mutex);
            results[index] = std::move (result);
        }
        changed.notify_one();
    }

    report::FileReport take (std::size_t index)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [&] { return results[index].has_value(); });
        auto result = std::move (*results[index]);
        results[index].reset();
        return result;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<report::FileReport>> results;
};

// A one-line status on a terminal's stderr, cleared before each result is printed.
void showProgress (std::size_t done, std::size_t total)
{
    std::fprintf (stderr, "\r\033[K%zu of %zu files analysed", done, total);
    std::fflush (stderr);
}

void clearProgress()
{
    std::fputs ("\r\033[K", stderr);
    std::fflush (stderr);
}

void write (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stdout);
    std::fflush (stdout);
}
} // namespace

int main (int argc, char* argv[])
{
    std::vector<std::string> args (argv + 1, argv + argc);
    report::Options options;
    std::string error;

    if (! report::parseCommandLine (args, options, error))
    {
        std::fprintf (stderr, "corvane-report: %s\n\n%s", report::printableName (error).toRawUTF8(), report::usageText);
        return 2;
    }
    if (options.help)
    {
        std::fputs (report::usageText, stdout);
        return 0;
    }

    const auto inputs = report::expandInputs (options.paths);
    const auto cores = std::max (1u, std::thread::hardware_concurrency());
    const auto jobs = std::min<std::size_t> (options.jobs > 0 ? (std::size_t) options.jobs : cores, inputs.size());

    ResultQueue queue (inputs.size());
    std::atomic<std::size_t> next { 0 };
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < jobs; ++w)
        workers.emplace_back ([&]
        {
            for (auto i = next++; i < inputs.size(); i = next++)
                queue.put (i, report::analyseInput (inputs[i]));
        });

    const bool progress = isatty (STDERR_FILENO) != 0;
    bool anyFailed = false;

    if (options.json)
        write ("[\n");

    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        if (progress)
            showProgress (i, inputs.size());
        const auto result = queue.take (i);
        anyFailed = anyFailed || result.error.isNotEmpty();
        if (progress)
            clearProgress();

        if (options.json)
            write (corvane::toJson (report::jsonEntry (result)) + (i + 1 < inputs.size() ? ",\n" : "\n"));
        else
            write ((i > 0 ? "\n" : "") + report::formatText (result));
    }

    if (options.json)
        write ("]\n");

    for (auto& worker : workers)
        worker.join();

    return anyFailed ? 1 : 0;
}
