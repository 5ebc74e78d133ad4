#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace pagehost
{
// What the page posts to /__juce__/emit, and the native call an "__juce__invoke" event
// carries. Bodies come from any local program, so nothing here trusts its input.

// True for UTF-8 text without NUL characters.
bool isValidUtf8 (std::string_view text);

struct BridgeMessage
{
    juce::String eventId;
    juce::var payload;
};

// {eventId: string, payload: any}; anything else is malformed, and so is text that is not
// UTF-8 or nests deeper than the JSON parser's recursion is allowed to go.
std::optional<BridgeMessage> parseBridgeMessage (std::string_view body);

struct Invocation
{
    juce::String name;
    juce::Array<juce::var> params;
    juce::var resultId;
};

// {name: string, params: array, resultId: number or string}.
std::optional<Invocation> parseInvocation (const juce::var& payload);
} // namespace pagehost
