#pragma once

#include "PluginProcessor.h"
#include "pagehost/Bridge.h"
#include "plugin/PageLink.h"

#include <functional>
#include <vector>

namespace cmp
{
// The meter page's native side, whatever shows the page (the editor's web view, or a
// browser in the page tests): the page's cm_ functions, and on each tick of a 33 ms
// timer a measurement frame, plus the state whenever the host starts or stops.
class MeterPageSession
{
public:
    using Page = pluginshell::PageLink;

    static constexpr int kTickMs = pluginshell::kPageTickMs;

    MeterPageSession (CorvaneMeterProcessor& processor, Page page);

    // The four cm_ functions; they call into this session for as long as it lives.
    std::vector<pagehost::NamedFunction> nativeFunctions();

    // One timer tick (message thread).
    void tick();

private:
    void nfGetState (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfSet (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfReset (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfOpenUrl (const juce::Array<juce::var>& arguments, pagehost::Completion completion);

    CorvaneMeterProcessor& processor;
    Page page;
    cm::Snapshot frame;
    double lastTickMs;
    int tickCount = 0;
    bool lastPlaying = false;
    std::vector<float> historyPoints;
};
} // namespace cmp
