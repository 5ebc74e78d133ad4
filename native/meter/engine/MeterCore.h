#pragma once

#include "LoudnessRange.h"
#include "SpectrumBands.h"
#include "measure/Audio.h"
#include "measure/FFT.h"
#include "measure/Loudness.h"
#include "measure/Peaks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace cm
{
constexpr int maxGoniometerPoints = 384;

namespace detail
{
template <std::size_t N>
constexpr std::array<float, N> filledWith (float value)
{
    std::array<float, N> values {};
    values.fill (value);
    return values;
}
} // namespace detail

// One meter frame for the page. The defaults are the frame of an engine that has
// measured nothing.
struct Snapshot
{
    static constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

    std::array<float, numDisplayPoints> spec = detail::filledWith<numDisplayPoints> (-120.0f); // dB
    std::array<float, numDisplayPoints> avg = detail::filledWith<numDisplayPoints> (-120.0f);  // dB
    std::array<float, numThirdOctaveBands> bands = detail::filledWith<numThirdOctaveBands> (-120.0f);
    double binHz = 0.0;
    double M = minusInfinity; // LUFS
    double S = minusInfinity;
    double I = minusInfinity;
    double lra = 0.0; // LU
    double lraLow = std::numeric_limits<double>::quiet_NaN(); // LUFS; NaN until there is a range
    double lraHigh = std::numeric_limits<double>::quiet_NaN();
    double maxM = minusInfinity;
    double maxS = minusInfinity;
    double measured = 0.0; // seconds
    double peakL = minusInfinity; // dBFS since the previous frame
    double peakR = minusInfinity;
    double tpL = minusInfinity; // dBTP since the previous frame
    double tpR = minusInfinity;
    double tpMax = minusInfinity; // dBTP since the last reset
    double samplePeakMax = minusInfinity; // dBFS since the last reset
    double rmsL = minusInfinity;  // dBFS over the stereo window
    double rmsR = minusInfinity;
    double corr = 1.0;
    double width = 0.0;   // 0 … 1
    double balance = 0.0; // rmsR − rmsL, dB
    std::array<float, 2 * maxGoniometerPoints> gonio {}; // (side, mid) pairs
    int gonioCount = 0;
    bool silent = true;
    bool stereo = true;
};

// The meter's measuring engine. The audio thread calls process(); the message thread
// calls snapshot() and history(), which read what the audio thread writes through
// atomics only (rings, history and block energies element by element, their lengths
// published after the elements), so neither side ever waits for the other. A frame
// read while the audio thread is writing may mix two moments; that is accepted.
class MeterCore
{
public:
    MeterCore();

    // Sizes every buffer and clears everything. Not on the audio thread, and never
    // while process() runs.
    void prepare (double sampleRate, int maxBlock, int numChannels);

    // Audio thread: lock-free and allocation-free. numChannels is the count given to prepare().
    void process (const float* const* channels, int numChannels, int numSamples, bool measuring) noexcept;

    // Message thread: fills one frame; dt is the time since the previous call, in seconds.
    void snapshot (Snapshot& frame, double dt);

    // Message thread: the short-term loudness history decimated to at most maxPoints
    // values (the maximum of each group); span receives the seconds it covers.
    int history (float* out, int maxPoints, double& span) const;

    // Values in the short-term loudness history; any thread.
    uint64_t historySize() const noexcept;

    // Clears the measurement (not the spectrum) at the start of the next process() call.
    std::atomic<bool> resetRequested { false };
    // Spectrum smoothing (Resolution), read by snapshot().
    std::atomic<int> resolution { 3 };

private:
    static constexpr int ringLength = 32768;
    static constexpr uint64_t ringMask = ringLength - 1;
    static constexpr int chunkLength = 512;
    static constexpr int truePeakCarry = cr::truePeakCarry; // samples the interpolation still needs from the previous chunk
    // How far back a frame reads the rings for its true peaks: the rest of the ring is
    // room for the audio thread to write while a frame reads.
    static constexpr uint64_t frameTruePeakReach = ringLength - 8192;
    static constexpr int momentaryHops = 4;
    static constexpr int shortTermHops = 30;
    static constexpr int fftSize = 8192;
    static constexpr int maxStereoWindow = 32767;
    static constexpr int maxGoniometerWindow = 4096;
    static constexpr uint64_t historyCapacity = 108000; // 3 hours of 100 ms values

    void doReset() noexcept;
    void processChunk (const float* left, const float* right, int n, bool measuring) noexcept;
    float chunkTruePeak (std::vector<float>& buffer, float newSamplesPeak, int n) noexcept;
    void keepTruePeaksFramesMiss (uint64_t start, int n) noexcept;
    double frameTruePeak (const std::vector<std::atomic<float>>& ring, uint64_t from, uint64_t end);
    void completeHop (bool measuring) noexcept;
    double windowLoudness (int hops) const noexcept;
    void copyRecent (const std::vector<std::atomic<float>>& ring, uint64_t end, float* out, int count) const noexcept;
    void smoothSpectrumAndBands (Snapshot& frame, double dt);

    double sampleRate = 48000.0;
    int channels = 2;
    std::vector<std::atomic<float>> ringLeft, ringRight, ringMid;
    std::atomic<uint64_t> writePos { 0 };
    std::vector<float> tpLeft, tpRight;
    cr::ChannelList tpChannel;
    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f };
    std::atomic<float> truePeakMax { 0.0f }, samplePeakMax { 0.0f };
    // The frames' true peaks come from the rings (snapshot() interpolates the intervals
    // since the previous frame), so the audio thread interpolates only what could raise
    // truePeakMax. Intervals no frame read before they left the frames' reach (no editor,
    // or a stalled one) are measured by the audio thread into missedTruePeak*, which the
    // next frame takes. truePeakFramedFrom is the first interval (centre sample) no frame
    // has taken; missedTruePeakTo the first the audio thread has not measured for them.
    std::atomic<uint64_t> truePeakFramedFrom { 0 };
    uint64_t missedTruePeakTo = 0;
    std::atomic<float> missedTruePeakLeft { 0.0f }, missedTruePeakRight { 0.0f };
    std::vector<float> frameTruePeakSamples;
    cr::Biquad shelf, highPass;
    std::array<cr::BiquadState, 2> shelfStates {}, highPassStates {};
    int hopLength = 4800;
    int hopCount = 0;
    double hopEnergy = 0.0;
    std::array<double, shortTermHops> hopEnergies {};
    int hopIndex = 0;
    int hopFill = 0;
    std::atomic<double> momentary { Snapshot::minusInfinity }, shortTerm { Snapshot::minusInfinity };
    std::atomic<double> maxMomentary { Snapshot::minusInfinity }, maxShortTerm { Snapshot::minusInfinity };
    cr::LoudnessMeter loudness;
    std::vector<std::atomic<float>> shortTermHistory;
    std::atomic<uint64_t> historyLength { 0 };
    std::atomic<uint64_t> measuredHops { 0 };
    // Counts the clearings done on the audio thread. snapshot() recomputes the
    // integrated loudness and the LRA when it changes: the timers that schedule those
    // recomputations belong to the message thread, so the audio thread never touches them.
    std::atomic<uint32_t> resetGeneration { 0 };

    cr::FFT fft { fftSize };
    std::vector<float> fftInput, power;
    std::vector<float> stereoLeft, stereoRight;
    std::vector<float> specState, avgState, bandState;
    std::vector<float> lraScratch; // the history as far as lraMirrored
    uint64_t lraMirrored = 0;
    LoudnessRangeTracker lraRange;
    std::vector<float> goniometerScratch;
    double lraValue = 0.0;
    double lraTimer = 1e9;
    uint64_t lraLength = 0;
    double integratedValue = Snapshot::minusInfinity;
    double integratedTimer = 1e9;
    bool spectrumPrimed = false;
    uint32_t seenResetGeneration = 0;

    // prepare() resizes every buffer that snapshot() and history() read, so those three
    // take this lock. process() never does: hosts never call prepare() during process().
    mutable std::mutex bufferLock;
};
} // namespace cm
