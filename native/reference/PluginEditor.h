#pragma once

#include "PluginProcessor.h"
#include "ReferencePageSession.h"
#include "pagehost/PageView.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace crp
{
// Corvane Reference's window: the reference page in a web view served by its own page
// server and talking to a ReferencePageSession, whose timer ticks this editor drives.
class CorvaneReferenceEditor : public juce::AudioProcessorEditor,
                               private juce::Timer
{
public:
    explicit CorvaneReferenceEditor (CorvaneReferenceProcessor& processor);
    ~CorvaneReferenceEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The page and its server, for hosts that check what reaches the page.
    const pagehost::PageView& getPage() const { return *browser; }

    static constexpr int kWidth = 1448, kHeight = 968;
    static constexpr int kMinWidth = 1160, kMinHeight = 776, kMaxWidth = 2896, kMaxHeight = 1936;

private:
    void timerCallback() override;

    // Declared before the view, which calls into it until the view is gone.
    ReferencePageSession session;
    std::unique_ptr<pagehost::PageView> browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneReferenceEditor)
};
} // namespace crp
