#pragma once

// What both plug-in bridge targets do with a body before their own page session sees it:
// parse it as the page server does, check that its payload written as JSON reads back as
// the same value, and make the call it carries as the server would, with a page that
// checks every event.

#include "FuzzSupport.h"
#include "PageJson.h"

#include "pagehost/Bridge.h"
#include "pagehost/BridgeMessage.h"
#include "plugin/PageLink.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz
{
// The writer's text of a value is JSON that a page reads as the same value, and that the
// bridge's own parser accepts (the framework's parser takes only an array or object at
// the top).
inline void checkWrittenJson (const juce::var& value)
{
    const auto text = corvane::toJson (value);
    const auto read = PageJsonReader (text.toStdString()).read();
    FUZZ_CHECK (read.has_value());
    FUZZ_CHECK (readsAsSame (value, *read));

    juce::var parsed;
    FUZZ_CHECK (juce::JSON::parse ("[" + text + "]", parsed).wasOk());
}

// The call a body carries, if the page server would make one; every payload parsed on
// the way is checked as written JSON.
inline std::optional<pagehost::Invocation> invocationIn (const uint8_t* data, std::size_t size)
{
    const auto message = pagehost::parseBridgeMessage (std::string_view (reinterpret_cast<const char*> (data), size));
    if (! message.has_value())
        return std::nullopt;

    checkWrittenJson (message->payload);

    if (message->eventId != "__juce__invoke")
        return std::nullopt;

    return pagehost::parseInvocation (message->payload);
}

// A page that takes every event and checks that it can be sent as JSON.
inline pluginshell::PageLink checkingPage()
{
    return { [] (const juce::String&, const juce::var& payload) { checkWrittenJson (payload); },
             [] { return true; } };
}

// Makes the call as the page server does. Every function of a page session answers at
// once, exactly once, with a result the page can read.
inline void callOnce (const std::vector<pagehost::NamedFunction>& functions, const pagehost::Invocation& invocation)
{
    for (const auto& named : functions)
    {
        if (named.name != invocation.name)
            continue;

        int completions = 0;
        named.function (invocation.params, [&completions] (const juce::var& result)
        {
            ++completions;
            checkWrittenJson (result);
        });
        FUZZ_CHECK (completions == 1);
        return;
    }
}

// Bodies that make each kind of call, for seeds: {"eventId": "__juce__invoke", …}.
inline std::string invokeBody (std::string_view name, std::string_view params, int resultId)
{
    return std::string (R"({"eventId":"__juce__invoke","payload":{"name":")") + std::string (name) + R"(","params":)"
           + std::string (params) + R"(,"resultId":)" + std::to_string (resultId) + "}}";
}
} // namespace fuzz
