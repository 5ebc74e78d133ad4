#pragma once

#include "LevelMeasures.h"
#include "Report.h"

#include <cstdint>
#include <vector>

// The steps of a report that the whole-buffer analysis and the streaming one share: each
// takes what was measured over the audio and fills the report's fields from it, so the two
// reports cannot drift apart.
namespace ins::steps
{
// The layout analyze measures by: the one given, or every channel weighing 1.0.
cr::ChannelLayout layoutFor (const cr::ChannelLayout* given, std::size_t numChannels);

// layout, measuredChannels and stereoChannels.
void setLayout (const cr::ChannelLayout& layout, Report& report);

// The 400 ms gating blocks' mean-square energies as sums of four 100 ms blocks.
std::vector<double> gatingFromBlocks (const std::vector<double>& blocks, uint64_t gatingLength);

// lufs from the gating energies, which kept (when given) receives.
void setLoudness (std::vector<double> gatingEnergies, Report& report, LoudnessBlocks* kept);

// lra, shortTerm and maxShortTerm from the 100 ms blocks; kept receives the short-term series.
void setLoudnessOverTime (const std::vector<double>& blocks, uint64_t blockLength, Report& report,
                          LoudnessBlocks* kept);

// rmsDb, crestDb, plr, blockCrestDb and clipping; samplePeakDb, truePeakDb and lufs are set.
void setDynamics (Dynamics measured, Report& report);

void setStereo (double correlation, double width, double monoLossDb, Report& report);

// spectrum and bands from the average of the channels' long-term spectra (FFT size 4096).
constexpr int spectrumSize = 4096;
void setSpectrum (const std::vector<float>& averagePower, double sampleRate, Report& report);
} // namespace ins::steps
