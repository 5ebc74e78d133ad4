#include "MeterCore.h"

#include "inspect/LevelMeasures.h"
#include "measure/BandBalance.h"
#include "measure/Peaks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace cm
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

static_assert (std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free
                   && std::atomic<uint64_t>::is_always_lock_free,
               "the audio thread must never wait for a lock inside an atomic");

// Raises an atomic maximum that another thread may reset at any moment.
template <typename T>
void raiseTo (std::atomic<T>& maximum, T value) noexcept
{
    T current = maximum.load (relaxed);
    while (value > current && ! maximum.compare_exchange_weak (current, value, relaxed))
    {
    }
}

// Infinity and NaN are measured as silence.
float finiteOrZero (float x) noexcept
{
    return std::fabs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
}

// A level in dB from a linear amplitude; levels below −119 dB show as nothing.
double peakDb (float linear) noexcept
{
    const double db = 20.0 * std::log10 (std::max (1e-12, static_cast<double> (linear)));
    return db < -119.0 ? Snapshot::minusInfinity : db;
}

float powerDb (float power) noexcept
{
    return static_cast<float> (std::max (-120.0, 10.0 * std::log10 (std::max (1e-24, static_cast<double> (power)))));
}

// One step of the display's first-order smoothing on linear power.
float smoothTowards (float& state, float db, float coefficient) noexcept
{
    const auto power = static_cast<float> (std::pow (10.0, static_cast<double> (db) / 10.0));
    state += (power - state) * coefficient;
    return powerDb (state);
}

float smoothingCoefficient (double dt, double timeConstant) noexcept
{
    return static_cast<float> (1.0 - std::exp (-dt / timeConstant));
}

std::vector<std::atomic<float>> zeroedAtomics (std::size_t length)
{
    return std::vector<std::atomic<float>> (length); // atomics value-initialise to 0
}
} // namespace

MeterCore::MeterCore() = default;

void MeterCore::prepare (double newSampleRate, int /*maxBlock: chunks are fixed-size*/, int numChannels)
{
    const std::lock_guard lock (bufferLock);

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    channels = numChannels <= 0 ? 1 : std::min (numChannels, 2);

    ringLeft = zeroedAtomics (ringLength);
    ringRight = zeroedAtomics (ringLength);
    ringMid = zeroedAtomics (ringLength);
    writePos.store (0, relaxed);
    tpLeft.assign (truePeakCarry + chunkLength, 0.0f);
    tpRight.assign (truePeakCarry + chunkLength, 0.0f);
    tpChannel.assign (1, nullptr);
    truePeakFramedFrom.store (cr::truePeakFirstCentre, relaxed);
    missedTruePeakTo = cr::truePeakFirstCentre;
    frameTruePeakSamples.assign (frameTruePeakReach + truePeakCarry, 0.0f);

    cr::kWeightingCoeffs (sampleRate, shelf, highPass);
    hopLength = static_cast<int> (std::lround (0.1 * sampleRate));
    // Integrated loudness covers as long as the history does (three hours), not the
    // streaming meter's default hour.
    loudness.prepare (sampleRate, 2, historyCapacity);

    shortTermHistory = zeroedAtomics (historyCapacity);
    fftInput.assign (fftSize, 0.0f);
    power.assign (fftSize / 2, 0.0f);
    stereoLeft.assign (ringLength, 0.0f);
    stereoRight.assign (ringLength, 0.0f);
    specState.assign (numDisplayPoints, 0.0f);
    avgState.assign (numDisplayPoints, 0.0f);
    bandState.assign (numThirdOctaveBands, 0.0f);
    if (lraScratch.capacity() < historyCapacity)
        lraScratch.reserve (historyCapacity);
    lraRange.reserve (historyCapacity);
    lraRange.restart();
    lraMirrored = 0;
    goniometerScratch.reserve (2 * maxGoniometerPoints);

    doReset();
    spectrumPrimed = false;
    peakLeft.store (0.0f, relaxed); // a reset keeps these for the next frame; a new preparation does not
    peakRight.store (0.0f, relaxed);
    missedTruePeakLeft.store (0.0f, relaxed);
    missedTruePeakRight.store (0.0f, relaxed);
}

