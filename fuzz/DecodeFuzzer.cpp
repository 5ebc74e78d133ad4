// Bytes as an audio file, decoded as Corvane Inspect and corvane-report decode (their
// format manager, cr::decodeFile). The first byte picks the file's extension among every
// format read and one nobody claims; the rest is the file, written into the temporary
// folder ($TMPDIR: scripts/fuzz.sh points it at a tmpfs where there is one).
//
// Invariants: a buffer comes exactly when there is no failure; a decoded file has one or two
// channels (its own count, up to 64, capped at two), a positive finite rate and between 1
// and 2^30 − 1 samples, three hours at most; progress only moves forward, stays within
// 0 … 1 and ends at 1.
#include "FuzzSupport.h"

#include "decode/FileDecoding.h"
#include "inspection/Decoding.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* kExtensions[] = { "wav", "aiff", "flac", "mp3", "ogg", "opus", "m4a", "caf", "bin" };
constexpr int kNumExtensions = static_cast<int> (std::size (kExtensions));

const juce::File& inputFolder()
{
    static const fuzz::TemporaryFolder folder ("corvane-fuzz-decode");
    static const juce::File file (folder.path.string());
    return file;
}

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager* manager = []
    {
        // Never destroyed: the framework may have gone when the program's statics go.
        auto* made = new juce::AudioFormatManager();
        insapp::registerReaders (*made);
        return made;
    }();
    return *manager;
}

// Seeds: audio files made by fuzz/make-seeds.sh, each behind the byte for its extension.
void writeSeeds (const std::filesystem::path& directory, std::span<char*> files)
{
    for (const auto* name : files)
    {
        const std::filesystem::path file (name);
        const auto extension = file.extension().string();
        const auto* found = std::find_if (std::begin (kExtensions), std::end (kExtensions),
                                          [&] (const char* known) { return extension == std::string (".") + known; });
        if (found == std::end (kExtensions))
        {
            std::fprintf (stderr, "no selector for %s\n", name);
            std::exit (1);
        }

        fuzz::ByteWriter seed;
        seed.byte (static_cast<uint8_t> (found - std::begin (kExtensions))).append (fuzz::readFile (file));
        fuzz::writeFile (directory / file.filename(), seed.data());
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    fuzz::writeSeedsIfAsked (*argc, *argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    const auto file = inputFolder().getChildFile (juce::String ("input.") + kExtensions[data[0] % kNumExtensions]);
    FUZZ_CHECK (file.replaceWithData (data + 1, size - 1));

    double lastProgress = -1.0;
    const auto decoded = cr::decodeFile (formats(), file, insapp::kLongestInspectedSeconds, [&] (double fraction)
    {
        FUZZ_CHECK (fraction > lastProgress && fraction >= 0.0 && fraction <= 1.0);
        lastProgress = fraction;
    }, cr::KeptChannels::surroundWhole);
    file.deleteFile();

    FUZZ_CHECK ((decoded.buffer != nullptr) == (decoded.failure == cr::DecodeFailure::none));
    if (decoded.buffer == nullptr)
        return 0;

    const auto& buffer = *decoded.buffer;
    FUZZ_CHECK (decoded.channels >= 1 && decoded.channels <= 64);
    // Every channel of a 5.0, 5.1 or 7.1 file, else the first two at most.
    const auto& layout = decoded.layout;
    FUZZ_CHECK (buffer.getNumChannels() == (int) layout.measured.size());
    FUZZ_CHECK (layout.loudnessWeights.size() == layout.measured.size() && (int) layout.fileChannels.size() == decoded.channels);
    FUZZ_CHECK (layout.surround ? buffer.getNumChannels() == decoded.channels && decoded.channels <= 8
                                : buffer.getNumChannels() == std::min (decoded.channels, 2));
    FUZZ_CHECK (std::isfinite (decoded.sampleRate) && decoded.sampleRate > 0.0);
    FUZZ_CHECK (buffer.getNumSamples() >= 1 && buffer.getNumSamples() < (1 << 30));
    FUZZ_CHECK (buffer.getNumSamples() <= insapp::kLongestInspectedSeconds * decoded.sampleRate);
    FUZZ_CHECK (lastProgress == 1.0);
    return 0;
}
