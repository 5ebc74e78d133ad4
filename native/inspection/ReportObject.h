#pragma once

#include "inspect/Report.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace insapp
{
// Each value rounded to the given decimal places (halves away from zero);
// non-finite values become null.
juce::var floatsVar (const std::vector<float>& values, int places);

// The report object the Inspect page reads.
juce::var reportVar (const ins::Report& report);
} // namespace insapp
