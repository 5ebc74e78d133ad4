#include "pagehost/PageResources.h"
#include "pagehost_test_page.h"

#include "common/Version.h"

#include <gtest/gtest.h>

using pagehost::asciiSafe;
using pagehost::asciiSafeDecimal;
using pagehost::serveEmbedded;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

juce::String codePoint (juce::juce_wchar c)
{
    return juce::String::charToString (c);
}

std::string bytesOf (const std::optional<pagehost::Resource>& resource)
{
    return resource ? resource->data.toString().toStdString() : std::string ("(none)");
}

bool isAscii (const juce::MemoryBlock& data)
{
    for (size_t i = 0; i < data.getSize(); ++i)
        if ((unsigned char) data[i] > 127)
            return false;
    return true;
}

std::vector<pagehost::EmbeddedFile> tableOf (const std::vector<std::pair<std::string_view, std::string_view>>& files)
{
    std::vector<pagehost::EmbeddedFile> table;
    for (const auto& [name, text] : files)
        table.push_back ({ name, reinterpret_cast<const unsigned char*> (text.data()), text.size() });
    return table;
}
} // namespace

TEST (AsciiSafe, EscapesEveryCodePointAboveAscii)
{
    const struct
    {
        juce::String text;
        const char* script;
        const char* hex;
        const char* decimal;
    } cases[] = {
        { "<a href=\"x\">&amp;</a>\n\t\x7f", "<a href=\"x\">&amp;</a>\n\t\x7f", "<a href=\"x\">&amp;</a>\n\t\x7f", "<a href=\"x\">&amp;</a>\n\t\x7f" },
        { codePoint (0x80), "\\u0080", "&#x80;", "&#128;" },
        { codePoint (0xc9), "\\u00c9", "&#xc9;", "&#201;" },
        { codePoint (0x2013), "\\u2013", "&#x2013;", "&#8211;" },
        { codePoint (0xffff), "\\uffff", "&#xffff;", "&#65535;" },
        { codePoint (0x10000), "\\ud800\\udc00", "&#x10000;", "&#65536;" },
        { codePoint (0x1f50a), "\\ud83d\\udd0a", "&#x1f50a;", "&#128266;" },
        { codePoint (0x10ffff), "\\udbff\\udfff", "&#x10ffff;", "&#1114111;" },
        { utf8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb5!"), "caf\\u00e9 \\ud83c\\udfb5!", "caf&#xe9; &#x1f3b5;!", "caf&#233; &#127925;!" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (asciiSafe (c.text, true), c.script);
        EXPECT_EQ (asciiSafe (c.text, false), c.hex);
        EXPECT_EQ (asciiSafeDecimal (c.text), c.decimal);
    }
}

TEST (ServeEmbedded, MimeTypesFollowEachFlavour)
{
    const std::string_view names[] = { "index.html", "app.js", "style.css", "logo.svg", "cover.png", "data.json", "track.mp3", "README" };
    const auto table = tableOf ({ { "index.html", "x" }, { "app.js", "x" }, { "style.css", "x" }, { "logo.svg", "x" },
                                  { "cover.png", "x" }, { "data.json", "x" }, { "track.mp3", "x" }, { "README", "x" } });

    const struct
    {
        const pagehost::PageFlavour& flavour;
        std::vector<juce::String> types;
    } cases[] = {
        { pagehost::inspectFlavour,
          { "text/html; charset=utf-8", "text/javascript; charset=utf-8", "text/css; charset=utf-8", "image/svg+xml",
            "image/png", "application/json", "application/octet-stream", "application/octet-stream" } },
        { pagehost::referenceFlavour,
          { "text/html", "text/javascript", "text/css", "image/svg+xml",
            "image/png", "application/json", "application/octet-stream", "application/octet-stream" } },
        { pagehost::meterFlavour,
          { "text/html; charset=utf-8", "text/javascript; charset=utf-8", "text/css; charset=utf-8", "image/svg+xml; charset=utf-8",
            "image/png", "application/json", "application/octet-stream", "application/octet-stream" } },
    };

    for (const auto& c : cases)
    {
        for (size_t i = 0; i < std::size (names); ++i)
        {
            const auto resource = serveEmbedded ("/" + juce::String (std::string (names[i])), table, c.flavour);
            ASSERT_TRUE (resource.has_value()) << names[i];
            EXPECT_EQ (resource->mimeType, c.types[i]) << names[i];
        }
    }
}

TEST (ServeEmbedded, IndexPageGetsTheNativeBridgeOfItsFlavour)
{
    // Inline script and style text is escaped in its own language: references are not
    // decoded there.
    const std::string inlineParts = "<style>p::after { content: \"\xe2\x80\x93\"; }</style>\n"
                                    "<SCRIPT type=\"module\">const dash = \"\xe2\x80\x93\", note = \"\xf0\x9f\x8e\xb5\";</SCRIPT>\n"
                                    "<p title=\"\xc3\xa9\">\xc3\xa9 \xf0\x9f\x94\x8a</p>\n";
    const std::string escapedInlineParts = "<style>p::after { content: \"\\2013 \"; }</style>\n"
                                           "<SCRIPT type=\"module\">const dash = \"\\u2013\", note = \"\\ud83c\\udfb5\";</SCRIPT>\n";

    const struct
    {
        const pagehost::PageFlavour& flavour;
        std::string page;
        std::string expected;
    } cases[] = {
        { pagehost::inspectFlavour,
          inlineParts
          + "<script src=\"../Corvane%20REFERENCE/engine/analysis.js\"></script>\n"
            "<script src=\"engine/ins-metrics.js\"></script>\n"
            "<script src=\"engine/web-engine.js\"></script>\n"
            "<script src=\"engine/demo-engine.js\"></script>",
          escapedInlineParts
          + "<p title=\"&#xe9;\">&#xe9; &#x1f50a;</p>\n"
            "\n"
            "\n"
            "<script src=\"ui/stored-settings.js\"></script>"
            "<script src=\"ui/backend-shim.js\"></script><script src=\"ui/native-engine.js\"></script>\n"
            "<script src=\"engine/demo-engine.js\"></script>" },
        { pagehost::referenceFlavour,
          inlineParts
          + "<script src=\"engine/analysis.js\"></script>\n"
            "<script src=\"engine/audio-engine.js\"></script>\n"
            "<script src=\"engine/web-engine.js\"></script>",
          inlineParts
          + "\n"
            "<script src=\"ui/backend-shim.js\"></script><script src=\"ui/native-engine.js\"></script>\n"
            "<script src=\"engine/web-engine.js\"></script>" },
        { pagehost::meterFlavour,
          inlineParts
          + "<script src=\"engine/demo-engine.js\"></script>",
          escapedInlineParts
          + "<p title=\"&#233;\">&#233; &#128266;</p>\n"
            "<script src=\"ui/backend-shim.js\"></script><script src=\"ui/native-engine.js\"></script>" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bytesOf (serveEmbedded ("/", tableOf ({ { "index.html", c.page } }), c.flavour)), c.expected);
}

TEST (ServeEmbedded, IndexPageShowsTheProgramsVersion)
{
    const auto shown = std::string (R"(<h2>Settings <small id="version">v)") + corvane::version + "</small></h2>";

    const auto page = std::string ("<h2>Settings ") + std::string (pagehost::kVersionTag) + "</h2>";
    const auto table = tableOf ({ { "index.html", page }, { "help.html", pagehost::kVersionTag } });

    for (const auto* flavour : { &pagehost::inspectFlavour, &pagehost::referenceFlavour, &pagehost::meterFlavour })
    {
        EXPECT_EQ (bytesOf (serveEmbedded ("/", table, *flavour)), shown);
        EXPECT_EQ (bytesOf (serveEmbedded ("/help.html", table, *flavour)), pagehost::kVersionTag);
    }
}

TEST (ServeEmbedded, OtherFilesAreEscapedOnlyWhereTheFlavourSays)
{
    const auto table = tableOf ({
        { "app.js", "const s = \"\xf0\x9f\x8e\xb5 \xc3\xa9\";" },
        { "help.html", "<p>\xc3\xa9</p><script src=\"engine/demo-engine.js\"></script>" },
        { "corvane-logo.svg", "<svg><title>\xc3\xa9</title></svg>" },
    });

    const struct
    {
        const pagehost::PageFlavour& flavour;
        std::string script;
        std::string otherHtml;
    } cases[] = {
        { pagehost::inspectFlavour, "const s = \"\\ud83c\\udfb5 \\u00e9\";", "<p>\xc3\xa9</p><script src=\"engine/demo-engine.js\"></script>" },
        { pagehost::referenceFlavour, "const s = \"\xf0\x9f\x8e\xb5 \xc3\xa9\";", "<p>\xc3\xa9</p><script src=\"engine/demo-engine.js\"></script>" },
        // The meter escapes every HTML file; script tags change in index.html only.
        { pagehost::meterFlavour, "const s = \"\\ud83c\\udfb5 \\u00e9\";", "<p>&#233;</p><script src=\"engine/demo-engine.js\"></script>" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (bytesOf (serveEmbedded ("/ui/app.js", table, c.flavour)), c.script);
        EXPECT_EQ (bytesOf (serveEmbedded ("/help.html", table, c.flavour)), c.otherHtml);
        EXPECT_EQ (bytesOf (serveEmbedded ("/assets/corvane-logo.svg", table, c.flavour)), "<svg><title>\xc3\xa9</title></svg>");
    }
}

TEST (ServeEmbedded, ResolvesPathsByTheirLastSegment)
{
    const struct
    {
        const char* path;
        const char* file; // nullptr: no resource
    } cases[] = {
        { "/", "index.html" },
        { "", "index.html" },
        { "/index.html", "index.html" },
        { "/ui/app.js", "app.js" },
        { "app.js", "app.js" },
        { "/a/b/c/app.js", "app.js" },
        { "/favicon.ico", "corvane-logo.svg" },
        { "/assets/corvane-logo.svg", "corvane-logo.svg" },
        { "/ui/backend-shim.js", "backend-shim.js" },
        { "/missing.js", nullptr },
        { "/empty.txt", nullptr }, // in the table, but without data
        { "/ui/", nullptr },
        { "/app.js/", nullptr },
        { "/APP.JS", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto resource = serveEmbedded (c.path, testpage::files(), pagehost::inspectFlavour);
        if (c.file == nullptr)
        {
            EXPECT_FALSE (resource.has_value()) << c.path;
            continue;
        }

        const auto direct = serveEmbedded (juce::String ("/") + c.file, testpage::files(), pagehost::inspectFlavour);
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->data, direct->data) << c.path;
        EXPECT_EQ (resource->mimeType, direct->mimeType) << c.path;
        EXPECT_TRUE (isAscii (resource->data)) << c.path;
    }
}

TEST (EmbeddedTable, HoldsEachFileByItsBaseName)
{
    const juce::File pageFolder (CORVANE_TEST_PAGE_DIR);

    for (const auto* name : { "index.html", "app.js", "corvane-logo.svg", "empty.txt" })
    {
        const auto* file = testpage::find (name);
        ASSERT_NE (file, nullptr) << name;

        juce::MemoryBlock expected;
        ASSERT_TRUE (pageFolder.getChildFile (name).loadFileAsData (expected));
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (file->data), file->size), expected.toString().toStdString()) << name;
    }

    EXPECT_NE (testpage::find ("backend-shim.js"), nullptr);
    EXPECT_EQ (testpage::find ("page/app.js"), nullptr);
    EXPECT_EQ (testpage::files().size(), 5u);
}
