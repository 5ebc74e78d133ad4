// corvane-report: measures many audio files at once from the command line.

#include "Album.h"
#include "CommandLine.h"
#include "CsvTable.h"
#include "FileReport.h"
#include "HtmlReport.h"
#include "Inputs.h"
#include "PathNames.h"
#include "Progress.h"
#include "ReplayGainTags.h"
#include "Summary.h"
#include "TextTable.h"
#include "common/Json.h"
#include "common/Version.h"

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
    ProgressLine (bool wanted, std::size_t total, uint64_t bytesTotal)
        : shown (wanted && isatty (STDERR_FILENO) != 0), total (total), bytesTotal (bytesTotal) {}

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
        std::fprintf (stderr, "corvane-report: %s (corvane-report --help lists the options)\n",
                      report::printableName (error).toRawUTF8());
        return 2;
    }
    if (options.help)
    {
        std::fputs (report::usageText, stdout);
        return 0;
    }
    if (options.version)
    {
        std::printf ("corvane-report %s\n", corvane::version);
        return 0;
    }

    std::vector<std::string> paths;
    if (! report::collectPaths (options.sources, options.nulSeparated, paths, error))
    {
        std::fprintf (stderr, "corvane-report: %s\n", report::printableName (error).toRawUTF8());
        return 2;
    }
    if (paths.empty())
    {
        std::fputs ("corvane-report: the list of files is empty\n", stderr);
        return 2;
    }

    const auto inputs = report::expandInputs (paths);
    std::vector<uint64_t> sizes;
    for (const auto& input : inputs)
        sizes.push_back (sizeOf (input));

    ProgressLine progress (! options.quiet, inputs.size(), std::accumulate (sizes.begin(), sizes.end(), uint64_t { 0 }));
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
    report::Tally tally;
    tally.files = inputs.size();
    tally.tagging = options.writeTags;
    std::vector<std::string> unreadable, untagged, failing; // the stderr lines naming them
    std::vector<std::pair<std::size_t, report::ReplayGain>> toTag; // input and track gain
    std::vector<report::FileReport> albumTracks; // the analysed files, kept for the album
    report::HtmlDocument html { "corvane-report", report::reportDate (juce::Time::getCurrentTime()), target, {}, {}, {} };

    if (options.json)
        write ("[\n");
    if (options.csv)
        write (report::csv::header (target));
    if (options.table)
        write (report::table::header (target));

    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        std::optional<report::FileReport> result;
        while (! (result = queue.take (i, std::chrono::seconds (1))))
            progress.show();
        progress.clear();

        if (! result->report)
        {
            ++tally.unreadable;
            unreadable.push_back (report::unreadableLine (*result));
        }
        else
        {
            const auto& r = *result->report;
            if (options.writeTags)
            {
                if (const auto gain = report::replayGain (r.lufs, r.truePeakDb))
                    toTag.push_back ({ i, *gain });
                else
                    untagged.push_back (report::untaggedLine (report::printableName (result->name), "it has no loudness."));
            }
            if (target && report::passesCheck (*result, *target))
            {
                ++tally.passing;
            }
            else if (target)
            {
                ++tally.failing;
                failing.push_back (report::failureLine (report::printableName (result->name), *target,
                                                        report::checkAgainst (*target, r.lufs, r.truePeakDb)));
            }
        }

        const bool last = i + 1 == inputs.size() && ! options.album;
        if (! options.html.empty())
            html.tracks.push_back ({ report::jsonEntry (*result, target), {}, {} });
        if (options.json)
            write (corvane::toJson (report::jsonEntry (*result, target)) + (last ? "\n" : ",\n"));
        else if (options.csv)
            write (report::csv::fileRow (*result, target));
        else if (options.table)
            write (report::table::fileRow (*result, target));
        else
            write ((i > 0 ? "\n" : "") + report::formatText (*result, target));

        if (options.album && result->report)
            albumTracks.push_back (std::move (*result));
        if (i + 1 < inputs.size())
            progress.show();
    }

    for (auto& worker : workers)
        worker.join();

    std::optional<report::ReplayGain> albumGain;
    if (options.album)
    {
        std::vector<report::AlbumTrack> tracks;
        for (const auto& track : albumTracks)
            tracks.push_back ({ track.name, &*track.report, &track.blocks });
        const auto album = report::albumOf (tracks);
        albumGain = report::albumReplayGain (album);

        if (target)
        {
            const auto check = report::albumCheck (album, *target);
            tally.albumPasses = check.has_value() && check->passes;
            if (! *tally.albumPasses)
                failing.push_back (report::failureLine ("the album", *target, check));
        }

        html.album = report::albumJson (album, target)["album"];

        if (options.json)
            write (corvane::toJson (report::albumJson (album, target)) + "\n");
        else if (options.csv)
            write (report::csv::albumRow (album, target));
        else if (options.table)
            write (report::table::albumRow (album, target));
        else
            write ("\n" + report::formatAlbumText (album, target));
    }

    if (options.json)
        write ("]\n");

    bool htmlFailed = false;
    if (! options.html.empty())
    {
        const auto text = report::htmlReport (html);
        std::ofstream out (options.html, std::ios::binary | std::ios::trunc);
        out.write (text.toRawUTF8(), (std::streamsize) text.getNumBytesAsUTF8());
        htmlFailed = ! out.flush();
        if (htmlFailed)
            std::fprintf (stderr, "corvane-report: could not write %s\n", report::printableName (options.html).toRawUTF8());
    }

    if (options.writeTags)
    {
        // Each file is copied, tagged, decoded twice and renamed: as many at once as analysed.
        std::vector<juce::String> tagErrors (toTag.size());
        std::atomic<std::size_t> nextTag { 0 };
        std::vector<std::thread> taggers;
        for (std::size_t w = 0; w < std::min (jobs, toTag.size()); ++w)
            taggers.emplace_back ([&]
            {
                for (auto k = nextTag++; k < toTag.size(); k = nextTag++)
                    tagErrors[k] = report::writeReplayGainTags (inputs[toTag[k].first].path, { toTag[k].second, albumGain });
            });
        for (auto& tagger : taggers)
            tagger.join();

        for (std::size_t k = 0; k < toTag.size(); ++k)
        {
            if (tagErrors[k].isEmpty())
                ++tally.tagged;
            else
            {
                ++tally.tagFailures;
                untagged.push_back (report::untaggedLine (report::printableName (inputs[toTag[k].first].name), tagErrors[k]));
            }
        }
    }

    // Whatever stdout is, stderr names every file that could not be read or tagged and, with
    // --check, everything that failed the target.
    for (const auto& line : unreadable)
        std::fprintf (stderr, "corvane-report: %s\n", line.c_str());
    for (const auto& line : untagged)
        std::fprintf (stderr, "corvane-report: %s\n", line.c_str());
    if (options.check)
        for (const auto& line : failing)
            std::fprintf (stderr, "corvane-report: %s\n", line.c_str());
    if (! options.quiet)
        std::fprintf (stderr, "corvane-report: %s\n", report::summaryLine (tally, target).c_str());

    // A file that could not be read (or tagged) cannot be vouched for: that outranks a failed check.
    if (tally.unreadable > 0 || tally.tagFailures > 0 || htmlFailed)
        return 1;
    if (options.check && (tally.failing > 0 || tally.albumPasses == false))
        return 3;
    return 0;
}
