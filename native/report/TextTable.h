#pragma once

#include "Album.h"
#include "FileReport.h"

#include <juce_core/juce_core.h>

#include <optional>

// corvane-report's --table output: a header, then one aligned line per file (and one for
// the album): integrated loudness, loudness range, true peak, ReplayGain gain, with a
// target the gain to it and whether the file passes, and the name last.
namespace report::table
{
juce::String header (const std::optional<Target>& target);
juce::String fileRow (const FileReport& result, const std::optional<Target>& target);
juce::String albumRow (const Album& album, const std::optional<Target>& target);
} // namespace report::table
