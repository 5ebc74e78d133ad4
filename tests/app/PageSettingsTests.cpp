#include "app/PageSettings.h"
#include "common/AudioFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using insapp::PageSettings;

namespace
{
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}
} // namespace

TEST (PageSettings, LastBetweenLaunchesInAFileOnlyItsUserCanRead)
{
    fixtures::TempDir dir;
    const auto file = dir.file ("config").getChildFile ("corvane-inspect").getChildFile ("page-settings.json");

    {
        PageSettings settings (file);
        EXPECT_EQ (settings.values().getDynamicObject()->getProperties().size(), 0);
        EXPECT_TRUE (settings.set ("corvane-inspect.target", "\"broadcast\""));
        EXPECT_TRUE (settings.set ("corvane-inspect.volume", "64"));
        EXPECT_TRUE (settings.set ("corvane-inspect.volume", "65"));
    }

    EXPECT_EQ (modeOf (file.getParentDirectory()), 0700);
    EXPECT_EQ (modeOf (file), 0600);

    const PageSettings again (file);
    EXPECT_EQ (again.values()["corvane-inspect.target"], juce::var ("\"broadcast\""));
    EXPECT_EQ (again.values()["corvane-inspect.volume"], juce::var ("65"));
    // What the page loads: ASCII, with its values as they were stored.
    EXPECT_EQ (again.script(), R"(window.__corvaneInspectSettings = {"corvane-inspect.target": "\"broadcast\"", "corvane-inspect.volume": "65"};)" "\n");
}

TEST (PageSettings, RefusesWhatThePageNeverStoresAndSurvivesDamagedFiles)
{
    fixtures::TempDir dir;
    const auto file = dir.file ("page-settings.json");
    PageSettings settings (file);

    const struct
    {
        const char* what;
        juce::String name;
        juce::String value;
    } refused[] = {
        { "empty name", "", "1" },
        { "name with a slash", "../x", "1" },
        { "name too long", juce::String::repeatedString ("n", 65), "1" },
        { "value too long", "volume", juce::String::repeatedString ("v", 1025) },
    };
    for (const auto& r : refused)
        EXPECT_FALSE (settings.set (r.name, r.value)) << r.what;
    EXPECT_FALSE (file.exists());

    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (settings.set ("s" + juce::String (i), "x"));
    EXPECT_FALSE (settings.set ("one-more", "x"));
    EXPECT_TRUE (settings.set ("s0", "changed")); // an existing one may still change

    const struct
    {
        const char* what;
        std::string text;
    } damaged[] = {
        { "not JSON", "{\"target\": " },
        { "not an object", "[\"x\"]" },
        { "deeply nested", std::string (100'000, '[') },
        { "nested after a single-quoted quote", "['\"'," + std::string (100'000, '[') },
        { "not UTF-8", "{\"a\": \"\xff\"}" },
    };
    for (const auto& d : damaged)
    {
        ASSERT_TRUE (file.replaceWithData (d.text.data(), d.text.size()));
        const PageSettings read (file);
        EXPECT_EQ (read.values().getDynamicObject()->getProperties().size(), 0) << d.what;
    }

    // Values of other kinds and names the page never uses are left out, the rest kept.
    ASSERT_TRUE (file.replaceWithText (R"({"volume": "70", "n": 5, "bad name": "x", "t": {"x": 1}})"));
    const PageSettings mixed (file);
    EXPECT_EQ (mixed.values().getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (mixed.values()["volume"], juce::var ("70"));
}
