#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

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

// Every format read, as the page's hints and the messages name them.
inline constexpr const char* kReadableFormats = "WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF";

// True when the file's extension (lower-cased, without the dot) is one Corvane reads.
bool isAudioFile (const juce::File& file);

// The format label shown for a file ("WAV", "AIFF", "MP3", …); an unknown
// extension is shown upper-cased.
juce::String formatLabel (const juce::File& file);

// The files with audio names below a folder, as paths relative to it ("disc 1/01.flac"),
// sorted by path: every level of folders is read, hidden files and folders (names
// starting with a dot) are skipped, links are followed and a folder reached twice (a link
// loop) is read once. Paths are bytes as the system spells them.
std::vector<std::string> audioFilesBelow (const std::string& folder);
} // namespace insapp
