#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

namespace pluginshell
{
// A parameter of a few named steps (a choice, or a switch of two) that keeps the value the
// host gave it as it came. Hosts set any value in 0 … 1 and expect to read back, and to get
// back from a saved project, the value they set; the framework's choice and switch
// parameters round it to a step at once, so a host that set 0.52 found 1 after a restore.
// Its users read the nearest step (getIndex()); its raw value (0 … steps − 1) is unrounded.
class StepParameter : public juce::RangedAudioParameter
{
public:
    StepParameter (const juce::ParameterID& id, const juce::String& name, juce::StringArray stepNames,
                   int defaultIndex, bool isSwitch = false)
        : juce::RangedAudioParameter (id, name),
          names (std::move (stepNames)),
          range (0.0f, static_cast<float> (names.size() - 1)),
          defaultValue (range.convertTo0to1 (static_cast<float> (defaultIndex))),
          value (defaultValue),
          switchLike (isSwitch)
    {
        jassert (names.size() >= 2 && (! isSwitch || names.size() == 2));
    }

    int getIndex() const { return indexOf (getValue()); }
    const juce::StringArray& getStepNames() const { return names; }

    float getValue() const override { return value.load(); }
    void setValue (float newValue) override { value.store (juce::jlimit (0.0f, 1.0f, newValue)); }
    float getDefaultValue() const override { return defaultValue; }
    int getNumSteps() const override { return names.size(); }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return switchLike; }

    juce::String getText (float normalised, int) const override { return names[indexOf (normalised)]; }

    float getValueForText (const juce::String& text) const override
    {
        const auto index = names.indexOf (text.trim());
        return index >= 0 ? range.convertTo0to1 (static_cast<float> (index)) : defaultValue;
    }

    juce::StringArray getAllValueStrings() const override { return names; }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

private:
    int indexOf (float normalised) const
    {
        return juce::jlimit (0, names.size() - 1, static_cast<int> (std::lround (range.convertFrom0to1 (normalised))));
    }

    const juce::StringArray names;
    const juce::NormalisableRange<float> range; // no interval: the raw value is never rounded
    const float defaultValue;
    std::atomic<float> value;
    const bool switchLike;
};
} // namespace pluginshell
