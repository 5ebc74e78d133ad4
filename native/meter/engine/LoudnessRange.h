#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace cm
{
// Loudness range of a list of short-term values that only grows, as the meter's history
// does. Each call reads only the values added since the previous one: the absolute gate's
// energy sum is carried over, adding the same terms in the same order as a pass over the
// whole list, and the values that pass the gate are kept sorted (new ones merged in), so
// the relative gate and both percentiles are binary searches and lookups. The result
// equals loudnessRangeFromShortTerm's exactly, for the cost of one merge per call.
class LoudnessRangeTracker
{
public:
    // Room for capacity values, so that updates within it do not allocate.
    void reserve (std::size_t capacity);

    // values[0 … count) is the list: the previous call's list followed by new values.
    // A shorter list than before starts over.
    double update (const float* values, uint64_t count);

    // Forgets the list (after the history was cleared).
    void restart();

    // The low and high ends of the last range (LUFS: its 10th and 95th percentiles), NaN
    // when the last update had too few values above the gates to give one.
    double low() const { return lowEnd; }
    double high() const { return highEnd; }

private:
    uint64_t consumed = 0;
    double energy = 0.0;
    std::vector<double> sortedAboveAbsoluteGate;
    std::vector<double> fresh; // the values above the gate added by one call
    double lowEnd = std::numeric_limits<double>::quiet_NaN();
    double highEnd = std::numeric_limits<double>::quiet_NaN();
};
} // namespace cm
