#pragma once

#include "Audio.h"

namespace cr
{
// Mean power spectrum (fftSize/2 bins) of the mono mix of the channels over frames
// starting every hop samples; all zeros when shorter than one frame.
void longTermSpectrum (const ChannelList& channels, uint64_t numSamples, int fftSize, int hop, float* output);
} // namespace cr
