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

// The value of JSON text from outside; nothing for text that is malformed, not UTF-8, or
// nests deeper than the framework's recursive parser may safely go.
std::optional<juce::var> parseUntrustedJson (std::string_view text);

struct BridgeMessage
{
    juce::String eventId;
    juce::var payload;
};

// {eventId: string, payload: any}, read with parseUntrustedJson; anything else is malformed.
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
