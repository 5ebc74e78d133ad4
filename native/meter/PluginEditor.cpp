#include "PluginEditor.h"

#include "MeterFrames.h"
#include "MeterPage.h"
#include "pagehost/LinkPolicy.h"

namespace cmp
{
namespace
{
constexpr int kTimerMs = 33;
constexpr int kHistoryPoints = 600;
constexpr int kHistoryEveryTicks = 15; // every half second
} // namespace

CorvaneMeterEditor::CorvaneMeterEditor (CorvaneMeterProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse),
      processor (processorToUse),
      lastTickMs (juce::Time::getMillisecondCounterHiRes()),
      historyPoints (kHistoryPoints, 0.0f)
{
    setOpaque (true);
    browser = std::make_unique<pagehost::PageView> (serveMeterPage, nativeFunctions());
    addAndMakeVisible (*browser);

    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio (static_cast<double> (kWidth) / kHeight);
    setSize (kWidth, kHeight);

    startTimer (kTimerMs);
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
    if (browser == nullptr)
        return;

    const double now = juce::Time::getMillisecondCounterHiRes();
    const double dt = (now - lastTickMs) / 1000.0;
    lastTickMs = now;

    auto& core = processor.getCore();
    core.snapshot (frame, dt);
    const bool playing = processor.isPlaying();

    ++tickCount;
    const bool historyTick = tickCount % kHistoryEveryTicks == 0 || core.historySize() < 2;

    if (browser->canReceiveEvents())
    {
        if (historyTick)
        {
            HistoryPoints history;
            const int count = core.history (historyPoints.data(), kHistoryPoints, history.span);
            history.points = std::span<const float> (historyPoints.data(), static_cast<std::size_t> (juce::jmax (0, count)));
            browser->emitEvent ("cm_frame", frameVar (frame, playing, &history));
        }
        else
        {
            browser->emitEvent ("cm_frame", frameVar (frame, playing, nullptr));
        }
    }

    if (playing != lastPlaying)
    {
        lastPlaying = playing;
        browser->emitEvent ("cm_state", stateVar (processor.getSettings(), playing));
    }
}

std::vector<pagehost::NamedFunction> CorvaneMeterEditor::nativeFunctions()
{
    const auto bind = [this] (void (CorvaneMeterEditor::*handler) (const juce::Array<juce::var>&, pagehost::Completion))
    {
        return [this, handler] (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
        {
            (this->*handler) (arguments, std::move (completion));
        };
    };

    return { { "cm_getState", bind (&CorvaneMeterEditor::nfGetState) },
             { "cm_set", bind (&CorvaneMeterEditor::nfSet) },
             { "cm_reset", bind (&CorvaneMeterEditor::nfReset) },
             { "cm_openUrl", bind (&CorvaneMeterEditor::nfOpenUrl) } };
}

void CorvaneMeterEditor::nfGetState (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    completion (stateVar (processor.getSettings(), processor.isPlaying()));
}

void CorvaneMeterEditor::nfSet (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    if (arguments.size() >= 2)
        processor.setUi (arguments[0].toString(), arguments[1]);
    completion (true);
}

void CorvaneMeterEditor::nfReset (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    processor.getCore().resetRequested.store (true);
    completion (true);
}

void CorvaneMeterEditor::nfOpenUrl (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    completion (pagehost::openExternalUrl (arguments));
}
} // namespace cmp
