#pragma once

#include <juce_core/juce_core.h>

#include <optional>

#include <sys/types.h>

namespace insapp
{
// Which file a path named when the user added it: device and inode, links followed.
// What the session reads for the page later is read only from that same file, so a link
// or another file put in its place (by anyone who can write to its folder) is never read.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator== (const FileIdentity&) const = default;
};

// The identity of the regular file the path names now; nothing for anything else.
std::optional<FileIdentity> identifyRegularFile (const juce::File& file);

// Whether the path still names the identified file.
bool isSameFile (const juce::File& file, const FileIdentity& identity);

// Up to maxBytes from the start of the file, read through one descriptor whose file is
// checked to be the identified one; nothing if it is not, or cannot be opened or read.
std::optional<juce::MemoryBlock> readStartOfSameFile (const juce::File& file, const FileIdentity& identity, size_t maxBytes);
} // namespace insapp
