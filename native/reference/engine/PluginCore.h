#pragma once

#include "measure/Analyser.h"
#include "measure/FileAnalysis.h"
#include "measure/Loudness.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cr
{
// The host's play state for one block, built by the processor.
struct HostTransport
{
    bool playing = false;
    double position = 0.0; // host timeline, seconds
    // The host gave a timeline position: B is locked to it, its sample 0 at the engine's
    // timelineOffset. Without one, B runs from the last seek wherever `position` stands.
    bool hasTimeline = false;
};

// One decoded reference track. Never modified once it has been handed to the engine.
struct ReferenceBuffer
{
    std::string name;          // file name with extension, no folder
    double sampleRate = 0.0;   // rate of the stored samples (the host rate when it was loaded)
    std::vector<float> left;   // equal length; a mono file stores its channel in both
    std::vector<float> right;
    FileAnalysis analysis;     // of left/right at sampleRate; its lufs drives level matching

    // Seconds; 0 when the rate is not positive.
    double duration() const noexcept;
};

// A one-byte try-lock: it never waits, it only tells whether someone else holds it.
struct SpinLock
{
    std::atomic<uint8_t> locked { 0 };

    bool tryLock() noexcept { return locked.exchange (1, std::memory_order_acquire) == 0; }
    void unlock() noexcept { locked.store (0, std::memory_order_release); }
};

// Level-match and trim gains; all in dB except matched.
struct Gains
{
    double gainA = 0.0;  // applied to A
    double gainB = 0.0;  // applied to B, trim included
    double matchA = 0.0; // level-match offset of A (0 when not matched)
    double matchB = 0.0; // level-match offset of B (0 when not matched)
    bool matched = false;
    double target = 0.0; // common loudness, LUFS (0 when not matched)
    // Matched, but from a saved level or the default one: A has not been measured yet.
    bool waitingForA = false;
};

// Before A has ever been measured, level match brings B down to this loudness (LUFS).
inline constexpr double kUnmeasuredMatchLufs = -23.0;

// The A/B monitoring engine. Source A is the host signal, source B a reference track
// played in step with the host timeline. process() runs on the audio thread; it never
// allocates, never takes a lock and never frees a reference buffer. Everything else runs
// on the message thread (or, for prepare() and reset(), wherever the host prepares, but
// never during process()).
//
// What crosses between the threads: settings and the transport facts are individual
// atomics; the reference is owned by the message thread and shown to the audio thread as
// an atomic plain pointer (see `published`); the analysers' rings and the loudness
// meter's block list are atomics inside those classes; A's integrated loudness is
// republished by the audio thread as one atomic whenever the meter completes a gating
// block.
class PluginCore
{
public:
    PluginCore();
    ~PluginCore();

    PluginCore (const PluginCore&) = delete;
    PluginCore& operator= (const PluginCore&) = delete;

    // Sizes the scratch blocks, prepares the analysers and A's loudness meter (one
    // channel when numInputChannels < 2, else two) and snaps the ramps to the current
    // settings. A non-positive rate counts as 48 kHz, a block below 1 as 1.
    void prepare (double sampleRate, int maximumBlock, int numInputChannels);

    // What prepare() does after sizing: snaps the ramps, clears both analysers and
    // restarts A's loudness. Not during process().
    void reset();

    // Publishes B (null removes it). The buffer this replaces stays owned here until no
    // block that may have seen it is still running; the audio thread never owns one.
    void setReference (std::shared_ptr<const ReferenceBuffer> reference);

    // The current B, or null.
    std::shared_ptr<const ReferenceBuffer> currentReference() const;

    // Lets go of replaced buffers that no running block can still be reading (setReference(),
    // prepare() and reset() do this too). One that was replaced during a block is held
    // until this or one of those runs after that block. Message thread.
    void releaseRetiredReferences();

    // For a host without a timeline only: at the host position of the latest block, B
    // will be at `seconds` (negative values act as 0). B on a timeline never moves.
    void seek (double seconds);

    // B's position in seconds at the latest block's host position, within [0, duration];
    // −1 without a reference.
    double referencePosition() const;

    // The gains process() applies at the start of its next block.
    Gains gains() const;

    // A's integrated loudness (LUFS) as measured while the host played; −inf before any
    // gating block. Any thread.
    double integratedLoudnessA() const noexcept;

    // What level match knows of A: its loudness over the played spans, moved onto the scale
    // of B's whole-file loudness (B's whole-file loudness + A − B over the same spans), so
    // that the match gains follow from it and B's whole-file loudness alone and carry over
    // to another B. NaN while nothing is known. Any thread.
    double matchedLoudnessA() const noexcept;

    // Takes a matchedLoudnessA() saved with a project; it stands until A is measured
    // (Gains::waitingForA meanwhile). A non-finite value forgets it. Message thread.
    void restoreMatchedLoudnessA (double lufs) noexcept;

    // Audio thread, in place. A block longer than the prepared maximum is processed in
    // pieces. Channels from index 2 up are cleared. An unprepared engine leaves the block
    // as it is.
    void process (float* const* channels, int numChannels, int numSamples, const HostTransport& transport) noexcept;

    // Fills frame from the analyser unless another snapshot of it is running (then frame
    // is left as it was and the result is false). Message thread.
    bool snapshot (Analyser& analyser, SpinLock& lock, Analyser::Frame& frame);

    // Stores smoothing and both analysers' coefficient, clamp (0.35 + 0.62 × value, 0, 0.99).
    // Any thread.
    void setSmoothing (double value) noexcept;

    // Settings, stored directly by the processor from any thread.
    std::atomic<uint32_t> source { 0 }; // 0 = A, 1 = B
    std::atomic<uint32_t> mode { 0 };   // 0 = stereo, 1 = mono, 2 = dim
    std::atomic<bool> levelMatch { false };
    std::atomic<double> trimDb { 0.0 };
    std::atomic<double> smoothing { 0.5 }; // 0 … 1, display only
    std::atomic<double> timelineOffset { 0.0 }; // seconds: where B's sample 0 sits on the host timeline

    // The latest block's transport, written by process().
    std::atomic<double> hostPosition { 0.0 };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> hostTimeline { false };
    // One-shot request to restart A's loudness, carried out by the next process().
    std::atomic<bool> loudnessResetRequest { false };

    // Live analysers of A and of B (written by process()) and the locks that keep two
    // snapshots of one analyser from running at once.
    Analyser analyserA;
    Analyser analyserB;
    SpinLock lockA;
    SpinLock lockB;

private:
    struct Pair
    {
        double a, b;
    };

    struct Retired
    {
        std::shared_ptr<const ReferenceBuffer> buffer;
        uint64_t epoch; // audioEpoch just after it was replaced
    };

    // Marks code that reads `published` as running (odd audioEpoch) until it returns, so
    // the buffer it read is not let go of meanwhile; see setReference().
    struct ReadingB
    {
        std::atomic<uint64_t>& epoch;

        explicit ReadingB (std::atomic<uint64_t>& e) noexcept : epoch (e) { epoch.fetch_add (1, std::memory_order_seq_cst); }
        ~ReadingB() { epoch.fetch_add (1, std::memory_order_release); }
        ReadingB (const ReadingB&) = delete;
        ReadingB& operator= (const ReadingB&) = delete;
    };

    // A loudness meter gated once per completed 400 ms block (not per host block, since
    // gating an hour of blocks is not free), its latest gated value kept.
    struct GatedLoudness
    {
        LoudnessMeter meter;
        int64_t blockLength = 19200, hop = 4800; // samples
        int64_t measured = 0, nextBlock = 19200;
        double value = -std::numeric_limits<double>::infinity();

        void prepare (double sampleRate, int numChannels);
        void restart() noexcept;
        // True when the value was gated anew.
        bool measure (const float* const* channels, int numChannels, int numSamples) noexcept;
    };

    Gains gainsFor (const ReferenceBuffer* reference) const noexcept;
    void restart() noexcept;
    void releaseRetired();
    void restartLoudnessA() noexcept;
    void restartMatch() noexcept;
    void updateMatch (const ReferenceBuffer* reference) noexcept;
    void fillReferenceBlock (const ReferenceBuffer* reference, bool audible, int64_t first, int count) noexcept;
    void mix (float* left, float* right, bool stereoOutput, int count, Pair matchTarget, Pair weightTarget,
              double modeTarget, bool mono) noexcept;

    double sampleRate = 48000.0;
    int maximumBlock = 0;

    // The last seek: the host position at the time and the reference position chosen.
    // B's position is host position − seekAnchor + seekOffset; the audio thread reads it
    // as host position + seekShift, one value, so it never pairs one seek's anchor with
    // another's offset.
    std::atomic<double> seekAnchor { 0.0 };
    std::atomic<double> seekOffset { 0.0 };
    std::atomic<double> seekShift { 0.0 };

    // B. The message thread owns it in `reference` (under referenceLock); the audio thread
    // reads `published`, the same buffer as a plain pointer, and counts every block in
    // audioEpoch twice, on entry and on exit, so the count is odd while a block runs. A
    // replaced buffer waits in `retired` with the count seen just after the replacement:
    // an even count means no block was running, and any later block reads the new
    // pointer; an odd one means that block may still read the old buffer, which is let go
    // of once the count has moved on. Wait-free for the audio thread, and as it never owns
    // a buffer it can never free one.
    mutable std::mutex referenceLock;
    std::shared_ptr<const ReferenceBuffer> reference;
    std::vector<Retired> retired;
    std::atomic<const ReferenceBuffer*> published { nullptr };
    std::atomic<uint64_t> audioEpoch { 0 };

    // Audio-thread state, snapped by prepare() and reset().
    Pair mixWeight { 1.0, 0.0 };
    Pair matchGain { 1.0, 1.0 };
    double modeGain = 1.0;
    double rampStep = 0.0;
    double gainCoef = 0.0;
    std::vector<float> refBlockL;
    std::vector<float> refBlockR;

    // A's loudness for the page: everything played since the last restart (prepare, a
    // request, a jump back of over a second).
    GatedLoudness loudnessA;
    std::atomic<double> loudnessOfA { -std::numeric_limits<double>::infinity() };

    // Level match measures A and B over the same played blocks (B as the timeline puts it
    // there, whichever source is heard), through loops and jumps: a span played twice
    // counts twice for both. Restarted with A's page loudness on prepare and on request, and
    // whenever B changes; matchedLoudness outlives every restart.
    GatedLoudness matchA;
    GatedLoudness matchB;
    uint64_t matchedGeneration = 0;               // referenceGeneration the pair measures
    std::atomic<uint64_t> referenceGeneration { 0 }; // counts setReference() calls
    std::atomic<double> matchedLoudness { std::numeric_limits<double>::quiet_NaN() };
    std::atomic<bool> measuredA { false }; // matchedLoudness comes from this instance's own measurement

    double lastPlayingPosition = -1.0;
};
} // namespace cr
