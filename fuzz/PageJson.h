#pragma once

// JSON as a page's script reads it (JSON.parse): the strict grammar, numbers as the
// nearest double, strings as UTF-16 code units, and a key that repeats keeping its first
// place and its last value. The bridge targets read the JSON writer's text with it: the
// framework's own parser is no stand-in for a page (it wraps long integer literals, reads
// subnormal numbers as 0 and leaves escaped surrogate pairs unjoined).

#include "common/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz
{
struct PageValue
{
    enum class Kind
    {
        null,
        boolean,
        number,
        string,
        array,
        object
    };

    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::u16string string;
    std::vector<PageValue> items;
    std::vector<std::u16string> keys; // an object's members: keys[i] holds items[i]
};

class PageJsonReader
{
public:
    explicit PageJsonReader (std::string_view jsonText) : text (jsonText) {}

    // The whole text as one value, or nothing when it is not JSON. Text beyond ASCII
    // counts as not JSON too: the writer escapes everything else.
    std::optional<PageValue> read()
    {
        PageValue result;
        if (! value (result, 0))
            return std::nullopt;
        skipSpace();
        if (pos != text.size())
            return std::nullopt;
        return result;
    }

private:
    static constexpr int kMaxDepth = 256;

    bool value (PageValue& out, int depth)
    {
        skipSpace();
        if (depth > kMaxDepth || pos >= text.size())
            return false;

        switch (text[pos])
        {
            case '{': return object (out, depth);
            case '[': return array (out, depth);
            case '"': out.kind = PageValue::Kind::string; return string (out.string);
            default: break;
        }
        if (literal ("null"))
            return true;
        if (literal ("true") || literal ("false"))
        {
            out.kind = PageValue::Kind::boolean;
            out.boolean = text[pos - 1] == 'e' && text[pos - 4] == 't';
            return true;
        }
        out.kind = PageValue::Kind::number;
        return number (out.number);
    }

    bool object (PageValue& out, int depth)
    {
        out.kind = PageValue::Kind::object;
        ++pos;
        skipSpace();
        if (accept ('}'))
            return true;
        for (;;)
        {
            skipSpace();
            std::u16string key;
            PageValue member;
            if (pos >= text.size() || text[pos] != '"' || ! string (key))
                return false;
            skipSpace();
            if (! accept (':') || ! value (member, depth + 1))
                return false;
            addMember (out, std::move (key), std::move (member));
            skipSpace();
            if (accept ('}'))
                return true;
            if (! accept (','))
                return false;
        }
    }

    bool array (PageValue& out, int depth)
    {
        out.kind = PageValue::Kind::array;
        ++pos;
        skipSpace();
        if (accept (']'))
            return true;
        for (;;)
        {
            out.items.emplace_back();
            if (! value (out.items.back(), depth + 1))
                return false;
            skipSpace();
            if (accept (']'))
                return true;
            if (! accept (','))
                return false;
        }
    }

    bool string (std::u16string& out)
    {
        ++pos; // the opening quote
        while (pos < text.size())
        {
            const auto c = static_cast<unsigned char> (text[pos++]);
            if (c == '"')
                return true;
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c != '\\')
            {
                out.push_back (c);
                continue;
            }
            if (pos >= text.size())
                return false;
            switch (text[pos++])
            {
                case '"':  out.push_back (u'"'); break;
                case '\\': out.push_back (u'\\'); break;
                case '/':  out.push_back (u'/'); break;
                case 'b':  out.push_back (u'\b'); break;
                case 'f':  out.push_back (u'\f'); break;
                case 'n':  out.push_back (u'\n'); break;
                case 'r':  out.push_back (u'\r'); break;
                case 't':  out.push_back (u'\t'); break;
                case 'u':
                {
                    unsigned unit = 0;
                    if (pos + 4 > text.size()
                        || std::from_chars (text.data() + pos, text.data() + pos + 4, unit, 16).ptr != text.data() + pos + 4)
                        return false;
                    pos += 4;
                    out.push_back (static_cast<char16_t> (unit));
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number (double& out)
    {
        const auto start = pos;
        accept ('-');
        if (! accept ('0'))
        {
            if (! isDigit() || text[pos] == '0')
                return false;
            skipDigits();
        }
        if (accept ('.'))
        {
            if (! isDigit())
                return false;
            skipDigits();
        }
        if (accept ('e') || accept ('E'))
        {
            if (! accept ('+'))
                accept ('-');
            if (! isDigit())
                return false;
            skipDigits();
        }
        return std::from_chars (text.data() + start, text.data() + pos, out).ec == std::errc();
    }

    static void addMember (PageValue& object, std::u16string key, PageValue member)
    {
        const auto same = std::find (object.keys.begin(), object.keys.end(), key);
        if (same != object.keys.end())
        {
            object.items[static_cast<std::size_t> (same - object.keys.begin())] = std::move (member);
            return;
        }
        object.keys.push_back (std::move (key));
        object.items.push_back (std::move (member));
    }

    bool literal (std::string_view word)
    {
        if (text.substr (pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    bool accept (char c)
    {
        if (pos >= text.size() || text[pos] != c)
            return false;
        ++pos;
        return true;
    }

    bool isDigit() const { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; }

    void skipDigits()
    {
        while (isDigit())
            ++pos;
    }

    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    std::string_view text;
    std::size_t pos = 0;
};

// A framework string as a page's script holds it: UTF-16 code units (a surrogate the
// string holds on its own stays one unit).
inline std::u16string utf16Of (const juce::String& text)
{
    std::u16string units;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<uint32_t> (p.getAndAdvance());
        if (c > 0xffff)
        {
            units.push_back (static_cast<char16_t> (0xd800 + ((c - 0x10000) >> 10)));
            units.push_back (static_cast<char16_t> (0xdc00 + ((c - 0x10000) & 0x3ff)));
        }
        else
            units.push_back (static_cast<char16_t> (c));
    }
    return units;
}

// Whether a page reading what the writer made of a value gets that value: numbers by
// value whatever their type (a non-finite one as null), strings and keys as UTF-16.
inline bool readsAsSame (const juce::var& original, const PageValue& read)
{
    using Kind = PageValue::Kind;

    if (original.isInt() || original.isInt64() || original.isDouble())
    {
        const auto value = static_cast<double> (original);
        return std::isfinite (value) ? read.kind == Kind::number && read.number == value : read.kind == Kind::null;
    }
    if (original.isBool())
        return read.kind == Kind::boolean && read.boolean == static_cast<bool> (original);
    if (original.isString())
        return read.kind == Kind::string && read.string == utf16Of (original.toString());
    if (const auto* items = original.getArray())
    {
        return read.kind == Kind::array && read.keys.empty()
               && std::equal (items->begin(), items->end(), read.items.begin(), read.items.end(),
                              [] (const juce::var& a, const PageValue& b) { return readsAsSame (a, b); });
    }
    if (auto* object = original.getDynamicObject())
    {
        if (read.kind != Kind::object)
            return false;
        // The members the writer wrote, with a repeated key as a page would keep it.
        std::vector<std::pair<std::u16string, const juce::var*>> members;
        for (const auto& property : object->getProperties())
        {
            auto key = utf16Of (property.name.toString());
            const auto same = std::find_if (members.begin(), members.end(), [&] (const auto& m) { return m.first == key; });
            if (same != members.end())
                same->second = &property.value;
            else
                members.emplace_back (std::move (key), &property.value);
        }
        if (members.size() != read.keys.size())
            return false;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].first != read.keys[i] || ! readsAsSame (*members[i].second, read.items[i]))
                return false;
        return true;
    }
    return read.kind == Kind::null; // void, undefined, methods and binary data are written as null
}
} // namespace fuzz
