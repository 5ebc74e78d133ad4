#pragma once

#include "LevelMeasures.h"
#include "SpectralProfile.h"
#include "measure/Audio.h"
#include "measure/BandBalance.h"
#include "measure/ChannelLayout.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ins
{
// The offline inspection result of one decoded file.
struct Report
{
    static constexpr double notMeasured = -std::numeric_limits<double>::infinity();

    double sampleRate = 0.0;
    double duration = 0.0;
    int32_t channels = 0;
    uint64_t numSamples = 0;
    // The file's layout, the channels its levels, loudness and peaks were measured over,
    // and those of the stereo measures (correlation, width, goniometer, spectrum).
    std::string layout;
    std::vector<std::string> measuredChannels;
    std::vector<std::string> stereoChannels;
    double lufs = notMeasured;
    double lra = 0.0;
    double maxShortTerm = notMeasured;
    std::vector<float> shortTerm;
    double samplePeakDb = notMeasured;
    double truePeakDb = notMeasured;
    double rmsDb = notMeasured;
    double crestDb = 0.0;
    double plr = 0.0;
    std::vector<float> blockCrestDb;
    uint64_t clippedSamples = 0;
    uint64_t events = 0;
    double ratio = 0.0;
    double correlation = 1.0;
    double width = 0.0;
    double monoLossDb = 0.0;
    bool isMono = true;
    SpectralProfile spectrum;
    cr::Bands bands;
    std::vector<float> goniometer;
    std::vector<float> waveform;
    bool silent = true;
};

// Called synchronously with the fraction done and a static stage text.
using ProgressCallback = std::function<void (double fraction, const char* stage)>;

// What figures over several files (an album's) need of each: the mean-square K-weighted
// energies of its 400 ms gating blocks, one every 100 ms, and its short-term loudness
// (LUFS) every 100 ms, the values its loudness range is taken from (none under 3 s).
// Empty for silence.
struct LoudnessBlocks
{
    std::vector<double> gatingEnergies;
    std::vector<double> shortTerm;
};

// kept, when given, receives the file's loudness blocks. layout, when given, says what the
// channels are (its measured ones, in order); without it every channel is measured with
// loudness weight 1.0 and the stereo measures read the first two.
Report analyze (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, int waveformPoints,
                const ProgressCallback& progress, LoudnessBlocks* kept = nullptr,
                const cr::ChannelLayout* layout = nullptr);
} // namespace ins
