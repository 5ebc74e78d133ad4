#include "HtmlReport.h"

#include "Formatting.h"
#include "common/Json.h"

#include <cmath>

namespace report
{
namespace
{
    // Text for HTML: markup characters as entities, and code points that UTF-8 cannot
    // carry (the U+DC80–U+DCFF of a file name's stray bytes) as U+FFFD.
    juce::String escaped (const juce::String& text)
    {
        juce::String out;
        out.preallocateBytes (text.getNumBytesAsUTF8() + 16);

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            switch (c)
            {
                case '&': out << "&amp;"; break;
                case '<': out << "&lt;"; break;
                case '>': out << "&gt;"; break;
                case '"': out << "&quot;"; break;
                case '\'': out << "&#39;"; break;
                default: out << juce::String::charToString (c >= 0xd800 && c <= 0xdfff ? (juce::juce_wchar) 0xfffd : c);
            }
        }
        return out;
    }

    juce::String textOf (const juce::var& value)
    {
        return value.isString() ? value.toString() : juce::String();
    }

    double numberOf (const juce::var& value)
    {
        return value.isInt() || value.isInt64() || value.isDouble() ? (double) value
                                                                      : -std::numeric_limits<double>::infinity();
    }

    // One figure: shown rounded with its unit, "—" when it does not exist; its JSON place
    // and exact value ride along for anyone who checks.
    juce::String figure (const juce::String& key, const juce::var& value, int places, const char* unit, bool showPlus = false)
    {
        return "<span class=\"v\" data-key=\"" + escaped (key) + "\" data-value=\"" + escaped (corvane::toJson (value)) + "\">"
               + escaped (format::number (numberOf (value), places, unit, showPlus)) + "</span>";
    }

    juce::String row (const juce::String& label, const juce::String& value)
    {
        return "<tr><th>" + escaped (label) + "</th><td>" + value + "</td></tr>\n";
    }

    juce::String pictures (const std::vector<HtmlPicture>& list)
    {
        juce::String html;
        for (const auto& picture : list)
            if (isPngDataUrl (picture.pngDataUrl))
                html << "<figure><img src=\"" << picture.pngDataUrl << "\" alt=\"" << escaped (picture.title) << "\"><figcaption>"
                     << escaped (picture.title) << "</figcaption></figure>\n";
        return html;
    }

    juce::String targetVerdict (const juce::String& key, const juce::var& check)
    {
        if (! check.isObject())
            return {};

        const bool passes = (bool) check["passes"];
        const auto gain = check["gain"];
        juce::String html = "<p class=\"verdict " + juce::String (passes ? "good" : "warn") + "\" data-key=\"" + key
                            + ".passes\" data-value=\"" + (passes ? "true" : "false") + "\">";

        if (gain.isVoid())
            return html + "No loudness to normalise: fails the " + escaped (textOf (check["name"])) + " target.</p>\n";

        return html + escaped (textOf (check["name"])) + ": played " + figure (key + ".gain", gain, 1, "dB", true) + " to "
               + escaped (format::number (numberOf (check["lufs"]), 1, "LUFS")) + ", true peak then "
               + figure (key + ".truePeakAfterGain", check["truePeakAfterGain"], 1, "dBTP", true)
               + (passes ? ": passes." : ": above the " + escaped (format::number (numberOf (check["ceiling"]), 1, "dBTP", true))
                                             + " ceiling.")
               + "</p>\n";
    }

    juce::String verdictCards (const juce::var& verdicts)
    {
        if (! verdicts.isObject())
            return {};

        const auto score = numberOf (verdicts["score"]);
        juce::String html = "<div class=\"score\"><b>" + (std::isfinite (score) ? juce::String (juce::roundToInt (score)) : format::dash)
                            + "</b><span>/ 100</span><em>" + escaped (textOf (verdicts["label"])) + "</em></div>\n<div class=\"cards\">\n";

        if (const auto* cards = verdicts["cards"].getArray())
            for (const auto& card : *cards)
            {
                const auto status = textOf (card["status"]);
                html << "<div class=\"card " << (status == "good" || status == "warn" ? status : "na") << "\"><small>"
                     << escaped (textOf (card["eyebrow"])) << "</small><b>" << escaped (textOf (card["title"])) << "</b><span>"
                     << escaped (textOf (card["detail"])) << "</span></div>\n";
            }

        return html + "</div>\n";
    }

