#include "TextTable.h"

#include "Formatting.h"
#include "PathNames.h"

namespace report::table
{
namespace
{
using format::number;

struct Figures
{
    double lufs = ins::Report::notMeasured;
    double lra = ins::Report::notMeasured;
    double truePeakDb = ins::Report::notMeasured;
    std::optional<ReplayGain> gain;
    std::optional<TargetCheck> check;
};

constexpr int numberWidth = 7;

int targetWidth (const Target& target)
{
    return std::max (10, (int) target.name.size());
}

juce::String cell (const juce::String& text, int width)
{
    return text.paddedLeft (' ', width) + "  ";
}

juce::String row (const Figures& figures, const std::optional<Target>& target, const juce::String& name)
{
    auto line = cell (number (figures.lufs, 1, ""), numberWidth) + cell (number (figures.lra, 1, ""), numberWidth)
                + cell (number (figures.truePeakDb, 1, "", true), numberWidth)
                + cell (figures.gain ? number (figures.gain->gainDb, 2, "", true) : format::dash, numberWidth);

    if (target)
    {
        const auto& check = figures.check;
        line += cell (check ? number (check->gainDb, 1, "", true) + (check->passes ? " pass" : " fail") : juce::String ("fail"),
                      targetWidth (*target));
    }

    return line + name + "\n";
}
} // namespace

juce::String header (const std::optional<Target>& target)
{
    auto line = cell ("LUFS", numberWidth) + cell ("LRA", numberWidth) + cell ("dBTP", numberWidth) + cell ("RG gain", numberWidth);
    if (target)
        line += cell (juce::String (target->name), targetWidth (*target));
    return line + "File\n";
}

juce::String fileRow (const FileReport& result, const std::optional<Target>& target)
{
    if (! result.report)
        return row ({}, target, printableName (result.name) + ": " + result.error
                                    + (result.reason.isNotEmpty() ? " (" + result.reason + ")" : juce::String()));

    const auto& r = *result.report;
    return row ({ r.lufs, rangeOf (r), r.truePeakDb, replayGain (r.lufs, r.truePeakDb),
                  target ? checkAgainst (*target, r.lufs, r.truePeakDb) : std::nullopt },
                target, printableName (result.name));
}

juce::String albumRow (const Album& album, const std::optional<Target>& target)
{
    return row ({ album.lufs, album.lra, album.truePeakDb, albumReplayGain (album),
                  target ? albumCheck (album, *target) : std::nullopt },
                target, "Album: " + juce::String (album.tracks) + (album.tracks == 1 ? " track" : " tracks"));
}
} // namespace report::table
