#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "plugin/PlayHead.h"
#include "plugin/StateBytes.h"
#include "plugin/StepParameter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace crp
{
namespace
{
const juce::Identifier stateType { "CorvaneReference" };
const juce::Identifier paramsType { "PARAMS" };
const juce::Identifier uiType { "UI" };
const juce::Identifier referenceType { "REFERENCE" };
const juce::Identifier versionKey { "version" };
const juce::Identifier pathKey { "path" };
const juce::Identifier timelineType { "TIMELINE" };
const juce::Identifier offsetKey { "offsetMs" };
const juce::Identifier levelMatchType { "LEVELMATCH" };
const juce::Identifier mixLoudnessKey { "mixLoudness" };

// Decodes are waited for this long when the instance goes; a longer one finishes alone.
constexpr int decodeWaitMs = 2000;

juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<pluginshell::StepParameter> (juce::ParameterID { "source", 1 }, "Source",
                                                              juce::StringArray { "A  Your Mix", "B  Reference" }, 0));
    layout.add (std::make_unique<pluginshell::StepParameter> (juce::ParameterID { "levelMatch", 1 }, "Level Match",
                                                              juce::StringArray { "Off", "On" }, 0, true));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trim", 1 }, "Reference Gain",
                                                             juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("dB")));
    layout.add (std::make_unique<pluginshell::StepParameter> (juce::ParameterID { "mode", 1 }, "Mode",
                                                              juce::StringArray { "Stereo", "Mono", "Dim" }, 0));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "smoothing", 1 }, "Smoothing",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 0.5f));
    return layout;
}
// The parameter state keeps its PARAM children sorted by id; the saved state lists them
// in the order the parameters were made.
juce::ValueTree inCreationOrder (const juce::ValueTree& params)
{
    juce::ValueTree ordered (params.getType());
    ordered.copyPropertiesFrom (params, nullptr);
    for (const auto* id : CorvaneReferenceProcessor::parameterIds)
        if (const auto child = params.getChildWithProperty ("id", id); child.isValid())
            ordered.appendChild (child.createCopy(), nullptr);
    for (const auto& child : params)
        if (! ordered.getChildWithProperty ("id", child.getProperty ("id")).isValid())
            ordered.appendChild (child.createCopy(), nullptr);
    return ordered;
}

// A saved number; anything else (a missing key, text from a damaged state) is the fallback.
double numberOr (const juce::var& value, double fallback)
{
    return value.isDouble() || value.isInt() || value.isInt64() ? static_cast<double> (value) : fallback;
}
} // namespace

const char* const CorvaneReferenceProcessor::parameterIds[5] = { "source", "levelMatch", "trim", "mode", "smoothing" };

CorvaneReferenceProcessor::CorvaneReferenceProcessor()
    : parameters (*this, nullptr, paramsType, parameterLayout()),
      uiState (uiType),
      loadPool (makeLoadPool())
{
    uiState.setProperty ("view", "spectrum", nullptr);
    uiState.setProperty ("compare", false, nullptr);
    registerReferenceFormats (formatManager);

    for (const auto* id : parameterIds)
        parameters.addParameterListener (id, this);

    pushParamsToCore();
}

CorvaneReferenceProcessor::~CorvaneReferenceProcessor()
{
    for (const auto* id : parameterIds)
        parameters.removeParameterListener (id, this);

    {
        // Waits for a result being taken in; any later one finds no processor.
        const std::lock_guard lock (decodeReturn->lock);
        decodeReturn->processor = nullptr;
    }
    retireLoadPool (std::move (loadPool), decodeWaitMs);
}

void CorvaneReferenceProcessor::pushParamsToCore()
{
    const auto value = [this] (const char* id) { return parameters.getRawParameterValue (id)->load(); };

    // The steps' raw values are unrounded (StepParameter): each reads its nearest step.
    core.source.store (std::lround (value ("source")) == 1 ? 1u : 0u);
    core.levelMatch.store (std::lround (value ("levelMatch")) == 1);
    core.trimDb.store (static_cast<double> (value ("trim")));
    const auto mode = std::lround (value ("mode"));
    core.mode.store (mode == 1 ? 1u : mode == 2 ? 2u : 0u);
    core.setSmoothing (static_cast<double> (value ("smoothing")));
}

void CorvaneReferenceProcessor::parameterChanged (const juce::String&, float)
{
    pushParamsToCore();
}

juce::AudioProcessorEditor* CorvaneReferenceProcessor::createEditor()
{
    return new CorvaneReferenceEditor (*this);
}

void CorvaneReferenceProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    hostSampleRate.store (sampleRate);
    core.prepare (sampleRate, samplesPerBlock, getTotalNumInputChannels());
    pushParamsToCore();

    bool stale = false;
    for (const auto& [path, buffer] : library)
        stale = stale || std::abs (buffer->sampleRate - sampleRate) > 0.5;
    if (! stale)
        return;

    // Every reference was decoded for another rate: the selected one is decoded anew.
    library.clear();
    core.setReference (nullptr);
    const auto path = getCurrentReferencePath();
    if (path.isNotEmpty())
        loadReference (juce::File (path), [] (ReferenceInfo) {});
}

void CorvaneReferenceProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    cr::HostTransport transport;
    if (auto* head = pluginshell::hostPlayHead (*this))
    {
        const auto reading = pluginshell::readPlayHead (head, hostSampleRate.load (std::memory_order_relaxed));
        if (reading.hasPosition)
        {
            transport.playing = reading.playing;
            transport.position = reading.seconds.value_or (0.0);
            transport.hasTimeline = reading.seconds.has_value();
        }

        const bool canControl = head->canControlTransport();
        canControlTransport.store (canControl, std::memory_order_relaxed);

        // A request the host cannot carry out is dropped, not kept for later.
        const int request = transportRequest.exchange (0);
        if (request != 0 && canControl)
            head->transportPlay (request == 1);
    }

    waitForDecodesWhenOffline();
    core.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), transport);
}

void CorvaneReferenceProcessor::waitForDecodesWhenOffline()
{
    // A decode's result is taken in on the message thread: a host rendering on that thread
    // would wait for itself. The bound keeps a render going should that thread be held.
    constexpr juce::uint32 longestWaitMs = 60000;
    if (! isNonRealtime() || decodesInFlight.load() == 0 || juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto start = juce::Time::getMillisecondCounter();
    while (decodesInFlight.load() > 0 && juce::Time::getMillisecondCounter() - start < longestWaitMs)
        decodeEnded.wait (20);
}

void CorvaneReferenceProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedLock lock (trackLock);
    trackName = properties.name;
}

juce::String CorvaneReferenceProcessor::getTrackName() const
{
    const juce::ScopedLock lock (trackLock);
    return trackName;
}

juce::NamedValueSet CorvaneReferenceProcessor::getUiSettings() const
{
    const juce::ScopedLock lock (uiLock);
    return pluginshell::propertiesOf (uiState);
}

void CorvaneReferenceProcessor::setUi (const juce::Identifier& key, const juce::var& value)
{
    const juce::ScopedLock lock (uiLock);
    uiState.setProperty (key, value, nullptr);
}

void CorvaneReferenceProcessor::setReferenceOffsetMs (double ms)
{
    const double offset = std::isfinite (ms) ? std::clamp (ms, -kLongestOffsetMs, kLongestOffsetMs) : 0.0;
    core.timelineOffset.store (offset / 1000.0);
}

double CorvaneReferenceProcessor::getReferenceOffsetMs() const
{
    return core.timelineOffset.load() * 1000.0;
}

juce::String CorvaneReferenceProcessor::getCurrentReferencePath() const
{
    const juce::ScopedLock lock (pathLock);
    return currentReferencePath;
}

juce::String CorvaneReferenceProcessor::getSavedReferencePath() const
{
    const juce::ScopedLock lock (pathLock);
    // A reference marked unavailable came with a restore after the current one was chosen.
    return restoringPath.isNotEmpty() ? restoringPath : unavailable.path.isNotEmpty() ? unavailable.path : currentReferencePath;
}

CorvaneReferenceProcessor::UnavailableReference CorvaneReferenceProcessor::getUnavailableReference() const
{
    const juce::ScopedLock lock (pathLock);
    return unavailable;
}

void CorvaneReferenceProcessor::setCurrentReferencePath (const juce::String& path)
{
    const juce::ScopedLock lock (pathLock);
    currentReferencePath = path;
    unavailable = {}; // the user has chosen another reference, or none
}

CorvaneReferenceProcessor::FileStamp CorvaneReferenceProcessor::stampOf (const juce::File& file)
{
    return { file.existsAsFile() ? file.getSize() : -1, file.getLastModificationTime() };
}

bool CorvaneReferenceProcessor::libraryHasCurrent (const juce::String& path)
{
    if (library.find (path) == library.end())
        return false;
    if (libraryStamps[path] == stampOf (juce::File (path)))
        return true;
    // Replaced or rewritten since it was decoded: decoded again, unless B still plays it.
    library.erase (path);
    libraryStamps.erase (path);
    return false;
}

void CorvaneReferenceProcessor::keepOnlyReferences (const juce::StringArray& paths)
{
    const auto current = getCurrentReferencePath();
    for (auto entry = library.begin(); entry != library.end();)
    {
        if (entry->first == current || paths.contains (entry->first))
        {
            ++entry;
            continue;
        }
        libraryStamps.erase (entry->first);
        entry = library.erase (entry);
    }
}

void CorvaneReferenceProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    juce::ValueTree state (stateType);
    state.setProperty (versionKey, 1, nullptr);
    state.appendChild (inCreationOrder (parameters.copyState()), nullptr);
    {
        const juce::ScopedLock lock (uiLock);
        state.appendChild (uiState.createCopy(), nullptr);
    }
    juce::ValueTree reference (referenceType);
    reference.setProperty (pathKey, getSavedReferencePath(), nullptr);
    state.appendChild (reference, nullptr);
    state.appendChild (juce::ValueTree (timelineType, { { offsetKey, getReferenceOffsetMs() } }), nullptr);
    if (const double mixLoudness = core.matchedLoudnessA(); std::isfinite (mixLoudness))
        state.appendChild (juce::ValueTree (levelMatchType, { { mixLoudnessKey, mixLoudness } }), nullptr);
    editorSize.save (state);

    destination.reset();
    juce::MemoryOutputStream stream (destination, false);
    state.writeToStream (stream);
}

