#include "CommandLine.h"

#include <charconv>

namespace report
{
const char* const usageText =
    "usage: corvane-report [--json] [--jobs N] PATH...\n"
    "\n"
    "Measures each audio file (a folder stands for the audio files below it):\n"
    "loudness, loudness range, peaks, dynamics, clipping, stereo and spectrum.\n"
    "\n"
    "  --json      one JSON array, one object per file\n"
    "  --jobs N    files analysed at once (default: one per core)\n"
    "  --help      this text\n"
    "\n"
    "Exit status: 0 when every file was analysed, 1 when any failed, 2 for usage errors.\n";

namespace
{
    bool parseJobs (const std::string& text, int& jobs)
    {
        int value = 0;
        const auto* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars (text.data(), end, value);
        if (ec != std::errc() || ptr != end || value < 1)
            return false;
        jobs = value;
        return true;
    }
} // namespace

bool parseCommandLine (const std::vector<std::string>& args, Options& options, std::string& error)
{
    options = {};
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            options.paths.push_back (arg);
        }
        else if (arg == "--")
        {
            optionsEnded = true;
        }
        else if (arg == "--json")
        {
            options.json = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            options.help = true;
        }
        else if (arg == "--jobs" || arg == "-j" || arg.rfind ("--jobs=", 0) == 0)
        {
            const bool inlineValue = arg.size() > 6 && arg[6] == '=';
            if (! inlineValue && i + 1 >= args.size())
            {
                error = "--jobs needs a number";
                return false;
            }
            const auto value = inlineValue ? arg.substr (7) : args[++i];
            if (! parseJobs (value, options.jobs))
            {
                error = "--jobs needs a whole number of at least 1, not \"" + value + "\"";
                return false;
            }
        }
        else
        {
            error = "unknown option " + arg;
            return false;
        }
    }

    if (options.paths.empty() && ! options.help)
    {
        error = "no files given";
        return false;
    }
    return true;
}
} // namespace report
