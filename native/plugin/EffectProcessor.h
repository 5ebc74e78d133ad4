#pragma once

#include "EditorSize.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace pluginshell
{
// What a Corvane plug-in is to its host besides its own work: an insert effect on one
// track, stereo in and out by default, mono or stereo with the same layout in and out, no
// MIDI, no tail, one program (named, since hosts and validators list it by its name), an
// editor (whose size it keeps with its state).
class EffectProcessor : public juce::AudioProcessor
{
public:
    EffectProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto output = layouts.getMainOutputChannelSet();
        return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
               && layouts.getMainInputChannelSet() == output;
    }

    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    EditorSize editorSize;
};
} // namespace pluginshell
