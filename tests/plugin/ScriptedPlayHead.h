#pragma once

// A host's transport, one block at a time, as a test scripts it. Header-only: the host
// and the in-process tests each compile it against their own copy of the framework.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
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
