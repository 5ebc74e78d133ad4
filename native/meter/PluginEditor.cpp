#include "PluginEditor.h"

#include "MeterPage.h"

namespace cmp
{
CorvaneMeterEditor::CorvaneMeterEditor (CorvaneMeterProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse),
      session (processorToUse,
               { [this] (const juce::String& name, const juce::var& payload)
                 {
                     if (browser != nullptr)
                         browser->emitEvent (name, payload);
                 },
                 [this] { return browser != nullptr && browser->canReceiveEvents(); } })
{
    setOpaque (true);
    browser = std::make_unique<pagehost::PageView> (serveMeterPage, session.nativeFunctions());
    addAndMakeVisible (*browser);

    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio (static_cast<double> (kWidth) / kHeight);
    setSize (kWidth, kHeight);

    startTimer (MeterPageSession::kTickMs);
}

CorvaneMeterEditor::~CorvaneMeterEditor()
{
    stopTimer();
    browser.reset();
}

void CorvaneMeterEditor::paint (juce::Graphics& g)
{
    g.fillAll (pagehost::PageView::backgroundColour);
}

void CorvaneMeterEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void CorvaneMeterEditor::timerCallback()
{
    if (browser != nullptr)
        session.tick();
}
} // namespace cmp
