#pragma once

#include "Report.h"

#include <cstdint>
#include <memory>

namespace ins
{
// ins::analyze for audio that arrives in pieces: the same Report (and LoudnessBlocks), bit
// for bit, from the same samples however they are split into calls. It keeps no copy of
// the audio (the overview's store below is bounded, at most 32 MB); what grows with the
// length is only what the report itself holds every 100 ms.
//
// The waveform overview and the goniometer depend on the total length. They come out exact
// for any length from the one given up front down to 4,096 samples less (a compressed
// stream ends before the encoder padding its header counts; the range narrows for a
// waveform of more than 2,000 points, to bound the memory), from a bounded store: the
// samples near where a bucket boundary may fall and the goniometer's picks for each stride
// such a length may have. When the stream ends outside that range, overviewNeedsSecondPass()
// says so and the caller feeds the same samples again through addOverviewPass() before finish().
class StreamingReport
{
public:
    // expectedLength: the length the caller expects (a header's claim); layout as for analyze.
    StreamingReport (double sampleRate, int numChannels, uint64_t expectedLength, int waveformPoints,
                     const cr::ChannelLayout* layout = nullptr);
    ~StreamingReport();

    StreamingReport (const StreamingReport&) = delete;
    StreamingReport& operator= (const StreamingReport&) = delete;

    // numChannels pointers to count samples each; any split, any count including 0.
    // A null channel makes the report unmeasured, as it does for analyze.
    void add (const float* const* channels, uint64_t count);

    // Whether the samples added were more than expectedLength or more than 4,096 fewer, so
    // that the overview needs a second pass over the same samples.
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
