#pragma once

#include "meter/engine/MeterCore.h"

#include "plugin/EffectProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace cmp
{
// Adds the page's settings that the tree lacks, with their defaults; existing values are
// kept as they are.
void setDefaults (juce::ValueTree& tree);

// Corvane Meter's processor: passes audio through untouched, measures it with a
// MeterCore, decides from the host's transport whether a block is measured and when a
// new measurement begins, and keeps the page's settings in the host's project.
class CorvaneMeterProcessor : public pluginshell::EffectProcessor
{
public:
    CorvaneMeterProcessor();

    const juce::String getName() const override { return "Corvane Meter"; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;

    // Message thread: stores one of the page's settings (other keys are ignored) and
    // hands the ones the engine uses to it.
    void setUi (const juce::String& key, const juce::var& value);
    void applyUiToCore();

    // A copy of the page's settings. Hosts save and restore state on threads of their
    // choosing, so the settings are only touched under a lock (never on the audio thread).
    juce::NamedValueSet getSettings() const;
    bool isPlaying() const { return playing.load (std::memory_order_relaxed); }
    cm::MeterCore& getCore() { return core; }

    // The settings the page may store, in the order their defaults are added.
    static const juce::Identifier settingKeys[10];

private:
    // The transport of one block: whether it is measured; requests a reset on a replay.
    bool trackTransport();

    cm::MeterCore core;
    juce::ValueTree uiState;
    juce::CriticalSection uiLock;
    std::atomic<bool> playing { false };
    std::atomic<bool> autoReset { true };
    double lastTime = -1.0;
    double stopTime = -1.0;
    bool wasPlaying = false;
    double sampleRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneMeterProcessor)
};
} // namespace cmp
