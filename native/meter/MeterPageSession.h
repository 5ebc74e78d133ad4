#pragma once

#include "PluginProcessor.h"
#include "pagehost/Bridge.h"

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
    struct Page
    {
        // Sends an event to the page; drops it when no page can receive it.
        std::function<void (const juce::String& name, const juce::var& payload)> emit;
        // Whether an event sent now could reach a page (frames are not built otherwise).
        std::function<bool()> canReceive;
    };

    static constexpr int kTickMs = 33;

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
