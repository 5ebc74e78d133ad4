#pragma once

#include <optional>
#include <string>

namespace report
{
// A loudness target: a platform's normalisation level and the true-peak ceiling its
// delivery specification asks for.
struct Target
{
    std::string name; // the platform's id, or the number as given
    double lufs = -14.0;
    double ceilingDb = -1.0;
};

// The platforms of Corvane Meter's target menu, by id in any case (streaming, apple,
// broadcast, youtube, spotifyLoud, podcast, atsc; the target keeps the id), or a level in LUFS (−60 to 0) with a −1 dBTP
// ceiling. Nothing for anything else.
std::optional<Target> parseTarget (const std::string& text);

// The ids parseTarget accepts, comma-separated, for messages.
std::string targetNames();

// What normalising a file to a target does: the gain that brings its integrated loudness
// to the target's, and its true peak after that gain, which passes when it stays at or
// below the ceiling.
struct TargetCheck
{
    double gainDb = 0.0;
    double truePeakAfterDb = 0.0;
    bool passes = false;
};

// Nothing when the file has no integrated loudness (silence, or shorter than 400 ms):
// it cannot be normalised, so it does not pass.
std::optional<TargetCheck> checkAgainst (const Target& target, double lufs, double truePeakDb);

// ReplayGain 2.0: the gain to −18 LUFS and the true peak as a linear amplitude.
struct ReplayGain
{
    double gainDb = 0.0;
    double peak = 0.0;
};

constexpr double replayGainReference = -18.0;

std::optional<ReplayGain> replayGain (double lufs, double truePeakDb);
} // namespace report
