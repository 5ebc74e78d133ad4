#include "BandBalance.h"

#include <algorithm>
#include <cmath>

namespace cr
{
namespace
{
constexpr BandRange referenceRange { 20.0, 16000.0 };
constexpr BandRange lowRange { 20.0, 150.0 };
constexpr BandRange midRange { 150.0, 3000.0 };
constexpr BandRange highRange { 3000.0, 16000.0 };

double powerDb (double power)
{
    return 10.0 * std::log10 (std::max (1e-24, power));
}
} // namespace

double bandPower (const float* spectrum, int numBins, double binHz, BandRange range)
{
    // Bin indices in double first, so that extreme ranges cannot overflow an int.
    const double firstBin = std::max (1.0, std::ceil (range.lo / binHz));
    const double lastBin = std::min (static_cast<double> (numBins) - 1.0, std::floor (range.hi / binHz));
    if (! (lastBin >= firstBin))
        return 0.0;

    const auto first = static_cast<int> (firstBin);
    const auto last = static_cast<int> (lastBin);
    double sum = 0.0;
    for (int k = first; k <= last; ++k)
        sum += spectrum[k];
    return sum / static_cast<double> (last - first + 1);
}

Bands bandBalance (const float* spectrum, int numBins, double binHz)
{
    const double ref = bandPower (spectrum, numBins, binHz, referenceRange);
    const double lowP = bandPower (spectrum, numBins, binHz, lowRange);
    const double midP = bandPower (spectrum, numBins, binHz, midRange);
    const double highP = bandPower (spectrum, numBins, binHz, highRange);

    if (! std::isfinite (ref) || ! std::isfinite (lowP) || ! std::isfinite (midP) || ! std::isfinite (highP))
        return {};
    if (ref < 1e-10)
        return {};

    const double r = powerDb (ref);
    Bands bands;
    bands.low = powerDb (lowP) - r;
    bands.mid = powerDb (midP) - r;
    bands.high = powerDb (highP) - r;
    if (! std::isfinite (bands.low) || ! std::isfinite (bands.mid) || ! std::isfinite (bands.high))
        return {};
    bands.valid = true;
    return bands;
}

double stereoWidth (const float* left, const float* right, uint64_t numSamples)
{
    if (left == nullptr || right == nullptr || numSamples == 0)
        return 0.0;

    WidthSums sums;
    for (uint64_t i = 0; i < numSamples; ++i)
        sums.add (left[i], right[i]);
    return sums.width (numSamples);
}

double WidthSums::width (uint64_t numSamples) const
{
    const double count = static_cast<double> (numSamples);
    const double rmsS = std::sqrt (sideSum / count);
    const double rmsM = std::sqrt (midSum / count);
    if (rmsS + rmsM < 1e-9)
        return 0.0;
    return std::min (100.0, 200.0 * rmsS / (rmsS + rmsM));
}
} // namespace cr
