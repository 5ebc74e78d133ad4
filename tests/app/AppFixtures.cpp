#include "AppFixtures.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace harness
{
namespace
{
Files makeFiles (const fixtures::TempDir& dir)
{
    Files made;
    made.stereoWav = dir.file ("stereo.wav");
    made.monoWav = dir.file ("mono.wav");
    made.sixChannels = dir.file ("surround.wav");
    made.mp3 = dir.file ("stereo.mp3");
    made.longWav = dir.file ("long.wav");
    made.smallWav = dir.file ("small.wav");
    made.emptyWav = dir.file ("empty.wav");
    made.text = dir.file ("notes.txt");
    made.folder = dir.file ("album.wav");

    const auto ok = fixtures::writeWav (made.stereoWav, fixtures::sines (2, 44100, 44100.0), 44100.0, 16)
                 && fixtures::writeWav (made.monoWav, fixtures::sines (1, 24000, 48000.0), 48000.0, 16)
                 && fixtures::writeWav (made.sixChannels, fixtures::sines (6, 48000, 48000.0), 48000.0, 24)
                 && fixtures::convert (made.stereoWav, made.mp3, { "-c:a", "libmp3lame", "-b:a", "192k" })
                 && fixtures::writeWav (made.longWav, fixtures::sines (2, 60 * 44100, 44100.0), 44100.0, 16)
                 && fixtures::writeWav (made.smallWav, fixtures::sines (2, 25000, 44100.0), 44100.0, 16)
                 && fixtures::writeWav (made.emptyWav, juce::AudioBuffer<float> (2, 0), 44100.0, 16)
                 && made.text.replaceWithText ("not audio")
                 && made.folder.createDirectory();

    if (! ok)
        ADD_FAILURE() << "could not write the test files";

    return made;
}
} // namespace

const Files& files()
{
    static const fixtures::TempDir dir;
    static const Files made = makeFiles (dir);
    return made;
}
} // namespace harness
