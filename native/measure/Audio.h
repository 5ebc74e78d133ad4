#pragma once

#include <cstdint>
#include <vector>

namespace cr
{
// Audio handed to a measurement: one read-only pointer per channel, all channels
// of the same length. Measurements never keep these pointers.
using ChannelList = std::vector<const float*>;

// 20·log10 of a linear amplitude, floored at 1e-12 (−240 dB).
double amplitudeToDb (double amplitude);
} // namespace cr
