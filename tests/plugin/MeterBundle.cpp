#include "MeterBundle.h"

#include <gtest/gtest.h>

namespace meterbundle
{
namespace
{
constexpr const char* lv2Uri = "https://corvane.audio/plugins/meter";

// The plug-in binary inside its bundle (given by the build).
juce::File binaryOf (Format format)
{
    return juce::File (format == Format::vst3 ? CORVANE_METER_VST3_BINARY : CORVANE_METER_LV2_BINARY);
}

// The LV2 wrapper keeps the plug-in's bytes as one string property of the state.
const juce::String lv2StateProperty = "<" + juce::String (lv2Uri) + ":StateString>";

// Where the quoted state string of an LV2 state document starts and ends.
juce::Range<int> lv2StateString (const juce::String& turtle)
{
    const int property = turtle.indexOf (lv2StateProperty);
    const int open = property < 0 ? -1 : turtle.indexOfChar (property, '"');
    const int close = open < 0 ? -1 : turtle.indexOfChar (open + 1, '"');
    return close < 0 ? juce::Range<int>() : juce::Range<int> (open + 1, close);
}
} // namespace

std::string nameOf (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

juce::File webViewHelper (Format format)
{
    return binaryOf (format).getSiblingFile ("corvane-webview-helper");
}

Host::Host()
{
    const auto bundle = binaryOf (Format::lv2).getParentDirectory();
    const auto installed = juce::File ("~/.lv2").getChildFile (bundle.getFileName());
    if (! installed.exists())
    {
        installed.getParentDirectory().createDirectory();
        bundle.createSymbolicLink (installed, false);
    }
    lv2 = std::make_unique<juce::LV2PluginFormat>();
}

std::unique_ptr<juce::AudioPluginInstance> Host::load (Format format, double sampleRate, int maxBlock)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::AudioPluginFormat& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : *lv2;
    // A VST3 bundle is named by its folder (…/CorvaneMeter.vst3/Contents/x86_64-linux/CorvaneMeter.so).
    const auto identifier = format == Format::vst3 ? binaryOf (format).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName()
                                                   : juce::String (lv2Uri);
    pluginFormat.findAllTypesForFile (found, identifier);
    if (found.size() != 1)
    {
        ADD_FAILURE() << nameOf (format) << ": " << found.size() << " plug-ins found at " << identifier;
        return {};
    }

    juce::String error;
    auto instance = pluginFormat.createInstanceFromDescription (*found[0], sampleRate, maxBlock, error);
    if (instance == nullptr)
        ADD_FAILURE() << nameOf (format) << " did not load: " << error;
    return instance;
}

juce::MemoryBlock pluginStateIn (Format format, const juce::MemoryBlock& hostState)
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
    if (const auto range = lv2StateString (turtle); ! range.isEmpty())
        bytes.fromBase64Encoding (turtle.substring (range.getStart(), range.getEnd()));
    return bytes;
}

juce::MemoryBlock withPluginState (Format format, const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState)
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
    if (const auto range = lv2StateString (turtle); ! range.isEmpty())
    {
        const auto replaced = turtle.replaceSection (range.getStart(), range.getLength(), pluginState.toBase64Encoding());
        result.append (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    }
    return result;
}
} // namespace meterbundle
