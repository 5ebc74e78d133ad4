#pragma once

#include "MeterPageSession.h"
#include "PluginProcessor.h"
#include "plugin/PluginWindow.h"

namespace cmp
{
// Corvane Meter's window: the meter page, talking to a MeterPageSession.
class CorvaneMeterEditor : public pluginshell::PluginWindow
{
public:
    explicit CorvaneMeterEditor (CorvaneMeterProcessor& processor);
    ~CorvaneMeterEditor() override;

private:
    void tick() override { session.tick(); }

    MeterPageSession session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneMeterEditor)
};
} // namespace cmp
