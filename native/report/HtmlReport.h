#pragma once

#include "ReleaseFigures.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace report
{
// A picture drawn by the Inspect page (waveform, spectrum, album chart), as a PNG data URL.
struct HtmlPicture
{
    juce::String title;
    juce::String pngDataUrl;
};

struct HtmlTrack
{
    juce::var entry;    // one file's element of the JSON report (jsonEntry)
    juce::var verdicts; // the page's reading of it: {"score", "label", "cards": [{"eyebrow", "title", "detail",
                        // "status"}]}; void when there is none (the command line)
    std::vector<HtmlPicture> pictures;
};

// Everything one shared report shows: one file, several, or an album.
struct HtmlDocument
{
    juce::String generator; // "Corvane Inspect", "corvane-report"
    juce::String date;      // as it is shown
    std::optional<Target> target;
    std::vector<HtmlTrack> tracks;
    juce::var album;        // the album's element of the JSON report (albumJson), or void
    std::vector<HtmlPicture> albumPictures;
};

// One self-contained HTML page: its style inline, pictures as data URLs, no scripts and
// nothing fetched (its content policy forbids it), laid out for a phone as well as a
// desktop. Every figure is the JSON report's value, shown rounded, and carries that value
// in data-value (as the JSON writes it) with its place in the JSON in data-key.
juce::String htmlReport (const HtmlDocument& document);

// Whether text is a PNG data URL and nothing else (base64 only), fit to go in a report.
bool isPngDataUrl (const juce::String& text);

// The date a report shows: "14 December 2026, 09:41".
juce::String reportDate (juce::Time time);
} // namespace report
