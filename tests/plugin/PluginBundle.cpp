#include "PluginBundle.h"

#include <gtest/gtest.h>

namespace pluginbundle
{
namespace
{
juce::File binaryOf (const Plugin& plugin, Format format)
{
    return juce::File (format == Format::vst3 ? plugin.vst3Binary : plugin.lv2Binary);
}

// Where the quoted state string of an LV2 state document starts and ends: the LV2 wrapper
// keeps the plug-in's bytes as one string property of the state.
juce::Range<int> lv2StateString (const Plugin& plugin, const juce::String& turtle)
{
    const int property = turtle.indexOf ("<" + juce::String (plugin.lv2Uri) + ":StateString>");
    const int open = property < 0 ? -1 : turtle.indexOfChar (property, '"');
    const int close = open < 0 ? -1 : turtle.indexOfChar (open + 1, '"');
    return close < 0 ? juce::Range<int>() : juce::Range<int> (open + 1, close);
}
} // namespace

const Plugin& meter()
{
    static const Plugin plugin { "Meter", CORVANE_METER_VST3_BINARY, CORVANE_METER_LV2_BINARY,
                                 "https://corvane.audio/plugins/meter" };
    return plugin;
}

const Plugin& reference()
{
    static const Plugin plugin { "Reference", CORVANE_REFERENCE_VST3_BINARY, CORVANE_REFERENCE_LV2_BINARY,
                                 "https://corvane.audio/plugins/reference" };
    return plugin;
}

std::string nameOf (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

juce::File webViewHelper (const Plugin& plugin, Format format)
{
    return binaryOf (plugin, format).getSiblingFile ("corvane-webview-helper");
}

Host::Host()
{
    for (const auto* plugin : { &meter(), &reference() })
    {
        const auto bundle = binaryOf (*plugin, Format::lv2).getParentDirectory();
        const auto installed = juce::File ("~/.lv2").getChildFile (bundle.getFileName());
        if (! installed.exists())
        {
            installed.getParentDirectory().createDirectory();
            bundle.createSymbolicLink (installed, false);
        }
    }
    lv2 = std::make_unique<juce::LV2PluginFormat>();
}

std::unique_ptr<juce::AudioPluginInstance> Host::load (const Plugin& plugin, Format format, double sampleRate, int maxBlock)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::AudioPluginFormat& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : *lv2;
    // A VST3 bundle is named by its folder (…/CorvaneMeter.vst3/Contents/x86_64-linux/CorvaneMeter.so).
    const auto identifier = format == Format::vst3
                                ? binaryOf (plugin, format).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName()
                                : juce::String (plugin.lv2Uri);
    pluginFormat.findAllTypesForFile (found, identifier);
    if (found.size() != 1)
    {
        ADD_FAILURE() << plugin.name << " " << nameOf (format) << ": " << found.size() << " plug-ins found at " << identifier;
        return {};
    }

    juce::String error;
    auto instance = pluginFormat.createInstanceFromDescription (*found[0], sampleRate, maxBlock, error);
    if (instance == nullptr)
        ADD_FAILURE() << plugin.name << " " << nameOf (format) << " did not load: " << error;
    return instance;
}

juce::MemoryBlock pluginStateIn (const Plugin& plugin, Format format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (format == Format::vst3)
    {
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
            if (const auto* component = xml->getChildByName ("IComponent"))
                bytes.fromBase64Encoding (component->getAllSubText());
        return bytes;
    }

    const auto turtle = hostState.toString();
    if (const auto range = lv2StateString (plugin, turtle); ! range.isEmpty())
        bytes.fromBase64Encoding (turtle.substring (range.getStart(), range.getEnd()));
    return bytes;
}

juce::MemoryBlock withPluginState (const Plugin& plugin, Format format, const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState)
{
    juce::MemoryBlock result;
    if (format == Format::vst3)
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        {
            if (auto* component = xml->getChildByName ("IComponent"))
            {
                component->deleteAllTextElements();
                component->addTextElement (pluginState.toBase64Encoding());
                juce::AudioProcessor::copyXmlToBinary (*xml, result);
            }
        }
        return result;
    }

    const auto turtle = hostState.toString();
    if (const auto range = lv2StateString (plugin, turtle); ! range.isEmpty())
    {
        const auto replaced = turtle.replaceSection (range.getStart(), range.getLength(), pluginState.toBase64Encoding());
        result.append (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    }
    return result;
}
} // namespace pluginbundle
