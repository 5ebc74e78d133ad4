#include "report/CommandLine.h"

#include <gtest/gtest.h>

using report::Options;

TEST (CommandLine, AcceptsOptionsAnywhereAndKeepsPathOrder)
{
    Options options;
    std::string error;
    ASSERT_TRUE (parseCommandLine ({ "b.wav", "--json", "a.wav", "--jobs", "3", "--", "--odd-name.wav" }, options, error))
        << error;
    EXPECT_TRUE (options.json);
    EXPECT_EQ (options.jobs, 3);
    EXPECT_EQ (options.paths, (std::vector<std::string> { "b.wav", "a.wav", "--odd-name.wav" }));

    ASSERT_TRUE (parseCommandLine ({ "--jobs=2", "x" }, options, error));
    EXPECT_EQ (options.jobs, 2);
    EXPECT_FALSE (options.json);

    ASSERT_TRUE (parseCommandLine ({ "--help" }, options, error));
    EXPECT_TRUE (options.help);

    ASSERT_TRUE (parseCommandLine ({ "--album", "--csv", "--target", "-16", "--check", "x" }, options, error)) << error;
    EXPECT_TRUE (options.album && options.csv && options.check);
    ASSERT_TRUE (options.target.has_value());
    EXPECT_EQ (options.target->lufs, -16.0);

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
        { "--target", "loud", "a" },
        { "--target" },
        { "--check", "a" },        // nothing to check against
    };

    for (const auto& args : cases)
    {
        Options options;
        std::string error;
        EXPECT_FALSE (parseCommandLine (args, options, error)) << ::testing::PrintToString (args);
        EXPECT_FALSE (error.empty());
    }
}

TEST (CommandLine, HtmlTakesTheFileToWrite)
{
    Options options;
    std::string error;
    ASSERT_TRUE (parseCommandLine ({ "--html", "out.html", "a.wav", "--html=report.html" }, options, error)) << error;
    EXPECT_EQ (options.html, "report.html"); // the last one given
    EXPECT_EQ (options.paths, (std::vector<std::string> { "a.wav" }));

    for (const auto& args : std::vector<std::vector<std::string>> { { "a.wav", "--html" }, { "--html=", "a.wav" } })
    {
        EXPECT_FALSE (parseCommandLine (args, options, error));
        EXPECT_EQ (error, "--html needs a file to write");
    }
}
