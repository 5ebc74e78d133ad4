#pragma once

// A Corvane Reference processor as the tests drive it: audio files made at run time,
// loads waited for on the message loop, states as bytes.
#include "common/AudioFixtures.h"
#include "common/MessageLoop.h"
#include "reference/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace reffixtures
{
using Processor = crp::CorvaneReferenceProcessor;
using Bytes = std::vector<uint8_t>;

inline Bytes stateOf (Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return Bytes (bytes, bytes + block.getSize());
}

inline juce::ValueTree treeOf (const Bytes& bytes)
{
    return juce::ValueTree::readFromData (bytes.data(), bytes.size());
}

inline Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    const auto* bytes = static_cast<const uint8_t*> (stream.getData());
    return Bytes (bytes, bytes + stream.getDataSize());
}

inline void restore (Processor& processor, const Bytes& bytes)
{
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

// Loads a file and runs the message loop until its completion ran.
inline std::optional<crp::ReferenceInfo> loadAndWait (Processor& processor, const juce::File& file)
{
    auto result = std::make_shared<std::optional<crp::ReferenceInfo>>();
    processor.loadReference (file, [result] (crp::ReferenceInfo info) { *result = std::move (info); });
    messageloop::pumpUntil ([&] { return result->has_value(); });
    return *result;
}

// Runs the message loop until the library holds the path.
inline bool waitForLibrary (Processor& processor, const juce::String& path)
{
    return messageloop::pumpUntil ([&] { return processor.getLibrary().count (path) > 0; });
}

// A WAV of the sweep fixture at the given rate; empty file when it could not be written.
inline juce::File sweepWav (const fixtures::TempDir& dir, const juce::String& name, double rate, double seconds,
                            int channels = 2)
{
    const auto file = dir.file (name);
    const auto audio = fixtures::sweep (channels, static_cast<int> (rate * seconds), rate);
    return fixtures::writeWav (file, audio, rate, 32) ? file : juce::File();
}

// Threads of this process.
inline int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}
} // namespace reffixtures
