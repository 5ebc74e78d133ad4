#include "PluginEditor.h"

#include "ReferencePage.h"

namespace crp
{
CorvaneReferenceEditor::CorvaneReferenceEditor (CorvaneReferenceProcessor& processorToUse)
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
    browser = std::make_unique<pagehost::PageView> (serveReferencePage, session.nativeFunctions());
    addAndMakeVisible (*browser);

    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio (static_cast<double> (kWidth) / kHeight);
    setSize (kWidth, kHeight);

    startTimer (ReferencePageSession::kTickMs);
}

CorvaneReferenceEditor::~CorvaneReferenceEditor()
{
    stopTimer();
    session.closeDialog();
    browser.reset();
}

void CorvaneReferenceEditor::paint (juce::Graphics& g)
{
    g.fillAll (pagehost::PageView::backgroundColour);
}

void CorvaneReferenceEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void CorvaneReferenceEditor::timerCallback()
{
    if (browser != nullptr)
        session.tick();
}
} // namespace crp
