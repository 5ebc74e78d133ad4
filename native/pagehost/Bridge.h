#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace pagehost
{
// One file served to the page: its bytes and MIME type.
struct Resource
{
    juce::MemoryBlock data;
    juce::String mimeType;
};

// Answers a request path ("/", "/ui/app.js", "/__head/t3") on the message thread;
// no resource means 404.
using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

// Called exactly once per call, at once or later, on the message thread.
using Completion = std::function<void (const juce::var& result)>;

// A named function the page calls; arguments are the call's JSON parameters.
using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, Completion completion)>;

struct NamedFunction
{
    juce::String name;
    NativeFunction function;
};

// Sends a named event with a JSON-able payload to the page (dropped when no page can
// receive it; never queued).
using EventEmitter = std::function<void (const juce::String& name, const juce::var& payload)>;
} // namespace pagehost
