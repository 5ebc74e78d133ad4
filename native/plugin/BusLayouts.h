#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace pluginshell
{
// The layouts an insert effect on one track takes: a mono or stereo main output and a main
// input of exactly the same layout.
inline bool isMatchingMonoOrStereo (const juce::AudioProcessor::BusesLayout& layouts)
{
    const auto output = layouts.getMainOutputChannelSet();
    return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
           && layouts.getMainInputChannelSet() == output;
}
} // namespace pluginshell