    juce::String trackSection (const HtmlTrack& track, int index)
    {
        const auto& entry = track.entry;
        const auto key = "tracks." + juce::String (index);
        juce::String html = "<section class=\"track\">\n<h2>" + escaped (textOf (entry["file"])) + "</h2>\n";

        const auto& r = entry["report"];
        if (! r.isObject())
            return html + "<p class=\"verdict warn\">" + escaped (textOf (entry["error"])) + "</p>\n</section>\n";

        const auto k = [&] (const char* name) { return key + ".report." + name; };
        const auto& clipping = r["clipping"];
        const auto& stereo = r["stereo"];
        const auto& spectrum = r["spectrum"];
        const auto& gain = entry["replayGain"];

        html << "<p class=\"meta\">" << escaped (juce::String (numberOf (r["sampleRate"]) / 1000.0, 1)) << " kHz &middot; "
             << ((int) r["channels"] == 1 ? "mono" : "stereo") << " &middot; " << escaped (format::duration (numberOf (r["duration"])))
             << "</p>\n"
             << verdictCards (track.verdicts) << pictures (track.pictures) << "<table>\n"
             << row ("Integrated loudness", figure (k ("lufs"), r["lufs"], 1, "LUFS"))
             << row ("Loudness range", figure (k ("lra"), r["lra"], 1, "LU"))
             << row ("Max short-term", figure (k ("maxShortTerm"), r["maxShortTerm"], 1, "LUFS"))
             << row ("Sample peak", figure (k ("samplePeakDb"), r["samplePeakDb"], 1, "dBFS", true))
             << row ("True peak", figure (k ("truePeakDb"), r["truePeakDb"], 1, "dBTP", true))
             << row ("RMS", figure (k ("rmsDb"), r["rmsDb"], 1, "dBFS"))
             << row ("Crest factor", figure (k ("crestDb"), r["crestDb"], 1, "dB"))
             << row ("PLR", figure (k ("plr"), r["plr"], 1, "dB"))
             << row ("Clipping events", figure (k ("clipping.events"), clipping["events"], 0, ""))
             << row ("Correlation", figure (k ("stereo.correlation"), stereo["correlation"], 2, ""))
             << row ("Width", figure (k ("stereo.width"), stereo["width"], 1, "%"))
             << row ("Mono loss", figure (k ("stereo.monoLossDb"), stereo["monoLossDb"], 1, "dB"))
             << row ("Spectral tilt", figure (k ("spectrum.tilt"), spectrum["tilt"], 1, "dB/oct", true))
             << row ("Low share (20-150 Hz)", figure (k ("spectrum.lowShareDb"), spectrum["lowShareDb"], 1, "dB"))
             << row ("High share (6-16 kHz)", figure (k ("spectrum.highShareDb"), spectrum["highShareDb"], 1, "dB"))
             << row ("ReplayGain track gain", figure (key + ".replayGain.trackGain", gain["trackGain"], 2, "dB", true))
             << row ("ReplayGain track peak", figure (key + ".replayGain.trackPeak", gain["trackPeak"], 6, ""))
             << "</table>\n"
             << targetVerdict (key + ".target", entry["target"]) << "</section>\n";
        return html;
    }

