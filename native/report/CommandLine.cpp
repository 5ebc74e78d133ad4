#include "CommandLine.h"

#include <charconv>

namespace report
{
const char* const usageText =
    "usage: corvane-report [--json | --csv] [--album] [--target NAME|LUFS [--check]] [--html FILE] [--jobs N] PATH...\n"
    "\n"
    "Measures each audio file (a folder stands for the audio files below it):\n"
    "loudness, loudness range, peaks, dynamics, clipping, stereo and spectrum,\n"
    "with ReplayGain 2.0 values (gain to -18 LUFS, peak as linear true peak).\n"
    "\n"
    "  --json           one JSON array, one object per file\n"
    "  --csv            one table row per file, for spreadsheets\n"
    "  --album          the files are one album: its loudness (every track gated\n"
    "                   together), range, peaks, spread and tracks that stand out\n"
    "  --target T       the gain to a loudness target and whether the true peak\n"
    "                   then stays under its ceiling; T is streaming, apple,\n"
    "                   broadcast, youtube, spotifyLoud, podcast, atsc, or LUFS\n"
    "                   (-60 to 0, ceiling -1 dBTP)\n"
    "  --check          exit status 3 when a file (or the album) fails the target\n"
    "  --html FILE      also write the report as one self-contained HTML page to share\n"
    "  --jobs N         files analysed at once (default: one per core)\n"
    "  --help           this text\n"
    "\n"
    "Exit status: 0 when every file was analysed (and passed the check), 1 when any\n"
    "could not be analysed, 2 for usage errors, 3 when --check found a failure.\n";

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
        else if (arg == "--csv")
        {
            options.csv = true;
        }
        else if (arg == "--album")
        {
            options.album = true;
        }
        else if (arg == "--check")
        {
            options.check = true;
        }
        else if (arg == "--target" || arg.rfind ("--target=", 0) == 0)
        {
            const bool inlineValue = arg.size() > 8 && arg[8] == '=';
            if (! inlineValue && i + 1 >= args.size())
            {
                error = "--target needs a platform or a level in LUFS";
                return false;
            }
            const auto value = inlineValue ? arg.substr (9) : args[++i];
            options.target = parseTarget (value);
            if (! options.target)
            {
                error = "--target takes " + targetNames() + " or a level in LUFS from -60 to 0, not \"" + value + "\"";
                return false;
            }
        }
        else if (arg == "--html" || arg.rfind ("--html=", 0) == 0)
        {
            const bool inlineValue = arg.size() > 6 && arg[6] == '=';
            if (! inlineValue && i + 1 >= args.size())
            {
                error = "--html needs a file to write";
                return false;
            }
            options.html = inlineValue ? arg.substr (7) : args[++i];
            if (options.html.empty())
            {
                error = "--html needs a file to write";
                return false;
            }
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

    if (options.help)
        return true;
    if (options.paths.empty())
        error = "no files given";
    else if (options.json && options.csv)
        error = "--json and --csv cannot be combined";
    else if (options.check && ! options.target)
        error = "--check needs a --target to check against";
    return error.empty();
}
} // namespace report
