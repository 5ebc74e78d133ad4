#include "Peaks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace cr
{
namespace
{
constexpr int numPhases = 3;
constexpr int numTaps = 8; // sample offsets -3 … +4

using Taps = std::array<std::array<double, numTaps>, numPhases>;

Taps designInterpolationTaps()
{
    Taps taps {};
    const double phases[numPhases] = { 0.25, 0.5, 0.75 };
    for (int p = 0; p < numPhases; ++p)
    {
        double sum = 0.0;
        for (int k = -3; k <= 4; ++k)
        {
            const double t = k - phases[p];
            const double pt = std::numbers::pi * t;
            const double sinc = t == 0.0 ? 1.0 : std::sin (pt) / pt;
            const double win = 0.5 + 0.5 * std::cos (std::numbers::pi * t / 4.5);
            taps[p][k + 3] = sinc * win;
            sum += taps[p][k + 3];
        }
        for (auto& tap : taps[p])
            tap /= sum;
    }
    return taps;
}

// Designed once when the library is loaded: the meter's audio thread calls truePeak()
// for every chunk, and a function-local static would add a guard check to each call.
const Taps interpolationTaps = designInterpolationTaps();

using Float4 = float __attribute__ ((vector_size (16)));

inline Float4 load4 (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

using Int4 = int32_t __attribute__ ((vector_size (16)));

inline Float4 abs4 (Float4 v) noexcept
{
    return reinterpret_cast<Float4> (reinterpret_cast<Int4> (v) & Int4 { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff });
}

// The reductions below keep one running value per lane and combine the lanes at the
// end. Minimum and maximum do not depend on the order in which values are visited,
// and `<`, `>` never select a NaN, so the result equals a plain sequential scan.

// Largest |x| of a float run, starting from 0.
float runPeak (const float* x, uint64_t count) noexcept
{
    Float4 m0 {}, m1 {};
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const Float4 a = abs4 (load4 (x + i)), b = abs4 (load4 (x + i + 4));
        m0 = a > m0 ? a : m0;
        m1 = b > m1 ? b : m1;
    }
    float m = 0.0f;
    for (int lane = 0; lane < 4; ++lane)
    {
        m = m0[lane] > m ? m0[lane] : m;
        m = m1[lane] > m ? m1[lane] : m;
    }
    for (; i < count; ++i)
    {
        const float a = std::fabs (x[i]);
        m = a > m ? a : m;
    }
    return m;
}

// Signed minimum and maximum of a float run, folded into lo and hi.
void runMinMax (const float* x, uint64_t count, float& lo, float& hi) noexcept
{
    Float4 lo0 {}, lo1 {}, hi0 {}, hi1 {};
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const Float4 a = load4 (x + i), b = load4 (x + i + 4);
        lo0 = a < lo0 ? a : lo0;
        hi0 = a > hi0 ? a : hi0;
        lo1 = b < lo1 ? b : lo1;
        hi1 = b > hi1 ? b : hi1;
    }
    for (int lane = 0; lane < 4; ++lane)
    {
        lo = std::min ({ lo, lo0[lane], lo1[lane] });
        hi = std::max ({ hi, hi0[lane], hi1[lane] });
    }
    for (; i < count; ++i)
    {
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
    }
}
} // namespace

double samplePeak (const ChannelList& channels, uint64_t numSamples)
{
    double peak = 0.0;
    for (const float* ch : channels)
        if (ch != nullptr)
            peak = std::max (peak, static_cast<double> (runPeak (ch, numSamples)));
    return peak;
}

float truePeakThreshold (double samplePeakLinear)
{
    // |x| < threshold (x widened to double) holds exactly when |x| < the smallest float
    // not below the threshold, so the skip test can run on floats.
    const double threshold = 0.6 * samplePeakLinear;
    float floatThreshold = static_cast<float> (threshold);
    if (static_cast<double> (floatThreshold) < threshold)
        floatThreshold = std::nextafter (floatThreshold, std::numeric_limits<float>::infinity());
    return floatThreshold;
}

