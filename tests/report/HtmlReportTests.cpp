#include "report/HtmlReport.h"

#include <gtest/gtest.h>

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        result->setProperty (name, value);
    return juce::var (result);
}
} // namespace

// A shared report shows what it is given as text, never as markup: file names and the
// page's verdicts come from outside (a file can be called anything), and pictures are
// taken only as PNG data.
TEST (HtmlReport, ShowsNamesAndVerdictsAsTextAndTakesOnlyPngPictures)
{
    const auto report = object ({ { "lufs", -14.04 }, { "truePeakDb", juce::var() }, { "channels", 2 }, { "sampleRate", 48000 },
                                  { "duration", 3.0 } });
    report::HtmlTrack track {
        object ({ { "file", "<img src=x onerror=alert(1)>.wav" }, { "error", juce::var() }, { "report", report } }),
        object ({ { "score", "<b>" }, { "label", "A & B" },
                  { "cards", juce::Array<juce::var> { object ({ { "eyebrow", "\"quoted\"" }, { "title", "<script>" },
                                                                { "detail", "it's" }, { "status", "bad\" onclick=\"x" } }) } } }),
        { { "Waveform", "data:image/png;base64,iVBORw0KGgo=" }, { "Spectrum", "data:image/png;base64,iVBOR\"><script>" },
          { "Goniometer", "https://example.com/a.png" } }
    };

    const auto html = report::htmlReport ({ "corvane-report", "1 January 2027, 10:00", std::nullopt, { track }, {}, {} });

    EXPECT_TRUE (html.contains ("&lt;img src=x onerror=alert(1)&gt;.wav"));
    EXPECT_TRUE (html.contains ("&lt;script&gt;"));
    EXPECT_TRUE (html.contains ("&quot;quoted&quot;") && html.contains ("it&#39;s") && html.contains ("A &amp; B"));
    EXPECT_FALSE (html.containsIgnoreCase ("<script") || html.contains ("<img src=x") || html.contains ("onclick"));
    EXPECT_TRUE (html.contains ("<div class=\"card na\">")); // an unknown status is no class of its own
    EXPECT_TRUE (html.contains ("<b>\xe2\x80\x94</b>")); // a score that is not a number is a dash

    // One picture of three: the others are not PNG data.
    EXPECT_EQ (html.indexOf ("<img"), html.lastIndexOf ("<img"));
    EXPECT_TRUE (html.contains ("alt=\"Waveform\""));

    // A figure that does not exist is a dash and null; one that does, rounded, with its value.
    EXPECT_TRUE (html.contains ("data-key=\"tracks.0.report.truePeakDb\" data-value=\"null\">\xe2\x80\x94<"));
    EXPECT_TRUE (html.contains ("data-key=\"tracks.0.report.lufs\" data-value=\"-14.04\">-14.0 LUFS<"));

    // Nothing is fetched from anywhere.
    EXPECT_TRUE (html.contains ("default-src 'none'; img-src data:; style-src 'unsafe-inline'"));
}
