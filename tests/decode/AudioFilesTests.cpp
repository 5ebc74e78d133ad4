#include "inspection/AudioFiles.h"
#include "inspection/Decoding.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
juce::File named (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}
} // namespace

TEST (AudioFiles, RecognisesExactlyTheReadableExtensionsInAnyCase)
{
    for (const auto& format : insapp::kFormats)
    {
        const juce::String extension (format.extension.data(), format.extension.size());
        EXPECT_TRUE (insapp::isAudioFile (named ("song." + extension))) << extension;
        EXPECT_TRUE (insapp::isAudioFile (named ("SONG." + extension.toUpperCase()))) << extension;
    }

    for (auto* name : { "notes.txt", "song", "song.mp2", "song.wav.part", "wav", "song.aiffx" })
        EXPECT_FALSE (insapp::isAudioFile (named (name))) << name;
}

// Folder scans and dialogs offer what the list holds, and each of those files reaches a
// decoder: Ogg Opus in .opus files was read but never offered.
TEST (AudioFiles, EveryListedExtensionIsClaimedByTheDecodersFormats)
{
    EXPECT_TRUE (insapp::isAudioFile (named ("song.opus")));

    juce::AudioFormatManager formats;
    insapp::registerReaders (formats);

    for (const auto& format : insapp::kFormats)
    {
        const auto file = named ("song." + juce::String (format.extension.data(), format.extension.size()));
        EXPECT_TRUE (std::any_of (formats.begin(), formats.end(), [&] (auto* f) { return f->canHandleFile (file); }))
            << file.getFileName();
    }
}

TEST (AudioFiles, LabelsFormatsAndUpperCasesUnknownExtensions)
{
    const std::pair<const char*, const char*> cases[] = {
        { "a.wav", "WAV" }, { "a.WAVE", "WAV" }, { "a.aif", "AIFF" }, { "a.aiff", "AIFF" }, { "a.AIFC", "AIFF" },
        { "a.mp3", "MP3" }, { "a.flac", "FLAC" }, { "a.m4a", "M4A" }, { "a.mp4", "M4A" }, { "a.aac", "AAC" },
        { "a.ogg", "OGG" }, { "a.caf", "CAF" }, { "a.opus", "OPUS" }, { "a.tar.gz", "GZ" }, { "noextension", "" },
    };

    for (const auto& [name, label] : cases)
        EXPECT_EQ (insapp::formatLabel (named (name)), juce::String (label)) << name;
}
