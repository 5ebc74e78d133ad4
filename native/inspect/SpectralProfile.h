#pragma once

#include <array>

namespace ins
{
struct SpectralProfile
{
    static constexpr int numThirds = 29;

    std::array<float, numThirds> third {};
    double tilt = 0.0;
    double lowShareDb = -120.0;
    double subShareDb = -120.0;
    double highShareDb = -120.0;
    double maxBumpDb = 0.0;
    bool valid = false;
};

SpectralProfile spectralProfile (const float* spectrum, int numBins, double binHz);
} // namespace ins
