#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace cr
{
// A reader of a compressed stream, whose lengthInSamples is only a hint: reads go on past
// it to wherever the stream really ends, and are zero-filled beyond that, as with every
// framework reader.
class CompressedReader : public juce::AudioFormatReader
{
public:
    using juce::AudioFormatReader::AudioFormatReader;

    // The number of samples the stream really holds, known once decoding has reached the
    // end of the stream (a truncated file ends early); -1 before that.
    virtual juce::int64 getDecodedLength() const noexcept = 0;
};
} // namespace cr
