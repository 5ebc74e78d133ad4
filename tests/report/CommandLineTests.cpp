#include "report/CommandLine.h"

#include <gtest/gtest.h>

using report::Options;
using report::PathSource;
using namespace std::string_literals;

TEST (CommandLine, AcceptsOptionsAnywhereAndKeepsPathOrder)
{
    Options options;
    std::string error;
    ASSERT_TRUE (parseCommandLine ({ "b.wav", "--json", "a.wav", "--jobs", "3", "--", "--odd-name.wav" }, options, error))
        << error;
    EXPECT_TRUE (options.json);
    EXPECT_EQ (options.jobs, 3);
    EXPECT_EQ (options.sources, (std::vector<PathSource> { { "b.wav" }, { "a.wav" }, { "--odd-name.wav" } }));

    ASSERT_TRUE (parseCommandLine ({ "--jobs=2", "x" }, options, error));
    EXPECT_EQ (options.jobs, 2);
    EXPECT_FALSE (options.json);

    ASSERT_TRUE (parseCommandLine ({ "--help" }, options, error));
    EXPECT_TRUE (options.help);

    ASSERT_TRUE (parseCommandLine ({ "--album", "--csv", "--target", "-16", "--check", "x" }, options, error)) << error;
    EXPECT_TRUE (options.album && options.csv && options.check);
    ASSERT_TRUE (options.target.has_value());
    EXPECT_EQ (options.target->lufs, -16.0);

    ASSERT_TRUE (parseCommandLine ({ "--table", "-q", "--write-tags", "x" }, options, error)) << error;
    EXPECT_TRUE (options.table && options.quiet && options.writeTags);

    ASSERT_TRUE (parseCommandLine ({ "--target=spotifyLoud", "x" }, options, error)) << error;
    EXPECT_EQ (options.target->ceilingDb, -2.0);
}

TEST (CommandLine, RefusesUsageErrors)
{
    const std::vector<std::vector<std::string>> cases {
        {},                        // nothing to analyse
        { "--json" },              // still nothing
        { "--jobs" },              // missing value
        { "--jobs", "0", "a" },    // below one
        { "--jobs", "two", "a" },  // not a number
        { "--jobs=3x", "a" },      // trailing garbage
        { "--jobs", "-1", "a" },
        { "--verbose", "a" },      // unknown option
        { "--json", "--csv", "a" },
        { "--table", "--csv", "a" },
        { "--target", "loud", "a" },
        { "--target" },
        { "--check", "a" },        // nothing to check against
        { "--files-from" },
        { "--files-from=", "a" },
        { "-", "--files-from", "-" }, // standard input twice
    };

    for (const auto& args : cases)
    {
        Options options;
        std::string error;
        EXPECT_FALSE (parseCommandLine (args, options, error)) << ::testing::PrintToString (args);
        EXPECT_FALSE (error.empty());
    }
}

// Lists take their place among the paths; - is standard input, after -- too.
TEST (CommandLine, ListsOfPathsAreSourcesInOrder)
{
    Options options;
    std::string error;
    ASSERT_TRUE (parseCommandLine ({ "a.wav", "--files-from", "list.txt", "-0", "--files-from=more", "--", "-" },
                                   options, error)) << error;
    EXPECT_TRUE (options.nulSeparated);
    EXPECT_EQ (options.sources, (std::vector<PathSource> { { "a.wav" }, { "list.txt", true }, { "more", true },
                                                           { "-", true } }));
    EXPECT_FALSE (parseCommandLine ({ "-", "--", "-" }, options, error));

    ASSERT_TRUE (parseCommandLine ({ "--version" }, options, error)) << error;
    EXPECT_TRUE (options.version);
}

TEST (CommandLine, ListsSplitOnNewlinesOrNulsAndSkipEmptyEntries)
{
    const struct
    {
        std::string bytes;
        bool nul;
        std::vector<std::string> paths;
    } cases[] = {
        { "a.wav\nb c.wav\n", false, { "a.wav", "b c.wav" } },
        { "a.wav\n\nb.wav", false, { "a.wav", "b.wav" } },            // no final newline
        { "new\nline.wav\0x.wav\0"s, true, { "new\nline.wav", "x.wav" } },
        { "a.wav\0\0"s, true, { "a.wav" } },
        { "", false, {} },
        { "\n", false, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (report::splitPathList (c.bytes, c.nul), c.paths) << ::testing::PrintToString (c.bytes);
}

TEST (CommandLine, HtmlTakesTheFileToWrite)
{
    Options options;
    std::string error;
    ASSERT_TRUE (parseCommandLine ({ "--html", "out.html", "a.wav", "--html=report.html" }, options, error)) << error;
    EXPECT_EQ (options.html, "report.html"); // the last one given
    EXPECT_EQ (options.sources, (std::vector<PathSource> { { "a.wav" } }));

    for (const auto& args : std::vector<std::vector<std::string>> { { "a.wav", "--html" }, { "--html=", "a.wav" } })
    {
        EXPECT_FALSE (parseCommandLine (args, options, error));
        EXPECT_EQ (error, "--html needs a file to write");
    }
}
