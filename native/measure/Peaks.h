#pragma once

#include "Audio.h"

#include <cstdint>

namespace cr
{
// Largest |x| over every sample of every channel; 0 for empty input.
double samplePeak (const ChannelList& channels, uint64_t numSamples);

// The true-peak interpolation reads truePeakHalfLength samples on either side of the
// interval it examines: centre n reads x[n + 1 - truePeakHalfLength] … x[n + truePeakHalfLength].
// A buffer's centres are truePeakFirstCentre … numSamples - truePeakTailSamples, so a
// stream cut into buffers carries its last truePeakCarry samples into the next buffer for
// every interval to be examined exactly once.
constexpr int truePeakHalfLength = 16;
constexpr uint64_t truePeakFirstCentre = truePeakHalfLength;
constexpr uint64_t truePeakTailSamples = truePeakHalfLength + 2;
constexpr uint64_t truePeakMinSamples = 2 * truePeakHalfLength + 2;
constexpr int truePeakCarry = 2 * truePeakHalfLength + 1;

// Largest |x| among the samples and the band-limited signal between them (8x interpolated
// points refined by a parabola), never below samplePeakLinear; only intervals with a sample
// within 0.6 x samplePeakLinear at either end are examined.
// knownPeak is a peak the caller already holds (a running maximum the result will join):
// the intervals are then judged against max (samplePeakLinear, knownPeak), both for the
// 0.6 threshold and for whether their peak could exceed it. The result is exact wherever
// it exceeds knownPeak and at most knownPeak otherwise.
double truePeak (const ChannelList& channels, uint64_t numSamples, double samplePeakLinear, double knownPeak = 0.0);

// What truePeak examines, for measures that walk the samples themselves: centre samples
// n whose max(|x[n]|, |x[n + 1]|) is at least truePeakThreshold (samplePeakLinear), the
// smallest float not below 0.6 x samplePeakLinear, and for each the largest |y| between
// it and the next sample.
float truePeakThreshold (double samplePeakLinear);

struct Over
{
    float magnitude;     // the larger |x| of the centre sample and the next
    double interpolated; // its largest interpolated |y|
};

// Examines the centres centres[0 … count) (centres[1 - truePeakHalfLength] …
// centres[count - 1 + truePeakHalfLength] are read) with
// |x| at least threshold, and writes to overs, which has room for count, those whose
// interpolated peak exceeds floor, in order; returns how many.
uint64_t findOvers (const float* centres, uint64_t count, float threshold, double floor, Over* overs) noexcept;

// Min/max overview: output holds 2 x buckets floats (minimum, maximum per bucket).
void waveformPeaks (const ChannelList& channels, uint64_t numSamples, int buckets, float* output);
} // namespace cr
