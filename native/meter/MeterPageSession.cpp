#include "MeterPageSession.h"

#include "MeterFrames.h"
#include "pagehost/LinkPolicy.h"

namespace cmp
{
namespace
{
constexpr int kHistoryPoints = 600;
constexpr int kHistoryEveryTicks = 15; // every half second
} // namespace

MeterPageSession::MeterPageSession (CorvaneMeterProcessor& processorToUse, Page pageToUse)
    : processor (processorToUse),
      page (std::move (pageToUse)),
      lastTickMs (juce::Time::getMillisecondCounterHiRes()),
      historyPoints (kHistoryPoints, 0.0f)
{
}

void MeterPageSession::tick()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double dt = (now - lastTickMs) / 1000.0;
    lastTickMs = now;

    auto& core = processor.getCore();
    core.snapshot (frame, dt);
    const bool playing = processor.isPlaying();

    ++tickCount;
    const bool historyTick = tickCount % kHistoryEveryTicks == 0 || core.historySize() < 2;

    if (page.canReceive())
    {
        if (historyTick)
        {
            HistoryPoints history;
            const int count = core.history (historyPoints.data(), kHistoryPoints, history.span);
            history.points = std::span<const float> (historyPoints.data(), static_cast<std::size_t> (juce::jmax (0, count)));
            page.emit ("cm_frame", frameVar (frame, playing, &history));
        }
        else
        {
            page.emit ("cm_frame", frameVar (frame, playing, nullptr));
        }
    }

    if (playing != lastPlaying)
    {
        lastPlaying = playing;
        page.emit ("cm_state", stateVar (processor.getSettings(), playing));
    }
}

std::vector<pagehost::NamedFunction> MeterPageSession::nativeFunctions()
{
    const auto bind = [this] (void (MeterPageSession::*handler) (const juce::Array<juce::var>&, pagehost::Completion))
    {
        return [this, handler] (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
        {
            (this->*handler) (arguments, std::move (completion));
        };
    };

    return { { "cm_getState", bind (&MeterPageSession::nfGetState) },
             { "cm_set", bind (&MeterPageSession::nfSet) },
             { "cm_reset", bind (&MeterPageSession::nfReset) },
             { "cm_openUrl", bind (&MeterPageSession::nfOpenUrl) } };
}

void MeterPageSession::nfGetState (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    completion (stateVar (processor.getSettings(), processor.isPlaying()));
}

void MeterPageSession::nfSet (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    if (arguments.size() >= 2)
        processor.setUi (arguments[0].toString(), arguments[1]);
    completion (true);
}

void MeterPageSession::nfReset (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    processor.getCore().resetRequested.store (true);
    completion (true);
}

void MeterPageSession::nfOpenUrl (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    completion (pagehost::openExternalUrl (arguments));
}
} // namespace cmp
