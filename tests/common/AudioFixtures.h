#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <mutex>
#include <thread>

// Test fixtures made at run time in a fresh temporary folder: audio written with the
// framework's writers, then converted with the command-line tools.
namespace fixtures
{
class TempDir
{
public:
    TempDir();
    ~TempDir();

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

private:
    juce::File dir;
};

// A named pipe at the given path (with an audio file's name, say), for code that must
// never open one. While it exists a thread keeps looking for a reader: it opens the
// writing end, which lets a reader stuck in open() go on (to read nothing), so a test of
// that fault fails instead of hanging.
class Fifo
{
public:
    explicit Fifo (const juce::File& path);
    ~Fifo();

    bool exists() const { return made; }

    // True once anything has been seen holding the pipe open, or waiting to, for reading.
    bool wasOpened() const;

private:
    void release();

    juce::File path;
    bool made = false;
    mutable std::mutex lock; // held while looking, so a reader let go is already counted
    bool opened = false;
    std::atomic<bool> done { false };
    std::thread releasing;
};

// Left channel 0.5 · sin(2π·1000·t), right 0.25 · sin(2π·500·t); further channels
// carry further sines of amplitude 0.1.
juce::AudioBuffer<float> sines (int channels, int numSamples, double sampleRate);

// A sweep of amplitude 0.4 rising from 100 Hz to 4 kHz (4.5 kHz on the second channel)
// over the buffer: unlike a steady tone it cannot be matched by a copy shifted by whole periods.
juce::AudioBuffer<float> sweep (int channels, int numSamples, double sampleRate);

// Writes a WAV with the framework's writer (bits 16, 24 or 32 = float).
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits);

// Runs a tool (ffmpeg, sox) to completion; true when it exits with status 0.
bool run (juce::StringArray arguments);

// ffmpeg -i source [codec arguments] target, quietly.
bool convert (const juce::File& source, const juce::File& target, const juce::StringArray& codecArguments);

double rms (const float* samples, int numSamples);

// Largest absolute difference between two channels of equal length.
float maxDifference (const float* a, const float* b, int numSamples);

// Signal-to-error ratio in dB of `decoded` against `reference`.
double snrDb (const float* reference, const float* decoded, int numSamples);

// Every sample of a reader, read in one call (at most `limit` samples).
juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader, int limit = 1 << 24);

// Cuts a file to the given size in bytes.
bool truncate (const juce::File& file, juce::int64 size);

// Hours of audio in a few kilobytes, the files that once took gigabytes to read:
//
// A stereo 16-bit FLAC of `frames` frames of 65,535 samples at `sampleRate`, each channel
// of each frame one constant subframe (17 or 18 bytes a frame, header and CRCs included).
bool writeConstantFlac (const juce::File& file, int frames, int sampleRate);

// An 8-bit mono PCM WAV of `samples` samples of silence at `sampleRate`, written sparse:
// its data, up to 4 GB, takes no disk.
bool writeSparseWav (const juce::File& file, juce::int64 samples, int sampleRate);

// Rewrites an Ogg Vorbis file from ffmpeg (its headers in its first two pages) so that its
// three headers come again after the first set, as in valid files that FFmpeg's Ogg
// demuxer refuses and libvorbisfile reads.
bool repeatVorbisHeaders (const juce::File& file);
} // namespace fixtures
