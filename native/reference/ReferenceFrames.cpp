#include "ReferenceFrames.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace crp
{
namespace
{
juce::var finiteOrNull (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* dynamic = new juce::DynamicObject();
    const juce::var result (dynamic);
    for (const auto& [key, value] : properties)
        dynamic->setProperty (key, value);
    return result;
}

const char* modeName (uint32_t mode)
{
    switch (mode)
    {
        case 1: return "mono";
        case 2: return "dim";
        default: return "stereo";
    }
}
} // namespace

juce::var floatsVar (std::span<const float> values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated (static_cast<int> (values.size()));
    for (const float value : values)
        array.add (static_cast<double> (value));
    return array;
}

juce::var bandsVar (const cr::Bands& bands)
{
    if (! bands.valid)
        return {};
    return object ({ { "low", bands.low }, { "mid", bands.mid }, { "high", bands.high } });
}

juce::var frameVar (const cr::Analyser::Frame& frame, bool present)
{
    if (! present)
        return {};

    juce::Array<juce::var> fft;
    fft.ensureStorageAllocated (kPageSpectrumSize);
    for (int i = 0; i < kPageSpectrumSize; ++i)
    {
        double power = 0.0;
        for (int j = 0; j < kSpectrumReduction; ++j)
            power += std::pow (10.0, static_cast<double> (frame.fft[static_cast<std::size_t> (i * kSpectrumReduction + j)]) / 10.0);
        fft.add (10.0 * std::log10 (std::max (1e-12, power / kSpectrumReduction)));
    }

    return object ({ { "fft", fft },
                     { "binHz", frame.binHz * kSpectrumReduction },
                     { "peakL", static_cast<double> (frame.peakL) },
                     { "peakR", static_cast<double> (frame.peakR) },
                     { "width", static_cast<double> (frame.width) },
                     { "bands", bandsVar (frame.bands) },
                     { "silent", frame.silent } });
}

juce::var stateVar (CorvaneReferenceProcessor& processor, bool& lastPlaying)
{
    auto& core = processor.getCore();
    // One copy of B for the whole report, so that its keys describe one buffer.
    const auto reference = core.currentReference();
    const bool playing = core.hostPlaying.load();

    auto* state = new juce::DynamicObject();
    const juce::var result (state);

    state->setProperty ("playing", playing);
    state->setProperty ("position", reference != nullptr ? core.referencePosition() : core.hostPosition.load());
    state->setProperty ("timeline", core.hostTimeline.load());
    state->setProperty ("offsetMs", processor.getReferenceOffsetMs());
    state->setProperty ("duration", reference != nullptr ? reference->duration() : 0.0);
    state->setProperty ("active", core.source.load() == 1 ? "B" : "A");
    state->setProperty ("levelMatch", core.levelMatch.load());
    state->setProperty ("trimDb", core.trimDb.load());
    state->setProperty ("mode", modeName (core.mode.load()));
    state->setProperty ("smoothing", static_cast<double> (processor.getParameters().getRawParameterValue ("smoothing")->load()));
    state->setProperty ("canControlTransport", processor.hostCanControlTransport());
    const auto trackName = processor.getTrackName();
    state->setProperty ("trackName", trackName.isEmpty() ? juce::String ("Your Mix") : trackName);
    state->setProperty ("lufsA", finiteOrNull (core.integratedLoudnessA()));
    state->setProperty ("peakA", juce::var());
    state->setProperty ("hasB", reference != nullptr);
    state->setProperty ("refName", reference != nullptr ? juce::String::fromUTF8 (reference->name.c_str()) : juce::String());
    state->setProperty ("refPath", processor.getSavedReferencePath());
    // A reference the project named that could not be restored: the page names it and why.
    const auto unavailable = processor.getUnavailableReference();
    state->setProperty ("unavailable", unavailable.path.isEmpty()
                                           ? juce::var()
                                           : object ({ { "path", unavailable.path },
                                                       { "name", juce::File (unavailable.path).getFileName() },
                                                       { "reason", unavailable.reason } }));

    if (reference != nullptr)
    {
        const auto& analysis = reference->analysis;
        state->setProperty ("lufsB", finiteOrNull (analysis.lufs));
        state->setProperty ("truePeakB", finiteOrNull (analysis.truePeakDb));
        state->setProperty ("bandsB", bandsVar (analysis.bands));
        state->setProperty ("widthB", analysis.width);
        state->setProperty ("waveformB", floatsVar (analysis.waveform));
    }

    const auto gains = core.gains();
    state->setProperty ("gains", object ({ { "A", gains.gainA },
                                           { "B", gains.gainB },
                                           { "matchA", gains.matchA },
                                           { "matchB", gains.matchB },
                                           { "target", gains.matched ? juce::var (gains.target) : juce::var() },
                                           { "waiting", gains.waitingForA } }));

    const auto settings = processor.getUiSettings();
    const auto* view = settings.getVarPointer ("view");
    const auto* compare = settings.getVarPointer ("compare");
    state->setProperty ("ui", object ({ { "view", view != nullptr ? *view : juce::var ("spectrum") },
                                        { "compare", compare != nullptr && static_cast<bool> (*compare) } }));

    state->setProperty ("ended", lastPlaying && ! playing);
    lastPlaying = playing;
    return result;
}
} // namespace crp
