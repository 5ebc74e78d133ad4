#pragma once

// The built Corvane bundles (VST3 and LV2 of each plug-in) as a host built with the
// framework loads them.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace pluginbundle
{
enum class Format
{
    vst3,
    lv2
};

std::string nameOf (Format format);

// One plug-in of the build tree: its binaries inside their bundles (given by the build),
// the URI its LV2 bundle declares and a name for test names.
struct Plugin
{
    std::string name;
    const char* vst3Binary;
    const char* lv2Binary;
    const char* lv2Uri;
};

const Plugin& meter();
const Plugin& reference();

// The program the plug-in's web view runs, inside the bundle beside the plug-in binary.
juce::File webViewHelper (const Plugin& plugin, Format format);

// The formats a host knows, and fresh instances of the plug-ins from the build tree. The
// LV2 bundles are installed into the user's LV2 folder, as users do (the tests run with a
// home of their own), where the host's one scan of its LV2 path finds them.
class Host
{
public:
    Host();

    // A new instance with the host's default (stereo) layout, or a failed test.
    std::unique_ptr<juce::AudioPluginInstance> load (const Plugin& plugin, Format format, double sampleRate = 48000.0,
                                                     int maxBlock = 512);

private:
    juce::VST3PluginFormat vst3;
    std::unique_ptr<juce::LV2PluginFormat> lv2;
};

// A host's saved state holds the plug-in's own bytes in a wrapping of its format: an XML
// element per VST3 interface, a Turtle document for LV2. These take the plug-in's bytes
// out, and put others in place of them in a state the host saved.
juce::MemoryBlock pluginStateIn (const Plugin& plugin, Format format, const juce::MemoryBlock& hostState);
juce::MemoryBlock withPluginState (const Plugin& plugin, Format format, const juce::MemoryBlock& hostState,
                                   const juce::MemoryBlock& pluginState);
} // namespace pluginbundle
