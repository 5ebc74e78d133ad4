#pragma once

#include "common/Rounding.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>

// How corvane-report writes figures: in text, "—" for a value that does not exist; in
// JSON, null.
namespace report::format
{
inline const juce::String dash = juce::CharPointer_UTF8 ("\xe2\x80\x94");

// A value with its unit to a number of places, "—" when it does not exist. No "-0.0".
inline juce::String number (double value, int places, const char* unit, bool showPlus = false)
{
    if (! std::isfinite (value))
        return dash;
    auto text = juce::String (value, places);
    if (text.startsWith ("-") && text.removeCharacters ("-0.").isEmpty())
        text = text.substring (1);
    if (showPlus && ! text.startsWith ("-") && text.removeCharacters ("0.").isNotEmpty())
        text = "+" + text;
    return unit[0] != 0 ? text + " " + unit : text;
}

// h:mm:ss, or m:ss under an hour.
inline juce::String duration (double seconds)
{
    const auto total = (int64_t) std::llround (seconds);
    const auto hours = total / 3600, minutes = (total / 60) % 60, secs = total % 60;
    auto text = juce::String (secs).paddedLeft ('0', 2);
    return hours > 0 ? juce::String (hours) + ":" + juce::String (minutes).paddedLeft ('0', 2) + ":" + text
                     : juce::String (minutes) + ":" + text;
}

// A label padded to the column where the values start.
inline juce::String row (const juce::String& label, const juce::String& value)
{
    return "  " + label.paddedRight (' ', 23) + value + "\n";
}

// Rounded to a number of places in JSON, null when it does not exist.
inline juce::var jsonNumber (double value, int places)
{
    return std::isfinite (value) ? juce::var (corvane::roundToPlaces (value, places)) : juce::var();
}
} // namespace report::format
