#pragma once

// Corvane Reference's own state inside what a host saves for it, read and changed as a
// session file would be.

#include "HostedInstance.h"
#include "PluginBundle.h"

namespace referencestate
{
// The plug-in's own state tree, read from what the host saved, and a host state with it
// replaced.
inline juce::ValueTree pluginTreeOf (pluginbundle::Format format, juce::AudioPluginInstance& instance)
{
    const auto bytes = pluginbundle::pluginStateIn (pluginbundle::reference(), format, hostedinstance::hostStateOf (instance));
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

inline juce::MemoryBlock hostStateWith (pluginbundle::Format format, juce::AudioPluginInstance& instance, const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return pluginbundle::withPluginState (pluginbundle::reference(), format, hostedinstance::hostStateOf (instance), stream.getMemoryBlock());
}

inline juce::String referencePathOf (pluginbundle::Format format, juce::AudioPluginInstance& instance)
{
    return pluginTreeOf (format, instance).getChildWithName ("REFERENCE").getProperty ("path").toString();
}

// The instance's state with the reference path replaced, as a session that names a file saves it.
inline juce::MemoryBlock stateNaming (pluginbundle::Format format, juce::AudioPluginInstance& instance, const juce::String& path)
{
    auto tree = pluginTreeOf (format, instance);
    auto entry = tree.getChildWithName ("REFERENCE");
    if (! entry.isValid())
    {
        entry = juce::ValueTree ("REFERENCE");
        tree.appendChild (entry, nullptr);
    }
    entry.setProperty ("path", path, nullptr);
    return hostStateWith (format, instance, tree);
}
} // namespace referencestate
