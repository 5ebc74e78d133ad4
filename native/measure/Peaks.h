#pragma once

#include "Audio.h"

namespace cr
{
// Largest |x| over every sample of every channel; 0 for empty input.
double samplePeak (const ChannelList& channels, uint64_t numSamples);

// Largest |x| among the samples and the 4x interpolated points, never below
// samplePeakLinear; only samples within 0.6 x samplePeakLinear are examined.
double truePeak (const ChannelList& channels, uint64_t numSamples, double samplePeakLinear);

// Min/max overview: output holds 2 x buckets floats (minimum, maximum per bucket).
void waveformPeaks (const ChannelList& channels, uint64_t numSamples, int buckets, float* output);
} // namespace cr
