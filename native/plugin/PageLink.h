#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace pluginshell
{
// How often a plug-in's page session reports to its page, in milliseconds (about 30 Hz).
inline constexpr int kPageTickMs = 33;

// How a page session reaches its page, whatever shows it (an editor's web view, a browser
// in the page tests, a fake page in unit tests).
struct PageLink
{
    // Sends an event to the page; drops it when no page can receive it.
    std::function<void (const juce::String& name, const juce::var& payload)> emit;
    // Whether an event sent now could reach a page (sessions build nothing otherwise).
    std::function<bool()> canReceive;
};
} // namespace pluginshell
