#pragma once

#include <cstdint>

namespace cm
{
// Spectrum smoothing setting, stored as a plain int; values outside 1 … 4 act as fft.
enum Resolution : int
{
    fft = 0,
    oct24 = 1,
    oct12 = 2,
    oct6 = 3,
    oct3 = 4
};

constexpr int numDisplayPoints = 320;
constexpr int numThirdOctaveBands = 31;

double pointFrequency (int index);
double resolutionOctaves (int resolution);
void smoothSpectrum (const float* power, int n, double binHz, int resolution, float* out);
void thirdOctaveBands (const float* power, int n, double binHz, float* out);
double loudnessRangeFromShortTerm (const float* values, uint64_t count);
} // namespace cm
