#pragma once

// Saved-state bytes that no host should ever hand a plug-in, but some will: random
// bytes, a state cut short, and well-formed beginnings whose counts and sizes lie. They
// follow the framework's binary value-tree layout (a zero-terminated type, a compressed
// property count, name and value pairs, a compressed child count, the children).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace stategarbage
{
using Bytes = std::vector<uint8_t>;

struct Case
{
    std::string name;
    Bytes bytes;
};

class Writer
{
public:
    Writer& text (const std::string& s)
    {
        bytes.insert (bytes.end(), s.begin(), s.end());
        bytes.push_back (0);
        return *this;
    }

    // The framework's compressed int: a byte count (top bit: negative), then the
    // magnitude's bytes, least significant first.
    Writer& count (int64_t value)
    {
        auto magnitude = static_cast<uint32_t> (value < 0 ? -value : value);
        Bytes digits;
        while (magnitude != 0)
        {
            digits.push_back (static_cast<uint8_t> (magnitude & 0xff));
            magnitude >>= 8;
        }
        bytes.push_back (static_cast<uint8_t> (digits.size() | (value < 0 ? 0x80u : 0u)));
        bytes.insert (bytes.end(), digits.begin(), digits.end());
        return *this;
    }

    Writer& raw (std::initializer_list<uint8_t> values)
    {
        bytes.insert (bytes.end(), values);
        return *this;
    }

    Writer& filler (std::size_t n)
    {
        bytes.insert (bytes.end(), n, 0x41);
        return *this;
    }

    Bytes bytes;
};

constexpr int64_t maxCount = 0x7fffffff;
constexpr uint8_t markerInt = 1, markerString = 5, markerArray = 7, markerBinary = 8;

inline Bytes randomBytes (std::size_t n, uint32_t seed)
{
    std::mt19937 random (seed);
    Bytes bytes (n);
    for (auto& b : bytes)
        b = static_cast<uint8_t> (random());
    return bytes;
}

// Every strict prefix of a valid state, then the lies.
inline std::vector<Case> cases (const Bytes& validState)
{
    std::vector<Case> all;

    for (std::size_t length = 1; length < validState.size(); ++length)
        all.push_back ({ "the first " + std::to_string (length) + " bytes of a valid state",
                         Bytes (validState.begin(), validState.begin() + static_cast<std::ptrdiff_t> (length)) });

    for (const auto& [length, seed] : { std::pair<std::size_t, uint32_t> { 8, 1 }, { 300, 2 }, { 65536, 3 } })
        all.push_back ({ std::to_string (length) + " random bytes", randomBytes (length, seed) });

    all.push_back ({ "a type without its terminating zero", Writer().raw ({ 'C', 'o', 'r', 'v' }).bytes });

    all.push_back ({ "2^31-1 properties", Writer().text ("CorvaneMeter").count (maxCount).text ("version")
                                                  .count (5).raw ({ markerInt, 1, 0, 0, 0 }).bytes });

    all.push_back ({ "2^31-1 children", Writer().text ("CorvaneMeter").count (0).count (maxCount)
                                                .text ("UI").count (0).count (0).bytes });

    all.push_back ({ "a binary value claiming 2 GB", Writer().text ("CorvaneMeter").count (1).text ("blob")
                                                             .count (maxCount).raw ({ markerBinary }).filler (64).bytes });

    all.push_back ({ "an array claiming 2^31-1 elements", Writer().text ("CorvaneMeter").count (1).text ("list")
                                                                  .count (6).raw ({ markerArray }).count (maxCount)
                                                                  .filler (16).bytes });

    all.push_back ({ "a negative property count", Writer().text ("CorvaneMeter").count (-5).filler (32).bytes });

    // Where the pre-check and the framework's reader used to disagree (found by fuzzing):
    // the framework reads no value after an empty property name, an empty child type ends
    // only its parent's children, and a count of -2^31 overflows when negated. In each the
    // framework went on to a count of 2^31-1 that the pre-check had not seen.
    all.push_back ({ "a value after an empty property name",
                     Writer().raw ({ 'R', 0, 1, 1, 0, 1, 9, 5, 'C', 0, 4, 0xff, 0xff, 0xff, 0x7f, 0, 0 }).bytes });
    all.push_back ({ "a sibling after a child of empty type",
                     Writer().raw ({ 'R', 0, 0, 1, 2, 'A', 0, 0, 1, 1, 0, 'B', 0, 4, 0xff, 0xff, 0xff, 0x7f }).bytes });
    all.push_back ({ "a property count of -2^31", Writer().raw ({ 'R', 0, 0x84, 0, 0, 0, 0x80 }).bytes });
    // The framework decodes a stray 0x80 as a NUL: that name read as empty, the value after
    // it as the next name, and the garbled settings, saved again, made the next restore fail.
    all.push_back ({ "a property name that is not UTF-8",
                     Writer().text ("CorvaneMeter").count (1).text ("version").count (5).raw ({ markerInt, 1, 0, 0, 0 })
                             .count (1).text ("UI").count (2)
                             .text ("\x80view").count (7).raw ({ markerString }).text ("bands")
                             .text ("target").count (6).raw ({ markerString }).text ("club").count (0).bytes });

    Writer deep;
    deep.text ("CorvaneMeter").count (0).count (1);
    for (int level = 0; level < 100000; ++level)
        deep.text ("UI").count (0).count (1);
    deep.text ("UI").count (0).count (0);
    all.push_back ({ "children nested 100,000 deep", deep.bytes });

    return all;
}
} // namespace stategarbage
