#pragma once

#include "common/AudioFixtures.h"

namespace harness
{
// Files written once per test process: real audio in the formats the library reads,
// and things that are not audio.
struct Files
{
    juce::File stereoWav;   // 1 s, 44.1 kHz, 16 bits
    juce::File monoWav;     // 0.5 s, 48 kHz
    juce::File sixChannels; // 1 s, 48 kHz, 24 bits
    juce::File mp3;         // the stereo WAV through ffmpeg
    juce::File longWav;     // 60 s of stereo 16-bit audio: over 10 MB
    juce::File smallWav;    // about 100 kB
    juce::File emptyWav;    // a header and no samples
    juce::File text;
    juce::File folder;
};

const Files& files();
} // namespace harness
