#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace insapp
{
// The existing files named on a command line, in order: tokens split at white space
// (quotes group), options ("-…") skipped, "~" and "/" paths absolute, others relative
// to the working directory; anything but a regular file or a folder (after following
// links) dropped, repeats kept.
juce::Array<juce::File> filesFromCommandLine (const juce::String& commandLine);

// Start size of the main window: 0.9 of the primary display's user area (1440 x 900
// when there is none), scaled down from the 1448 x 968 design, never below 1160 x 776.
juce::Rectangle<int> startWindowSize (std::optional<juce::Rectangle<int>> primaryUserArea);

constexpr int kDesignWidth = 1448;
constexpr int kDesignHeight = 968;
constexpr int kMinWidth = 1160;
constexpr int kMinHeight = 776;
constexpr int kMaxWidth = 3 * kDesignWidth;
constexpr int kMaxHeight = 3 * kDesignHeight;
} // namespace insapp
