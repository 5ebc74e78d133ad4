#pragma once

#include "measure/Loudness.h"

namespace ins
{
// Two channels side by side, one per lane of a two-double vector. Each lane performs
// exactly the operations of cr::BiquadState::process, so the values are those of
// filtering the channels one at a time, while a pair costs about as much as one channel
// (the recursion's latency, not the arithmetic, sets the pace).
using Double2 = double __attribute__ ((vector_size (16)));

struct PairSection
{
    explicit PairSection (const cr::Biquad& c)
        : b0 { c.b0, c.b0 }, b1 { c.b1, c.b1 }, b2 { c.b2, c.b2 }, a1 { c.a1, c.a1 }, a2 { c.a2, c.a2 }
    {
    }

    Double2 process (Double2 x) noexcept
    {
        const Double2 y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }

    Double2 b0, b1, b2, a1, a2;
    Double2 x1 {}, x2 {}, y1 {}, y2 {};
};
} // namespace ins