void MeterCore::doReset() noexcept
{
    shelfStates = {};
    highPassStates = {};
    hopCount = 0;
    hopEnergy = 0.0;
    hopEnergies = {};
    hopIndex = 0;
    hopFill = 0;
    momentary.store (Snapshot::minusInfinity, relaxed);
    shortTerm.store (Snapshot::minusInfinity, relaxed);
    maxMomentary.store (Snapshot::minusInfinity, relaxed);
    maxShortTerm.store (Snapshot::minusInfinity, relaxed);
    loudness.reset();
    historyLength.store (0, std::memory_order_release);
    measuredHops.store (0, relaxed);
    truePeakMax.store (0.0f, relaxed);
    samplePeakMax.store (0.0f, relaxed);
    std::fill (tpLeft.begin(), tpLeft.end(), 0.0f);
    std::fill (tpRight.begin(), tpRight.end(), 0.0f);
    resetGeneration.fetch_add (1, std::memory_order_release);
}

void MeterCore::process (const float* const* channelData, int numChannels, int numSamples, bool measuring) noexcept
{
    if (numChannels <= 0 || numSamples <= 0 || ringLeft.empty())
        return;

    if (resetRequested.exchange (false))
        doReset();

    const float* left = channelData[0];
    const float* right = numChannels >= 2 ? channelData[1] : channelData[0];

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (chunkLength, numSamples - done);
        processChunk (left + done, right + done, n, measuring);
        done += n;
    }
}

void MeterCore::processChunk (const float* left, const float* right, int n, bool measuring) noexcept
{
    float* const newLeft = tpLeft.data() + truePeakCarry;
    float* const newRight = tpRight.data() + truePeakCarry;
    const uint64_t start = writePos.load (relaxed);
    float chunkPeakLeft = 0.0f, chunkPeakRight = 0.0f;
    keepTruePeaksFramesMiss (start, n);

    for (int i = 0; i < n; ++i)
    {
        const float l = finiteOrZero (left[i]);
        const float r = finiteOrZero (right[i]);
        const auto p = static_cast<std::size_t> ((start + static_cast<uint64_t> (i)) & ringMask);
        ringLeft[p].store (l, relaxed);
        ringRight[p].store (r, relaxed);
        ringMid[p].store ((l + r) * 0.5f, relaxed);
        newLeft[i] = l;
        newRight[i] = r;
        chunkPeakLeft = std::max (chunkPeakLeft, std::fabs (l));
        chunkPeakRight = std::max (chunkPeakRight, std::fabs (r));
    }
    writePos.store (start + static_cast<uint64_t> (n), std::memory_order_release);

    raiseTo (peakLeft, chunkPeakLeft);
    raiseTo (peakRight, chunkPeakRight);
    raiseTo (samplePeakMax, std::max (chunkPeakLeft, chunkPeakRight));

    raiseTo (truePeakMax, std::max (chunkTruePeak (tpLeft, chunkPeakLeft, n), chunkTruePeak (tpRight, chunkPeakRight, n)));

    // The K-weighting runs whether or not the transport measures, so momentary and
    // short-term loudness always move; the integrated loudness takes the same energies.
    double energy[chunkLength];
    const float* const cleaned[] = { newLeft, newRight };
    cr::kWeightedEnergy (cleaned, channels, n, shelf, highPass, shelfStates.data(), highPassStates.data(), energy);
    if (measuring)
        loudness.addEnergy (energy, n);

    for (int i = 0; i < n; ++i)
    {
        hopEnergy += energy[i];
        if (++hopCount >= hopLength)
            completeHop (measuring);
    }

    // The interpolation around the last samples needs them at the front of the next chunk.
    std::memmove (tpLeft.data(), tpLeft.data() + n, truePeakCarry * sizeof (float));
    std::memmove (tpRight.data(), tpRight.data() + n, truePeakCarry * sizeof (float));
}

// True peak over the carried samples and the chunk's n new ones. truePeak() interpolates
// around the centres it can read both sides of only, so with the last truePeakCarry
// samples carried forward every interval of the signal is examined exactly once. Only
// truePeakMax takes it, so intervals that cannot exceed it are not interpolated: the value
// is exact wherever it raises truePeakMax.
float MeterCore::chunkTruePeak (std::vector<float>& buffer, float newSamplesPeak, int n) noexcept
{
    float bufferPeak = newSamplesPeak;
    for (int i = 0; i < truePeakCarry; ++i)
        bufferPeak = std::max (bufferPeak, std::fabs (buffer[static_cast<std::size_t> (i)]));

    // Between samples near the largest float the peak lies above it: kept at the largest
    // float, so the published level stays finite.
    tpChannel[0] = buffer.data();
    const double peak = cr::truePeak (tpChannel, static_cast<uint64_t> (truePeakCarry + n), bufferPeak,
                                      truePeakMax.load (relaxed));
    return static_cast<float> (std::min (peak, static_cast<double> (std::numeric_limits<float>::max())));
}

