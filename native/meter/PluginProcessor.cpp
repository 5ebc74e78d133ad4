#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "plugin/PlayHead.h"
#include "plugin/StateBytes.h"

namespace cmp
{
namespace
{
const juce::Identifier uiType { "UI" };
const juce::Identifier stateType { "CorvaneMeter" };
const juce::Identifier versionKey { "version" };

struct Setting
{
    const char* key;
    juce::var (*defaultValue)();
};

// The page's settings and their defaults, in order.
const Setting settings[] = {
    { "target", [] { return juce::var ("streaming"); } },
    { "view", [] { return juce::var ("spectrum"); } },
    { "hold", [] { return juce::var (true); } },
    { "average", [] { return juce::var (true); } },
    { "range", [] { return juce::var ("full"); } },
    { "resolution", [] { return juce::var ("oct3"); } },
    { "slope", [] { return juce::var (0.0); } },
    { "autoReset", [] { return juce::var (true); } },
    { "loudnessScale", [] { return juce::var ("full"); } }, // or the EBU +9 and +18 LU scales
    { "units", [] { return juce::var ("lufs"); } },         // or LU relative to the target
};

int resolutionFromSetting (const juce::String& text)
{
    if (text == "fft")   return cm::fft;
    if (text == "oct24") return cm::oct24;
    if (text == "oct12") return cm::oct12;
    if (text == "oct6")  return cm::oct6;
    return cm::oct3;
}
} // namespace

const juce::Identifier CorvaneMeterProcessor::settingKeys[10] = {
    "target", "view", "hold", "average", "range", "resolution", "slope", "autoReset", "loudnessScale", "units"
};

void setDefaults (juce::ValueTree& tree)
{
    for (const auto& setting : settings)
        if (! tree.hasProperty (setting.key))
            tree.setProperty (setting.key, setting.defaultValue(), nullptr);
}

CorvaneMeterProcessor::CorvaneMeterProcessor()
    : uiState (uiType)
{
    setDefaults (uiState);
    applyUiToCore();
}

void CorvaneMeterProcessor::applyUiToCore()
{
    const juce::ScopedLock lock (uiLock); // recursive: setUi and setStateInformation hold it too

    core.resolution.store (resolutionFromSetting (uiState.getProperty ("resolution", "oct3").toString()));
    autoReset.store (static_cast<bool> (uiState.getProperty ("autoReset", true)));
}

juce::NamedValueSet CorvaneMeterProcessor::getSettings() const
{
    const juce::ScopedLock lock (uiLock);
    return pluginshell::propertiesOf (uiState);
}

void CorvaneMeterProcessor::setUi (const juce::String& key, const juce::var& value)
{
    const juce::ScopedLock lock (uiLock);

    for (const auto& allowed : settingKeys)
    {
        if (key == allowed.toString())
        {
            uiState.setProperty (allowed, value, nullptr);
            applyUiToCore();
            return;
        }
    }
}

void CorvaneMeterProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    core.prepare (newSampleRate, samplesPerBlock, getTotalNumInputChannels());
    applyUiToCore();
    lastTime = stopTime = -1.0;
    wasPlaying = false;
}

bool CorvaneMeterProcessor::trackTransport()
{
    const auto stop = [this]
    {
        if (wasPlaying)
            stopTime = lastTime;
        wasPlaying = false;
    };

    const auto reading = pluginshell::readPlayHead (pluginshell::hostPlayHead (*this), sampleRate);

    if (! reading.hasPosition)
    {
        stop();
        return true;
    }

    if (! reading.playing)
    {
        stop();
        return false;
    }

    const auto time = reading.seconds;
    if (time.has_value() && autoReset.load (std::memory_order_relaxed) && *time >= 0.0)
    {
        const bool replay = wasPlaying ? (lastTime >= 0.0 && *time < lastTime - 1.0)
                                       : (stopTime >= 0.0 && *time < stopTime - 0.5);
        if (replay)
            core.resetRequested.store (true);
    }

    wasPlaying = true;
    lastTime = time.value_or (-1.0);
    return true;
}

void CorvaneMeterProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const bool measuring = trackTransport();
    playing.store (measuring, std::memory_order_relaxed);

    core.process (buffer.getArrayOfReadPointers(), juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels()),
                  buffer.getNumSamples(), measuring);
}

juce::AudioProcessorEditor* CorvaneMeterProcessor::createEditor()
{
    return new CorvaneMeterEditor (*this);
}

void CorvaneMeterProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    juce::ValueTree state (stateType);
    state.setProperty (versionKey, 1, nullptr);
    {
        const juce::ScopedLock lock (uiLock);
        state.appendChild (uiState.createCopy(), nullptr);
    }
    editorSize.save (state);

    destination.reset();
    juce::MemoryOutputStream stream (destination, false);
    state.writeToStream (stream);
}

void CorvaneMeterProcessor::setStateInformation (const void* data, int size)
{
    const auto state = pluginshell::readStateTree (data, size > 0 ? static_cast<std::size_t> (size) : 0);
    if (! state.isValid())
        return;

    const juce::ScopedLock lock (uiLock);
    const auto saved = state.getChildWithName (uiType);
    if (saved.isValid())
        uiState.copyPropertiesFrom (saved, nullptr);

    setDefaults (uiState);
    applyUiToCore();
    editorSize.restore (state);
}
} // namespace cmp

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new cmp::CorvaneMeterProcessor();
}
