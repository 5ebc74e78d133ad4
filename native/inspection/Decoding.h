#pragma once

#include "decode/FileDecoding.h"

namespace insapp
{
// The decoded audio of one file, shared by analysis and playback: every channel of a 5.0,
// 5.1 or 7.1 file, else at most the first two (layout.measured names them).
struct Decoded
{
    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    double sampleRate = 0.0;
    int channels = 0; // the file's own channel count
    juce::String error;
    cr::ChannelLayout layout;
};

// A fresh format manager with every reader Corvane uses: the framework's
// WAV/AIFF/FLAC/Ogg readers first, then the FFmpeg-backed decoder.
void registerReaders (juce::AudioFormatManager& manager);

// Opens a reader for the file, or null.
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file);

// A decode stream over the file with the readers above, for reading it chunk by chunk,
// keeping the channels decodeFile keeps; audio longer than maxSeconds fails with
// overLimit (see cr::DecodeStream).
std::unique_ptr<cr::DecodeStream> openStream (const juce::File& file, double maxSeconds = cr::kNoDurationLimit);

// The user's words for a decoding failure; empty for none.
juce::String messageFor (cr::DecodeFailure failure);

using DecodeProgress = cr::DecodeProgress;

// The longest audio Corvane Inspect reads: it holds a whole file and its analysis in memory.
inline constexpr double kLongestInspectedSeconds = 3 * 3600.0;

// Decodes the file with the readers above, refusing audio longer than
// kLongestInspectedSeconds; a failure comes with its message for the user.
Decoded decodeFile (const juce::File& file, const DecodeProgress& progress = {});
} // namespace insapp