// Before the chunk at start overwrites the rings, measures the intervals that would then
// leave the frames' reach without a frame having taken them. Each missed peak only needs
// its maximum until the next frame takes it, so intervals that cannot exceed it are not
// interpolated; a frame taking it meanwhile (snapshot() exchanges it for 0) needs the
// interval's peak exactly, so they are measured again against what it then holds.
void MeterCore::keepTruePeaksFramesMiss (uint64_t start, int n) noexcept
{
    const uint64_t end = start + static_cast<uint64_t> (n);
    if (end <= frameTruePeakReach)
        return;
    // A frame reads the samples from end - frameTruePeakReach on; the centres before
    // missedEnd read some sample before that.
    const uint64_t missedEnd = end - frameTruePeakReach + cr::truePeakHalfLength - 1;
    const uint64_t from = std::max (missedTruePeakTo, truePeakFramedFrom.load (std::memory_order_acquire));
    missedTruePeakTo = std::max (missedTruePeakTo, missedEnd);
    if (from >= missedEnd)
        return;

    // The centres from … missedEnd - 1, with the samples their interpolation reads.
    float samples[chunkLength + truePeakCarry];
    const uint64_t count = missedEnd - from + truePeakCarry;
    const uint64_t first = from - cr::truePeakFirstCentre;
    tpChannel[0] = samples; // a ChannelList of its own would allocate
    const cr::ChannelList& channel = tpChannel;
    for (auto [ring, missed] : { std::pair { &ringLeft, &missedTruePeakLeft }, std::pair { &ringRight, &missedTruePeakRight } })
    {
        for (uint64_t i = 0; i < count; ++i)
            samples[i] = (*ring)[static_cast<std::size_t> ((first + i) & ringMask)].load (relaxed);
        const double samplePeak = cr::samplePeak (channel, count);

        float held = missed->load (relaxed);
        for (;;)
        {
            const double exact = std::min (cr::truePeak (channel, count, samplePeak, held),
                                            static_cast<double> (std::numeric_limits<float>::max()));
            const auto peak = static_cast<float> (exact);
            float current = held;
            while (current >= held && peak > current && ! missed->compare_exchange_weak (current, peak, relaxed))
            {
            }
            if (current >= held)
                break;
            held = current;
        }
    }
}

// The true peak of the intervals with centres from … end - truePeakTailSamples, read from
// the ring (the samples from - truePeakFirstCentre … end - 1); −1 when there are none.
double MeterCore::frameTruePeak (const std::vector<std::atomic<float>>& ring, uint64_t from, uint64_t end)
{
    if (end < from + cr::truePeakTailSamples)
        return -1.0;
    const uint64_t first = from - cr::truePeakFirstCentre, count = end - first;
    float* const samples = frameTruePeakSamples.data();
    for (uint64_t i = 0; i < count; ++i)
        samples[i] = ring[static_cast<std::size_t> ((first + i) & ringMask)].load (relaxed);
    // The intervals' own samples set the peak they are judged against.
    const cr::ChannelList channel { samples }, ends { samples + cr::truePeakFirstCentre };
    const double samplePeak = cr::samplePeak (ends, end - cr::truePeakTailSamples + 2 - from);
    return std::min (cr::truePeak (channel, count, samplePeak), static_cast<double> (std::numeric_limits<float>::max()));
}

void MeterCore::completeHop (bool measuring) noexcept
{
    hopEnergies[static_cast<std::size_t> (hopIndex)] = hopEnergy;
    hopIndex = (hopIndex + 1) % shortTermHops;
    const int completedBefore = hopFill;
    hopFill = std::min (hopFill + 1, shortTermHops);
    hopEnergy = 0.0;
    hopCount = 0;

    const double m = completedBefore >= momentaryHops - 1 ? windowLoudness (momentaryHops) : Snapshot::minusInfinity;
    const double s = completedBefore >= shortTermHops - 1 ? windowLoudness (shortTermHops) : Snapshot::minusInfinity;
    momentary.store (m, relaxed);
    shortTerm.store (s, relaxed);

    if (! measuring)
        return;

    raiseTo (maxMomentary, m);
    raiseTo (maxShortTerm, s);
    measuredHops.fetch_add (1, relaxed);

    // Once the history is full, later values are dropped while measuring goes on.
    const uint64_t length = historyLength.load (relaxed);
    if (hopFill == shortTermHops && length < historyCapacity)
    {
        shortTermHistory[static_cast<std::size_t> (length)].store (static_cast<float> (std::max (-120.0, s)), relaxed);
        historyLength.store (length + 1, std::memory_order_release);
    }
}

