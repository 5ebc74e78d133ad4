#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace cr
{
// Why a file gave no audio; each product words these its own way.
enum class DecodeFailure
{
    none,
    unreadable, // no reader took it, or reading failed or ran out of memory
    noAudio,    // a reader took it, but it holds no complete sample
    tooLong     // 2^30 samples or more decoded
};

// The decoded audio of one file: at most its first two channels.
struct DecodedFile
{
    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    double sampleRate = 0.0;
    int channels = 0; // the file's own channel count
    DecodeFailure failure = DecodeFailure::none;
};

using DecodeProgress = std::function<void (double fraction)>;

// Decodes a whole file with the manager's formats, robust to files cut short or lying
// about their length: a PCM file (the framework's WAV and AIFF readers) ends where its data
// ends, not where its header says, and every compressed stream is decoded by the
// FFmpeg-backed format (which the manager must hold) to where the stream really ends, the
// header's length serving only as a hint. Only regular files with plausible headers
// (at most 64 channels, 8 to 768 kHz) are read.
DecodedFile decodeFile (juce::AudioFormatManager& formats, const juce::File& file, const DecodeProgress& progress = {});

// True when the path names a regular file, after following links. Nothing else is ever
// opened: opening a named pipe or a device can wait for ever.
bool isRegularFile (const juce::File& file);

// The reader decodeFile would start from (its length already trimmed), or null.
std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace cr
