#pragma once

#include "meter/engine/MeterCore.h"

#include <juce_core/juce_core.h>

#include <span>

namespace cmp
{
// The decimated loudness history a frame carries on history ticks.
struct HistoryPoints
{
    std::span<const float> points;
    double span = 0.0;
};

// One cm_frame: the snapshot rounded for the page (spectra to 0.1 dB, meters to 0.01,
// goniometer to 0.001; halves away from zero), keys in the page's order; hist and histSpan
// only when a history is given.
juce::var frameVar (const cm::Snapshot& frame, bool playing, const HistoryPoints* history);

// The state object: every stored setting under its own name, and the transport.
juce::var stateVar (const juce::NamedValueSet& settings, bool playing);
} // namespace cmp
