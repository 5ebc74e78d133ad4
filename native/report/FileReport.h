#pragma once

#include "Inputs.h"
#include "inspect/Report.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace report
{
struct FileReport
{
    juce::String name;
    juce::String error;               // empty when the file was analysed
    std::optional<ins::Report> report;
};

// Decodes and inspects one input exactly as the Inspect application does.
FileReport analyseInput (const Input& input);

// {"file": name, "error": text or null, "report": report object or null}
juce::var jsonEntry (const FileReport& result);

// One readable, aligned block per file; "—" for values that do not exist.
juce::String formatText (const FileReport& result);
} // namespace report
