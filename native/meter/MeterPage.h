#pragma once

#include "pagehost/Bridge.h"

namespace cmp
{
// The meter page's files as the editor's page server answers them.
std::optional<pagehost::Resource> serveMeterPage (const juce::String& path);
} // namespace cmp
