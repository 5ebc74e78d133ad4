#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
// JSON text of a value tree, all on one line. Numbers use the shortest form that reads
// back as the same double (-9.95, not -9.949999999999999); non-finite numbers and void
// are null; strings are ASCII with \u escapes (surrogate pairs beyond the BMP).
juce::String toJson (const juce::var& value);
} // namespace corvane
