#include "ReportObject.h"

#include "common/Rounding.h"

#include <array>
#include <cmath>

namespace insapp
{
namespace
{
    // Nominal centres of the 29 third-octave bands, as labelled on the page.
    constexpr std::array<double, ins::SpectralProfile::numThirds> kThirdCentres {
        25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630,
        800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000
    };

    juce::var numberOrNull (double value)
    {
        return std::isfinite (value) ? juce::var (value) : juce::var();
    }

    // Third-octave levels are rounded in single precision.
    juce::var thirdLevelVar (float level)
    {
        if (! std::isfinite (level))
            return {};

        return corvane::roundFloatToPlaces (level, 2);
    }

    juce::var objectVar (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* object = new juce::DynamicObject();
        for (const auto& [name, value] : members)
            object->setProperty (name, value);
        return juce::var (object);
    }

    juce::var spectrumVar (const ins::SpectralProfile& profile)
    {
        juce::Array<juce::var> third, centres;
        for (float level : profile.third)
            third.add (thirdLevelVar (level));
        for (double centre : kThirdCentres)
            centres.add (centre);

        return objectVar ({ { "third", third },
                            { "centers", centres },
                            { "tilt", numberOrNull (profile.tilt) },
                            { "lowShareDb", numberOrNull (profile.lowShareDb) },
                            { "subShareDb", numberOrNull (profile.subShareDb) },
                            { "highShareDb", numberOrNull (profile.highShareDb) },
                            { "maxBumpDb", numberOrNull (profile.maxBumpDb) },
                            { "valid", profile.valid } });
    }
// Channel names, as FFmpeg names them.
juce::var namesVar (const std::vector<std::string>& names)
{
    juce::Array<juce::var> array;
    for (const auto& name : names)
        array.add (juce::String (name));
    return array;
}

} // namespace

juce::var floatsVar (const std::vector<float>& values, int places)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) values.size());

    for (float value : values)
        array.add (std::isfinite (value) ? juce::var (corvane::roundToPlaces ((double) value, places)) : juce::var());

    return array;
}

juce::var reportVar (const ins::Report& report)
{
    const auto bands = report.bands.valid
                           ? objectVar ({ { "low", report.bands.low },
                                          { "mid", report.bands.mid },
                                          { "high", report.bands.high } })
                           : juce::var();

    return objectVar ({
        { "sampleRate", report.sampleRate },
        { "duration", report.duration },
        { "channels", (int) report.channels },
        { "layout", juce::String (report.layout) },
        { "measuredChannels", namesVar (report.measuredChannels) },
        { "stereoChannels", namesVar (report.stereoChannels) },
        { "numSamples", (juce::int64) report.numSamples },
        { "silent", report.silent },
        { "lufs", numberOrNull (report.lufs) },
        { "lra", numberOrNull (report.lra) },
        { "maxShortTerm", numberOrNull (report.maxShortTerm) },
        { "shortTerm", floatsVar (report.shortTerm, 2) },
        { "samplePeakDb", numberOrNull (report.samplePeakDb) },
        { "truePeakDb", numberOrNull (report.truePeakDb) },
        { "rmsDb", numberOrNull (report.rmsDb) },
        { "crestDb", numberOrNull (report.crestDb) },
        { "plr", numberOrNull (report.plr) },
        { "blockCrestDb", floatsVar (report.blockCrestDb, 2) },
        { "clipping", objectVar ({ { "clippedSamples", (juce::int64) report.clippedSamples },
                                   { "events", (juce::int64) report.events },
                                   { "ratio", report.ratio } }) },
        { "stereo", objectVar ({ { "correlation", numberOrNull (report.correlation) },
                                 { "width", numberOrNull (report.width) },
                                 { "monoLossDb", numberOrNull (report.monoLossDb) },
                                 { "isMono", report.isMono } }) },
        { "spectrum", spectrumVar (report.spectrum) },
        { "bands", bands },
        { "goniometer", floatsVar (report.goniometer, 3) },
        { "waveform", floatsVar (report.waveform, 3) },
    });
}
} // namespace insapp
