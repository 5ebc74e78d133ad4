#include "FileReport.h"

#include "Formatting.h"
#include "PathNames.h"
#include "StreamedAnalysis.h"

#include "inspection/ReportObject.h"

#include <cmath>

namespace report
{
FileReport analyseInput (const Input& input, bool keepBlocks)
{
    FileReport result { input.name, input.error, {}, 0, std::nullopt, {} };

    if (result.error.isEmpty())
    {
        const FileAlias alias (input.path);
        auto streamed = analyseStreamed (alias.file(), keepBlocks ? &result.blocks : nullptr);
        result.error = streamed.error;
        result.fileChannels = streamed.fileChannels;
        result.report = std::move (streamed.report);
    }

    if (result.error.isNotEmpty())
        result.reason = unreadableReason (input.path);

    return result;
}

namespace
{
    using format::dash;
    using format::number;

    std::optional<ReplayGain> replayGainOf (const FileReport& result)
    {
        return result.report ? replayGain (result.report->lufs, result.report->truePeakDb) : std::nullopt;
    }

    std::optional<TargetCheck> checkOf (const FileReport& result, const Target& target)
    {
        return result.report ? checkAgainst (target, result.report->lufs, result.report->truePeakDb) : std::nullopt;
    }

    // A loudness needs one 400 ms gating block, a loudness range more than one 3 s
    // short-term window.
    constexpr double gatingBlockSeconds = 0.4, shortTermSeconds = 3.0;

    juce::String tooShort (const char* shortest)
    {
        return dash + " (too short: under " + shortest + ")";
    }

    juce::String summary (const ins::Report& r, int fileChannels)
    {
        // A 5.0, 5.1 or 7.1 file is measured whole; other files over their first two channels.
        const auto layout = r.channels == 1 ? juce::String ("mono")
                          : r.measuredChannels.size() > 2 ? juce::String (r.layout)
                          : fileChannels > 2 ? juce::String (juce::CharPointer_UTF8 ("channels 1\xe2\x80\x93" "2 of ")) + juce::String (fileChannels)
                                             : juce::String ("stereo");
        return juce::String (r.sampleRate / 1000.0, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
               + " kHz, " + layout + ", " + format::duration (r.duration);
    }
} // namespace

juce::var targetJson (const Target& target, const std::optional<TargetCheck>& check)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", juce::String (target.name));
    object->setProperty ("lufs", target.lufs);
    object->setProperty ("ceiling", target.ceilingDb);
    object->setProperty ("gain", check ? format::jsonNumber (check->gainDb, 2) : juce::var());
    object->setProperty ("truePeakAfterGain", check ? format::jsonNumber (check->truePeakAfterDb, 2) : juce::var());
    object->setProperty ("passes", check.has_value() && check->passes);
    return juce::var (object);
}

juce::var jsonEntry (const FileReport& result, const std::optional<Target>& target)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("file", escapedName (result.name));
    entry->setProperty ("error", result.error.isEmpty() ? juce::var() : juce::var (result.error));
    entry->setProperty ("report", result.report ? insapp::reportVar (*result.report) : juce::var());

    juce::var gain;
    if (const auto rg = replayGainOf (result))
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("trackGain", format::jsonNumber (rg->gainDb, 2));
        object->setProperty ("trackPeak", format::jsonNumber (rg->peak, 6));
        gain = juce::var (object);
    }
    entry->setProperty ("replayGain", gain);

    if (target)
        entry->setProperty ("target", result.report ? targetJson (*target, checkOf (result, *target)) : juce::var());

    return juce::var (entry);
}

juce::String replayGainRow (const juce::String& label, const std::optional<ReplayGain>& gain)
{
    return format::row (label, gain ? number (gain->gainDb, 2, "dB", true) + ", peak " + juce::String (gain->peak, 6)
                                           : dash);
}

juce::String targetRow (const Target& target, const std::optional<TargetCheck>& check)
{
    const auto label = "Target " + juce::String (target.name);
    if (! check)
        return format::row (label, "no loudness to normalise: fails");

    return format::row (label, number (check->gainDb, 1, "dB", true) + " to " + number (target.lufs, 1, "LUFS")
                                   + ", true peak " + number (check->truePeakAfterDb, 1, "dBTP", true)
                                   + (check->passes ? ": passes" : ": above " + number (target.ceilingDb, 1, "dBTP", true)));
}

double rangeOf (const ins::Report& report)
{
    return report.silent || report.duration < shortTermSeconds ? ins::Report::notMeasured : report.lra;
}

bool passesCheck (const FileReport& result, const Target& target)
{
    const auto check = checkOf (result, target);
    return check.has_value() && check->passes;
}

juce::String formatText (const FileReport& result, const std::optional<Target>& target)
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
        { "Integrated loudness", ! std::isfinite (r.lufs) && r.duration < gatingBlockSeconds ? tooShort ("0.4 s")
                                                                                           : number (r.lufs, 1, "LUFS") },
        { "Loudness range", ! r.silent && r.duration < shortTermSeconds ? tooShort ("3 s") : number (rangeOf (r), 1, "LU") },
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
        text << format::row (label, value);

    text << replayGainRow ("ReplayGain", replayGainOf (result));
    if (target)
        text << targetRow (*target, checkOf (result, *target));

    return text;
}
} // namespace report
