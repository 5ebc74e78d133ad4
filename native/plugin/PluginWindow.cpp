#include "PluginWindow.h"

namespace pluginshell
{
PluginWindow::PluginWindow (juce::AudioProcessor& processor) : juce::AudioProcessorEditor (processor)
{
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio (static_cast<double> (kWidth) / kHeight);
    setSize (kWidth, kHeight);
}

PluginWindow::~PluginWindow()
{
    closePage();
}

PageLink PluginWindow::pageLink()
{
    return { [this] (const juce::String& name, const juce::var& payload)
             {
                 if (page != nullptr)
                     page->emitEvent (name, payload);
             },
             [this] { return page != nullptr && page->canReceiveEvents(); } };
}

void PluginWindow::showPage (pagehost::ResourceProvider provider, std::vector<pagehost::NamedFunction> functions)
{
    page = std::make_unique<pagehost::PageView> (std::move (provider), std::move (functions));
    addAndMakeVisible (*page);
    resized();
    startTimer (kPageTickMs);
}

void PluginWindow::closePage()
{
    stopTimer();
    page.reset();
}

void PluginWindow::paint (juce::Graphics& g)
{
    g.fillAll (pagehost::PageView::backgroundColour);
}

void PluginWindow::resized()
{
    if (page != nullptr)
        page->setBounds (getLocalBounds());
}

void PluginWindow::timerCallback()
{
    if (page != nullptr)
        tick();
}
} // namespace pluginshell
