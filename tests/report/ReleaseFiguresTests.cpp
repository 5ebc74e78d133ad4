#include "report/CsvTable.h"
#include "report/Progress.h"
#include "report/ReleaseFigures.h"
#include "report/Summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (Target, NamesAndLevelsParseAndAnythingElseIsRefused)
{
    const struct
    {
        const char* text;
        bool valid;
        double lufs, ceiling;
        const char* name = nullptr; // when not the text itself
    } cases[] = {
        { "streaming", true, -14.0, -1.0 },  { "apple", true, -16.0, -1.0 },   { "broadcast", true, -23.0, -1.0 },
        { "youtube", true, -14.0, -1.0 },    { "spotifyLoud", true, -11.0, -2.0 }, { "podcast", true, -16.0, -1.0 },
        { "atsc", true, -24.0, -2.0 },       { "-14", true, -14.0, -1.0 },    { "-9.5", true, -9.5, -1.0 },
        { "0", true, 0.0, -1.0 },            { "-60", true, -60.0, -1.0 },
        { "Streaming", true, -14.0, -1.0, "streaming" }, { "SPOTIFYLOUD", true, -11.0, -2.0, "spotifyLoud" },
        { "spotifyloud", true, -11.0, -2.0, "spotifyLoud" },
        { "", false, 0, 0 },                 { "streamingx", false, 0, 0 },   { "spotify", false, 0, 0 },
        { "-61", false, 0, 0 },              { "3", false, 0, 0 },            { "-14 LUFS", false, 0, 0 },
        { "-14x", false, 0, 0 },             { "nan", false, 0, 0 },          { "-inf", false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto target = report::parseTarget (c.text);
        ASSERT_EQ (target.has_value(), c.valid) << c.text;
        if (! target)
            continue;
        EXPECT_EQ (target->name, c.name != nullptr ? c.name : c.text);
        EXPECT_EQ (target->lufs, c.lufs) << c.text;
        EXPECT_EQ (target->ceilingDb, c.ceiling) << c.text;
    }
}

TEST (Target, GainBringsTheLoudnessToTheTargetAndTheTruePeakMustStayUnderTheCeiling)
{
    const auto streaming = *report::parseTarget ("streaming");

    // Turned down 4 dB: a true peak of +2.9 dBTP lands at -1.1.
    auto check = report::checkAgainst (streaming, -10.0, 2.9);
    ASSERT_TRUE (check.has_value());
    EXPECT_DOUBLE_EQ (check->gainDb, -4.0);
    EXPECT_NEAR (check->truePeakAfterDb, -1.1, 1e-12);
    EXPECT_TRUE (check->passes);

    // Exactly at the ceiling passes, a hundredth above fails.
    EXPECT_TRUE (report::checkAgainst (streaming, -10.3, 2.7)->passes);
    EXPECT_FALSE (report::checkAgainst (streaming, -10.3, 2.71)->passes);

    // A quiet track turned up hits the ceiling with its peaks.
    check = report::checkAgainst (streaming, -20.0, -6.0);
    EXPECT_DOUBLE_EQ (check->gainDb, 6.0);
    EXPECT_FALSE (check->passes);

    // Silence cannot be normalised.
    EXPECT_FALSE (report::checkAgainst (streaming, -std::numeric_limits<double>::infinity(), -50.0).has_value());
}

TEST (ReplayGain, GainToMinus18AndLinearTruePeak)
{
    const auto gain = report::replayGain (-9.0, -0.5);
    ASSERT_TRUE (gain.has_value());
    EXPECT_DOUBLE_EQ (gain->gainDb, -9.0);
    EXPECT_NEAR (gain->peak, 0.944061, 1e-6);
    EXPECT_FALSE (report::replayGain (-std::numeric_limits<double>::infinity(), -100.0).has_value());
}

TEST (Progress, EstimatesTheTimeLeftFromTheBytesDone)
{
    EXPECT_FALSE (report::secondsLeft (5.0, 0, 1000).has_value());
    EXPECT_DOUBLE_EQ (*report::secondsLeft (10.0, 250, 1000), 30.0);
    EXPECT_DOUBLE_EQ (*report::secondsLeft (10.0, 1000, 1000), 0.0);

    EXPECT_EQ (report::progressLine (0, 12, std::nullopt), "0 of 12 files analysed, estimating the time left");
    EXPECT_EQ (report::progressLine (3, 12, 80.4), "3 of 12 files analysed, about 1:20 left");
    EXPECT_EQ (report::progressLine (3, 12, 3725.0), "3 of 12 files analysed, about 1:02:05 left");
    EXPECT_EQ (report::progressLine (11, 12, 0.2), "11 of 12 files analysed, about 0:01 left");
    EXPECT_EQ (report::progressLine (12, 12, 0.0), "12 of 12 files analysed");
}

TEST (Summary, CountsFilesFailuresAndTargetResults)
{
    const auto streaming = report::parseTarget ("streaming");
    const struct
    {
        report::Tally tally;
        bool withTarget;
        const char* line;
    } cases[] = {
        { { 1, 0, 0, 0, std::nullopt }, false, "1 file measured" },
        { { 12, 1, 0, 0, std::nullopt }, false, "12 files: 11 measured, 1 could not be read" },
        { { 3, 0, 1, 2, std::nullopt }, true, "3 files measured; streaming target: 1 pass, 2 fail" },
        { { 3, 1, 2, 0, true }, true, "3 files: 2 measured, 1 could not be read; streaming target: 2 pass, 0 fail, the album passes" },
        { { 2, 0, 2, 0, false }, true, "2 files measured; streaming target: 2 pass, 0 fail, the album fails" },
        { { 3, 0, 0, 0, std::nullopt, true, 2, 1 }, false, "3 files measured; 2 tagged, 1 could not be" },
        { { 1, 0, 0, 0, std::nullopt, true, 1, 0 }, false, "1 file measured; 1 tagged" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (report::summaryLine (c.tally, c.withTarget ? streaming : std::nullopt), c.line);

    EXPECT_EQ (report::summaryLine ({ 1, 0, 1, 0, std::nullopt }, report::parseTarget ("-16")),
               "1 file measured; -16 LUFS target: 1 pass, 0 fail");
}

TEST (Csv, FieldsAreQuotedAndNamesAreNeverFormulas)
{
    const std::pair<const char*, const char*> fields[] = {
        { "plain.wav", "plain.wav" },
        { "a, b.wav", "\"a, b.wav\"" },
        { "say \"hi\".wav", "\"say \"\"hi\"\".wav\"" },
        { "two\nlines", "\"two\nlines\"" },
    };
    for (const auto& [text, written] : fields)
        EXPECT_EQ (report::csv::field (juce::String::fromUTF8 (text)), juce::String::fromUTF8 (written));

    EXPECT_EQ (report::csv::nameField ("=HYPERLINK(\"x\").wav"), "\"'=HYPERLINK(\"\"x\"\").wav\"");
    for (const char* name : { "+1.wav", "-2.wav", "@sum.wav" })
        EXPECT_EQ (report::csv::nameField (name), juce::String ("'") + name);
    EXPECT_EQ (report::csv::nameField ("01 intro.wav"), "01 intro.wav");
}
