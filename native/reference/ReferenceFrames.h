#pragma once

#include "measure/Analyser.h"
#include "measure/BandBalance.h"

#include <juce_core/juce_core.h>

#include <span>

namespace crp
{
class CorvaneReferenceProcessor;

// The live spectrum reaches the page at a quarter of the analyser's resolution.
inline constexpr int kSpectrumReduction = 4;
inline constexpr int kPageSpectrumSize = cr::Analyser::numBins / kSpectrumReduction;

// Each float as a double, unrounded.
juce::var floatsVar (std::span<const float> values);

// {low, mid, high} in dB when the bands are valid, otherwise null.
juce::var bandsVar (const cr::Bands& bands);

// One source's live frame for the page, or null when the source is not present: fft
// (power means of four bins, in dB, floored at −120), binHz, peakL, peakR, width, bands
// and silent, in that order.
juce::var frameVar (const cr::Analyser::Frame& frame, bool present);

// The full state report the page rebuilds itself from. Reads the engine through its
// atomics and one copy of its reference; `ended` is true when lastPlaying was true and
// the host no longer plays, and lastPlaying then takes the current play state.
juce::var stateVar (CorvaneReferenceProcessor& processor, bool& lastPlaying);
} // namespace crp
