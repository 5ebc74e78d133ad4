#pragma once

#include "ReleaseFigures.h"

#include <optional>
#include <string>
#include <vector>

namespace report
{
struct Options
{
    bool json = false;
    bool csv = false;
    bool album = false;
    bool check = false;
    bool help = false;
    int jobs = 0; // 0: one per core
    std::string html; // where to write the shared HTML report, if anywhere
    std::optional<Target> target;
    std::vector<std::string> paths;
};

// Parses the arguments after the program name; on a usage error returns false
// and says why in `error`.
bool parseCommandLine (const std::vector<std::string>& args, Options& options, std::string& error);

extern const char* const usageText;
} // namespace report
