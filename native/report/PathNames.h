#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace report
{
// File names on Linux are bytes, not always UTF-8. These turn a path as the system spells
// it into text a user can recognise.

// For JSON: valid UTF-8 as it is; each byte that is not is kept as the code point
// U+DC80 to U+DCFF ("\udcNN" in JSON), as Python's "surrogateescape" does, so the
// exact bytes come back (os.fsencode in Python) and no file name is ever lost.
juce::String escapedName (const std::string& path);

// For a terminal: the same text with control characters and bytes that are not UTF-8
// written as \xNN (C1 controls as \u00NN), so a name cannot move the cursor, change
// colours or break a line.
juce::String printableName (const std::string& path);

// A juce::File for any path. The framework's strings hold UTF-8 only, so a path that is
// not valid UTF-8 is reached through a link with a UTF-8 name (keeping the extension,
// which picks the decoder) in a private temporary folder, removed with this object.
class FileAlias
{
public:
    explicit FileAlias (const std::string& path);
    ~FileAlias();

    FileAlias (const FileAlias&) = delete;
    FileAlias& operator= (const FileAlias&) = delete;

    // The file itself, or a link to it; an empty File when no link could be made.
    const juce::File& file() const noexcept { return target; }

private:
    juce::File target;
    std::string folder; // the private folder holding the link, if one was made
};

// Why a path that did not decode could not be read, where the file system says more than
// the decoder's message: "permission denied", "empty file", "broken link", "not a regular
// file"; empty otherwise.
juce::String unreadableReason (const std::string& path);
} // namespace report
