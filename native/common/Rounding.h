#pragma once

#include <cmath>

namespace corvane
{
// Rounds to a number of decimals with halves going away from zero: scale, add ±0.5,
// truncate, scale back.
inline double roundToPlaces (double value, int places)
{
    const double scale = std::pow (10.0, places);
    return std::trunc (value * scale + std::copysign (0.5, value)) / scale;
}

// The same in single precision; the result is carried as the double nearest the rounded
// decimal value, so that it prints as written (−14.2, not −14.199999809265137).
inline double roundFloatToPlaces (float value, int places)
{
    const float scale = std::pow (10.0f, static_cast<float> (places));
    const float rounded = std::trunc (value * scale + std::copysign (0.5f, value)) / scale;
    const double doubleScale = std::pow (10.0, places);
    return std::round (static_cast<double> (rounded) * doubleScale) / doubleScale;
}
} // namespace corvane
