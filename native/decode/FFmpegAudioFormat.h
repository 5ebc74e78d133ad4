#pragma once

#include "decode/CompressedReader.h"

#include <memory>

namespace cr
{
// Reads whatever FFmpeg decodes (MP3, AAC and ALAC in MP4, Opus and Vorbis in Ogg,
// CAF, PCM in odd containers…) as float samples. Registered after the framework's own
// readers it is the fallback for every file they reject; writing is not supported.
class FFmpegAudioFormat : public juce::AudioFormat
{
public:
    FFmpegAudioFormat();
    ~FFmpegAudioFormat() override;

    // Accepts its own extensions plus the framework's audio ones, so that files the
    // framework cannot read (Opus in .ogg, unusual WAV codecs) still reach FFmpeg.
    bool canHandleFile (const juce::File& file) override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo,
                                              double sampleRateToUse,
                                              unsigned int numberOfChannels,
                                              int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
};

// The reader FFmpegAudioFormat creates. Sample 0 is the first sample the decoder delivers
// after any encoder delay the file declares has been dropped. Reads past the end are
// zero-filled, as with every framework reader.
class FFmpegAudioFormatReader : public CompressedReader
{
public:
    ~FFmpegAudioFormatReader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // True when the container states the stream's length (lengthInSamples is then the
    // playable length; samples the decoder would produce beyond it are encoder padding).
    // Otherwise lengthInSamples is FFmpeg's estimate and reads beyond it return whatever
    // the stream really holds. The first read past a stated length checks it: a stream
    // that goes on beyond its padding turns the length into an estimate.
    bool isLengthExact() const noexcept { return lengthIsExact; }

    juce::int64 getDecodedLength() const noexcept override;

    // The stream's channel positions as FFmpeg gives them (discrete when it knows none).
    juce::AudioChannelSet getChannelLayout() override;

private:
    friend class FFmpegAudioFormat;
    explicit FFmpegAudioFormatReader (juce::InputStream* sourceStream);

    struct Session;

    bool open();
    bool rewind();
    bool seekNear (juce::int64 sample);
    bool decodeBlock();
    bool positionFor (juce::int64 sample);
    bool canSeek() const noexcept { return hasTimestamps && seeksAreReliable; }
    bool streamOutlastsStatedLength();
    bool timestampAgreesWithPosition (int frameLength) const;

    juce::int64 streamStart = 0;
    std::unique_ptr<Session> session;
    bool ok = false;
    bool lengthIsExact = false;
    bool statedLengthChecked = false;

    // The most recently decoded frame, converted to planar float.
    juce::AudioBuffer<float> block;
    juce::int64 blockStart = 0;
    int blockLength = 0;

    juce::int64 nextSample = 0;      // position of the sample the decoder delivers next
    bool anchorFromTimestamp = false; // the next frame's position comes from its timestamp
    juce::int64 firstTimestamp = 0;  // timestamp of sample 0, in the stream's time base
    bool hasTimestamps = false;
    bool seeksAreReliable = true;
    juce::int64 endOfStream = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFmpegAudioFormatReader)
};
} // namespace cr
