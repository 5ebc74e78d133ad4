#include "MeterFrames.h"

#include "common/Rounding.h"

#include <cmath>

namespace cmp
{
namespace
{
juce::var levelsVar (std::span<const float> values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated (static_cast<int> (values.size()));
    for (float value : values)
        array.add (std::isfinite (value) ? corvane::roundToPlaces (value, 1) : -120.0);
    return array;
}

juce::var meterVar (double value)
{
    return std::isfinite (value) ? juce::var (corvane::roundToPlaces (value, 2)) : juce::var();
}
} // namespace

juce::var frameVar (const cm::Snapshot& frame, bool playing, const HistoryPoints* history)
{
    auto* object = new juce::DynamicObject();
    const juce::var result (object);

    object->setProperty ("spec", levelsVar (frame.spec));
    object->setProperty ("avg", levelsVar (frame.avg));
    object->setProperty ("bands", levelsVar (frame.bands));
    object->setProperty ("M", meterVar (frame.M));
    object->setProperty ("S", meterVar (frame.S));
    object->setProperty ("I", meterVar (frame.I));
    // Without a range (nothing yet above the gates) the page says so rather than "0.0 LU".
    const bool hasRange = std::isfinite (frame.lraLow) && std::isfinite (frame.lraHigh);
    object->setProperty ("lra", hasRange ? meterVar (frame.lra) : juce::var());
    object->setProperty ("lraLow", hasRange ? meterVar (frame.lraLow) : juce::var());
    object->setProperty ("lraHigh", hasRange ? meterVar (frame.lraHigh) : juce::var());
    object->setProperty ("maxM", meterVar (frame.maxM));
    object->setProperty ("maxS", meterVar (frame.maxS));
    object->setProperty ("tpL", meterVar (frame.tpL));
    object->setProperty ("tpR", meterVar (frame.tpR));
    object->setProperty ("tpMax", meterVar (frame.tpMax));
    object->setProperty ("spMax", meterVar (frame.samplePeakMax));
    object->setProperty ("peakL", meterVar (frame.peakL));
    object->setProperty ("peakR", meterVar (frame.peakR));
    object->setProperty ("rmsL", meterVar (frame.rmsL));
    object->setProperty ("rmsR", meterVar (frame.rmsR));
    object->setProperty ("corr", meterVar (frame.corr));
    object->setProperty ("width", meterVar (frame.width));
    object->setProperty ("balance", meterVar (frame.balance));

    juce::Array<juce::var> gonio;
    const int pairs = juce::jlimit (0, static_cast<int> (frame.gonio.size()) / 2, frame.gonioCount);
    gonio.ensureStorageAllocated (2 * pairs);
    for (int i = 0; i < 2 * pairs; ++i)
    {
        const float value = frame.gonio[static_cast<std::size_t> (i)];
        gonio.add (std::isfinite (value) ? corvane::roundToPlaces (value, 3) : -120.0);
    }
    object->setProperty ("gonio", gonio);

    object->setProperty ("silent", frame.silent);
    object->setProperty ("stereo", frame.stereo);
    object->setProperty ("measured", std::isfinite (frame.measured) ? corvane::roundToPlaces (frame.measured, 1) : 0.0);
    object->setProperty ("playing", playing);

    if (history != nullptr)
    {
        juce::Array<juce::var> points;
        points.ensureStorageAllocated (static_cast<int> (history->points.size()));
        for (float value : history->points)
            points.add (std::isfinite (value) ? corvane::roundFloatToPlaces (value, 1) : -120.0);
        object->setProperty ("hist", points);
        object->setProperty ("histSpan", history->span);
    }

    return result;
}

juce::var stateVar (const juce::NamedValueSet& settings, bool playing)
{
    auto* ui = new juce::DynamicObject();
    for (const auto& setting : settings)
        ui->setProperty (setting.name, setting.value);

    auto* object = new juce::DynamicObject();
    object->setProperty ("ui", juce::var (ui));
    object->setProperty ("playing", playing);
    return juce::var (object);
}
} // namespace cmp
