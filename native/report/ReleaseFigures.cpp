#include "ReleaseFigures.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace report
{
namespace
{
// As Corvane Meter's target menu lists them.
const Target platforms[] = {
    { "streaming", -14.0, -1.0 },
    { "apple", -16.0, -1.0 },
    { "broadcast", -23.0, -1.0 },
    { "youtube", -14.0, -1.0 },
    { "spotifyLoud", -11.0, -2.0 },
    { "podcast", -16.0, -1.0 },
    { "atsc", -24.0, -2.0 },
};

// A true peak within a millionth of a dB of the ceiling is at it: the sum of a rounded
// loudness and a gain should not fail by the last bit.
constexpr double ceilingTolerance = 1e-6;
} // namespace

std::optional<Target> parseTarget (const std::string& text)
{
    const auto sameLetters = [] (char a, char b) { return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b); };
    for (const auto& platform : platforms)
        if (std::equal (text.begin(), text.end(), platform.name.begin(), platform.name.end(), sameLetters))
            return platform;

    double lufs = 0.0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars (text.data(), end, lufs);
    if (text.empty() || ec != std::errc() || ptr != end || ! (lufs >= -60.0 && lufs <= 0.0))
        return std::nullopt;

    return Target { text, lufs, -1.0 };
}

std::string targetNames()
{
    std::string names;
    for (const auto& platform : platforms)
        names += (names.empty() ? "" : ", ") + platform.name;
    return names;
}

std::optional<TargetCheck> checkAgainst (const Target& target, double lufs, double truePeakDb)
{
    if (! std::isfinite (lufs))
        return std::nullopt;

    TargetCheck check;
    check.gainDb = target.lufs - lufs;
    check.truePeakAfterDb = truePeakDb + check.gainDb;
    check.passes = check.truePeakAfterDb <= target.ceilingDb + ceilingTolerance;
    return check;
}

std::optional<ReplayGain> replayGain (double lufs, double truePeakDb)
{
    if (! std::isfinite (lufs))
        return std::nullopt;

    return ReplayGain { replayGainReference - lufs, std::isfinite (truePeakDb) ? std::pow (10.0, truePeakDb / 20.0) : 0.0 };
}
} // namespace report
