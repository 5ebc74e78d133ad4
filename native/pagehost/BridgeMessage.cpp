/*
 * Reads what the page posts, refusing bad input before the framework's JSON parser sees it.
 * parseUntrustedJson checks three things: the text is non-empty, it is UTF-8 without NUL, and it
 * nests no deeper than 64 levels. Only then does it parse. parseBridgeMessage builds on it and
 * needs an object with a string eventId. parseInvocation checks a payload that has already been
 * parsed.
 */
#include "BridgeMessage.h"

namespace pagehost
{
namespace
{
constexpr int kMaxJsonNesting = 64;

// The JSON parser recurses once per level; deeper input is refused before it gets there.
// Strings are skipped as the parser reads them: it takes single quotes as well as double.
bool nestsDeeperThan (std::string_view json, int limit)
{
    auto depth = 0;
    char quote = 0; // the open string's quote, or 0 outside strings
    auto escaped = false;

    for (const auto c : json)
    {
        // Inside a string, a backslash escapes the next character, so an escaped quote does not
        // close the string.
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            // Only opening brackets can trip the limit. With limit 64, the 65th unclosed '[' or
            // '{' returns true at once.
            if (++depth > limit)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}
} // namespace

bool isValidUtf8 (std::string_view text)
{
    // NUL is valid UTF-8, so it is refused separately.
    return text.find ('\0') == std::string_view::npos
        && juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size());
}

std::optional<juce::var> parseUntrustedJson (std::string_view text)
{
    if (text.empty() || ! isValidUtf8 (text) || nestsDeeperThan (text, kMaxJsonNesting))
        return std::nullopt;

    juce::var parsed;
    if (juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()), parsed).failed())
        return std::nullopt;
    return parsed;
}

std::optional<BridgeMessage> parseBridgeMessage (std::string_view body)
{
    const auto parsed = parseUntrustedJson (body);
    // The top level must be an object. An array, or an object whose eventId is not a string, is
    // malformed. A missing payload comes through as a void var.
    if (! parsed.has_value() || parsed->getDynamicObject() == nullptr || ! (*parsed)["eventId"].isString())
        return std::nullopt;

    return BridgeMessage { (*parsed)["eventId"].toString(), (*parsed)["payload"] };
}

std::optional<Invocation> parseInvocation (const juce::var& payload)
{
    const auto& name = payload["name"];
    const auto& params = payload["params"];
    const auto& resultId = payload["resultId"];
    // Booleans, objects, arrays and a missing resultId are refused.
    const auto idIsUsable = resultId.isInt() || resultId.isInt64() || resultId.isDouble() || resultId.isString();

    if (payload.getDynamicObject() == nullptr || ! name.isString() || ! params.isArray() || ! idIsUsable)
        return std::nullopt;

    return Invocation { name.toString(), *params.getArray(), resultId };
}
} // namespace pagehost
