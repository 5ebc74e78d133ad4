#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>

namespace pluginshell
{
// The size of a plug-in's window as the user left it, kept by the processor and saved
// with the host's project, so the window reopens at that size wherever the project is
// opened. The page keeps its proportions, so the width says it all.
class EditorSize
{
public:
    // The page's proportions (its 1448 × 968 design), and the widths a window may take:
    // the smallest fits a 1280 × 720 screen with the host's title bar and a panel.
    static constexpr int designWidth = 1448, designHeight = 968;
    static constexpr int minWidth = 940, maxWidth = 2 * designWidth;
    // Without a saved size: this width, or less where the screen is small.
    static constexpr int defaultWidth = 1160;

    static int heightFor (int width) { return (width * designHeight + designWidth / 2) / designWidth; }

    // The width to open at on a screen whose usable area is given: the saved one, or
    // the default where it leaves room for the host's own window around it.
    int widthToOpen (juce::Rectangle<int> screenArea) const;

    // What the user set by resizing the window (any thread).
    void set (int width);

    // Adds the size to a plug-in's saved state, once the user has set one.
    void save (juce::ValueTree& state) const;

    // Takes the size from a saved state; a missing or nonsensical one leaves the current.
    void restore (const juce::ValueTree& state);

private:
    std::atomic<int> width { 0 }; // 0: never set
};
} // namespace pluginshell
