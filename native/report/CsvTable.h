#pragma once

#include "Album.h"
#include "FileReport.h"

#include <juce_core/juce_core.h>

#include <optional>

// corvane-report's --csv output: a header, one row per file and, with --album, one for
// the album (RFC 4180: comma-separated, quoted where needed, CRLF line ends).
namespace report::csv
{
juce::String header (const std::optional<Target>& target);
juce::String fileRow (const FileReport& result, const std::optional<Target>& target);
juce::String albumRow (const Album& album, const std::optional<Target>& target);

// A field as RFC 4180 writes it. A name is also kept from being read as a formula: one
// that starts with =, +, - or @ gets a leading apostrophe, as spreadsheets expect.
juce::String field (const juce::String& text);
juce::String nameField (const juce::String& name);
} // namespace report::csv
