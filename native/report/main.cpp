// corvane-report: measures many audio files at once from the command line.

#include "Album.h"
#include "CommandLine.h"
#include "CsvTable.h"
#include "FileReport.h"
#include "HtmlReport.h"
#include "Inputs.h"
#include "PathNames.h"
#include "Progress.h"
#include "common/Json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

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

    // Nothing when the result is not there within the wait.
    std::optional<report::FileReport> take (std::size_t index, Clock::duration wait)
    {
        std::unique_lock lock (mutex);
        if (! changed.wait_for (lock, wait, [&] { return results[index].has_value(); }))
            return std::nullopt;
        auto result = std::move (results[index]);
        results[index].reset();
        return result;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<report::FileReport>> results;
};

uint64_t sizeOf (const report::Input& input)
{
    struct stat info {};
    return input.error.isEmpty() && ::stat (input.path.c_str(), &info) == 0 && S_ISREG (info.st_mode)
               ? (uint64_t) info.st_size : 0;
}

// A one-line status on a terminal's stderr, cleared before each result is printed.
class ProgressLine
{
public:
    ProgressLine (std::size_t total, uint64_t bytesTotal)
        : shown (isatty (STDERR_FILENO) != 0), total (total), bytesTotal (bytesTotal) {}

    // Called by the workers as each file is done.
    void fileDone (uint64_t bytes)
    {
        bytesDone += bytes;
        ++done;
    }

    void show() const
    {
        if (! shown)
            return;
        const double elapsed = std::chrono::duration<double> (Clock::now() - start).count();
        const auto line = report::progressLine (done.load(), total, report::secondsLeft (elapsed, bytesDone.load(), bytesTotal));
        std::fprintf (stderr, "\r\033[K%s", line.c_str());
        std::fflush (stderr);
    }

    void clear() const
    {
        if (! shown)
            return;
        std::fputs ("\r\033[K", stderr);
        std::fflush (stderr);
    }

private:
    const bool shown;
    const std::size_t total;
    const uint64_t bytesTotal;
    const Clock::time_point start = Clock::now();
    std::atomic<std::size_t> done { 0 };
    std::atomic<uint64_t> bytesDone { 0 };
};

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
    std::vector<uint64_t> sizes;
    for (const auto& input : inputs)
        sizes.push_back (sizeOf (input));

    ProgressLine progress (inputs.size(), std::accumulate (sizes.begin(), sizes.end(), uint64_t { 0 }));
    const auto cores = std::max (1u, std::thread::hardware_concurrency());
    const auto jobs = std::min<std::size_t> (options.jobs > 0 ? (std::size_t) options.jobs : cores, inputs.size());

    ResultQueue queue (inputs.size());
    std::atomic<std::size_t> next { 0 };
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < jobs; ++w)
        workers.emplace_back ([&]
        {
            for (auto i = next++; i < inputs.size(); i = next++)
            {
                auto result = report::analyseInput (inputs[i], options.album);
                progress.fileDone (sizes[i]);
                queue.put (i, std::move (result));
            }
        });

    const auto& target = options.target;
    bool anyFailed = false;
    std::size_t failingCheck = 0;
    std::vector<report::FileReport> albumTracks; // the analysed files, kept for the album
    report::HtmlDocument html { "corvane-report", report::reportDate (juce::Time::getCurrentTime()), target, {}, {}, {} };

    if (options.json)
        write ("[\n");
    if (options.csv)
        write (report::csv::header (target));

    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        std::optional<report::FileReport> result;
        while (! (result = queue.take (i, std::chrono::seconds (1))))
            progress.show();
        progress.clear();

        anyFailed = anyFailed || result->error.isNotEmpty();
        if (target && ! report::passesCheck (*result, *target))
            ++failingCheck;

        const bool last = i + 1 == inputs.size() && ! options.album;
        if (! options.html.empty())
            html.tracks.push_back ({ report::jsonEntry (*result, target), {}, {} });
        if (options.json)
            write (corvane::toJson (report::jsonEntry (*result, target)) + (last ? "\n" : ",\n"));
        else if (options.csv)
            write (report::csv::fileRow (*result, target));
        else
            write ((i > 0 ? "\n" : "") + report::formatText (*result, target));

        if (options.album && result->report)
            albumTracks.push_back (std::move (*result));
        if (i + 1 < inputs.size())
            progress.show();
    }

    for (auto& worker : workers)
        worker.join();

    if (options.album)
    {
        std::vector<report::AlbumTrack> tracks;
        for (const auto& track : albumTracks)
            tracks.push_back ({ track.name, &*track.report, &track.blocks });
        const auto album = report::albumOf (tracks);

        if (target && ! report::albumCheck (album, *target).value_or (report::TargetCheck {}).passes)
            ++failingCheck;

        html.album = report::albumJson (album, target)["album"];

        if (options.json)
            write (corvane::toJson (report::albumJson (album, target)) + "\n");
        else if (options.csv)
            write (report::csv::albumRow (album, target));
        else
            write ("\n" + report::formatAlbumText (album, target));
    }

    if (options.json)
        write ("]\n");

    if (! options.html.empty())
    {
        const auto text = report::htmlReport (html);
        std::ofstream out (options.html, std::ios::binary | std::ios::trunc);
        out.write (text.toRawUTF8(), (std::streamsize) text.getNumBytesAsUTF8());
        if (! out.flush())
        {
            std::fprintf (stderr, "corvane-report: could not write %s\n", report::printableName (options.html).toRawUTF8());
            return 1;
        }
    }

    if (anyFailed)
        return 1;
    if (options.check && failingCheck > 0)
    {
        std::fprintf (stderr, "corvane-report: %zu %s the %s target\n", failingCheck,
                      failingCheck == 1 ? "fails" : "fail", target->name.c_str());
        return 3;
    }
    return 0;
}
