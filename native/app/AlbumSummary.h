#pragma once

#include "inspect/Report.h"
#include "report/ReleaseFigures.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace insapp
{
// One analysed track of the library, as the album figures read it.
struct AlbumMember
{
    juce::String id;
    juce::String name;
    const ins::Report* report = nullptr;
    const ins::LoudnessBlocks* blocks = nullptr;
};

// The album view's figures for tracks in library order, computed by corvane-report's
// album code: {"album": the object `corvane-report --album --json --target` writes,
// "tracks": [{"id", "file", "lufs", "truePeakDb", "target"}]}: each track's loudness and
// true peak as its report object has them, its target check as that tool writes it.
juce::var albumSummaryVar (const std::vector<AlbumMember>& members, const report::Target& target);
} // namespace insapp
