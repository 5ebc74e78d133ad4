#include "SpectralProfile.h"

#include <algorithm>
#include <cmath>

namespace ins
{
namespace
{
struct BinRange
{
    int first = 1, last = 0; // empty when last < first
};

// Bins of [lo, hi): the upper edge is exclusive and DC is never used. Limits are taken
// in double first so that extreme bin widths cannot overflow the conversion.
BinRange binsOf (double lo, double hi, int numBins, double binHz)
{
    const double first = std::max (1.0, std::ceil (lo / binHz));
    const double last = std::min ((double) numBins - 1.0, std::ceil (hi / binHz) - 1.0);

    if (last < first)
        return {};

    return { (int) first, (int) last };
}

// Non-finite bins count as 0 so that one bad bin cannot poison a band.
double sumOf (const float* spectrum, BinRange range)
{
    double sum = 0.0;

    for (int k = range.first; k <= range.last; ++k)
        if (std::isfinite (spectrum[k]))
            sum += spectrum[k];

    return sum;
}

double sumOf (const float* spectrum, int numBins, double binHz, double lo, double hi)
{
    return sumOf (spectrum, binsOf (lo, hi, numBins, binHz));
}

double powerDb (double power)
{
    return 10.0 * std::log10 (std::max (1e-24, power));
}
} // namespace

SpectralProfile spectralProfile (const float* spectrum, int numBins, double binHz)
{
    SpectralProfile profile;

    if (spectrum == nullptr || numBins < 2 || ! (binHz > 0.0 && std::isfinite (binHz)))
        return profile;

    const double total = sumOf (spectrum, numBins, binHz, 20.0, 16000.0);

    if (! std::isfinite (total) || total <= 1e-12)
        return profile;

    double bandPowers[SpectralProfile::numThirds];

    for (int j = 0; j < SpectralProfile::numThirds; ++j)
    {
        const double centre = 1000.0 * std::pow (2.0, (j - 16) / 3.0);
        const double lo = centre * 0.8908987181403393;
        const double hi = centre * 1.122462048309373;
        const auto range = binsOf (lo, hi, numBins, binHz);
        double power = sumOf (spectrum, range);

        // Low bands narrower than a bin take the nearest bin's density times their width.
        if (range.last < range.first || power <= 0.0)
        {
            const double nearest = std::clamp (centre / binHz, 1.0, (double) numBins - 1.0);
            const float bin = spectrum[std::lround (nearest)];
            power = std::isfinite (bin) ? (hi - lo) / binHz * bin : 0.0;
        }

        bandPowers[j] = power;
        profile.third[(std::size_t) j] = (float) std::max (-120.0, powerDb (power / total));
    }

    // Octaves of three bands each, centred on 62.5 Hz … 8 kHz.
    constexpr int numOctaves = 8;
    double octaves[numOctaves];
    double mean = 0.0;

    for (int g = 0; g < numOctaves; ++g)
    {
        octaves[g] = powerDb (bandPowers[3 * g + 3] + bandPowers[3 * g + 4] + bandPowers[3 * g + 5]);
        mean += octaves[g];
    }

    mean /= numOctaves;

    // Least-squares slope over x = −3.5 … 3.5, whose squares sum to 42.
    double slope = 0.0;

    for (int g = 0; g < numOctaves; ++g)
        slope += (octaves[g] - mean) * (g - 3.5);

    profile.tilt = slope / 42.0;

    for (int g = 0; g < numOctaves; ++g)
        profile.maxBumpDb = std::max (profile.maxBumpDb, std::abs (octaves[g] - (mean + (g - 3.5) * profile.tilt)));

    profile.lowShareDb = powerDb (sumOf (spectrum, numBins, binHz, 20.0, 150.0) / total);
    profile.subShareDb = powerDb (sumOf (spectrum, numBins, binHz, 20.0, 60.0) / total);
    profile.highShareDb = powerDb (sumOf (spectrum, numBins, binHz, 6000.0, 16000.0) / total);
    profile.valid = std::isfinite (profile.tilt);
    return profile;
}
} // namespace ins
