#include "LoudnessRange.h"

#include "SpectrumBands.h"

#include <algorithm>
#include <cmath>

namespace cm
{
void LoudnessRangeTracker::reserve (std::size_t capacity)
{
    sortedAboveAbsoluteGate.reserve (capacity);
    fresh.reserve (capacity);
}

void LoudnessRangeTracker::restart()
{
    consumed = 0;
    energy = 0.0;
    sortedAboveAbsoluteGate.clear();
    lowEnd = highEnd = std::numeric_limits<double>::quiet_NaN();
}

double LoudnessRangeTracker::update (const float* values, uint64_t count)
{
    if (count < consumed)
        restart();

    // Absolute gate: values above −70 LUFS (NaN fails the test); energies in list order.
    fresh.clear();
    for (uint64_t i = consumed; i < count; ++i)
    {
        const double v = values[i];
        if (v > -70.0)
        {
            fresh.push_back (v);
            energy += std::pow (10.0, (v + 0.691) / 10.0);
        }
    }
    consumed = count;

    // Merge the new values into the sorted ones, from the back.
    std::sort (fresh.begin(), fresh.end());
    auto& sorted = sortedAboveAbsoluteGate;
    auto old = static_cast<std::ptrdiff_t> (sorted.size()) - 1;
    auto added = static_cast<std::ptrdiff_t> (fresh.size()) - 1;
    sorted.resize (sorted.size() + fresh.size());
    for (auto write = static_cast<std::ptrdiff_t> (sorted.size()) - 1; added >= 0; --write)
        sorted[static_cast<std::size_t> (write)] = old >= 0 && sorted[static_cast<std::size_t> (old)] > fresh[static_cast<std::size_t> (added)]
                                                       ? sorted[static_cast<std::size_t> (old--)]
                                                       : fresh[static_cast<std::size_t> (added--)];

    lowEnd = highEnd = std::numeric_limits<double>::quiet_NaN();
    if (sorted.size() < 2)
        return 0.0;

    // Relative gate, 20 LU below the mean energy of what passed the absolute gate.
    const double gate = 10.0 * std::log10 (std::max (1e-30, energy / static_cast<double> (sorted.size()))) - 0.691
                        - 20.0;
    const auto first = std::upper_bound (sorted.begin(), sorted.end(), gate);
    const auto gated = static_cast<std::size_t> (sorted.end() - first);
    if (gated < 2)
        return 0.0;

    // The 10th and 95th percentiles of the gated values (nearest rank, halves away from zero).
    const std::size_t m = gated - 1;
    const auto at = [&] (double fraction)
    {
        const auto rank = std::min (m, static_cast<std::size_t> (std::round (fraction * static_cast<double> (m))));
        return first[static_cast<std::ptrdiff_t> (rank)];
    };
    lowEnd = at (0.10);
    highEnd = at (0.95);
    return std::max (0.0, highEnd - lowEnd);
}

double loudnessRangeFromShortTerm (const float* values, uint64_t count)
{
    LoudnessRangeTracker tracker;
    return tracker.update (values, count);
}
} // namespace cm
