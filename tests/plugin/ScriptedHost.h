#pragma once

// What a host hands a plug-in, as a test scripts it: its transport block by block and
// its bus layouts. Header-only: the host and the in-process tests each compile it
// against their own copy of the framework.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

namespace scriptedhost
{
// What the play head reports for one block.
struct Transport
{
    bool hasPosition = true;
    bool playing = false;
    std::optional<double> seconds;
    std::optional<int64_t> samples;
};

inline Transport playingAt (double seconds) { return { true, true, seconds, {} }; }
inline Transport stoppedAt (double seconds) { return { true, false, seconds, {} }; }
inline Transport playingAtSample (int64_t sample) { return { true, true, {}, sample }; }
inline Transport playingWithoutTime() { return { true, true, {}, {} }; }
inline Transport noPosition() { return { false, false, {}, {} }; }

// A session in a few moves for a run of blocks: playing, a loop back (a reset inside the
// plug-in), stopped, playing from earlier, then a host that stops reporting a position.
// Block i of n gets the move its share of the run falls in.
inline Transport sessionMove (std::size_t block, std::size_t blocks)
{
    const Transport moves[] = { playingAt (12.0), playingAt (12.5), playingAt (3.0), stoppedAt (3.0), playingAt (1.0),
                                noPosition() };
    return moves[block * std::size (moves) / blocks];
}

// One main input bus and one main output bus.
inline juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    Transport now;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! now.hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (now.playing);
        if (now.seconds.has_value())
            info.setTimeInSeconds (*now.seconds);
        if (now.samples.has_value())
            info.setTimeInSamples (*now.samples);
        return info;
    }
};
} // namespace scriptedhost
