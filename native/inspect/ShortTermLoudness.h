#pragma once

#include "measure/Audio.h"

#include <cstdint>
#include <vector>

namespace ins
{
// Sum over channels and samples of the squared K-weighted signal per whole block, each
// channel's sums times its loudness weight (all 1.0 when weights is null).
std::vector<double> kEnergyBlocks (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate,
                                   uint64_t blockLength, const double* weights = nullptr);

// Loudness (LUFS) of windows of windowBlocks blocks starting every step blocks.
void windowsFromBlocks (const std::vector<double>& blocks, uint64_t windowBlocks, uint64_t step,
                        uint64_t blockLength, std::vector<double>& output);

// EBU Tech 3342 loudness range (LU) of short-term values.
double lraFromShortTerm (const std::vector<double>& shortTerm);

void shortTermLoudness (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate,
                        double hopSeconds, std::vector<float>& output);

double loudnessRange (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate);
} // namespace ins