    juce::String albumSection (const HtmlDocument& document)
    {
        const auto& a = document.album;
        if (! a.isObject())
            return {};

        const auto k = [] (const juce::String& name) { return "album." + name; };
        juce::String html = "<section class=\"album\">\n<h2>Album &middot; " + juce::String ((int) a["tracks"])
                            + ((int) a["tracks"] == 1 ? " track &middot; " : " tracks &middot; ")
                            + escaped (format::duration (numberOf (a["duration"]))) + "</h2>\n<table>\n";

        const auto named = [&] (const juce::String& key, const juce::var& track)
        {
            return track.isObject() ? escaped (textOf (track["file"])) + " " + figure (k (key + ".lufs"), track["lufs"], 1, "LUFS")
                                    : format::dash;
        };

        html << row ("Integrated loudness", figure (k ("lufs"), a["lufs"], 1, "LUFS"))
             << row ("Loudness range", figure (k ("lra"), a["lra"], 1, "LU"))
             << row ("True peak", figure (k ("truePeakDb"), a["truePeakDb"], 1, "dBTP", true))
             << row ("Sample peak", figure (k ("samplePeakDb"), a["samplePeakDb"], 1, "dBFS", true))
             << row ("ReplayGain album gain", figure (k ("replayGain.albumGain"), a["replayGain"]["albumGain"], 2, "dB", true))
             << row ("ReplayGain album peak", figure (k ("replayGain.albumPeak"), a["replayGain"]["albumPeak"], 6, ""))
             << row ("Loudness spread", figure (k ("loudnessSpread"), a["loudnessSpread"], 1, "LU"))
             << row ("Quietest", named ("quietest", a["quietest"])) << row ("Loudest", named ("loudest", a["loudest"]))
             << row ("Median", figure (k ("medianLufs"), a["medianLufs"], 1, "LUFS"));

        juce::String standOut;
        if (const auto* list = a["standOut"].getArray())
            for (int i = 0; i < list->size(); ++i)
            {
                const auto& track = list->getReference (i);
                const auto difference = numberOf (track["difference"]);
                standOut << (i > 0 ? "<br>" : "") << escaped (textOf (track["file"])) << " "
                         << figure (k ("standOut." + juce::String (i) + ".difference"), track["difference"], 1, "LU", true)
                         << (difference > 0 ? " louder" : " quieter");
            }
        html << row ("More than 2 LU from the median", standOut.isEmpty() ? juce::String ("none") : standOut) << "</table>\n";

        html << targetVerdict ("album.target", a["target"]) << pictures (document.albumPictures);

        // What the target's platform does to each track on its own.
        if (document.target.has_value())
        {
            html << "<table class=\"tracks\">\n<tr><th>#</th><th>File</th><th>Loudness</th><th>Gain</th><th>True peak after</th><th></th></tr>\n";
            for (int i = 0; i < (int) document.tracks.size(); ++i)
            {
                const auto& entry = document.tracks[(size_t) i].entry;
                const auto key = "tracks." + juce::String (i);
                const auto& check = entry["target"];
                html << "<tr><td>" << (i + 1) << "</td><td>" << escaped (textOf (entry["file"])) << "</td><td>"
                     << figure (key + ".report.lufs", entry["report"]["lufs"], 1, "LUFS") << "</td><td>"
                     << figure (key + ".target.gain", check["gain"], 1, "dB", true) << "</td><td>"
                     << figure (key + ".target.truePeakAfterGain", check["truePeakAfterGain"], 1, "dBTP", true) << "</td><td>"
                     << ((bool) check["passes"] ? "passes" : "fails") << "</td></tr>\n";
            }
            html << "</table>\n";
        }

        return html + "</section>\n";
    }

