#include "StateBytes.h"

#include "common/Utf8.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace pluginshell
{
namespace
{
// The framework's markers for the kinds of value in a stream.
enum VarMarker : uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

// Deeper nesting than any saved settings have; it bounds the framework's recursion.
constexpr int maxDepth = 32;

// How far the framework's reader gets with one tree.
enum class Node
{
    invalid, // it would overrun, recurse too deep or trust a count the bytes cannot hold
    ended,   // an empty type: the framework reads no more children of its parent
    read
};

class Walker
{
public:
    Walker (const uint8_t* bytes, std::size_t size) : p (bytes), end (bytes + size) {}

    Node tree (int depth)
    {
        if (depth > maxDepth)
            return Node::invalid;

        const auto typeLength = string();
        if (typeLength < 0)
            return Node::invalid;
        if (typeLength == 0)
            return Node::ended;

        int numProperties = 0;
        if (! compressedInt (numProperties))
            return Node::invalid;
        if (numProperties < 0)
            return Node::read; // the framework reads neither properties nor children then
        if (! fits (numProperties, 2))
            return Node::invalid;

        for (int i = 0; i < numProperties; ++i)
        {
            // The framework reads no value after an empty name.
            const auto nameLength = string();
            if (nameLength < 0 || (nameLength > 0 && ! value (depth)))
                return Node::invalid;
        }

        int numChildren = 0;
        if (! compressedInt (numChildren))
            return Node::invalid;
        if (numChildren <= 0)
            return Node::read;
        if (! fits (numChildren, 1))
            return Node::invalid;

        for (int i = 0; i < numChildren; ++i)
        {
            const auto child = tree (depth + 1);
            if (child == Node::invalid)
                return Node::invalid;
            if (child == Node::ended)
                break; // this tree ends here, and its parent reads on
        }

        return Node::read;
    }

private:
    std::size_t left() const { return static_cast<std::size_t> (end - p); }

    // Each of count items needs at least minBytes more bytes.
    bool fits (int count, std::size_t minBytes) const
    {
        return static_cast<std::size_t> (count) <= left() / minBytes;
    }

    // The length of a zero-terminated string, or −1 when it runs past the end or is not
    // UTF-8. The framework's decoder reads a stray byte such as 0x80 as a NUL, so such a
    // name reads as empty (and no value follows it) or comes back changed when written
    // again; its own writer only ever writes UTF-8.
    long string()
    {
        const auto* zero = static_cast<const uint8_t*> (std::memchr (p, 0, left()));
        if (zero == nullptr || ! corvane::isUtf8 (p, zero))
            return -1;
        const auto length = zero - p;
        p = zero + 1;
        return static_cast<long> (length);
    }

    bool compressedInt (int& result)
    {
        result = 0;
        if (left() < 1)
            return false;
        const uint8_t sizeByte = *p++;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || left() < static_cast<std::size_t> (numBytes))
            return false;
        uint32_t magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= static_cast<uint32_t> (*p++) << (8 * i);
        const auto value = static_cast<int> (magnitude);
        const bool negative = (sizeByte & 0x80) != 0;
        if (negative && value == std::numeric_limits<int>::min())
            return false; // the framework's negation would overflow
        result = negative ? -value : value;
        return true;
    }

    bool skip (std::size_t n)
    {
        if (left() < n)
            return false;
        p += n;
        return true;
    }

    bool value (int depth)
    {
        if (depth > maxDepth)
            return false;

        int numBytes = 0;
        if (! compressedInt (numBytes))
            return false;
        if (numBytes <= 0)
            return true;
        if (left() < static_cast<std::size_t> (numBytes))
            return false;

        const uint8_t marker = *p++;
        switch (marker)
        {
            case markerInt:       return skip (4);
            case markerInt64:     return skip (8);
            case markerDouble:    return skip (8);
            case markerBoolTrue:
            case markerBoolFalse: return true;
            case markerString:
            case markerBinary:    return skip (static_cast<std::size_t> (numBytes) - 1);
            case markerArray:
            {
                int count = 0;
                if (! compressedInt (count))
                    return false;
                if (count <= 0)
                    return true;
                if (! fits (count, 1))
                    return false;
                for (int i = 0; i < count; ++i)
                    if (! value (depth + 1))
                        return false;
                return true;
            }
            default:              return skip (static_cast<std::size_t> (numBytes) - 1);
        }
    }

    const uint8_t* p;
    const uint8_t* end;
};
} // namespace

juce::ValueTree readStateTree (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    Walker walker (static_cast<const uint8_t*> (data), size);
    if (walker.tree (0) == Node::invalid)
        return {};

    return juce::ValueTree::readFromData (data, size);
}

juce::NamedValueSet propertiesOf (const juce::ValueTree& tree)
{
    juce::NamedValueSet properties;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        properties.set (name, tree.getProperty (name));
    }
    return properties;
}
} // namespace pluginshell
