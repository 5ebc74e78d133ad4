#pragma once

#include "inspect/Report.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace report
{
struct StreamedAnalysis
{
    juce::String error;   // the decoder's message, empty when the file was analysed
    int fileChannels = 0; // the file's own channel count
    std::optional<ins::Report> report;
};

// Decodes and measures a file the way the Inspect application does, but in a stream:
// one thread decodes chunks into a few reused buffers while the calling thread measures
// them, so memory does not grow with the file's length and no page is written twice. A
// compressed stream whose length turned out other than its header said is decoded a
// second time for the overview figures laid out along the file (waveform, goniometer).
// The report equals the whole-buffer pipeline's for the same file. kept, when given,
// receives the loudness blocks.
//
// A file longer than limitSeconds is an error: refused before reading when its length is
// known (PCM), otherwise decoding stops in the chunk that passes the limit.
constexpr int maxSeconds = 24 * 3600;
StreamedAnalysis analyseStreamed (const juce::File& file, ins::LoudnessBlocks* kept, int limitSeconds = maxSeconds);
} // namespace report
