#pragma once

#include "PluginProcessor.h"
#include "ReferencePageSession.h"
#include "plugin/PluginWindow.h"

namespace crp
{
// Corvane Reference's window: the reference page, talking to a ReferencePageSession.
class CorvaneReferenceEditor : public pluginshell::PluginWindow
{
public:
    explicit CorvaneReferenceEditor (CorvaneReferenceProcessor& processor);
    ~CorvaneReferenceEditor() override;

private:
    void tick() override { session.tick(); }

    ReferencePageSession session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneReferenceEditor)
};
} // namespace crp
