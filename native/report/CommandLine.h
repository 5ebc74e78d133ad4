#pragma once

#include "ReleaseFigures.h"

#include <optional>
#include <string>
#include <vector>

namespace report
{
// A path named on the command line, or a file listing paths ("-": standard input).
struct PathSource
{
    std::string name;
    bool isList = false;

    bool operator== (const PathSource&) const = default;
};

struct Options
{
    bool json = false;
    bool csv = false;
    bool table = false;
    bool quiet = false; // no progress or summary on stderr
    bool album = false;
    bool check = false;
    bool writeTags = false; // ReplayGain tags into the files
    bool help = false;
    bool version = false;
    bool nulSeparated = false; // lists hold NUL-separated paths instead of one a line
    int jobs = 0;              // 0: one per core
    std::string html;          // where to write the shared HTML report, if anywhere
    std::optional<Target> target;
    std::vector<PathSource> sources; // in command-line order
};

// Parses the arguments after the program name; on a usage error returns false
// and says why in `error`.
bool parseCommandLine (const std::vector<std::string>& args, Options& options, std::string& error);

extern const char* const usageText;

// The paths of a list: separated by newlines, or by NULs; empty entries are skipped.
std::vector<std::string> splitPathList (const std::string& bytes, bool nulSeparated);

// The paths the sources name, in order, each list read in its place. On failure returns
// false and says which list could not be read and why in `error`.
bool collectPaths (const std::vector<PathSource>& sources, bool nulSeparated, std::vector<std::string>& paths,
                   std::string& error);
} // namespace report
