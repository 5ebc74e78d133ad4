#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace pluginshell
{
// What the host's play head said for one block.
struct PlayHeadReading
{
    bool hasPosition = false;      // the host gave a position for this block
    bool playing = false;          // its play state (false without a position)
    std::optional<double> seconds; // its time, from seconds or else from samples; finite when set
};

// The play head of the host driving the processor, or null when there is none. The
// standalone program's player reports a position that never plays; it has no transport,
// so it counts as a host without a play head.
juce::AudioPlayHead* hostPlayHead (juce::AudioProcessor& processor);

// Asks the play head (may be null) for this block's position. The time comes from its
// seconds when given, otherwise from its samples divided by sampleRate.
PlayHeadReading readPlayHead (juce::AudioPlayHead* head, double sampleRate);
} // namespace pluginshell
