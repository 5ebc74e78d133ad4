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

// Running sums behind stereoWidth, fed one sample pair at a time in order.
struct WidthSums
{
    double sideSum = 0.0, midSum = 0.0;

    void add (float left, float right) noexcept
    {
        const double s = static_cast<double> (left - right) * 0.5;
        const double m = static_cast<double> (left + right) * 0.5;
        sideSum += s * s;
        midSum += m * m;
    }

    double width (uint64_t numSamples) const;
};
} // namespace cr
