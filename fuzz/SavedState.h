#pragma once

// Plug-in states as the state and bridge targets save, restore and compare them.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fuzz
{
inline std::vector<uint8_t> bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    const auto* bytes = static_cast<const uint8_t*> (stream.getData());
    return { bytes, bytes + stream.getDataSize() };
}

inline std::vector<uint8_t> stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

inline void restore (juce::AudioProcessor& processor, const std::vector<uint8_t>& state)
{
    processor.setStateInformation (state.data(), static_cast<int> (state.size()));
}

// A copy with every node's properties in name order.
inline juce::ValueTree withSortedProperties (const juce::ValueTree& tree)
{
    juce::ValueTree sorted (tree.getType());
    std::vector<juce::Identifier> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i));
    std::sort (names.begin(), names.end(), [] (const juce::Identifier& a, const juce::Identifier& b)
               { return a.toString().compare (b.toString()) < 0; });
    for (const auto& name : names)
        sorted.setProperty (name, tree.getProperty (name), nullptr);
    for (const auto& child : tree)
        sorted.appendChild (withSortedProperties (child), nullptr);
    return sorted;
}

// Whether two saved states hold the same values, bit for bit, whatever the order a
// restore kept the properties of a node in (a restore keeps a processor's own properties
// where they were and adds new ones after them).
inline bool sameState (const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const auto read = [] (const std::vector<uint8_t>& bytes)
    { return bytesOf (withSortedProperties (juce::ValueTree::readFromData (bytes.data(), bytes.size()))); };
    return read (a) == read (b);
}

// What a new processor saves once it has restored the state. A property name the framework
// cannot write back as it read it (bytes that are not UTF-8) settles in the first save;
// from then on a state restores to the same values.
template <typename Processor>
std::vector<uint8_t> savedAfterRestore (const std::vector<uint8_t>& state)
{
    Processor processor;
    restore (processor, state);
    return stateOf (processor);
}
} // namespace fuzz