// Loudness of the most recent completed hops, or −∞ below −120 LUFS.
double MeterCore::windowLoudness (int hops) const noexcept
{
    double sum = 0.0;
    for (int k = hops; k >= 1; --k)
        sum += hopEnergies[static_cast<std::size_t> ((hopIndex - k + shortTermHops) % shortTermHops)];

    const double lufs = 10.0 * std::log10 (std::max (1e-30, sum / (hops * static_cast<double> (hopLength)))) - 0.691;
    return lufs < -120.0 ? Snapshot::minusInfinity : lufs;
}

// The count samples before ring position end, oldest first.
void MeterCore::copyRecent (const std::vector<std::atomic<float>>& ring, uint64_t end, float* out,
                            int count) const noexcept
{
    const uint64_t first = end - static_cast<uint64_t> (count);
    for (int j = 0; j < count; ++j)
        out[j] = ring[static_cast<std::size_t> ((first + static_cast<uint64_t> (j)) & ringMask)].load (relaxed);
}

void MeterCore::snapshot (Snapshot& frame, double dt)
{
    const std::lock_guard lock (bufferLock);

    if (ringLeft.empty())
    {
        frame = Snapshot {};
        return;
    }

    const uint32_t generation = resetGeneration.load (std::memory_order_acquire);
    if (generation != seenResetGeneration)
    {
        seenResetGeneration = generation;
        integratedTimer = lraTimer = 1e9;
        lraRange.restart();
        lraMirrored = 0;
    }

    // Negative, NaN and stalled clocks count as no time; long gaps as half a second.
    dt = dt > 0.0 ? std::min (dt, 0.5) : 0.0;
    const uint64_t end = writePos.load (std::memory_order_acquire);

    copyRecent (ringMid, end, fftInput.data(), fftSize);
    fft.powerSpectrum (fftInput.data(), power.data());
    frame.binHz = sampleRate / fftSize;
    smoothSpectrumAndBands (frame, dt);

    frame.peakL = peakDb (peakLeft.exchange (0.0f));
    frame.peakR = peakDb (peakRight.exchange (0.0f));
    // The intervals since the previous frame, as far back as the rings reach; the audio
    // thread measured any before that.
    const uint64_t reachStart = end > frameTruePeakReach ? end - frameTruePeakReach : 0;
    const uint64_t framedFrom = std::max (truePeakFramedFrom.load (relaxed), reachStart + cr::truePeakHalfLength - 1);
    const double framedLeft = frameTruePeak (ringLeft, framedFrom, end);
    const double framedRight = frameTruePeak (ringRight, framedFrom, end);
    if (framedLeft >= 0.0)
        truePeakFramedFrom.store (end + 1 - cr::truePeakTailSamples, std::memory_order_release);
    frame.tpL = peakDb (std::max (static_cast<float> (framedLeft), missedTruePeakLeft.exchange (0.0f)));
    frame.tpR = peakDb (std::max (static_cast<float> (framedRight), missedTruePeakRight.exchange (0.0f)));
    const float tpMax = truePeakMax.load (relaxed);
    frame.tpMax = tpMax > 0.0f ? 20.0 * std::log10 (std::max (1e-12, static_cast<double> (tpMax)))
                               : Snapshot::minusInfinity;
    frame.samplePeakMax = peakDb (samplePeakMax.load (relaxed));

    const int window = static_cast<int> (std::min<long> (maxStereoWindow, std::lround (0.3 * sampleRate)));
    if (window > 0)
    {
        copyRecent (ringLeft, end, stereoLeft.data(), window);
        copyRecent (ringRight, end, stereoRight.data(), window);
    }
    const auto count = static_cast<uint64_t> (window);
    frame.stereo = channels >= 2;
    frame.rmsL = ins::rmsDb ({ stereoLeft.data() }, count);
    frame.rmsR = ins::rmsDb ({ stereoRight.data() }, count);
    frame.corr = ins::correlation (stereoLeft.data(), stereoRight.data(), count);
    frame.width = cr::stereoWidth (stereoLeft.data(), stereoRight.data(), count) / 100.0;
    const bool leftHeard = std::isfinite (frame.rmsL), rightHeard = std::isfinite (frame.rmsR);
    frame.balance = leftHeard && rightHeard ? frame.rmsR - frame.rmsL : 0.0;
    frame.silent = ! leftHeard && ! rightHeard;

    const int goniometerWindow = std::min (window, maxGoniometerWindow);
    const std::size_t skipped = static_cast<std::size_t> (window - goniometerWindow);
    ins::goniometerPoints (stereoLeft.data() + skipped, stereoRight.data() + skipped,
                           static_cast<uint64_t> (goniometerWindow), maxGoniometerPoints, goniometerScratch);
    frame.gonioCount = static_cast<int> (std::min<std::size_t> (goniometerScratch.size() / 2, maxGoniometerPoints));
    const auto gonioEnd = std::copy_n (goniometerScratch.begin(), 2 * frame.gonioCount, frame.gonio.begin());
    std::fill (gonioEnd, frame.gonio.end(), 0.0f);

    frame.M = momentary.load (relaxed);
    frame.S = shortTerm.load (relaxed);
    frame.maxM = maxMomentary.load (relaxed);
    frame.maxS = maxShortTerm.load (relaxed);
    frame.measured = static_cast<double> (measuredHops.load (relaxed)) / 10.0;

    // The gating pass and the LRA's sort are too slow for every frame.
    integratedTimer += dt;
    if (integratedTimer >= 0.1)
    {
        integratedValue = loudness.integrated();
        integratedTimer = 0.0;
    }
    frame.I = integratedValue;

    lraTimer += dt;
    const uint64_t length = historyLength.load (std::memory_order_acquire);
    if (length == 0)
    {
        lraValue = 0.0;
        lraLength = 0;
        lraRange.restart();
        lraMirrored = 0;
    }
    else if (length != lraLength && lraTimer >= 0.5)
    {
        // The history only grows between clearings: copy what is new, and let the
        // tracker read only that.
        if (length < lraMirrored)
            lraMirrored = 0;
        lraScratch.resize (static_cast<std::size_t> (length)); // within the reserved capacity
        for (std::size_t i = lraMirrored; i < lraScratch.size(); ++i)
            lraScratch[i] = shortTermHistory[i].load (relaxed);
        lraMirrored = length;
        lraValue = lraRange.update (lraScratch.data(), length);
        lraLength = length;
        lraTimer = 0.0;
    }
    frame.lra = lraValue;
    frame.lraLow = lraRange.low();
    frame.lraHigh = lraRange.high();
}

