#pragma once

// What the state and bridge targets check of a plug-in's processor once an input has
// reached it.

#include "FuzzSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace fuzz
{
// Prepares the processor and runs one block of a quiet stereo sine through it; returns
// the block as it went in.
inline juce::AudioBuffer<float> runSineBlock (juce::AudioProcessor& processor, juce::AudioBuffer<float>& block)
{
    processor.prepareToPlay (44100.0, block.getNumSamples());
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, 0.25f * std::sin (0.03f * static_cast<float> (i + 11 * c)));
    juce::AudioBuffer<float> input (block);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    return input;
}

// A meter passes its audio through untouched.
inline void checkPassesAudioThrough (juce::AudioProcessor& processor)
{
    juce::AudioBuffer<float> block (2, 128);
    const auto input = runSineBlock (processor, block);
    for (int c = 0; c < 2; ++c)
        FUZZ_CHECK (std::equal (input.getReadPointer (c), input.getReadPointer (c) + 128, block.getReadPointer (c)));
}

// Finite audio within ±1 comes out finite.
inline void checkFiniteAudio (juce::AudioProcessor& processor)
{
    juce::AudioBuffer<float> block (2, 128);
    runSineBlock (processor, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            FUZZ_CHECK (std::isfinite (block.getSample (c, i)));
}

// Every one of the page's settings has a value (a processor with settingKeys and
// getSettings(), as Corvane Meter's).
template <typename Processor>
void checkEverySettingHasAValue (const Processor& processor)
{
    const auto settings = processor.getSettings();
    for (const auto& key : Processor::settingKeys)
        FUZZ_CHECK (settings.contains (key));
}
} // namespace fuzz
