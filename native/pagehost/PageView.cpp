#include "PageView.h"

#include "pagehost/LinkPolicy.h"

namespace pagehost
{
const juce::Colour PageView::backgroundColour { 0xffdcd7cf };

class PageView::WebView : public juce::WebBrowserComponent
{
public:
    explicit WebView (juce::String pageOrigin)
        : juce::WebBrowserComponent (juce::WebBrowserComponent::Options {}.withKeepPageLoadedWhenBrowserIsHidden()),
          origin (std::move (pageOrigin))
    {
    }

    bool pageAboutToLoad (const juce::String& newURL) override
    {
        return newURL == origin || newURL.startsWith (origin + "/");
    }

    void newWindowAttemptingToLoad (const juce::String& newURL) override
    {
        openExternalUrl ({ newURL });
    }

private:
    juce::String origin;
};

PageView::PageView (ResourceProvider provider, std::vector<NamedFunction> functions)
    : server (std::make_unique<PageServer> (std::move (provider), std::move (functions)))
{
    setOpaque (true);
    server->start();

    webView = std::make_unique<WebView> (server->getOrigin());
    addAndMakeVisible (*webView);
    webView->goToURL (server->getStartUrl());
}

PageView::~PageView()
{
    server->stop();
    webView.reset();
    server.reset();
}

void PageView::emitEvent (const juce::String& name, const juce::var& payload)
{
    if (canReceiveEvents())
        server->emitEvent (name, payload);
}

bool PageView::canReceiveEvents() const
{
    return isShowing() && server->isPageConnected();
}

uint64_t PageView::getEventsWritten() const
{
    return server->getEventsWritten();
}

void PageView::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void PageView::resized()
{
    webView->setBounds (getLocalBounds());
}
} // namespace pagehost