void CorvaneReferenceProcessor::setStateInformation (const void* data, int size)
{
    const auto state = pluginshell::readStateTree (data, size > 0 ? static_cast<std::size_t> (size) : 0);
    if (! state.isValid())
        return;

    if (const auto saved = state.getChildWithName (paramsType); saved.isValid())
        parameters.replaceState (saved.createCopy());

    if (const auto saved = state.getChildWithName (uiType); saved.isValid())
    {
        const juce::ScopedLock lock (uiLock);
        uiState.copyPropertiesFrom (saved, nullptr);
    }

    pushParamsToCore();
    editorSize.restore (state);

    setReferenceOffsetMs (numberOr (state.getChildWithName (timelineType).getProperty (offsetKey), 0.0));
    // The project's match stands until A is measured again; a project without one has none.
    core.restoreMatchedLoudnessA (numberOr (state.getChildWithName (levelMatchType).getProperty (mixLoudnessKey),
                                            std::numeric_limits<double>::quiet_NaN()));

    // The saved reference is selected only once it has been decoded again. One that cannot
    // be (moved, deleted, unreadable) leaves B as it is and is kept as unavailable: its path
    // stays in the state, so remounting the drive restores it.
    const auto path = state.getChildWithName (referenceType).getProperty (pathKey).toString();
    const auto markUnavailable = [this] (const juce::String& missing, const juce::String& reason)
    {
        const juce::ScopedLock lock (pathLock);
        unavailable = { missing, reason };
    };
    if (path.isEmpty())
    {
        markUnavailable ({}, {});
        return;
    }
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
    {
        markUnavailable (path, "not found");
        return;
    }
    {
        const juce::ScopedLock lock (pathLock);
        restoringPath = path;
    }
    // The completion runs only while this processor exists.
    loadReference (juce::File (path), [this, path, markUnavailable] (ReferenceInfo info)
    {
        {
            const juce::ScopedLock lock (pathLock);
            if (restoringPath != path)
                return; // another restore or a choice of the user's came since
            restoringPath.clear();
        }
        if (! info.ok)
            markUnavailable (path, "could not be read");
    });
}

void CorvaneReferenceProcessor::loadReference (const juce::File& file, Completion completion)
{
    const auto path = file.getFullPathName();

    if (libraryHasCurrent (path))
    {
        const auto hit = library.find (path);
        setCurrentReferencePath (path);
        core.setReference (hit->second);
        if (completion)
            completion (infoFor (path, *hit->second));
        return;
    }

    // The job takes copies of all it needs (the file, the rate; it makes its own list of
    // formats) and reaches back only through decodeReturn, so it may outlive the processor.
    ++decodesInFlight;
    loadPool->addJob ([back = decodeReturn, file, path, rate = hostSampleRate.load(), completion = std::move (completion)]
    {
        juce::AudioFormatManager formats;
        registerReferenceFormats (formats);
        const auto stamp = stampOf (file); // before reading: a change while decoding shows next time
        auto decoded = decodeReference (file, formats, rate);

        // Posted only while the processor lives: once the last instance has gone, the
        // framework itself may have shut down.
        const std::lock_guard lock (back->lock);
        if (back->processor == nullptr)
            return;
        juce::MessageManager::callAsync ([back, path, decoded = std::move (decoded), stamp, completion]
        {
            const std::lock_guard held (back->lock);
            if (auto* processor = back->processor)
            {
                processor->finishLoad (path, decoded, stamp, completion);
                --processor->decodesInFlight;
                processor->decodeEnded.signal();
            }
        });
    });
}

void CorvaneReferenceProcessor::finishLoad (const juce::String& path, const DecodedReference& decoded,
                                            const FileStamp& stamp, const Completion& completion)
{
    ReferenceInfo info;
    info.path = path;
    info.error = decoded.error;

    if (decoded.buffer != nullptr)
    {
        library[path] = decoded.buffer;
        libraryStamps[path] = stamp;
        setCurrentReferencePath (path);
        core.setReference (decoded.buffer);
        core.seek (0.0); // a newly decoded reference starts from its beginning here
        info = infoFor (path, *decoded.buffer);
        info.endsEarly = decoded.endsEarly;
    }

    if (completion)
        completion (info);
}

void CorvaneReferenceProcessor::assignReference (const juce::String& path)
{
    if (path.isEmpty())
    {
        setCurrentReferencePath ({});
        core.setReference (nullptr);
        return;
    }

    if (libraryHasCurrent (path))
    {
        setCurrentReferencePath (path);
        core.setReference (library.at (path));
        return;
    }

    if (juce::File::isAbsolutePath (path))
        loadReference (juce::File (path), [] (ReferenceInfo) {});
}
} // namespace crp

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new crp::CorvaneReferenceProcessor();
}
