#include "FFT.h"

#include <cmath>
#include <numbers>
#include <utility>

// On x86-64 Linux the butterfly loop also exists as an AVX2 clone, picked at load time:
// the same float operations, eight lanes at a time, so results are identical. Sanitizer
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
// One block of a radix-2 stage: element i of the lower half and element i of the
// upper half combine through twiddle (wr[i], wi[i]). The halves never overlap.
CR_WIDE_VECTOR_CLONES
void butterflies (float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
                  const float* __restrict wr, const float* __restrict wi, int half) noexcept
{
    for (int i = 0; i < half; ++i)
    {
        const float xr = r1[i], xi = i1[i];
        const float tr = wr[i] * xr - wi[i] * xi;
        const float ti = wr[i] * xi + wi[i] * xr;
        const float ur = r0[i], ui = i0[i];
        r1[i] = ur - tr;
        i1[i] = ui - ti;
        r0[i] = ur + tr;
        i0[i] = ui + ti;
    }
}
} // namespace

FFT::FFT (int n)
    : size (n),
      bitReverse (static_cast<std::size_t> (n)),
      cosTable (static_cast<std::size_t> (n / 2)),
      sinTable (static_cast<std::size_t> (n / 2)),
      window (static_cast<std::size_t> (n)),
      workRe (static_cast<std::size_t> (n), 0.0f),
      workIm (static_cast<std::size_t> (n), 0.0f)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    for (int j = 0; j < n; ++j)
    {
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            if ((j >> b) & 1)
                r |= 1u << (bits - 1 - b);
        bitReverse[static_cast<std::size_t> (j)] = r;
        if (static_cast<uint32_t> (j) < r)
        {
            swapPairs.push_back (static_cast<uint32_t> (j));
            swapPairs.push_back (r);
        }
    }

    const double twoPi = 2.0 * std::numbers::pi;
    for (int k = 0; k < n / 2; ++k)
    {
        const double angle = -twoPi * k / n;
        cosTable[static_cast<std::size_t> (k)] = static_cast<float> (std::cos (angle));
        sinTable[static_cast<std::size_t> (k)] = static_cast<float> (std::sin (angle));
    }

    for (int j = 0; j < n; ++j)
        window[static_cast<std::size_t> (j)] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * j / n));

    // Per-stage twiddles, laid out contiguously so that each stage's inner loop reads
    // them with unit stride: stage with half-length h starts at offset h - 1 and holds
    // cosTable[i * step], sinTable[i * step] for i < h (step = n / (2h)).
    const std::size_t stageTotal = n > 1 ? static_cast<std::size_t> (n - 1) : 0;
    stageCos.resize (stageTotal);
    stageSin.resize (stageTotal);
    for (int half = 1; half < n; half *= 2)
    {
        const int step = n / (2 * half);
        for (int i = 0; i < half; ++i)
        {
            stageCos[static_cast<std::size_t> (half - 1 + i)] = cosTable[static_cast<std::size_t> (i * step)];
            stageSin[static_cast<std::size_t> (half - 1 + i)] = sinTable[static_cast<std::size_t> (i * step)];
        }
    }
}

void FFT::forward (float* re, float* im) const noexcept
{
    const int n = size;
    // The bit-reversal permutation, as the precomputed list of pairs j < bitReverse[j].
    const uint32_t* pairs = swapPairs.data();
    for (std::size_t p = 0; p < swapPairs.size(); p += 2)
    {
        const uint32_t j = pairs[p], r = pairs[p + 1];
        std::swap (re[j], re[r]);
        std::swap (im[j], im[r]);
    }

    if (n < 2)
        return;

    // First stage (len = 2): one twiddle for every block, so run across blocks.
    {
        const float wr = stageCos[0], wi = stageSin[0];
        for (int b = 0; b < n; b += 2)
        {
            const float xr = re[b + 1], xi = im[b + 1];
            const float tr = wr * xr - wi * xi;
            const float ti = wr * xi + wi * xr;
            const float ur = re[b], ui = im[b];
            re[b + 1] = ur - tr;
            im[b + 1] = ui - ti;
            re[b] = ur + tr;
            im[b] = ui + ti;
        }
    }

    if (n < 4)
        return;

    // Second stage (len = 4): two twiddles, again run across blocks.
    {
        const float w0r = stageCos[1], w0i = stageSin[1], w1r = stageCos[2], w1i = stageSin[2];
        for (int b = 0; b < n; b += 4)
        {
            const float x0r = re[b + 2], x0i = im[b + 2], x1r = re[b + 3], x1i = im[b + 3];
            const float t0r = w0r * x0r - w0i * x0i;
            const float t0i = w0r * x0i + w0i * x0r;
            const float t1r = w1r * x1r - w1i * x1i;
            const float t1i = w1r * x1i + w1i * x1r;
            const float u0r = re[b], u0i = im[b], u1r = re[b + 1], u1i = im[b + 1];
            re[b + 2] = u0r - t0r;
            im[b + 2] = u0i - t0i;
            re[b + 3] = u1r - t1r;
            im[b + 3] = u1i - t1i;
            re[b] = u0r + t0r;
            im[b] = u0i + t0i;
            re[b + 1] = u1r + t1r;
            im[b + 1] = u1i + t1i;
        }
    }

    for (int half = 4; half < n; half *= 2)
    {
        const float* wr = stageCos.data() + (half - 1);
        const float* wi = stageSin.data() + (half - 1);
        for (int b = 0; b < n; b += 2 * half)
            butterflies (re + b, im + b, re + b + half, im + b + half, wr, wi, half);
    }
}

void FFT::powerSpectrum (const float* input, float* output) const noexcept
{
    const int n = size;
    float* __restrict re = workRe.data();
    float* __restrict im = workIm.data();
    const float* __restrict win = window.data();

    for (int j = 0; j < n; ++j)
    {
        re[j] = input[j] * win[j];
        im[j] = 0.0f;
    }

    forward (re, im);

    const float scale = 16.0f / (static_cast<float> (n) * static_cast<float> (n));
    for (int k = 0; k < n / 2; ++k)
        output[k] = (re[k] * re[k] + im[k] * im[k]) * scale;
}
} // namespace cr
