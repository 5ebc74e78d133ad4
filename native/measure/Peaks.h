#pragma once

#include "Audio.h"

namespace cr
{
// Largest |x| over every sample of every channel; 0 for empty input.
double samplePeak (const ChannelList& channels, uint64_t numSamples);

// Largest |x| among the samples and the 4x interpolated points, never below
// samplePeakLinear; only samples within 0.6 x samplePeakLinear are examined.
double truePeak (const ChannelList& channels, uint64_t numSamples, double samplePeakLinear);

// What truePeak examines, for measures that walk the samples themselves: centre samples
// whose |x| is at least truePeakThreshold (samplePeakLinear), the smallest float not below
// 0.6 x samplePeakLinear, and for each the largest |y| of its three interpolated points.
float truePeakThreshold (double samplePeakLinear);

struct Over
{
    float magnitude;     // |x| of the centre sample
    double interpolated; // its largest interpolated |y|
};

// Examines the centres centres[0 … count) (centres[-3] … centres[count + 3] are read) with
// |x| at least threshold, and writes to overs, which has room for count, those whose
// interpolated peak exceeds floor, in order; returns how many.
uint64_t findOvers (const float* centres, uint64_t count, float threshold, double floor, Over* overs) noexcept;

// Min/max overview: output holds 2 x buckets floats (minimum, maximum per bucket).
void waveformPeaks (const ChannelList& channels, uint64_t numSamples, int buckets, float* output);
} // namespace cr
