#pragma once

#include "pagehost/PageServer.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace pagehost
{
// A page shown in the framework's web view and served by a PageServer of its own, for
// hosts (the plug-in editors) that need nothing else of the view. The view never leaves
// its server's origin; links elsewhere go through the link policy.
class PageView : public juce::Component
{
public:
    // The provider and functions run on the message thread for as long as the view lives.
    PageView (ResourceProvider provider, std::vector<NamedFunction> functions);

    // Stops the server (waiting calls are answered, its threads joined) before the web
    // view goes, so nothing calls into the owner afterwards.
    ~PageView() override;

    // Sends an event while the view is showing; otherwise, or with no page connected,
    // the event is dropped.
    void emitEvent (const juce::String& name, const juce::var& payload);

    // Whether an event sent now could reach a page.
    bool canReceiveEvents() const;

    // Events written to the page's stream so far.
    uint64_t getEventsWritten() const;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The pages' own body colour, behind the web view.
    static const juce::Colour backgroundColour;

private:
    class WebView;

    std::unique_ptr<PageServer> server;
    std::unique_ptr<WebView> webView;

    JUCE_DECLARE_NON_COPYABLE (PageView)
};
} // namespace pagehost
