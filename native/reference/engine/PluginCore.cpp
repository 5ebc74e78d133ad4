#include "PluginCore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace cr
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

static_assert (std::atomic<double>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free
                   && std::atomic<bool>::is_always_lock_free,
               "the audio thread must never wait for a lock inside an atomic");

constexpr double crossfadeSeconds = 0.008;
constexpr double glideSeconds = 0.02;
const double dimGain = std::pow (10.0, -12.0 / 20.0);

// A linear ramp step. Rounding accumulated over hundreds of steps can leave a sliver of a
// step before the target, which would lengthen the crossfade by one sample and leave a
// trace of the faded-out source; a remainder within a millionth of a step counts as done.
double rampTowards (double value, double target, double step) noexcept
{
    const double distance = target - value;
    if (std::fabs (distance) <= step * (1.0 + 1e-6))
        return target;
    return distance > 0.0 ? value + step : value - step;
}

// One step of a one-pole glide. It lands on the target once within a hair of it, so a
// settled gain is exactly its target (a one-pole alone can stop an ulp short forever).
double glideTowards (double value, double target, double coefficient) noexcept
{
    const double next = value + (target - value) * coefficient;
    return std::fabs (target - next) <= 1e-12 ? target : next;
}

double decibelsToGain (double db) noexcept
{
    return std::pow (10.0, db / 20.0);
}

double analyserCoefficient (double smoothing) noexcept
{
    if (! std::isfinite (smoothing))
        smoothing = 0.5;
    return std::clamp (0.35 + 0.62 * smoothing, 0.0, 0.99);
}

// Holds a snapshot lock on a thread that may wait (never the audio thread).
class HeldSpinLock
{
public:
    explicit HeldSpinLock (SpinLock& l) : lock (l)
    {
        while (! lock.tryLock())
            std::this_thread::yield();
    }
    ~HeldSpinLock() { lock.unlock(); }

    HeldSpinLock (const HeldSpinLock&) = delete;
    HeldSpinLock& operator= (const HeldSpinLock&) = delete;

private:
    SpinLock& lock;
};
} // namespace

double ReferenceBuffer::duration() const noexcept
{
    return sampleRate > 0.0 ? static_cast<double> (left.size()) / sampleRate : 0.0;
}

PluginCore::PluginCore() = default;

PluginCore::~PluginCore() = default;

void PluginCore::prepare (double newSampleRate, int newMaximumBlock, int numInputChannels)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    maximumBlock = std::max (1, newMaximumBlock);
    refBlockL.assign (static_cast<std::size_t> (maximumBlock), 0.0f);
    refBlockR.assign (static_cast<std::size_t> (maximumBlock), 0.0f);

    {
        // Preparing rewrites what analyse() reads, so no snapshot may run meanwhile.
        const HeldSpinLock heldA (lockA), heldB (lockB);
        analyserA.prepare (sampleRate);
        analyserB.prepare (sampleRate);
    }
    setSmoothing (smoothing.load (relaxed));

    const int measuredChannels = numInputChannels < 2 ? 1 : 2;
    loudnessA.prepare (sampleRate, measuredChannels);
    matchA.prepare (sampleRate, measuredChannels);
    matchB.prepare (sampleRate, measuredChannels);

    rampStep = 1.0 / (crossfadeSeconds * sampleRate);
    gainCoef = 1.0 - std::exp (-1.0 / (glideSeconds * sampleRate));

    restart();
    releaseRetiredReferences();
}

void PluginCore::reset()
{
    restart();
    releaseRetiredReferences();
}

void PluginCore::restart() noexcept
{
    mixWeight = source.load (relaxed) == 1 ? Pair { 0.0, 1.0 } : Pair { 1.0, 0.0 };
    modeGain = 1.0;
    // The match gains start where they stand, so B never glides down from unity. B may be
    // replaced meanwhile by the message thread, so this reads it as a block does.
    const ReadingB mark (audioEpoch);
    const Gains g = gainsFor (published.load (std::memory_order_seq_cst));
    matchGain = { decibelsToGain (g.gainA), decibelsToGain (g.gainB) };
    {
        const HeldSpinLock heldA (lockA), heldB (lockB);
        analyserA.reset();
        analyserB.reset();
    }
    restartLoudnessA();
    restartMatch();
    lastPlayingPosition = -1.0;
}

void PluginCore::GatedLoudness::prepare (double sampleRate, int numChannels)
{
    meter.prepare (sampleRate, numChannels);
    blockLength = std::lround (0.4 * sampleRate);
    hop = std::max (1L, std::lround (0.1 * sampleRate));
    restart();
}

