#include "EditorSize.h"

#include <cmath>

namespace pluginshell
{
namespace
{
const juce::Identifier editorType { "EDITOR" };
const juce::Identifier widthKey { "width" };
} // namespace

int EditorSize::widthToOpen (juce::Rectangle<int> screenArea) const
{
    if (const auto saved = width.load(); saved != 0)
        return saved;

    if (screenArea.isEmpty())
        return defaultWidth;

    // A tenth of the screen is left for the host's window around the page and its panels.
    const auto fitting = juce::jmin (screenArea.getWidth() * 9 / 10, screenArea.getHeight() * 9 / 10 * designWidth / designHeight);
    return juce::jlimit (minWidth, defaultWidth, fitting);
}

void EditorSize::set (int newWidth)
{
    width.store (juce::jlimit (minWidth, maxWidth, newWidth));
}

void EditorSize::save (juce::ValueTree& state) const
{
    if (const auto saved = width.load(); saved != 0)
        state.appendChild (juce::ValueTree (editorType, { { widthKey, saved } }), nullptr);
}

void EditorSize::restore (const juce::ValueTree& state)
{
    const auto saved = state.getChildWithName (editorType).getProperty (widthKey);
    if (! saved.isInt() && ! saved.isInt64() && ! saved.isDouble())
        return;
    const auto value = static_cast<double> (saved);
    if (std::isfinite (value) && value >= minWidth && value <= maxWidth)
        width.store (static_cast<int> (value));
}
} // namespace pluginshell
