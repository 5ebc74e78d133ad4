#include "Peaks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

// On x86-64 Linux the interpolation also exists as an AVX2 clone, picked at load time: the
// same float operations, eight lanes at a time, so results are identical. Sanitizer
// builds go without: their instrumented load-time resolver runs before their runtime.
#if defined(__x86_64__) && defined(__linux__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
 #define CR_WIDE_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define CR_WIDE_VECTOR_CLONES
#endif

namespace cr
{
namespace
{
// 8x oversampling: seven points between two samples, at 1/8 … 7/8, from a Kaiser-windowed
// sinc of 32 taps per point (sample offsets -15 … +16). The window (beta 5.6) keeps the
// response flat within 0.01 dB to 0.44 of the sample rate, so the points are the
// band-limited signal's own, as a long high-quality resampler reconstructs it.
constexpr int oversampling = 8;
constexpr int numPoints = oversampling - 1;
constexpr int numTaps = 2 * truePeakHalfLength;
constexpr double kaiserBeta = 5.6;

static_assert (numPoints + 1 == 8, "one lane per point, plus one unused, in Float8");

using Float8 = float __attribute__ ((vector_size (32)));

struct alignas (32) Taps
{
    Float8 atOffset[numTaps]; // lane p: the tap of point (p + 1) / 8; lane 7 is 0
};

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

Taps designInterpolationTaps()
{
    Taps taps {};
    const double halfWidth = truePeakHalfLength; // the window reaches zero just past the outer taps
    for (int p = 0; p < numPoints; ++p)
    {
        const double phase = (p + 1) / static_cast<double> (oversampling);
        double raw[numTaps], sum = 0.0;
        for (int j = 0; j < numTaps; ++j)
        {
            const double t = (j - (truePeakHalfLength - 1)) - phase;
            const double pt = std::numbers::pi * t;
            const double sinc = t == 0.0 ? 1.0 : std::sin (pt) / pt;
            const double r = t / halfWidth;
            const double win = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (kaiserBeta);
            raw[j] = sinc * win;
            sum += raw[j];
        }
        // Unity gain at DC for every point.
        for (int j = 0; j < numTaps; ++j)
            taps.atOffset[j][p] = static_cast<float> (raw[j] / sum);
    }
    return taps;
}

// Designed once when the library is loaded: the meter's audio thread calls truePeak()
// for every chunk, and a function-local static would add a guard check to each call.
const Taps interpolationTaps = designInterpolationTaps();

// How far an interval's interpolated peak can rise above the larger of its two samples,
// as perSecondDifference x the largest |x[k - 1] - 2 x[k] + x[k + 1]| of the samples the
// interpolation reads, plus perSample x the largest |x| among them. A filter g whose taps
// sum to e0 with first moment e1 reads e0 x[0] + e1 (x[1] - x[0]) plus the second
// differences weighted by the double running sum of what remains of g. Each point is the
// straight line between the two samples (at most their larger |x|) plus such a filter,
// and the parabola's vertex rises above its top point by at most an eighth of the points'
// second difference there, another such filter. Smooth audio moves little between
// samples, so its intervals well below a peak already held need no interpolation.
struct ExcessBound
{
    double perSecondDifference = 0.0;
    double perSample = 0.0;
};

// Taps in sample-offset order (offset 0 at index truePeakHalfLength - 1); adds the
// filter's second-difference weight to bound.perSecondDifference x scale and its
// remainder to bound.perSample x scale.
void addFilterBound (const double (&g)[numTaps], double scale, ExcessBound& bound)
{
    constexpr int atZero = truePeakHalfLength - 1;
    double sum = 0.0, moment = 0.0;
    for (int j = 0; j < numTaps; ++j)
    {
        sum += g[j];
        moment += (j - atZero) * g[j];
    }
    double rest[numTaps];
    std::copy (g, g + numTaps, rest);
    rest[atZero] += moment - sum;
    rest[atZero + 1] -= moment;

    double running = 0.0, doubleRunning = 0.0, weight = 0.0;
    for (int j = 0; j < numTaps; ++j)
    {
        running += rest[j];
        doubleRunning += running;
        weight += std::fabs (doubleRunning);
    }
    bound.perSecondDifference += scale * weight;
    bound.perSample += scale * (std::fabs (sum) + 2.0 * std::fabs (moment));
}

ExcessBound designExcessBound()
{
    constexpr int atZero = truePeakHalfLength - 1;
    // The points as filters, the two samples included: point 0 is x[0], point 8 is x[1].
    double points[numPoints + 2][numTaps] {};
    points[0][atZero] = 1.0;
    points[numPoints + 1][atZero + 1] = 1.0;
    double lebesgue = 0.0;
    for (int p = 0; p < numPoints; ++p)
    {
        double absSum = 0.0;
        for (int j = 0; j < numTaps; ++j)
        {
            points[p + 1][j] = interpolationTaps.atOffset[j][p];
            absSum += std::fabs (points[p + 1][j]);
        }
        lebesgue = std::max (lebesgue, absSum);
    }

    ExcessBound pointBound, vertexBound;
    for (int p = 1; p <= numPoints; ++p)
    {
        ExcessBound one;
        double g[numTaps];
        const double t = p / static_cast<double> (oversampling);
        for (int j = 0; j < numTaps; ++j)
            g[j] = points[p][j] - (j == atZero ? 1.0 - t : 0.0) - (j == atZero + 1 ? t : 0.0);
        addFilterBound (g, 1.0, one);
        pointBound.perSecondDifference = std::max (pointBound.perSecondDifference, one.perSecondDifference);
        pointBound.perSample = std::max (pointBound.perSample, one.perSample);

        ExcessBound curve;
        for (int j = 0; j < numTaps; ++j)
            g[j] = points[p + 1][j] - 2.0 * points[p][j] + points[p - 1][j];
        addFilterBound (g, 1.0 / oversampling, curve);
        vertexBound.perSecondDifference = std::max (vertexBound.perSecondDifference, curve.perSecondDifference);
        vertexBound.perSample = std::max (vertexBound.perSample, curve.perSample);
    }

    // The points are float sums of 32 products: each is within 1e-5 of the largest |x|
    // of their exact value (32 roundings of at most lebesgue x |x|), with room to spare
    // for the second differences, taken in float too.
    const double rounding = 64.0 * std::numeric_limits<float>::epsilon() * lebesgue;
    return { pointBound.perSecondDifference + vertexBound.perSecondDifference,
             pointBound.perSample + vertexBound.perSample + rounding };
}

const ExcessBound excessBound = designExcessBound();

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
// The seven points between window[truePeakHalfLength - 1] and the sample after it, from the
// taps' window of samples.
CR_WIDE_VECTOR_CLONES
void interpolatePoints (const float* window, float* points) noexcept
{
    Float8 y0 {}, y1 {};
    for (int j = 0; j < numTaps; j += 2)
    {
        y0 += interpolationTaps.atOffset[j] * window[j];
        y1 += interpolationTaps.atOffset[j + 1] * window[j + 1];
    }
    const Float8 y = y0 + y1;
    std::memcpy (points, &y, sizeof (y));
}

// Largest |y| between the centre sample and the next (reads centre[1 - truePeakHalfLength]
// … centre[truePeakHalfLength]): the largest of the seven points, refined by the parabola
// through it and its two neighbours (a sample where it is the first or last point), which
// leaves the 8x grid's own error (up to 0.1 dB near the top of the band) far behind. `>`
// never selects a NaN, as a peak never takes one.
inline double interpolatedPeak (const float* centre) noexcept
{
    float y[numPoints + 1];
    interpolatePoints (centre + 1 - truePeakHalfLength, y);
    double points[numPoints + 2];
    points[0] = std::fabs (static_cast<double> (centre[0]));
    for (int p = 0; p < numPoints; ++p)
        points[p + 1] = std::fabs (static_cast<double> (y[p]));
    points[numPoints + 1] = std::fabs (static_cast<double> (centre[1]));

    int top = 1;
    for (int p = 2; p <= numPoints; ++p)
        if (points[p] > points[top])
            top = p;

    const double a = points[top - 1], b = points[top], c = points[top + 1];
    double peak = b;
    const double curvature = a - 2.0 * b + c;
    if (b >= a && b >= c && curvature < 0.0)
    {
        const double refined = b - (a - c) * (a - c) / (8.0 * curvature);
        if (refined > peak)
            peak = refined;
    }
    return peak;
}

// Largest |x| of x[first - 1 … last + 1] and largest |second difference| of x[first … last].
void windowRoughness (const float* x, int64_t first, int64_t last, float& peak, float& secondDifference) noexcept
{
    Float4 p0 {}, d0 {};
    int64_t k = first;
    for (; k + 4 <= last + 1; k += 4)
    {
        const Float4 here = load4 (x + k);
        const Float4 bend = load4 (x + k - 1) - (here + here) + load4 (x + k + 1);
        const Float4 a = abs4 (here), b = abs4 (bend);
        p0 = a > p0 ? a : p0;
        d0 = b > d0 ? b : d0;
    }
    float p = 0.0f, d = 0.0f;
    for (int lane = 0; lane < 4; ++lane)
    {
        p = p0[lane] > p ? p0[lane] : p;
        d = d0[lane] > d ? d0[lane] : d;
    }
    for (; k <= last; ++k)
    {
        const float a = std::fabs (x[k]), b = std::fabs (x[k - 1] - (x[k] + x[k]) + x[k + 1]);
        p = a > p ? a : p;
        d = b > d ? b : d;
    }
    peak = std::max ({ p, std::fabs (x[first - 1]), std::fabs (x[last + 1]) });
    secondDifference = d;
}

// Hands examined (|x|, interpolated peak) for every centre x[0 … count) whose interval
// reaches the threshold at either end and whose interpolated peak could exceed floor,
// |x| being the larger of the two samples: a peak between a quiet sample and a loud one
// lies in the quiet one's interval. floor may rise as examined() runs.
template <typename Examined>
void examineCentres (const float* x, uint64_t count, float threshold, const double& floor, Examined examined) noexcept
{
    const Float4 threshold4 { threshold, threshold, threshold, threshold };

    // Centres in groups of 16. A group with nothing at or above the threshold among its
    // samples and the one after it is skipped as a whole; otherwise the excess bound of
    // the samples its interpolation reads skips every centre that cannot rise above floor.
    constexpr uint64_t group = 16;
    for (uint64_t n = 0; n < count; n += group)
    {
        const uint64_t length = std::min (group, count - n);
        if (length == group)
        {
            Int4 any {};
            for (uint64_t j = 0; j < group; j += 4)
                any |= ~(abs4 (load4 (x + n + j)) < threshold4);
            if ((any[0] | any[1] | any[2] | any[3]) == 0 && std::fabs (x[n + group]) < threshold)
                continue;
        }

        float windowPeak = 0.0f, secondDifference = 0.0f;
        // The centres n … n + length - 1 read x[n + 1 - truePeakHalfLength … n + length - 1 + truePeakHalfLength].
        windowRoughness (x, static_cast<int64_t> (n) + 2 - truePeakHalfLength,
                         static_cast<int64_t> (n + length) - 2 + truePeakHalfLength, windowPeak, secondDifference);
        const double excess = excessBound.perSecondDifference * secondDifference + excessBound.perSample * windowPeak;

        for (uint64_t j = n; j < n + length; ++j)
        {
            const float magnitude = std::max (std::fabs (x[j]), std::fabs (x[j + 1]));
            if (magnitude < threshold || static_cast<double> (magnitude) + excess <= floor)
                continue;
            examined (magnitude, interpolatedPeak (x + j));
        }
    }
}
} // namespace

double truePeak (const ChannelList& channels, uint64_t numSamples, double samplePeakLinear, double knownPeak)
{
    double peak = samplePeakLinear;
    if (channels.empty() || numSamples < truePeakMinSamples)
        return peak;

    // A peak the caller holds already counts as this buffer's: intervals are examined
    // against it, and only those that could exceed it.
    double floor = std::max (samplePeakLinear, knownPeak);
    const float floatThreshold = truePeakThreshold (floor);
    const uint64_t first = truePeakFirstCentre, last = numSamples - truePeakTailSamples; // centres, inclusive

    for (const float* x : channels)
        if (x != nullptr)
            examineCentres (x + first, last - first + 1, floatThreshold, floor, [&] (float, double interpolated) {
                if (interpolated > floor)
                    floor = peak = interpolated;
            });

    return peak;
}

uint64_t findOvers (const float* centres, uint64_t count, float threshold, double floor, Over* overs) noexcept
{
    uint64_t found = 0;
    examineCentres (centres, count, threshold, floor, [&] (float magnitude, double interpolated) {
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
