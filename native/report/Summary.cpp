#include "Summary.h"

namespace report
{
namespace
{
std::string counted (std::size_t count, const char* one, const char* many)
{
    return std::to_string (count) + " " + (count == 1 ? one : many);
}
} // namespace

std::string summaryLine (const Tally& tally, const std::optional<Target>& target)
{
    const auto measured = tally.files - tally.unreadable;
    auto line = tally.unreadable == 0
                    ? counted (tally.files, "file", "files") + " measured"
                    : counted (tally.files, "file", "files") + ": " + std::to_string (measured) + " measured, "
                          + std::to_string (tally.unreadable) + " could not be read";

    if (target)
    {
        line += "; " + target->name + " target: " + std::to_string (tally.passing) + " pass, "
                + std::to_string (tally.failing) + " fail";
        if (tally.albumPasses)
            line += *tally.albumPasses ? ", the album passes" : ", the album fails";
    }

    return line;
}
} // namespace report