// Spectrum, slow average and bands, smoothed on linear power so that the time
// constants (60 ms, 3 s and 300 ms) apply to power rather than to dB. The first frame
// after prepare() shows the current values.
void MeterCore::smoothSpectrumAndBands (Snapshot& frame, double dt)
{
    std::array<float, numDisplayPoints> smoothed;
    std::array<float, numThirdOctaveBands> bandLevels;
    const int bins = fftSize / 2;
    smoothSpectrum (power.data(), bins, frame.binHz, resolution.load (relaxed), smoothed.data());
    thirdOctaveBands (power.data(), bins, frame.binHz, bandLevels.data());

    const float spectrumCoefficient = spectrumPrimed ? smoothingCoefficient (dt, 0.06) : 1.0f;
    const float averageCoefficient = spectrumPrimed ? smoothingCoefficient (dt, 3.0) : 1.0f;
    const float bandCoefficient = spectrumPrimed ? smoothingCoefficient (dt, 0.3) : 1.0f;

    for (std::size_t i = 0; i < smoothed.size(); ++i)
    {
        frame.spec[i] = smoothTowards (specState[i], smoothed[i], spectrumCoefficient);
        frame.avg[i] = smoothTowards (avgState[i], smoothed[i], averageCoefficient);
    }
    for (std::size_t k = 0; k < bandLevels.size(); ++k)
        frame.bands[k] = smoothTowards (bandState[k], bandLevels[k], bandCoefficient);
    spectrumPrimed = true;
}

int MeterCore::history (float* out, int maxPoints, double& span) const
{
    const std::lock_guard lock (bufferLock);

    const uint64_t length = historyLength.load (std::memory_order_acquire);
    span = static_cast<double> (length) / 10.0;
    if (length == 0 || maxPoints <= 0)
        return 0;

    // The maximum of each group keeps loudness peaks visible when hours are drawn in a
    // few hundred points.
    const uint64_t group = (length + static_cast<uint64_t> (maxPoints) - 1) / static_cast<uint64_t> (maxPoints);
    int written = 0;
    for (uint64_t first = 0; first < length; first += group)
    {
        float peak = -120.0f;
        for (uint64_t i = first; i < std::min (length, first + group); ++i)
            peak = std::max (peak, shortTermHistory[static_cast<std::size_t> (i)].load (relaxed));
        out[written++] = peak;
    }
    return written;
}

uint64_t MeterCore::historySize() const noexcept
{
    return historyLength.load (std::memory_order_acquire);
}
} // namespace cm
