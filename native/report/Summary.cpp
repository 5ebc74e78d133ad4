#include "Summary.h"

#include "Formatting.h"
#include "PathNames.h"

#include <cctype>

namespace report
{
namespace
{
// "streaming target", or "-14 LUFS target" for a level.
std::string targetLabel (const Target& target)
{
    const bool level = ! target.name.empty() && (target.name[0] == '-' || std::isdigit ((unsigned char) target.name[0]));
    return target.name + (level ? " LUFS target" : " target");
}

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
        line += "; " + targetLabel (*target) + ": " + std::to_string (tally.passing) + " pass, "
                + std::to_string (tally.failing) + " fail";
        if (tally.albumPasses)
            line += *tally.albumPasses ? ", the album passes" : ", the album fails";
    }

    if (tally.tagging)
        line += "; " + std::to_string (tally.tagged) + " tagged"
                + (tally.tagFailures > 0 ? ", " + std::to_string (tally.tagFailures) + " could not be" : std::string());

    return line;
}
std::string unreadableLine (const FileReport& result)
{
    return ("could not read " + printableName (result.name) + ": " + result.error
            + (result.reason.isNotEmpty() ? " (" + result.reason + ")" : juce::String()))
        .toStdString();
}

std::string untaggedLine (const juce::String& name, const juce::String& why)
{
    return (name + " was not tagged: " + why).toStdString();
}

std::string failureLine (const juce::String& what, const Target& target, const std::optional<TargetCheck>& check)
{
    using format::number;
    const auto why = check ? "true peak " + number (check->truePeakAfterDb, 1, "dBTP", true) + " after "
                                 + number (check->gainDb, 1, "dB", true) + ", above " + number (target.ceilingDb, 1, "dBTP", true)
                           : juce::String ("no loudness to normalise");
    return (what + " fails the " + juce::String (targetLabel (target)) + ": " + why).toStdString();
}
} // namespace report