void PluginCore::GatedLoudness::restart() noexcept
{
    meter.reset();
    measured = 0;
    nextBlock = blockLength;
    value = minusInfinity;
}

bool PluginCore::GatedLoudness::measure (const float* const* channels, int numChannels, int numSamples) noexcept
{
    meter.process (channels, numChannels, numSamples);
    measured += numSamples;
    if (measured < nextBlock)
        return false;
    value = meter.integrated();
    nextBlock += ((measured - nextBlock) / hop + 1) * hop;
    return true;
}

void PluginCore::restartLoudnessA() noexcept
{
    loudnessA.restart();
    loudnessOfA.store (minusInfinity, relaxed);
}

void PluginCore::restartMatch() noexcept
{
    matchA.restart();
    matchB.restart();
}

void PluginCore::setReference (std::shared_ptr<const ReferenceBuffer> next)
{
    const std::lock_guard lock (referenceLock);
    // Sequentially consistent on both sides: either a block's entry comes after this
    // reading of the count, and then that block reads the new pointer, or this reading
    // sees the block running.
    published.store (next.get(), std::memory_order_seq_cst);
    referenceGeneration.fetch_add (1, std::memory_order_release);
    auto previous = std::exchange (reference, std::move (next));
    if (previous != nullptr)
        retired.push_back ({ std::move (previous), audioEpoch.load (std::memory_order_seq_cst) });
    releaseRetired();
}

std::shared_ptr<const ReferenceBuffer> PluginCore::currentReference() const
{
    const std::lock_guard lock (referenceLock);
    return reference;
}

void PluginCore::releaseRetiredReferences()
{
    const std::lock_guard lock (referenceLock);
    releaseRetired();
}

void PluginCore::releaseRetired()
{
    const uint64_t now = audioEpoch.load (std::memory_order_seq_cst);
    std::erase_if (retired, [now] (const Retired& r) { return r.epoch % 2 == 0 || r.epoch != now; });
}

void PluginCore::seek (double seconds)
{
    const double anchor = hostPosition.load (relaxed);
    const double offset = seconds > 0.0 ? seconds : 0.0;
    seekAnchor.store (anchor, relaxed);
    seekOffset.store (offset, relaxed);
    seekShift.store (offset - anchor, relaxed);
}

double PluginCore::referencePosition() const
{
    const auto ref = currentReference();
    if (ref == nullptr)
        return -1.0;

    const double host = hostPosition.load (relaxed);
    const double position = hostTimeline.load (relaxed) ? host - timelineOffset.load (relaxed)
                                                        : host - seekAnchor.load (relaxed) + seekOffset.load (relaxed);
    const double duration = ref->duration();
    if (! (position > 0.0))
        return 0.0;
    return std::min (position, duration);
}

Gains PluginCore::gains() const
{
    const std::lock_guard lock (referenceLock);
    return gainsFor (reference.get());
}

Gains PluginCore::gainsFor (const ReferenceBuffer* ref) const noexcept
{
    // Both loudnesses on the scale of B's whole file: B's own, and A's as measured
    // against B over the same spans (or as saved). Until A has been measured at all, B is
    // brought down to kUnmeasuredMatchLufs, never let through at its own level.
    const double b = ref != nullptr ? ref->analysis.lufs : minusInfinity;
    const double a = matchedLoudness.load (relaxed);

    Gains g;
    if (levelMatch.load (relaxed) && std::isfinite (b))
    {
        g.matched = true;
        if (std::isfinite (a))
        {
            g.target = std::min (a, b);
            g.matchA = g.target - a;
            g.matchB = g.target - b;
            g.waitingForA = ! measuredA.load (relaxed);
        }
        else
        {
            g.target = std::min (kUnmeasuredMatchLufs, b);
            g.matchB = g.target - b;
            g.waitingForA = true;
        }
    }
    const double trim = trimDb.load (relaxed);
    g.gainA = g.matchA;
    g.gainB = g.matchB + (std::isfinite (trim) ? trim : 0.0);
    return g;
}

double PluginCore::integratedLoudnessA() const noexcept
{
    return loudnessOfA.load (relaxed);
}

double PluginCore::matchedLoudnessA() const noexcept
{
    return matchedLoudness.load (relaxed);
}

void PluginCore::restoreMatchedLoudnessA (double lufs) noexcept
{
    matchedLoudness.store (std::isfinite (lufs) ? lufs : std::numeric_limits<double>::quiet_NaN(), relaxed);
    measuredA.store (false, relaxed);
}

