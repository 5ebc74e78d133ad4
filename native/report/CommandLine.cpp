#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace report
{
const char* const usageText =
    "usage: corvane-report [--json | --csv | --table] [--album] [--target NAME|LUFS [--check]]\n"
    "                      [--write-tags] [--html FILE] [--jobs N] [--quiet] [-0] [--files-from LIST] PATH...\n"
    "\n"
    "Measures each audio file (a folder stands for the audio files below it; - reads\n"
    "paths from standard input, one a line):\n"
    "loudness, loudness range, peaks, dynamics, clipping, stereo and spectrum,\n"
    "with ReplayGain 2.0 values (gain to -18 LUFS, peak as linear true peak).\n"
    "\n"
    "  --json           one JSON array, one object per file\n"
    "  --csv            one table row per file, for spreadsheets\n"
    "  --table          one aligned line per file: loudness, range, true peak, gain\n"
    "  --album          the files are one album: its loudness (every track gated\n"
    "                   together), range, peaks, spread and tracks that stand out\n"
    "  --target T       the gain to a loudness target and whether the true peak\n"
    "                   then stays under its ceiling; T is streaming, apple,\n"
    "                   broadcast, youtube, spotifyLoud, podcast, atsc, or LUFS\n"
    "                   (-60 to 0, ceiling -1 dBTP)\n"
    "  --check          exit status 3 when a file (or the album) fails the target\n"
    "  --write-tags     write ReplayGain tags (track, and album with --album) into\n"
    "                   MP3, FLAC, Ogg Vorbis, Opus and M4A files, as loudgain does;\n"
    "                   the audio is never touched\n"
    "  --html FILE      also write the report as one self-contained HTML page to share\n"
    "  --jobs N         files analysed at once (default: one per core)\n"
    "  -q, --quiet      no progress or summary line on stderr\n"
    "  --files-from L   the paths listed in the file L, one a line (- is standard input)\n"
    "  -0, --null       lists separate paths with NUL bytes (find -print0)\n"
    "  --help           this text\n"
    "  --version        the version number\n"
    "\n"
    "Exit status: 0 when every file was analysed (and passed the check), 1 when any\n"
    "could not be analysed or tagged (even if --check also found a failure), 2 for usage errors,\n"
    "3 when --check found a failure. stderr names each file that could not be read and,\n"
    "with --check, each that failed.\n";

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

    // Whether args[i] is the option `name`, its value given as "--name=VALUE" or as the
    // next argument (which is then consumed). A missing value is a usage error.
    bool isValueOption (const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                        std::string& value, bool& missing)
    {
        const auto& arg = args[i];
        if (arg.rfind (name + "=", 0) == 0)
        {
            value = arg.substr (name.size() + 1);
            return true;
        }
        if (arg != name)
            return false;
        missing = i + 1 >= args.size();
        if (! missing)
            value = args[++i];
        return true;
    }

    bool readAll (int fd, std::string& bytes)
    {
        char chunk[65536];
        for (;;)
        {
            const auto n = ::read (fd, chunk, sizeof (chunk));
            if (n == 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
            if (n > 0)
                bytes.append (chunk, (std::size_t) n);
        }
    }
} // namespace

bool parseCommandLine (const std::vector<std::string>& args, Options& options, std::string& error)
{
    options = {};
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        std::string value;
        bool missing = false;

        if (arg == "-")
        {
            options.sources.push_back ({ arg, true });
        }
        else if (optionsEnded || arg.empty() || arg[0] != '-')
        {
            options.sources.push_back ({ arg, false });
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
        else if (arg == "--table")
        {
            options.table = true;
        }
        else if (arg == "--quiet" || arg == "-q")
        {
            options.quiet = true;
        }
        else if (arg == "--album")
        {
            options.album = true;
        }
        else if (arg == "--check")
        {
            options.check = true;
        }
        else if (arg == "--write-tags")
        {
            options.writeTags = true;
        }
        else if (arg == "-0" || arg == "--null")
        {
            options.nulSeparated = true;
        }
        else if (isValueOption (args, i, "--target", value, missing))
        {
            if (missing)
            {
                error = "--target needs a platform or a level in LUFS";
                return false;
            }
            options.target = parseTarget (value);
            if (! options.target)
            {
                error = "--target takes " + targetNames() + " or a level in LUFS from -60 to 0, not \"" + value + "\"";
                return false;
            }
        }
        else if (isValueOption (args, i, "--files-from", value, missing))
        {
            if (missing || value.empty())
            {
                error = "--files-from needs a file listing paths, or - for standard input";
                return false;
            }
            options.sources.push_back ({ value, true });
        }
        else if (isValueOption (args, i, "--html", value, missing))
        {
            if (missing || value.empty())
            {
                error = "--html needs a file to write";
                return false;
            }
            options.html = value;
        }
        else if (arg == "--help" || arg == "-h")
        {
            options.help = true;
        }
        else if (arg == "--version")
        {
            options.version = true;
        }
        else if (isValueOption (args, i, "--jobs", value, missing) || isValueOption (args, i, "-j", value, missing))
        {
            if (missing)
            {
                error = "--jobs needs a number";
                return false;
            }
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

    if (options.help || options.version)
        return true;

    const auto fromStandardInput = std::count_if (options.sources.begin(), options.sources.end(),
                                                  [] (const PathSource& source) { return source.isList && source.name == "-"; });
    if (options.sources.empty())
        error = "no files given";
    else if (fromStandardInput > 1)
        error = "standard input can be read only once";
    else if (options.json + options.csv + options.table > 1)
        error = "--json, --csv and --table are one each: choose one";
    else if (options.check && ! options.target)
        error = "--check needs a --target to check against";
    return error.empty();
}

std::vector<std::string> splitPathList (const std::string& bytes, bool nulSeparated)
{
    std::vector<std::string> paths;
    const char separator = nulSeparated ? '\0' : '\n';

    for (std::size_t start = 0; start < bytes.size();)
    {
        auto end = bytes.find (separator, start);
        if (end == std::string::npos)
            end = bytes.size();
        if (end > start)
            paths.push_back (bytes.substr (start, end - start));
        start = end + 1;
    }

    return paths;
}

bool collectPaths (const std::vector<PathSource>& sources, bool nulSeparated, std::vector<std::string>& paths,
                   std::string& error)
{
    paths.clear();

    for (const auto& source : sources)
    {
        if (! source.isList)
        {
            paths.push_back (source.name);
            continue;
        }

        const bool standardInput = source.name == "-";
        const int fd = standardInput ? STDIN_FILENO : ::open (source.name.c_str(), O_RDONLY | O_CLOEXEC);
        std::string bytes;
        const bool read = fd >= 0 && readAll (fd, bytes);
        const int readError = errno;

        if (fd >= 0 && ! standardInput)
            ::close (fd);

        if (! read)
        {
            error = "cannot read the list " + (standardInput ? std::string ("on standard input") : source.name) + ": "
                    + std::strerror (readError);
            return false;
        }

        for (auto& path : splitPathList (bytes, nulSeparated))
            paths.push_back (std::move (path));
    }

    return true;
}
} // namespace report
