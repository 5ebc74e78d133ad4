#include "PageResources.h"

#include "common/Version.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

namespace pagehost
{
namespace
{
enum class Escape
{
    scriptUnits,
    hexReference,
    decimalReference,
    cssEscape
};

void appendNumber (std::string& out, std::uint32_t value, int base, std::size_t minDigits)
{
    char digits[16];
    const auto end = std::to_chars (digits, digits + sizeof (digits), value, base).ptr;
    const auto length = (std::size_t) (end - digits);
    if (length < minDigits)
        out.append (minDigits - length, '0');
    out.append (digits, length);
}

void appendScriptUnit (std::string& out, std::uint32_t unit)
{
    out += "\\u";
    appendNumber (out, unit, 16, 4);
}

void appendEscaped (std::string& out, const juce::String& text, Escape escape)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (std::uint32_t) p.getAndAdvance();

        if (c < 128)
        {
            out += (char) c;
        }
        else if (escape == Escape::scriptUnits)
        {
            if (c > 0xffff)
            {
                appendScriptUnit (out, 0xd800 + ((c - 0x10000) >> 10));
                appendScriptUnit (out, 0xdc00 + (c & 0x3ff));
            }
            else
            {
                appendScriptUnit (out, c);
            }
        }
        else if (escape == Escape::cssEscape)
        {
            // The space ends the escape; the style sheet's parser consumes it.
            out += '\\';
            appendNumber (out, c, 16, 1);
            out += ' ';
        }
        else
        {
            const auto hex = escape == Escape::hexReference;
            out += hex ? "&#x" : "&#";
            appendNumber (out, c, hex ? 16 : 10, 1);
            out += ';';
        }
    }
}

juce::String escapeNonAscii (const juce::String& text, Escape escape)
{
    std::string out;
    out.reserve (text.getNumBytesAsUTF8());
    appendEscaped (out, text, escape);
    return juce::String (out);
}

bool matchesIgnoringCase (std::string_view text, std::size_t at, std::string_view lowerCaseWord)
{
    if (at + lowerCaseWord.size() > text.size())
        return false;

    for (std::size_t i = 0; i < lowerCaseWord.size(); ++i)
        if (std::tolower ((unsigned char) text[at + i]) != lowerCaseWord[i])
            return false;
    return true;
}

std::size_t findIgnoringCase (std::string_view text, std::size_t from, std::string_view lowerCaseWord)
{
    for (auto at = text.find (lowerCaseWord[0], from); at != std::string_view::npos; at = text.find (lowerCaseWord[0], at + 1))
        if (matchesIgnoringCase (text, at, lowerCaseWord))
            return at;
    return std::string_view::npos;
}

struct RawTextElement
{
    std::size_t start = std::string_view::npos;
    bool isScript = false;
};

// The next <script> or <style> start tag at or after the byte offset.
RawTextElement findRawTextElement (std::string_view html, std::size_t from)
{
    for (auto start = html.find ('<', from); start != std::string_view::npos; start = html.find ('<', start + 1))
    {
        for (const std::string_view name : { "script", "style" })
        {
            const auto after = start + 1 + name.size();
            if (matchesIgnoringCase (html, start + 1, name) && after < html.size()
                && (html[after] == '>' || html[after] == '/' || std::isspace ((unsigned char) html[after])))
                return { start, name == "script" };
        }
    }
    return {};
}

// Character references are not decoded inside <script> and <style>, so their text gets
// the escapes of its own language; the rest of the page gets references. Tags are ASCII,
// so byte offsets found in the UTF-8 text fall between characters.
juce::String asciiSafePage (const juce::String& page, HtmlEscaping references)
{
    const auto utf8 = page.toStdString();
    const std::string_view html (utf8);
    const auto markup = references == HtmlEscaping::decimalReferences ? Escape::decimalReference : Escape::hexReference;

    std::string out;
    out.reserve (html.size());
    const auto append = [&] (std::size_t from, std::size_t to, Escape escape)
    {
        appendEscaped (out, juce::String::fromUTF8 (html.data() + from, (int) (to - from)), escape);
    };

    std::size_t done = 0;
    for (auto element = findRawTextElement (html, 0); element.start != std::string_view::npos; element = findRawTextElement (html, done))
    {
        const auto tagEnd = html.find ('>', element.start);
        if (tagEnd == std::string_view::npos)
            break;

        const auto contentStart = tagEnd + 1;
        const auto contentEnd = std::min (findIgnoringCase (html, contentStart, element.isScript ? "</script" : "</style"), html.size());
        append (done, contentStart, markup);
        append (contentStart, contentEnd, element.isScript ? Escape::scriptUnits : Escape::cssEscape);
        done = contentEnd;
    }

    append (done, html.size(), markup);
    return juce::String (out);
}

