#pragma once

#include "pagehost/Bridge.h"
#include "pagehost/EmbeddedFile.h"

#include <span>
#include <string_view>

namespace pagehost
{
// Replaces every code point above 127 so that the result is pure ASCII. Scripts get
// \u escapes with four lower-case hex digits (a surrogate pair above 0xFFFF); HTML gets
// "&#x" + lower-case hex + ";".
juce::String asciiSafe (const juce::String& text, bool forScript);

// The HTML form with decimal references: "&#" + decimal + ";".
juce::String asciiSafeDecimal (const juce::String& text);

// A script tag of the browser-only page and its native replacement (empty removes it).
struct ScriptTagChange
{
    std::string_view from;
    std::string_view to;
};

enum class HtmlEscaping
{
    none,
    hexReferences,
    decimalReferences
};

// How one deliverable serves its embedded files.
struct PageFlavour
{
    std::span<const ScriptTagChange> indexTagChanges;
    HtmlEscaping htmlEscaping;
    bool escapeEveryHtmlFile; // otherwise only index.html is escaped
    bool escapeScripts;
    bool charsetOnText;       // "; charset=utf-8" after the .html, .js and .css types
    bool charsetOnSvg;
};

inline constexpr std::string_view kNativeEngineTag = R"(<script src="ui/native-engine.js"></script>)";

// Provides window.__JUCE__.backend; goes right before the native engine in index.html.
inline constexpr std::string_view kBackendShimTag = R"(<script src="ui/backend-shim.js"></script>)";
// Where every page's settings show the version; served natively, it holds the program's.
inline constexpr std::string_view kVersionTag = R"(<small id="version"></small>)";

inline constexpr ScriptTagChange inspectTagChanges[] = {
    { R"(<script src="../Corvane%20REFERENCE/engine/analysis.js"></script>)", "" },
    { R"(<script src="engine/ins-metrics.js"></script>)", "" },
    // The application keeps the page's settings (its web view stores nothing) and serves
    // them as a script that the native engine reads.
    { R"(<script src="engine/web-engine.js"></script>)",
      R"(<script src="ui/stored-settings.js"></script><script src="ui/native-engine.js"></script>)" },
};

inline constexpr ScriptTagChange referenceTagChanges[] = {
    { R"(<script src="engine/analysis.js"></script>)", "" },
    { R"(<script src="engine/audio-engine.js"></script>)", kNativeEngineTag },
};

inline constexpr ScriptTagChange meterTagChanges[] = {
    { R"(<script src="engine/demo-engine.js"></script>)", kNativeEngineTag },
};

inline constexpr PageFlavour inspectFlavour {
    .indexTagChanges = inspectTagChanges,
    .htmlEscaping = HtmlEscaping::hexReferences,
    .escapeEveryHtmlFile = false,
    .escapeScripts = true,
    .charsetOnText = true,
    .charsetOnSvg = false,
};

inline constexpr PageFlavour referenceFlavour {
    .indexTagChanges = referenceTagChanges,
    .htmlEscaping = HtmlEscaping::none,
    .escapeEveryHtmlFile = false,
    .escapeScripts = false,
    .charsetOnText = false,
    .charsetOnSvg = false,
};

inline constexpr PageFlavour meterFlavour {
    .indexTagChanges = meterTagChanges,
    .htmlEscaping = HtmlEscaping::decimalReferences,
    .escapeEveryHtmlFile = true,
    .escapeScripts = true,
    .charsetOnText = true,
    .charsetOnSvg = true,
};

// MIME type by the name's ending, as the flavour serves it.
juce::String mimeTypeFor (const juce::String& fileName, const PageFlavour& flavour);

// Answers a request path from an embedded table: "/" or "" is index.html, folders are
// ignored (the last segment is the file name), favicon.ico is the logo. index.html gets
// its script tags changed and the backend shim; text is escaped as the flavour says
// (in HTML, inline <script> and <style> text gets \u and CSS escapes, as references
// are not decoded there). No resource for an unknown or empty file.
std::optional<Resource> serveEmbedded (const juce::String& path,
                                       std::span<const EmbeddedFile> files,
                                       const PageFlavour& flavour);
} // namespace pagehost
