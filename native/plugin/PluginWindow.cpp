#include "PluginWindow.h"

namespace pluginshell
{
PluginWindow::PluginWindow (juce::AudioProcessor& processor, EditorSize& sizeToKeep)
    : juce::AudioProcessorEditor (processor), size (sizeToKeep)
{
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (EditorSize::minWidth, EditorSize::heightFor (EditorSize::minWidth), EditorSize::maxWidth,
                     EditorSize::heightFor (EditorSize::maxWidth));
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio (static_cast<double> (EditorSize::designWidth) / EditorSize::designHeight);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto width = size.widthToOpen (display != nullptr ? display->userArea : juce::Rectangle<int>());
    setSize (width, EditorSize::heightFor (width));
    opened = true;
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
    if (opened)
        size.set (getWidth());

    if (page != nullptr)
        page->setBounds (getLocalBounds());
}

void PluginWindow::timerCallback()
{
    if (page != nullptr)
        tick();
}
} // namespace pluginshell
