#pragma once

#include <cstdint>

namespace corvane
{
// Whether bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms,
// surrogates or code points beyond U+10FFFF. The framework's string code assumes it: fed
// a stray byte such as 0x80 its decoder reads a NUL, and a lead byte such as 0xff makes
// its iterator step past the string's end.
inline bool isUtf8 (const uint8_t* s, const uint8_t* end)
{
    while (s < end)
    {
        const uint8_t lead = *s++;
        if (lead < 0x80)
            continue;

        int extra = 0;
        uint32_t point = 0, smallest = 0;
        if ((lead & 0xe0) == 0xc0)      { extra = 1; point = lead & 0x1fu; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; point = lead & 0x0fu; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; point = lead & 0x07u; smallest = 0x10000; }
        else return false;

        if (end - s < extra)
            return false;
        for (int i = 0; i < extra; ++i, ++s)
        {
            if ((*s & 0xc0) != 0x80)
                return false;
            point = (point << 6) | (*s & 0x3fu);
        }
        if (point < smallest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
    }
    return true;
}
} // namespace corvane
