#pragma once

#include <juce_core/juce_core.h>

namespace testvars
{
// An object value's keys, in the order they were set (and will be written as JSON).
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add (property.name.toString());
    return keys;
}
} // namespace testvars