bool PluginCore::snapshot (Analyser& analyser, SpinLock& lock, Analyser::Frame& frame)
{
    if (! lock.tryLock())
        return false;
    analyser.analyse (frame);
    lock.unlock();
    return true;
}

void PluginCore::setSmoothing (double value) noexcept
{
    smoothing.store (value, relaxed);
    const double coefficient = analyserCoefficient (value);
    analyserA.smoothing.store (coefficient, relaxed);
    analyserB.smoothing.store (coefficient, relaxed);
}

void PluginCore::process (float* const* channels, int numChannels, int numSamples,
                          const HostTransport& transport) noexcept
{
    if (numChannels < 1 || numSamples < 1 || channels == nullptr || maximumBlock < 1)
        return;

    const ReadingB mark (audioEpoch);

    float* const left = channels[0];
    const bool stereo = numChannels >= 2;
    float* const right = stereo ? channels[1] : channels[0];

    hostPlaying.store (transport.playing, relaxed);
    hostPosition.store (transport.position, relaxed);
    hostTimeline.store (transport.hasTimeline, relaxed);
    if (loudnessResetRequest.exchange (false, std::memory_order_acq_rel))
    {
        restartLoudnessA();
        restartMatch();
    }

    if (transport.playing)
    {
        // A jump back of more than a second while playing is a replay.
        if (lastPlayingPosition >= 0.0 && transport.position < lastPlayingPosition - 1.0)
            restartLoudnessA();
        lastPlayingPosition = transport.position;
    }
    else
    {
        lastPlayingPosition = -1.0;
    }

    // B stays alive until this block has returned, even if it is replaced meanwhile. A
    // new B is measured afresh (a block that read the new pointer with the old count is
    // measured once more after the restart its count brings).
    const ReferenceBuffer* const ref = published.load (std::memory_order_seq_cst);
    const uint64_t generation = referenceGeneration.load (std::memory_order_acquire);
    const bool newReference = generation != matchedGeneration;
    if (newReference)
    {
        matchedGeneration = generation;
        restartMatch();
    }

    // A's analyser and meters read the whole block before any of it is overwritten.
    const int measuredChannels = std::min (numChannels, 2);
    analyserA.process (left, stereo ? right : nullptr, numSamples);
    if (transport.playing)
    {
        const float* const input[] = { left, right };
        if (loudnessA.measure (input, measuredChannels, numSamples))
            loudnessOfA.store (loudnessA.value, relaxed);
        matchA.measure (input, measuredChannels, numSamples);
    }

    const Gains g = gainsFor (ref);
    const Pair matchTarget { decibelsToGain (g.gainA), decibelsToGain (g.gainB) };
    // Another B starts at its own match (its audio starts abruptly anyway), so it is never
    // heard gliding down from the gain of the one before.
    if (newReference)
        matchGain = matchTarget;
    // B without audio (no reference, or one that could not be restored) is A: never silence.
    // A reference that arrives while B is chosen is heard from its first sample, as it
    // starts abruptly anyway, rather than faded in from A.
    const Pair weightTarget = source.load (relaxed) == 1 && ref != nullptr ? Pair { 0.0, 1.0 } : Pair { 1.0, 0.0 };
    if (newReference && ref != nullptr)
        mixWeight = weightTarget;
    const uint32_t currentMode = mode.load (relaxed);
    const double modeTarget = currentMode == 2 ? dimGain : 1.0;
    const bool mono = currentMode == 1;

    // B's first sample for this block, rounded half away from zero; B is silent while
    // the host is stopped and wherever the block falls outside the buffer.
    int64_t first = 0;
    bool audible = false;
    if (ref != nullptr && transport.playing && ref->sampleRate > 0.0)
    {
        const auto length = static_cast<double> (std::min (ref->left.size(), ref->right.size()));
        const double position = transport.hasTimeline ? transport.position - timelineOffset.load (relaxed)
                                                      : transport.position + seekShift.load (relaxed);
        const double start = std::round (position * ref->sampleRate);
        if (start < length && start + numSamples > 0.0) // false for NaN
        {
            first = static_cast<int64_t> (start);
            audible = true;
        }
    }

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (maximumBlock, numSamples - done);
        fillReferenceBlock (ref, audible, first + done, count);
        analyserB.process (refBlockL.data(), refBlockR.data(), count);
        if (transport.playing)
        {
            const float* const reference[] = { refBlockL.data(), refBlockR.data() };
            matchB.measure (reference, measuredChannels, count);
        }
        mix (left + done, right + done, stereo, count, matchTarget, weightTarget, modeTarget, mono);
        done += count;
    }

    if (transport.playing)
        updateMatch (ref);

    for (int c = 2; c < numChannels; ++c)
        std::fill_n (channels[c], numSamples, 0.0f);
}