juce::String toJuceString (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

bool hasExtension (const juce::String& name, const char* extension)
{
    return name.endsWithIgnoreCase (extension);
}

juce::String fileNameForPath (const juce::String& path)
{
    if (path.isEmpty() || path == "/")
        return "index.html";

    const auto name = path.fromLastOccurrenceOf ("/", false, false);
    return name == "favicon.ico" ? juce::String ("corvane-logo.svg") : name;
}

juce::String nativeIndexPage (juce::String html, const PageFlavour& flavour)
{
    for (const auto& change : flavour.indexTagChanges)
        html = html.replace (toJuceString (change.from), toJuceString (change.to));

    html = html.replaceFirstOccurrenceOf (toJuceString (kVersionTag),
                                          R"(<small id="version">v)" + juce::String (corvane::version) + "</small>");

    const auto nativeEngine = toJuceString (kNativeEngineTag);
    return html.replaceFirstOccurrenceOf (nativeEngine, toJuceString (kBackendShimTag) + nativeEngine);
}

juce::MemoryBlock utf8Bytes (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace

juce::String asciiSafe (const juce::String& text, bool forScript)
{
    return escapeNonAscii (text, forScript ? Escape::scriptUnits : Escape::hexReference);
}

juce::String asciiSafeDecimal (const juce::String& text)
{
    return escapeNonAscii (text, Escape::decimalReference);
}

juce::String mimeTypeFor (const juce::String& fileName, const PageFlavour& flavour)
{
    const juce::String charset (flavour.charsetOnText ? "; charset=utf-8" : "");

    if (hasExtension (fileName, ".html"))
        return "text/html" + charset;
    if (hasExtension (fileName, ".js"))
        return "text/javascript" + charset;
    if (hasExtension (fileName, ".css"))
        return "text/css" + charset;
    if (hasExtension (fileName, ".svg"))
        return flavour.charsetOnSvg ? "image/svg+xml; charset=utf-8" : "image/svg+xml";
    if (hasExtension (fileName, ".png"))
        return "image/png";
    if (hasExtension (fileName, ".json"))
        return "application/json";
    return "application/octet-stream";
}

std::optional<Resource> serveEmbedded (const juce::String& path,
                                       std::span<const EmbeddedFile> files,
                                       const PageFlavour& flavour)
{
    const auto name = fileNameForPath (path);
    const auto wanted = name.toStdString();

    const auto* file = [&]() -> const EmbeddedFile*
    {
        for (const auto& candidate : files)
            if (candidate.name == wanted)
                return &candidate;
        return nullptr;
    }();

    if (file == nullptr || file->size == 0)
        return std::nullopt;

    Resource resource { {}, mimeTypeFor (name, flavour) };
    const auto isIndex = name == "index.html";
    const auto isHtml = hasExtension (name, ".html");
    const auto escapeHtml = flavour.htmlEscaping != HtmlEscaping::none
                         && (isIndex || (isHtml && flavour.escapeEveryHtmlFile));
    const auto escapeScript = flavour.escapeScripts && hasExtension (name, ".js");

    if (! isIndex && ! escapeHtml && ! escapeScript)
    {
        resource.data.append (file->data, file->size);
        return resource;
    }

    auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (file->data), (int) file->size);

    if (isIndex)
        text = nativeIndexPage (text, flavour);

    if (escapeScript)
        text = asciiSafe (text, true);
    else if (escapeHtml)
        text = asciiSafePage (text, flavour.htmlEscaping);

    resource.data = utf8Bytes (text);
    return resource;
}
} // namespace pagehost
