#pragma once

#include "measure/Audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ins
{
// lround (seconds × sampleRate) as a sample count. Rates that are not positive and
// finite give 0; lengths too large for a 64-bit count give the largest count, which
// no buffer reaches, so every caller treats both as "too little audio".
inline uint64_t samplesIn (double seconds, double sampleRate) noexcept
{
    const double length = seconds * sampleRate;

    if (! (length >= 0.5))
        return 0;

    if (length >= 9.0e18)
        return std::numeric_limits<uint64_t>::max();

    return (uint64_t) std::lround (length);
}

// A null channel pointer makes a channel list unusable; measures treat it like no audio.
inline bool hasNullChannel (const cr::ChannelList& channels) noexcept
{
    return std::any_of (channels.begin(), channels.end(), [] (const float* c) { return c == nullptr; });
}
} // namespace ins