void PluginCore::updateMatch (const ReferenceBuffer* ref) noexcept
{
    // matchB was fed the same samples in pieces, so both gate on the same schedule; the
    // value is refined only when both have a loudness (B silent over every played span
    // tells nothing).
    const double a = matchA.value, b = matchB.value;
    const double whole = ref != nullptr ? ref->analysis.lufs : minusInfinity;
    if (! std::isfinite (a) || ! std::isfinite (b) || ! std::isfinite (whole))
        return;
    const double lufs = whole + (a - b);
    if (lufs != matchedLoudness.load (relaxed))
        matchedLoudness.store (lufs, relaxed);
    measuredA.store (true, relaxed);
}

void PluginCore::fillReferenceBlock (const ReferenceBuffer* ref, bool audible, int64_t first, int count) noexcept
{
    // The piece covers samples first … first + count − 1 of B; those outside the buffer
    // are silent.
    std::size_t lead = static_cast<std::size_t> (count), body = 0;
    if (audible)
    {
        const auto length = static_cast<int64_t> (std::min (ref->left.size(), ref->right.size()));
        const int64_t from = std::max<int64_t> (first, 0);
        const int64_t to = std::min<int64_t> (first + count, length);
        if (from < to)
        {
            lead = static_cast<std::size_t> (from - first);
            body = static_cast<std::size_t> (to - from);
            std::copy_n (ref->left.data() + from, body, refBlockL.data() + lead);
            std::copy_n (ref->right.data() + from, body, refBlockR.data() + lead);
        }
    }
    std::fill_n (refBlockL.data(), lead, 0.0f);
    std::fill_n (refBlockR.data(), lead, 0.0f);
    std::fill (refBlockL.data() + lead + body, refBlockL.data() + count, 0.0f);
    std::fill (refBlockR.data() + lead + body, refBlockR.data() + count, 0.0f);
}

void PluginCore::mix (float* left, float* right, bool stereoOutput, int count, Pair matchTarget, Pair weightTarget,
                      double modeTarget, bool mono) noexcept
{
    const float* const refL = refBlockL.data();
    const float* const refR = refBlockR.data();

    // Settled on A alone at unity: the block is left as it is, so the host's signal comes
    // out bit for bit, signed zeros and denormals included (arithmetic would not keep them).
    const bool settledOnA = ! mono && modeGain == 1.0 && modeTarget == 1.0 && mixWeight.a == 1.0 && mixWeight.b == 0.0
                            && weightTarget.a == 1.0 && weightTarget.b == 0.0 && matchGain.a == 1.0 && matchTarget.a == 1.0;
    if (settledOnA)
    {
        for (int i = 0; i < count; ++i)
            matchGain.b = glideTowards (matchGain.b, matchTarget.b, gainCoef);
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        modeGain = glideTowards (modeGain, modeTarget, gainCoef);
        mixWeight.a = rampTowards (mixWeight.a, weightTarget.a, rampStep);
        mixWeight.b = rampTowards (mixWeight.b, weightTarget.b, rampStep);
        matchGain.a = glideTowards (matchGain.a, matchTarget.a, gainCoef);
        matchGain.b = glideTowards (matchGain.b, matchTarget.b, gainCoef);

        // Both inputs are read before either output is written (with one channel they
        // are the same sample). A source faded out entirely adds nothing, so a NaN or an
        // infinity in it cannot reach the output.
        const double inL = left[i];
        const double inR = right[i];
        double mixL = 0.0, mixR = 0.0;
        if (mixWeight.a != 0.0)
        {
            const double k = mixWeight.a * matchGain.a;
            mixL += k * inL;
            mixR += k * inR;
        }
        if (mixWeight.b != 0.0)
        {
            const double k = mixWeight.b * matchGain.b;
            mixL += k * static_cast<double> (refL[i]);
            mixR += k * static_cast<double> (refR[i]);
        }
        if (mono)
            mixL = mixR = (mixL + mixR) * 0.5;

        left[i] = static_cast<float> (mixL * modeGain);
        if (stereoOutput)
            right[i] = static_cast<float> (mixR * modeGain);
    }
}
} // namespace cr
