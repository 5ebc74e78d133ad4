#pragma once

#include "ReleaseFigures.h"
#include "inspect/Report.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace report
{
// One analysed track of an album, as its figures need it.
struct AlbumTrack
{
    std::string name;
    const ins::Report* report = nullptr;
    const ins::LoudnessBlocks* blocks = nullptr;
};

// A track whose integrated loudness is more than standOutLu from the median of the
// tracks' (a quiet interlude, a single mastered hotter than the rest).
struct StandOut
{
    std::string name;
    double lufs = 0.0;
    double differenceLu = 0.0; // from the median, positive when louder
};

constexpr double standOutLu = 2.0;

struct Album
{
    int tracks = 0;
    double duration = 0.0;
    // Every track's 400 ms blocks gated together, and the range of every track's
    // short-term values taken together (none without a loudness).
    double lufs = ins::Report::notMeasured;
    double lra = ins::Report::notMeasured;
    double truePeakDb = ins::Report::notMeasured;
    double samplePeakDb = ins::Report::notMeasured;
    // Over the tracks that have an integrated loudness.
    double quietestLufs = ins::Report::notMeasured, loudestLufs = ins::Report::notMeasured;
    std::string quietest, loudest;
    double medianLufs = ins::Report::notMeasured;
    std::vector<StandOut> standOut;
};

Album albumOf (const std::vector<AlbumTrack>& tracks);

// ReplayGain 2.0's album gain and peak; nothing when no track has a loudness.
std::optional<ReplayGain> albumReplayGain (const Album& album);

// The album normalised as one (one gain for every track) against a target.
std::optional<TargetCheck> albumCheck (const Album& album, const Target& target);

// {"album": {...}}: the last element of the JSON array.
juce::var albumJson (const Album& album, const std::optional<Target>& target);

// The album's text block, after the tracks'.
juce::String formatAlbumText (const Album& album, const std::optional<Target>& target);
} // namespace report
