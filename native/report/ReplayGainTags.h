#pragma once

#include "ReleaseFigures.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace report
{
// What goes into one file's tags: its track figures and, for an album, the album's.
struct GainTags
{
    ReplayGain track;
    std::optional<ReplayGain> album;
};

// The values as loudgain writes them: "-5.23 dB", "0.987654"; for Opus, RFC 7845's
// R128 gain to -23 LUFS (5 dB below ReplayGain's -18) in 1/256 dB steps.
std::string gainTagText (double gainDb);
std::string peakTagText (double peak);
int r128Gain (double replayGainDb);

// Writes ReplayGain tags as loudgain does: REPLAYGAIN_TRACK_GAIN/PEAK and, for an album,
// REPLAYGAIN_ALBUM_GAIN/PEAK, in ID3v2.4 (MP3), Vorbis comments (FLAC, Ogg Vorbis) or MP4
// freeform atoms (M4A); Opus gets R128_TRACK_GAIN/R128_ALBUM_GAIN and no peaks. Every
// other ReplayGain tag of any case is removed so that none is left stale. The audio is
// never touched: the tags go into a copy in the same folder, which replaces the file
// (the target of a link) only once it decodes to the same samples, bit for bit. Returns
// why when it did not; the file is then as it was.
juce::String writeReplayGainTags (const std::string& path, const GainTags& tags);

// Whether two files decode to the same samples (the channels corvane-report measures),
// at the same rate and channel count, bit for bit.
bool sameDecodedAudio (const juce::File& a, const juce::File& b);
} // namespace report