namespace
{
// Largest |y| of the three interpolated points after the centre sample (reads centre[-3] …
// centre[4]); `>` never selects a NaN, as a peak never takes one.
inline double interpolatedPeak (const float* centre) noexcept
{
    const Taps& taps = interpolationTaps;
    const float* s = centre - 3;
    double y0 = taps[0][0] * s[0], y1 = taps[1][0] * s[0], y2 = taps[2][0] * s[0];
    for (int k = 1; k < numTaps; ++k)
    {
        const double v = s[k];
        y0 += taps[0][k] * v;
        y1 += taps[1][k] * v;
        y2 += taps[2][k] * v;
    }
    const double a0 = std::fabs (y0), a1 = std::fabs (y1), a2 = std::fabs (y2);
    double peak = 0.0;
    if (a0 > peak) peak = a0;
    if (a1 > peak) peak = a1;
    if (a2 > peak) peak = a2;
    return peak;
}

// Hands examined (|x|, interpolated peak) for every centre x[0 … count) with |x| at least
// the threshold.
template <typename Examined>
void examineCentres (const float* x, uint64_t count, float threshold, Examined examined) noexcept
{
    const Float4 threshold4 { threshold, threshold, threshold, threshold };

    auto examine = [&] (uint64_t n) {
        const float magnitude = std::fabs (x[n]);
        if (magnitude < threshold)
            return;
        examined (magnitude, interpolatedPeak (x + n));
    };

    // Scan in groups of 16 centre samples; a group with nothing at or above the
    // threshold is skipped as a whole.
    constexpr uint64_t group = 16;
    uint64_t n = 0;
    for (; n + group <= count; n += group)
    {
        Int4 any {};
        for (uint64_t j = 0; j < group; j += 4)
            any |= ~(abs4 (load4 (x + n + j)) < threshold4);
        if ((any[0] | any[1] | any[2] | any[3]) != 0)
            for (uint64_t j = 0; j < group; ++j)
                examine (n + j);
    }
    for (; n < count; ++n)
        examine (n);
}
} // namespace

double truePeak (const ChannelList& channels, uint64_t numSamples, double samplePeakLinear)
{
    double peak = samplePeakLinear;
    if (channels.empty() || numSamples < 10)
        return peak;

    const float floatThreshold = truePeakThreshold (samplePeakLinear);
    const uint64_t first = 4, last = numSamples - 6; // centre samples, inclusive

    for (const float* x : channels)
        if (x != nullptr)
            examineCentres (x + first, last - first + 1, floatThreshold, [&peak] (float, double interpolated) {
                if (interpolated > peak) peak = interpolated;
            });

    return peak;
}

uint64_t findOvers (const float* centres, uint64_t count, float threshold, double floor, Over* overs) noexcept
{
    uint64_t found = 0;
    examineCentres (centres, count, threshold, [&] (float magnitude, double interpolated) {
        if (interpolated > floor)
            overs[found++] = { magnitude, interpolated };
    });
    return found;
}

void waveformPeaks (const ChannelList& channels, uint64_t numSamples, int buckets, float* output)
{
    if (buckets < 1)
        return;

    const auto numBuckets = static_cast<std::size_t> (buckets);
    if (channels.empty())
    {
        std::fill (output, output + 2 * numBuckets, 0.0f);
        return;
    }

    const double width = static_cast<double> (numSamples) / static_cast<double> (buckets);
    for (std::size_t i = 0; i < numBuckets; ++i)
    {
        const auto begin = std::min (static_cast<uint64_t> (std::floor (static_cast<double> (i) * width)), numSamples);
        const auto end = std::min (static_cast<uint64_t> (std::floor (static_cast<double> (i + 1) * width)), numSamples);

        float lo = 0.0f, hi = 0.0f;
        for (const float* ch : channels)
            if (ch != nullptr && end > begin)
                runMinMax (ch + begin, end - begin, lo, hi);
        output[2 * i] = lo;
        output[2 * i + 1] = hi;
    }
}
} // namespace cr
