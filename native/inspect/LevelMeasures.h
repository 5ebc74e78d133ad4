#pragma once

#include "measure/Audio.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace ins
{
struct Clipping
{
    uint64_t clippedSamples = 0;
    uint64_t events = 0;
    double ratio = 0.0;
};

double rmsDb (const cr::ChannelList& channels, uint64_t numSamples);
Clipping detectClipping (const cr::ChannelList& channels, uint64_t numSamples, float threshold, int minRun);
void blockCrest (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, std::vector<float>& output);

// rmsDb, blockCrest and detectClipping of the same audio in one pass over each channel,
// with exactly the values of the separate calls.
struct Dynamics
{
    double rmsDb = -std::numeric_limits<double>::infinity();
    std::vector<float> blockCrestDb;
    Clipping clipping;
};

Dynamics dynamics (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, float threshold,
                   int minRun);

double correlation (const float* left, const float* right, uint64_t count);
double monoLossDb (const float* left, const float* right, uint64_t count);
void goniometerPoints (const float* left, const float* right, uint64_t count, int maxPoints,
                       std::vector<float>& output);
} // namespace ins
