#pragma once

#include "Inputs.h"
#include "ReleaseFigures.h"
#include "inspect/Report.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace report
{
struct FileReport
{
    std::string name;                 // as in Input
    juce::String error;               // empty when the file was analysed
    juce::String reason;              // what the file system says about a failure, if anything
    int fileChannels = 0;             // the file's own channel count (the report names those measured)
    std::optional<ins::Report> report;
    ins::LoudnessBlocks blocks;       // kept only when asked for (album figures)
};

// Decodes and inspects one input exactly as the Inspect application does; keepBlocks
// keeps its loudness blocks as well.
FileReport analyseInput (const Input& input, bool keepBlocks = false);

// {"file": name, "error": text or null, "report": report object or null, "replayGain":
// {"trackGain", "trackPeak"} or null, and with a target "target": {...}}; the name as
// escapedName gives it.
juce::var jsonEntry (const FileReport& result, const std::optional<Target>& target = std::nullopt);

// {"name", "lufs", "ceiling", "gain", "truePeakAfterGain", "passes"}: gain and peak null
// when there is no loudness to normalise.
juce::var targetJson (const Target& target, const std::optional<TargetCheck>& check);

// One readable, aligned block per file; "—" for values that do not exist. The name is
// printed as printableName gives it, an error with its reason.
juce::String formatText (const FileReport& result, const std::optional<Target>& target = std::nullopt);

// The text rows of ReplayGain and of a target check.
juce::String replayGainRow (const juce::String& label, const std::optional<ReplayGain>& gain);
juce::String targetRow (const Target& target, const std::optional<TargetCheck>& check);

// The loudness range as the text and the table show it: none for silence or a file under
// 3 s (no whole short-term window, so the report's range is 0 LU).
double rangeOf (const ins::Report& report);

// Whether a file passes a release check against a target: analysed, with a loudness, and
// its true peak after normalising at or below the ceiling.
bool passesCheck (const FileReport& result, const Target& target);
} // namespace report
