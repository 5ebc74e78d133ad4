#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <string_view>

namespace insapp
{
struct FormatLabel
{
    std::string_view extension; // lower case, without the dot
    std::string_view label;
};

// Every extension Corvane reads, with the label shown for it.
inline constexpr std::array<FormatLabel, 13> kFormats {{
    { "wav", "WAV" }, { "wave", "WAV" },
    { "aif", "AIFF" }, { "aiff", "AIFF" }, { "aifc", "AIFF" },
    { "mp3", "MP3" },
    { "flac", "FLAC" },
    { "m4a", "M4A" }, { "mp4", "M4A" },
    { "aac", "AAC" },
    { "ogg", "OGG" }, { "opus", "OPUS" },
    { "caf", "CAF" },
}};

// True when the file's extension (lower-cased, without the dot) is one Corvane reads.
bool isAudioFile (const juce::File& file);

// The format label shown for a file ("WAV", "AIFF", "MP3", …); an unknown
// extension is shown upper-cased.
juce::String formatLabel (const juce::File& file);
} // namespace insapp
