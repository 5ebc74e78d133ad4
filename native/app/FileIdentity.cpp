#include "FileIdentity.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace insapp
{
namespace
{
std::optional<FileIdentity> identityOf (const struct stat& info)
{
    if (! S_ISREG (info.st_mode))
        return {};
    return FileIdentity { info.st_dev, info.st_ino };
}
} // namespace

std::optional<FileIdentity> identifyRegularFile (const juce::File& file)
{
    struct stat info {};
    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return identityOf (info);
}

bool isSameFile (const juce::File& file, const FileIdentity& identity)
{
    return identifyRegularFile (file) == identity;
}

std::optional<juce::MemoryBlock> readStartOfSameFile (const juce::File& file, const FileIdentity& identity, size_t maxBytes)
{
    if (file.getFullPathName().isEmpty())
        return {};

    // Non-blocking, so that a pipe put in the file's place cannot hold the open.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};

    std::optional<juce::MemoryBlock> bytes;
    struct stat info {};

    if (::fstat (fd, &info) == 0 && identityOf (info) == identity)
    {
        juce::MemoryBlock block (std::min (maxBytes, (size_t) std::max<off_t> (info.st_size, 0)));
        size_t got = 0;

        while (got < block.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (block.getData()) + got, block.getSize() - got);
            if (n > 0)
                got += (size_t) n;
            else if (n == 0 || errno != EINTR)
                break;
        }

        block.setSize (got);
        bytes = std::move (block);
    }

    ::close (fd);
    return bytes;
}
} // namespace insapp
