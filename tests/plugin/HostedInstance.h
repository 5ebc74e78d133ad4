#pragma once

// What a host test does with a loaded instance: its saved state, and audio run through it
// with a scripted transport. Header-only, for the host programs.
#include "PassThroughAudio.h"
#include "SavedStateGarbage.h"
#include "ScriptedHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hostedinstance
{
inline juce::MemoryBlock blockOf (const stategarbage::Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

inline juce::MemoryBlock hostStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

inline void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

// Runs audio through an instance in blocks of the given sizes with the play head moving
// through a session; true when every output sample equals its input sample bit for bit.
// The input is the given noise (passthrough::hostileNoise unless told otherwise).
inline testing::AssertionResult passesThrough (juce::AudioPluginInstance& instance, int channels,
                                                const std::vector<int>& blocks, uint32_t seed,
                                                std::vector<float> (*noise) (std::size_t, uint32_t) = passthrough::hostileNoise)
{
    int total = 0;
    for (const int size : blocks)
        total += size;

    std::vector<std::vector<float>> input;
    for (int c = 0; c < channels; ++c)
        input.push_back (noise (static_cast<std::size_t> (total), seed + static_cast<uint32_t> (c)));

    scriptedhost::ScriptedPlayHead playHead;
    instance.setPlayHead (&playHead);

    juce::AudioBuffer<float> buffer (channels, passthrough::maxBlockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (std::size_t index = 0; index < blocks.size(); ++index)
    {
        const int size = blocks[index];
        playHead.now = scriptedhost::sessionMove (index, blocks.size());
        buffer.setSize (channels, size, false, false, true);
        for (int c = 0; c < channels; ++c)
            std::memcpy (buffer.getWritePointer (c), input[static_cast<std::size_t> (c)].data() + position, static_cast<std::size_t> (size) * sizeof (float));

        instance.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            if (std::memcmp (buffer.getReadPointer (c), input[static_cast<std::size_t> (c)].data() + position,
                             static_cast<std::size_t> (size) * sizeof (float))
                != 0)
            {
                instance.setPlayHead (nullptr);
                return testing::AssertionFailure() << "channel " << c << " of the block at sample " << position << " changed";
            }
        position += size;
    }
    instance.setPlayHead (nullptr);
    return testing::AssertionSuccess();
}
} // namespace hostedinstance
