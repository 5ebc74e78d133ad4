#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "measure/ChannelLayout.h"

#include <functional>
#include <limits>
#include <memory>

namespace cr
{
// Why a file gave no audio; each product words these its own way.
enum class DecodeFailure
{
    none,
    unreadable, // no reader took it, or reading failed or ran out of memory
    noAudio,    // a reader took it, but it holds no complete sample
    tooLong,    // 2^30 samples or more decoded
    overLimit   // longer than the duration the caller takes
};

// No limit on the duration a caller takes, other than the 2^30 samples of a whole-file decode.
inline constexpr double kNoDurationLimit = std::numeric_limits<double>::infinity();

// Which channels a decode keeps: at most the first two, or every channel of a 5.0, 5.1 or
// 7.1 file (the others keeping their first two), for measuring as cr::ChannelLayout says.
enum class KeptChannels
{
    firstTwo,
    surroundWhole
};

// The decoded audio of one file: the channels kept, as layout.measured names them.
struct DecodedFile
{
    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    double sampleRate = 0.0;
    int channels = 0; // the file's own channel count
    ChannelLayout layout;
    DecodeFailure failure = DecodeFailure::none;
};

using DecodeProgress = std::function<void (double fraction)>;

// Decodes a whole file with the manager's formats, robust to files cut short or lying
// about their length: a PCM file (the framework's WAV and AIFF readers) ends where its data
// ends, not where its header says, and every compressed stream is decoded by the
// FFmpeg-backed format (which the manager must hold; Ogg Vorbis it refuses by
// libvorbisfile) to where the stream really ends, the header's length serving only as a
// hint. Only regular files with plausible headers (at most 64 channels, 8 to 768 kHz) are
// read. Audio longer than maxSeconds fails with overLimit before more than maxSeconds of
// it is held (see DecodeStream).
DecodedFile decodeFile (juce::AudioFormatManager& formats, const juce::File& file, double maxSeconds,
                        const DecodeProgress& progress = {}, KeptChannels kept = KeptChannels::firstTwo);

class CompressedReader;

// A file's decoded samples in order, read chunk by chunk into the caller's buffers with
// decodeFile's rules for where the audio ends; memory is the caller's buffers, whatever the
// file's length. decodeFile reads through one of these.
//
// Audio longer than maxSeconds is refused: a PCM file whose exact length says so fails
// with overLimit when it is opened, and a compressed stream, whose stated length is only a
// hint, when a read finds that more follows the limit's last sample.
class DecodeStream
{
public:
    DecodeStream (juce::AudioFormatManager& formats, const juce::File& file, double maxSeconds = kNoDurationLimit,
                  KeptChannels kept = KeptChannels::firstTwo);
    ~DecodeStream();

    // unreadable or noAudio when the file could not be opened, overLimit when it is longer
    // than the limit, unreadable after a read that failed; none otherwise.
    DecodeFailure failure() const noexcept { return error; }

    double sampleRate() const noexcept;
    int fileChannels() const noexcept;
    int channels() const noexcept; // the ones read
    // The file's channels by position, and which are read (layout.measured).
    const ChannelLayout& layout() const noexcept { return fileLayout; }
    // The header's length: exact for PCM files, only a hint for compressed streams.
    juce::int64 statedLength() const noexcept;
    bool lengthIsKnown() const noexcept { return compressed == nullptr; }
    // The most samples the stream gives before it fails with overLimit.
    juce::int64 maxLength() const noexcept { return limit; }
    juce::int64 position() const noexcept { return nextSample; }

    // Reads up to count samples (no more than dest holds after destOffset) at the current
    // position into dest's first channels() channels; returns how many were audio. 0 once
    // the stream has ended or failed (overLimit when audio follows maxLength()).
    int read (juce::AudioBuffer<float>& dest, int destOffset, int count);

    // Whether another sample follows, decoding ahead without moving the position.
    bool hasMore();

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    CompressedReader* compressed = nullptr;
    ChannelLayout fileLayout;
    DecodeFailure error = DecodeFailure::none;
    juce::int64 limit = std::numeric_limits<juce::int64>::max();
    juce::int64 nextSample = 0;
    juce::int64 end = -1; // -1 until a compressed stream ends
};

// True when the path names a regular file, after following links. Nothing else is ever
// opened: opening a named pipe or a device can wait for ever.
bool isRegularFile (const juce::File& file);

// The reader decodeFile would start from (its length already trimmed), or null.
std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace cr
