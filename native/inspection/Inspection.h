#pragma once

#include "inspect/Report.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace insapp
{
// Overview buckets of the waveform the Inspect page draws.
constexpr int kWaveformPoints = 1600;

// Runs the inspection pipeline over a decoded buffer; kept, when given, receives its
// loudness blocks. layout, the decode's, says what the channels are (see ins::analyze).
ins::Report inspectBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate,
                           const ins::ProgressCallback& progress = {}, ins::LoudnessBlocks* kept = nullptr,
                           const cr::ChannelLayout* layout = nullptr);
} // namespace insapp
