#pragma once

#include "FileReport.h"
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
    // With --write-tags: files tagged, and files that could not be.
    bool tagging = false;
    std::size_t tagged = 0;
    std::size_t tagFailures = 0;
};

// "12 files: 11 measured, 1 could not be read; streaming target: 8 pass, 3 fail, the album
// fails; 10 tagged, 1 could not be".
std::string summaryLine (const Tally& tally, const std::optional<Target>& target);
// The stderr lines that name what went wrong, so that they are seen whatever stdout is:
// "could not read NAME: ERROR (REASON)", and with --check "NAME fails the streaming target:
// true peak +0.4 dBTP after -3.0 dB, above -1.0 dBTP" (the album is "the album").
std::string unreadableLine (const FileReport& result);
// "NAME was not tagged: WHY".
std::string untaggedLine (const juce::String& name, const juce::String& why);
std::string failureLine (const juce::String& what, const Target& target, const std::optional<TargetCheck>& check);
} // namespace report
