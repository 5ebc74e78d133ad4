#include "FileReport.h"
#include "PathNames.h"

#include "inspection/Decoding.h"
#include "inspection/Inspection.h"
#include "inspection/ReportObject.h"

#include <cmath>

namespace report
{
FileReport analyseInput (const Input& input)
{
    FileReport result { input.name, input.error, {}, 0, std::nullopt };

    if (result.error.isEmpty())
    {
        const FileAlias alias (input.path);
        const auto decoded = insapp::decodeFile (alias.file());
        result.error = decoded.error;
        result.fileChannels = decoded.channels;

        if (decoded.error.isEmpty())
            result.report = insapp::inspectBuffer (*decoded.buffer, decoded.sampleRate);
    }

    if (result.error.isNotEmpty())
        result.reason = unreadableReason (input.path);

    return result;
}

juce::var jsonEntry (const FileReport& result)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("file", escapedName (result.name));
    entry->setProperty ("error", result.error.isEmpty() ? juce::var() : juce::var (result.error));
    entry->setProperty ("report", result.report ? insapp::reportVar (*result.report) : juce::var());
    return juce::var (entry);
}

namespace
{
    const juce::String dash = juce::CharPointer_UTF8 ("\xe2\x80\x94");

    juce::String number (double value, int places, const char* unit, bool showPlus = false)
    {
        if (! std::isfinite (value))
            return dash;
        auto text = juce::String (value, places);
        if (text.startsWith ("-") && text.removeCharacters ("-0.").isEmpty())
            text = text.substring (1); // no "-0.0"
        if (showPlus && ! text.startsWith ("-") && text.removeCharacters ("0.").isNotEmpty())
            text = "+" + text;
        return unit[0] != 0 ? text + " " + unit : text;
    }

    juce::String duration (double seconds)
    {
        const auto total = (int64_t) std::llround (seconds);
        const auto hours = total / 3600, minutes = (total / 60) % 60, secs = total % 60;
        auto text = juce::String (secs).paddedLeft ('0', 2);
        return hours > 0 ? juce::String (hours) + ":" + juce::String (minutes).paddedLeft ('0', 2) + ":" + text
                         : juce::String (minutes) + ":" + text;
    }

    juce::String summary (const ins::Report& r, int fileChannels)
    {
        const auto layout = r.channels == 1 ? juce::String ("mono")
                          : fileChannels > 2 ? juce::String (juce::CharPointer_UTF8 ("channels 1\xe2\x80\x93" "2 of ")) + juce::String (fileChannels)
                                             : juce::String ("stereo");
        return juce::String (r.sampleRate / 1000.0, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
               + " kHz, " + layout + ", " + duration (r.duration);
    }
} // namespace

juce::String formatText (const FileReport& result)
{
    juce::String text = printableName (result.name) + "\n";

    if (! result.report)
        return text + "  Error: " + result.error + (result.reason.isNotEmpty() ? " (" + result.reason + ")" : juce::String()) + "\n";

    const auto& r = *result.report;
    const auto& s = r.spectrum;
    const auto clipping = r.events == 0 ? juce::String ("none")
                                        : juce::String ((juce::int64) r.events) + (r.events == 1 ? " event, " : " events, ")
                                              + juce::String ((juce::int64) r.clippedSamples) + " samples";
    const auto share = [&] (double db) { return s.valid ? number (db, 1, "dB") : dash; };

    const std::pair<const char*, juce::String> rows[] = {
        { "Format", summary (r, result.fileChannels) },
        { "Integrated loudness", number (r.lufs, 1, "LUFS") },
        { "Loudness range", r.silent ? dash : number (r.lra, 1, "LU") },
        { "Max short-term", number (r.maxShortTerm, 1, "LUFS") },
        { "Sample peak", r.silent ? dash : number (r.samplePeakDb, 1, "dBFS", true) },
        { "True peak", number (r.truePeakDb, 1, "dBTP", true) },
        { "RMS", number (r.rmsDb, 1, "dBFS") },
        { "Crest factor", std::isfinite (r.rmsDb) ? number (r.crestDb, 1, "dB") : dash },
        { "PLR", std::isfinite (r.lufs) ? number (r.plr, 1, "dB") : dash },
        { "Clipping", clipping },
        { "Correlation", r.silent ? dash : number (r.correlation, 2, "") },
        { "Width", r.silent ? dash : number (r.width, 1, "%") },
        { "Mono loss", r.silent ? dash : number (r.monoLossDb, 1, "dB") },
        { "Spectral tilt", s.valid ? number (s.tilt, 1, "dB/oct", true) : dash },
        { "Low share (20-150 Hz)", share (s.lowShareDb) },
        { "Sub share (20-60 Hz)", share (s.subShareDb) },
        { "High share (6-16 kHz)", share (s.highShareDb) },
    };

    for (const auto& [label, value] : rows)
        text << "  " << juce::String (label).paddedRight (' ', 23) << value << "\n";

    return text;
}
} // namespace report
