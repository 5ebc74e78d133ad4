#pragma once

#include "Audio.h"
#include "BandBalance.h"

#include <cmath>
#include <limits>
#include <vector>

namespace cr
{
// Whole-buffer analysis of a decoded reference track.
struct FileAnalysis
{
    double sampleRate = 0.0;
    double duration = 0.0;
    int channels = 0;
    double samplePeak = 0.0;
    double samplePeakDb = 0.0;
    double truePeak = 0.0;
    double truePeakDb = 0.0;
    double lufs = -std::numeric_limits<double>::infinity();
    Bands bands;
    double width = 0.0;
    std::vector<float> spectrum;
    double binHz = 0.0;
    std::vector<float> waveform;
};

FileAnalysis analyzeBuffer (const ChannelList& channels, uint64_t numSamples, double sampleRate);
} // namespace cr
