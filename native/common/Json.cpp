#include "Json.h"

#include <charconv>
#include <cmath>

namespace corvane
{
namespace
{
void writeNumber (juce::MemoryOutputStream& out, double value)
{
    if (! std::isfinite (value))
    {
        out << "null";
        return;
    }
    char text[32];
    const auto result = std::to_chars (text, text + sizeof (text), value);
    out.write (text, (size_t) (result.ptr - text));
}

void writeEscaped (juce::MemoryOutputStream& out, juce::juce_wchar unit)
{
    out << "\\u" << juce::String::toHexString ((int) unit).paddedLeft ('0', 4);
}

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c >= 32 && c < 127)
                    out << (char) c;
                else if (c > 0xffff)
                {
                    const auto v = c - 0x10000;
                    writeEscaped (out, 0xd800 + (v >> 10));
                    writeEscaped (out, 0xdc00 + (v & 0x3ff));
                }
                else
                    writeEscaped (out, c);
        }
    }
    out << '"';
}

void write (juce::MemoryOutputStream& out, const juce::var& value)
{
    if (value.isVoid() || value.isUndefined() || value.isMethod() || value.isBinaryData())
        out << "null";
    else if (value.isBool())
        out << ((bool) value ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String ((juce::int64) value);
    else if (value.isDouble())
        writeNumber (out, (double) value);
    else if (value.isString())
        writeString (out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ", ";
            write (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ", ";
            first = false;
            writeString (out, property.name.toString());
            out << ": ";
            write (out, property.value);
        }
        out << '}';
    }
    else
        out << "null";
}
} // namespace

juce::String toJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    write (out, value);
    return out.toString();
}
} // namespace corvane
