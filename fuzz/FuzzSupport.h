#pragma once

// What every fuzz target shares: invariants that abort, the input read as a script of
// small fields, and the seed inputs a target writes of itself.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

// An invariant of the code under test. A broken one aborts whatever the build type, which
// libFuzzer reports as a crash and keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                       \
    do                                                                                              \
    {                                                                                               \
        if (! (condition))                                                                          \
        {                                                                                           \
            std::fprintf (stderr, "%s:%d: broken invariant: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)

namespace fuzz
{
// Reads an input from the front as a sequence of fields; past the end every field reads 0,
// so any input is a complete script.
class ByteReader
{
public:
    ByteReader (const uint8_t* data, std::size_t size) : bytes (data, size) {}

    bool empty() const { return position >= bytes.size(); }

    uint8_t byte() { return empty() ? 0 : bytes[position++]; }

    uint16_t u16()
    {
        const auto low = byte();
        return static_cast<uint16_t> (low | (byte() << 8));
    }

    bool flag() { return (byte() & 1) != 0; }

    // One entry of a table, chosen by the next byte.
    template <typename T, std::size_t N>
    const T& pick (const T (&table)[N])
    {
        return table[byte() % N];
    }

private:
    std::span<const uint8_t> bytes;
    std::size_t position = 0;
};

// Builds inputs field by field in ByteReader's encoding, for the seeds a target writes.
class ByteWriter
{
public:
    ByteWriter& byte (uint8_t value)
    {
        bytes.push_back (value);
        return *this;
    }

    ByteWriter& u16 (uint16_t value)
    {
        return byte (static_cast<uint8_t> (value & 0xff)).byte (static_cast<uint8_t> (value >> 8));
    }

    ByteWriter& flag (bool value) { return byte (value ? 1 : 0); }

    ByteWriter& append (std::span<const uint8_t> more)
    {
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }

    const std::vector<uint8_t>& data() const { return bytes; }

private:
    std::vector<uint8_t> bytes;
};

inline void writeFile (const std::filesystem::path& file, std::span<const uint8_t> bytes)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    if (! out)
    {
        std::fprintf (stderr, "cannot write %s\n", file.c_str());
        std::exit (1);
    }
}

inline std::vector<uint8_t> readFile (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// A folder of the program's own in the temporary folder ($TMPDIR), removed when the
// program ends normally (as libFuzzer's runs do; scripts/fuzz.sh removes the rest).
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const std::string& prefix)
        : path (std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string (getpid())))
    {
        std::filesystem::create_directories (path);
    }

    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const std::filesystem::path path;
};

// `TARGET --write-seeds DIR [ARG...]` writes the target's seed inputs into DIR (created if
// needed) and exits before libFuzzer reads the command line; fuzz/make-seeds.sh runs it.
// Call from LLVMFuzzerInitialize.
using SeedWriter = std::function<void (const std::filesystem::path& directory, std::span<char*> arguments)>;

inline void writeSeedsIfAsked (int argc, char** argv, const SeedWriter& writeSeeds)
{
    if (argc < 3 || std::string_view (argv[1]) != "--write-seeds")
        return;

    const std::filesystem::path directory (argv[2]);
    std::filesystem::create_directories (directory);
    writeSeeds (directory, std::span<char*> (argv + 3, static_cast<std::size_t> (argc - 3)));
    std::exit (0);
}
} // namespace fuzz
