#include "CsvTable.h"

#include "PathNames.h"
#include "common/Rounding.h"

#include <cmath>

namespace report::csv
{
namespace
{
const char* const fileColumns = "kind,file,error,duration,sample_rate,channels,lufs,lra,max_short_term,sample_peak_db,"
                                "true_peak_db,rms_db,crest_db,plr,clipped_samples,correlation,width,replaygain_gain,"
                                "replaygain_peak,layout,measured_channels";
const char* const targetColumns = ",target,target_gain,true_peak_after_gain,target_passes";

// Empty when the value does not exist.
juce::String number (double value, int places)
{
    if (! std::isfinite (value))
        return {};
    auto text = juce::String (corvane::roundToPlaces (value, places), places, false);
    return text.removeCharacters ("-0.").isEmpty() ? text.removeCharacters ("-") : text;
}

juce::String joined (const juce::StringArray& fields)
{
    return fields.joinIntoString (",") + "\r\n";
}

void addTarget (juce::StringArray& fields, const std::optional<Target>& target, const std::optional<TargetCheck>& check)
{
    if (! target)
        return;
    fields.add (field (target->name));
    fields.add (check ? number (check->gainDb, 2) : juce::String());
    fields.add (check ? number (check->truePeakAfterDb, 2) : juce::String());
    fields.add (check && check->passes ? "yes" : "no");
}

// The file's layout and the channels measured, named as FFmpeg names them ("FL FR FC …").
void addLayout (juce::StringArray& fields, const ins::Report& report)
{
    juce::StringArray measured;
    for (const auto& name : report.measuredChannels)
        measured.add (name);
    fields.add (field (report.layout));
    fields.add (measured.joinIntoString (" "));
}

void addReplayGain (juce::StringArray& fields, const std::optional<ReplayGain>& gain)
{
    fields.add (gain ? number (gain->gainDb, 2) : juce::String());
    fields.add (gain ? number (gain->peak, 6) : juce::String());
}
} // namespace

juce::String field (const juce::String& text)
{
    if (! text.containsAnyOf (",\"\r\n"))
        return text;
    return "\"" + text.replace ("\"", "\"\"") + "\"";
}

juce::String nameField (const juce::String& name)
{
    return field (name.isNotEmpty() && juce::String ("=+-@").containsChar (name[0]) ? "'" + name : name);
}

juce::String header (const std::optional<Target>& target)
{
    return juce::String (fileColumns) + (target ? targetColumns : "") + "\r\n";
}

juce::String fileRow (const FileReport& result, const std::optional<Target>& target)
{
    juce::StringArray fields { "file", nameField (printableName (result.name)), field (result.error) };

    if (! result.report)
    {
        while (fields.size() < 21)
            fields.add ({});
        if (target)
            addTarget (fields, target, std::nullopt);
        return joined (fields);
    }

    const auto& r = *result.report;
    fields.addArray ({ number (r.duration, 3), juce::String (r.sampleRate, 0), juce::String (r.channels),
                       number (r.lufs, 2), r.silent ? juce::String() : number (r.lra, 2), number (r.maxShortTerm, 2),
                       r.silent ? juce::String() : number (r.samplePeakDb, 2), number (r.truePeakDb, 2),
                       number (r.rmsDb, 2), std::isfinite (r.rmsDb) ? number (r.crestDb, 2) : juce::String(),
                       std::isfinite (r.lufs) ? number (r.plr, 2) : juce::String(), juce::String ((juce::int64) r.clippedSamples),
                       r.silent ? juce::String() : number (r.correlation, 3), r.silent ? juce::String() : number (r.width, 2) });
    addReplayGain (fields, replayGain (r.lufs, r.truePeakDb));
    addLayout (fields, r);
    if (target)
        addTarget (fields, target, checkAgainst (*target, r.lufs, r.truePeakDb));
    return joined (fields);
}

juce::String albumRow (const Album& album, const std::optional<Target>& target)
{
    const juce::String none;
    const juce::String values[] = { "album", none, none, number (album.duration, 3), none, none, number (album.lufs, 2),
                                    number (album.lra, 2), none,
                                    number (album.samplePeakDb, 2), number (album.truePeakDb, 2),
                                    none, none, none, none, none, none };
    juce::StringArray fields (values, (int) std::size (values));
    addReplayGain (fields, albumReplayGain (album));
    fields.add ({});
    fields.add ({});
    if (target)
        addTarget (fields, target, albumCheck (album, *target));
    return joined (fields);
}
} // namespace report::csv
