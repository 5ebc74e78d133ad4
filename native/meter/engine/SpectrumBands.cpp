/*
 * Turns a linear power spectrum, with one value per FFT bin spaced binHz apart, into dB values for
 * display: 320 log-spaced points from 20 Hz to 20 kHz, and 31 third-octave bands. Both paths build
 * a BinArea running sum, so the power between two fractional bin coordinates costs two lookups and
 * one subtraction. Non-finite bins count as zero power, and every output is floored at -120 dB,
 * including when the input is empty or binHz is not positive.
 */
#include "SpectrumBands.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace cm
{
namespace
{
constexpr float floorDb = -120.0f;

float bin (const float* power, int k) noexcept
{
    const float v = power[k];
    // NaN or infinite bins would poison the running sums, so they contribute nothing.
    return std::isfinite (v) ? v : 0.0f;
}

float powerToDisplayDb (double v) noexcept
{
    // The 1e-24 floor keeps log10 finite for zero or negative power. It gives -240 dB, which the
    // outer max lifts to -120.
    return static_cast<float> (std::max (-120.0, 10.0 * std::log10 (std::max (1e-24, v))));
}

// Power below a fractional bin coordinate, bin k spreading evenly over k - 0.5 … k + 0.5.
class BinArea
{
public:
    BinArea (const float* p, int numBins) : power (p), n (numBins), running (static_cast<std::size_t> (numBins) + 1)
    {
        running[0] = 0.0;
        for (int k = 0; k < n; ++k)
            running[static_cast<std::size_t> (k) + 1] = running[static_cast<std::size_t> (k)] + bin (power, k);
    }

    double operator() (double x) const noexcept
    {
        // Example: x = 2.3 gives shifted 2.8 and k = 2, so the result is bins 0 and 1 plus 0.8 of
        // bin 2, since bin 2 spans 1.5 to 2.5. A coordinate at or past n adds the whole of bin
        // n-1, giving the total.
        const double shifted = std::clamp (x + 0.5, 0.0, static_cast<double> (n));
        const int k = std::min (static_cast<int> (shifted), n - 1);
        return running[static_cast<std::size_t> (k)] + static_cast<double> (bin (power, k)) * (shifted - k);
    }

private:
    const float* power;
    int n;
    std::vector<double> running;
};
} // namespace

double pointFrequency (int index)
{
    // Index 0 is 20 Hz and index 319 is 20 kHz, with equal ratios between neighbours.
    return 20.0 * std::pow (1000.0, static_cast<double> (index) / 319.0);
}

double resolutionOctaves (int resolution)
{
    switch (resolution)
    {
        case oct24: return 1.0 / 24.0;
        case oct12: return 1.0 / 12.0;
        case oct6: return 1.0 / 6.0;
        case oct3: return 1.0 / 3.0;
        default: return 1.0 / 48.0;
    }
}

void smoothSpectrum (const float* power, int n, double binHz, int resolution, float* out)
{
    // The negated test also refuses a NaN binHz.
    if (n < 1 || ! (binHz > 0.0))
    {
        std::fill (out, out + numDisplayPoints, floorDb);
        return;
    }

    const BinArea area (power, n);
    const bool peakPick = resolution < oct24 || resolution > oct3; // the fft setting
    // g is half the band's width as a frequency ratio, so lo = f/g and hi = f*g span exactly
    // resolutionOctaves around f.
    const double g = std::pow (2.0, resolutionOctaves (resolution) / 2.0);

    for (int i = 0; i < numDisplayPoints; ++i)
    {
        const double f = pointFrequency (i);
        double hi = f * g / binHz;
        double lo = (f / g) / binHz;
        // A band narrower than one bin is widened to one bin centred on f. The average then
        // becomes the interpolated power at f.
        if (hi - lo < 1.0)
        {
            hi = f / binHz + 0.5;
            lo = f / binHz - 0.5;
        }

        const double w = hi - lo;
        double v = 0.0;
        // Smoothed settings, and fft bands no wider than a bin, average the power density over
        // lo…hi.
        if (! peakPick || w <= 1.0001)
        {
            v = (area (hi) - area (lo)) / w;
        }
        else
        {
            // Takes bins whose centres round into lo…hi, never bin 0, the DC bin. A band wholly
            // above the last bin leaves v at 0 and shows -120 dB.
            const double a = std::max (1.0, std::floor (lo + 0.5));
            const double b = std::min (static_cast<double> (n) - 1.0, std::floor (hi + 0.5));
            if (a <= b)
            {
                float m = 0.0f;
                for (int k = static_cast<int> (a); k <= static_cast<int> (b); ++k)
                    m = std::max (m, bin (power, k));
                v = m;
            }
        }
        out[i] = powerToDisplayDb (v);
    }
}

void thirdOctaveBands (const float* power, int n, double binHz, float* out)
{
    if (n < 1 || ! (binHz > 0.0))
    {
        std::fill (out, out + numThirdOctaveBands, floorDb);
        return;
    }

    const BinArea area (power, n);
    constexpr double edge = 1.122462048309373; // 2^(1/6)
    for (int b = 0; b < numThirdOctaveBands; ++b)
    {
        // b = 0 is about 19.7 Hz, b = 17 is 1 kHz, and b = 30 is about 20.2 kHz.
        const double fc = 1000.0 * std::pow (2.0, (b - 17) / 3.0);
        // The edges sit a sixth of an octave either side of fc, so neighbouring bands meet without
        // overlap.
        const double hi = fc * edge / binHz;
        const double lo = (fc / edge) / binHz;
        out[b] = powerToDisplayDb ((area (hi) - area (lo)) / 1.5);
    }
}
} // namespace cm
