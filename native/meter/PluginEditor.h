#pragma once

#include "PluginProcessor.h"
#include "pagehost/PageView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace cmp
{
// Corvane Meter's window: the meter page in a web view served by its own page server,
// the page's cm_ functions, and a measurement frame about 30 times a second.
class CorvaneMeterEditor : public juce::AudioProcessorEditor,
                           private juce::Timer
{
public:
    explicit CorvaneMeterEditor (CorvaneMeterProcessor& processor);
    ~CorvaneMeterEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The page and its server, for hosts that check what reaches the page.
    const pagehost::PageView& getPage() const { return *browser; }

    static constexpr int kWidth = 1448, kHeight = 968;
    static constexpr int kMinWidth = 1160, kMinHeight = 776, kMaxWidth = 2896, kMaxHeight = 1936;

private:
    void timerCallback() override;

    std::vector<pagehost::NamedFunction> nativeFunctions();
    void nfGetState (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfSet (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfReset (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfOpenUrl (const juce::Array<juce::var>& arguments, pagehost::Completion completion);

    CorvaneMeterProcessor& processor;
    std::unique_ptr<pagehost::PageView> browser;
    cm::Snapshot frame;
    double lastTickMs;
    int tickCount = 0;
    bool lastPlaying = false;
    std::vector<float> historyPoints;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneMeterEditor)
};
} // namespace cmp
