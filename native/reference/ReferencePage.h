#pragma once

#include "pagehost/Bridge.h"

#include <optional>

namespace crp
{
// The reference page's files as the editor's page server answers them.
std::optional<pagehost::Resource> serveReferencePage (const juce::String& path);
} // namespace crp
