#pragma once

#include <cstdint>

namespace cr
{
struct BandRange
{
    double lo = 0.0, hi = 0.0;
};

// Band levels in dB relative to the mean bin power of 20 Hz – 16 kHz.
struct Bands
{
    double low = 0.0, mid = 0.0, high = 0.0;
    bool valid = false;
};

double bandPower (const float* spectrum, int numBins, double binHz, BandRange range);
Bands bandBalance (const float* spectrum, int numBins, double binHz);

// Side/mid width in percent, 0 … 100; right may be null.
double stereoWidth (const float* left, const float* right, uint64_t numSamples);
} // namespace cr
