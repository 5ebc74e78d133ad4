#pragma once

#include "ReleaseFigures.h"

#include <cstddef>
#include <optional>
#include <string>

namespace report
{
// What one run came to, for the summary line on stderr.
struct Tally
{
    std::size_t files = 0;
    std::size_t unreadable = 0;
    // Measured files against the target, when there is one.
    std::size_t passing = 0;
    std::size_t failing = 0;
    std::optional<bool> albumPasses;
};

// "12 files: 11 measured, 1 could not be read; streaming target: 8 pass, 3 fail, the album fails".
std::string summaryLine (const Tally& tally, const std::optional<Target>& target);
} // namespace report
