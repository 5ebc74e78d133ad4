#pragma once

#include <cstddef>
#include <string_view>

namespace pagehost
{
// One file compiled into a deliverable (see cmake/EmbedResources.cmake), named by its
// base name.
struct EmbeddedFile
{
    std::string_view name;
    const unsigned char* data;
    std::size_t size;
};
} // namespace pagehost
