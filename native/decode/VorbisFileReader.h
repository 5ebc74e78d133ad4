#pragma once

#include "decode/CompressedReader.h"

#include <memory>

namespace cr
{
// Ogg Vorbis read with the system's libvorbisfile: the fallback for valid files FFmpeg's
// Ogg demuxer refuses, such as a stream that repeats its three headers after the first set.
// The stream is read once, from its start to its end (reading earlier samples again starts
// over); lengthInSamples is an estimate from the nominal bit rate.
class VorbisFileReader : public CompressedReader
{
public:
    // A reader over the stream from its current position, or null when it does not start
    // with one logical Vorbis stream's headers (see the .cpp for why that strictly).
    static std::unique_ptr<VorbisFileReader> open (std::unique_ptr<juce::InputStream> stream);

    ~VorbisFileReader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    juce::int64 getDecodedLength() const noexcept override { return endOfStream; }

    // Vorbis orders surround channels its own way (5.1 is FL FC FR BL BR LFE): beyond
    // stereo, the positions are left discrete rather than guessed.
    juce::AudioChannelSet getChannelLayout() override
    {
        return numChannels <= 2 ? juce::AudioChannelSet::canonicalChannelSet ((int) numChannels)
                                : juce::AudioChannelSet::discreteChannels ((int) numChannels);
    }

private:
    struct Decoder;

    VorbisFileReader (juce::InputStream* stream, juce::int64 start);

    bool restart();
    bool decodeBlock();

    const juce::int64 streamStart;
    std::unique_ptr<Decoder> decoder;

    // The most recently decoded block.
    juce::AudioBuffer<float> block;
    juce::int64 blockStart = 0;
    int blockLength = 0;

    juce::int64 nextSample = 0;
    juce::int64 endOfStream = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorbisFileReader)
};
} // namespace cr
