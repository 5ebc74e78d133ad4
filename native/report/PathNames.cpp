#include "PathNames.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace report
{
namespace
{
// Decodes one UTF-8 sequence at `at`; returns its length, or 0 when the byte there
// does not start a valid one (overlong forms and surrogates are not valid).
int decodeUtf8 (const std::string& text, size_t at, juce::juce_wchar& codePoint)
{
    const auto byte = [&] (size_t i) { return (unsigned char) text[i]; };
    const auto lead = byte (at);

    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }

    const int length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;

    if (length == 0 || at + (size_t) length > text.size())
        return 0;

    juce::juce_wchar value = lead & (0x7f >> length);

    for (int i = 1; i < length; ++i)
    {
        if ((byte (at + (size_t) i) & 0xc0) != 0x80)
            return 0;

        value = (value << 6) | (byte (at + (size_t) i) & 0x3f);
    }

    const juce::juce_wchar smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };

    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;

    codePoint = value;
    return length;
}

// Calls `character` for each code point of the path and `stray` for each byte that is
// not part of valid UTF-8.
template <typename Character, typename Stray>
void walk (const std::string& path, Character&& character, Stray&& stray)
{
    for (size_t at = 0; at < path.size();)
    {
        juce::juce_wchar codePoint = 0;

        if (const auto length = decodeUtf8 (path, at, codePoint); length > 0)
        {
            character (codePoint);
            at += (size_t) length;
        }
        else
        {
            stray ((unsigned char) path[at]);
            ++at;
        }
    }
}

juce::String fromCodePoints (const std::u32string& codePoints)
{
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (codePoints.c_str())));
}

bool isValidUtf8 (const std::string& path)
{
    bool valid = true;
    walk (path, [] (juce::juce_wchar) {}, [&] (unsigned char) { valid = false; });
    return valid && path.find ('\0') == std::string::npos;
}

std::string absolute (const std::string& path)
{
    if (! path.empty() && path[0] == '/')
        return path;

    char cwd[PATH_MAX];
    return getcwd (cwd, sizeof (cwd)) != nullptr ? std::string (cwd) + "/" + path : path;
}

// The extension of the path's last component when it is plain ASCII letters and digits.
std::string extensionOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    const auto dot = path.rfind ('.');

    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};

    const auto extension = path.substr (dot + 1);

    for (const auto c : extension)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};

    return extension.size() <= 8 ? extension : std::string();
}
} // namespace

juce::String escapedName (const std::string& path)
{
    std::u32string codePoints;
    walk (path,
          [&] (juce::juce_wchar c) { codePoints += (char32_t) c; },
          [&] (unsigned char b) { codePoints += (char32_t) (0xdc00 + b); });
    return fromCodePoints (codePoints);
}

juce::String printableName (const std::string& path)
{
    std::u32string codePoints;
    const auto escape = [&] (const char* prefix, unsigned value)
    {
        for (const auto* p = prefix; *p != 0; ++p)
            codePoints += (char32_t) *p;

        const auto hex = juce::String::toHexString ((int) value).paddedLeft ('0', 2);

        for (const auto c : hex)
            codePoints += (char32_t) c;
    };

    walk (path,
          [&] (juce::juce_wchar c)
          {
              if (c < 0x20 || c == 0x7f)
                  escape ("\\x", (unsigned) c);
              else if (c >= 0x80 && c < 0xa0)
                  escape ("\\u00", (unsigned) c);
              else
                  codePoints += (char32_t) c;
          },
          [&] (unsigned char b) { escape ("\\x", b); });
    return fromCodePoints (codePoints);
}

FileAlias::FileAlias (const std::string& path)
{
    if (isValidUtf8 (path))
    {
        target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));
        return;
    }

    const auto* temp = std::getenv ("TMPDIR");
    auto pattern = std::string (temp != nullptr && *temp != 0 ? temp : "/tmp") + "/corvane-report-XXXXXX";

    if (mkdtemp (pattern.data()) == nullptr)
        return;

    folder = pattern;
    const auto extension = extensionOf (path);
    const auto link = folder + "/file" + (extension.empty() ? "" : "." + extension);

    if (symlink (absolute (path).c_str(), link.c_str()) == 0 && isValidUtf8 (link))
        target = juce::File (juce::String::fromUTF8 (link.c_str()));
}

FileAlias::~FileAlias()
{
    if (folder.empty())
        return;

    if (target != juce::File())
        unlink (target.getFullPathName().toRawUTF8());

    rmdir (folder.c_str());
}

juce::String unreadableReason (const std::string& path)
{
    struct stat link, info;

    if (lstat (path.c_str(), &link) != 0)
        return {};

    if (stat (path.c_str(), &info) != 0)
        return S_ISLNK (link.st_mode) && (errno == ENOENT || errno == ENOTDIR) ? "broken link" : juce::String();

    if (S_ISDIR (info.st_mode))
        return {}; // a folder's own error (no audio files in it) says it all

    if (! S_ISREG (info.st_mode))
        return "not a regular file";

    if (access (path.c_str(), R_OK) != 0 && errno == EACCES)
        return "permission denied";

    if (info.st_size == 0)
        return "empty file";

    return {};
}
} // namespace report