    const char* const style = R"(
:root { --ink: #17181c; --soft: #4b4f55; --muted: #666d68; --line: rgba(23,24,28,.1); --good: #2fb574; --warn: #f2b136; --violet: #8f66f7; }
* { box-sizing: border-box; }
body { margin: 0; background: #efece6; color: var(--ink); font: 15px/1.45 "Inter", "Segoe UI", system-ui, -apple-system, "Helvetica Neue", Arial, sans-serif; }
main { max-width: 920px; margin: 0 auto; padding: 20px 14px 40px; }
header { padding: 18px 20px; border-radius: 20px; color: #fff; background: linear-gradient(135deg, #c9b6ff 0%, #8f66f7 38%, #5ba4ff 72%, #9fd4c0 100%); }
header h1 { margin: 0; font-size: 22px; } header p { margin: 4px 0 0; }
section { margin-top: 16px; padding: 16px; background: #fbfaf7; border: 1px solid var(--line); border-radius: 18px; }
h2 { margin: 0 0 6px; font-size: 18px; overflow-wrap: anywhere; }
.meta { margin: 0 0 10px; color: var(--muted); font-size: 13px; }
table { width: 100%; border-collapse: collapse; margin: 8px 0; }
th, td { padding: 5px 6px; border-bottom: 1px solid var(--line); text-align: left; vertical-align: top; }
th { font-weight: 500; color: var(--soft); } td { font-variant-numeric: tabular-nums; overflow-wrap: break-word; }
.v { white-space: nowrap; }
.tracks th { font-size: 12px; color: var(--muted); }
.score { display: flex; align-items: baseline; gap: 8px; margin: 6px 0 10px; }
.score b { font-size: 40px; } .score span { color: var(--muted); } .score em { font-style: normal; font-weight: 600; color: var(--violet); }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(180px, 1fr)); gap: 8px; }
.card { padding: 10px 12px; border-radius: 14px; border: 1px solid var(--line); border-left: 5px solid #c8c4bd; background: #fff; }
.card.good { border-left-color: var(--good); } .card.warn { border-left-color: var(--warn); }
.card small { display: block; font-size: 11px; letter-spacing: .12em; text-transform: uppercase; color: var(--muted); }
.card b { display: block; font-size: 18px; } .card span { font-size: 13px; color: var(--soft); }
figure { margin: 12px 0; } figure img { display: block; width: 100%; height: auto; border-radius: 12px; background: #fff; border: 1px solid var(--line); }
figcaption { font-size: 12px; color: var(--muted); margin-top: 4px; }
.verdict { padding: 8px 12px; border-radius: 12px; background: rgba(47,181,116,.12); }
.verdict.warn { background: rgba(242,177,54,.18); }
footer { margin-top: 18px; font-size: 12px; color: var(--muted); text-align: center; }
@media (max-width: 560px) { body { font-size: 14px; } main { padding: 10px 8px 30px; } section { padding: 12px; }
  .tracks { font-size: 12.5px; } .tracks th, .tracks td { padding: 4px 3px; } .tracks td:nth-child(1), .tracks th:nth-child(1) { display: none; } }
)";
} // namespace

bool isPngDataUrl (const juce::String& text)
{
    const juce::String prefix = "data:image/png;base64,";
    return text.startsWith (prefix) && text.length() > prefix.length()
           && text.substring (prefix.length()).containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
}

juce::String reportDate (juce::Time time)
{
    return time.formatted ("%d %B %Y, %H:%M").trimCharactersAtStart ("0");
}

juce::String htmlReport (const HtmlDocument& document)
{
    const bool album = document.album.isObject();
    const auto subject = album ? juce::String ("Album report")
                       : document.tracks.size() == 1 ? textOf (document.tracks[0].entry["file"])
                                                     : juce::String (document.tracks.size()) + " files";

    juce::String html;
    html << "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "<title>" << escaped (subject) << " &middot; Corvane</title>\n<style>" << style << "</style>\n</head>\n<body>\n<main>\n"
         << "<header><h1>" << escaped (subject) << "</h1><p>" << escaped (document.date);

    if (document.target.has_value())
        html << " &middot; target " << escaped (juce::String (document.target->name)) << " ("
             << escaped (format::number (document.target->lufs, 1, "LUFS")) << ", true peak at most "
             << escaped (format::number (document.target->ceilingDb, 1, "dBTP", true)) << ")";

    html << "</p></header>\n" << albumSection (document);

    for (int i = 0; i < (int) document.tracks.size(); ++i)
        html << trackSection (document.tracks[(size_t) i], i);

    html << "<footer>Measured by " << escaped (document.generator)
         << ": integrated loudness and loudness range as in EBU R128, true peak 4&times; oversampled.</footer>\n</main>\n</body>\n</html>\n";
    return html;
}
} // namespace report
