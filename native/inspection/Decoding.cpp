#include "Decoding.h"

#include "AudioFiles.h"
#include "decode/FFmpegAudioFormat.h"

namespace insapp
{
void registerReaders (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();
    manager.registerFormat (new cr::FFmpegAudioFormat(), false);
}

juce::String messageFor (cr::DecodeFailure failure)
{
    switch (failure)
    {
        case cr::DecodeFailure::none:       return {};
        case cr::DecodeFailure::noAudio:    return "This file contains no audio.";
        case cr::DecodeFailure::tooLong:    return "This file is too long to inspect.";
        case cr::DecodeFailure::overLimit:  return "This file is longer than 3 hours, the longest Corvane Inspect reads.";
        case cr::DecodeFailure::unreadable: break;
    }
    return juce::String ("This file could not be read. Try ") + kReadableFormats + ".";
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager manager;
    registerReaders (manager);
    return cr::openReader (manager, file);
}

std::unique_ptr<cr::DecodeStream> openStream (const juce::File& file, double maxSeconds)
{
    juce::AudioFormatManager manager;
    registerReaders (manager);
    return std::make_unique<cr::DecodeStream> (manager, file, maxSeconds, cr::KeptChannels::surroundWhole);
}

Decoded decodeFile (const juce::File& file, const DecodeProgress& progress)
{
    juce::AudioFormatManager manager;
    registerReaders (manager);
    auto decoded = cr::decodeFile (manager, file, kLongestInspectedSeconds, progress, cr::KeptChannels::surroundWhole);
    return { std::move (decoded.buffer), decoded.sampleRate, decoded.channels, messageFor (decoded.failure),
             std::move (decoded.layout) };
}
} // namespace insapp
