#pragma once

#include "BandBalance.h"
#include "FFT.h"

#include <array>
#include <atomic>
#include <vector>

namespace cr
{
// Live stereo analyser: the audio thread calls process(), the display side calls
// analyse() whenever it draws. Rings are relaxed atomics: a frame may mix two
// blocks, but the audio thread never waits.
class Analyser
{
public:
    static constexpr int fftSize = 4096;
    static constexpr int numBins = fftSize / 2;

    struct Frame
    {
        std::array<float, numBins> fft {};
        float peakL = 0.0f;
        float peakR = 0.0f;
        float width = 0.0f;
        Bands bands;
        bool silent = true;
        double binHz = 0.0;
    };

    Analyser();

    void prepare (double sampleRate);
    void reset() noexcept;
    void process (const float* left, const float* right, int numSamples) noexcept;
    void analyse (Frame& frame);

    // Spectral smoothing coefficient, 0 ≤ α < 1; written by the owner from any thread.
    std::atomic<double> smoothing { 0.5 };

private:
    double sampleRate = 48000.0;
    FFT fft { fftSize };
    std::vector<std::atomic<float>> monoRing;
    std::vector<std::atomic<float>> leftRing;
    std::vector<std::atomic<float>> rightRing;
    std::atomic<uint64_t> writePos { 0 };
    std::vector<float> smoothedPower;
    std::vector<float> frameBuffer;
    std::vector<float> power;
    std::vector<float> leftScratch;
    std::vector<float> rightScratch;
};
} // namespace cr
