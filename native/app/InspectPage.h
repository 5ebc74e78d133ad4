#pragma once

#include "pagehost/Bridge.h"

namespace insapp
{
// Requests for the first bytes of a track's file: "/__head/" + track id.
inline constexpr const char* kHeadRoute = "/__head/";

// The Inspect page's embedded files, served as the page expects them.
std::optional<pagehost::Resource> serveInspectPage (const juce::String& path);
} // namespace insapp
