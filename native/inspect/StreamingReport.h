#pragma once

#include "Report.h"

#include <cstdint>
#include <memory>

namespace ins
{
// ins::analyze for audio that arrives in pieces: the same Report (and LoudnessBlocks), bit
// for bit, from the same samples however they are split into calls. It keeps no copy of
// the audio; what grows with the length is only what the report itself holds every 100 ms.
//
// The waveform overview and the goniometer are laid out for the length given up front.
// When the stream turns out to have another length, overviewNeedsSecondPass() says so and
// the caller feeds the same samples again through addOverviewPass() before finish().
class StreamingReport
{
public:
    // expectedLength: the length the caller expects (a header's claim).
    StreamingReport (double sampleRate, int numChannels, uint64_t expectedLength, int waveformPoints);
    ~StreamingReport();

    StreamingReport (const StreamingReport&) = delete;
    StreamingReport& operator= (const StreamingReport&) = delete;

    // numChannels pointers to count samples each; any split, any count including 0.
    // A null channel makes the report unmeasured, as it does for analyze.
    void add (const float* const* channels, uint64_t count);

    // Whether the samples added were not expectedLength, so that the overview was laid out
    // for the wrong length and needs a second pass over the same samples.
    bool overviewNeedsSecondPass() const;

    // The same samples again, any split, for an overview laid out for their real length.
    // Ends the stream: add() must not be called after it.
    void addOverviewPass (const float* const* channels, uint64_t count);

    // Ends the stream (when not yet ended) and returns the report; kept, when given,
    // receives the loudness blocks as from analyze. Call once.
    Report finish (LoudnessBlocks* kept = nullptr);

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace ins
