#pragma once

#include "Inputs.h"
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
    int fileChannels = 0;             // the file's own channel count (the first two are measured)
    std::optional<ins::Report> report;
};

// Decodes and inspects one input exactly as the Inspect application does.
FileReport analyseInput (const Input& input);

// {"file": name, "error": text or null, "report": report object or null}; the name as
// escapedName gives it.
juce::var jsonEntry (const FileReport& result);

// One readable, aligned block per file; "—" for values that do not exist. The name is
// printed as printableName gives it, an error with its reason.
juce::String formatText (const FileReport& result);
} // namespace report
