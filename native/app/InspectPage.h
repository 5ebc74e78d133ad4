#pragma once

#include "InspectSession.h"
#include "pagehost/Bridge.h"

namespace insapp
{
// Requests for the first bytes of a track's file: "/__head/" + track id.
inline constexpr const char* kHeadRoute = "/__head/";

// The page's stored settings, loaded before its native engine (see inspectTagChanges).
inline constexpr const char* kSettingsRoute = "/ui/stored-settings.js";

// Everything the Inspect window's page server answers: the page's embedded files, served
// as the page expects them, and the session's track heads. Message thread only.
std::optional<pagehost::Resource> serveInspectPage (const InspectSession& session, const juce::String& path);
} // namespace insapp
