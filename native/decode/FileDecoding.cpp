#include "FileDecoding.h"

#include "FFmpegAudioFormat.h"

#include <algorithm>
#include <new>

#include <sys/stat.h>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace cr
{
namespace
{
constexpr juce::int64 kMaxLength = juce::int64 { 1 } << 30;
constexpr int kChunk = 262144;

// A file stream that notes when its reader finds it exhausted. The framework's FLAC reader
// only asks once a frame runs past the end of the file, which a complete file never does.
class WatchedFileStream : public juce::InputStream
{
public:
    explicit WatchedFileStream (const juce::File& file) : stream (file) {}

    bool openedOk() const { return stream.openedOk(); }

    juce::int64 getTotalLength() override         { return stream.getTotalLength(); }
    juce::int64 getPosition() override            { return stream.getPosition(); }
    bool setPosition (juce::int64 position) override { return stream.setPosition (position); }

    bool isExhausted() override
    {
        ranDry = ranDry || stream.isExhausted();
        return stream.isExhausted();
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto numRead = stream.read (destBuffer, maxBytesToRead);

        if (maxBytesToRead > 0 && numRead <= 0)
            ranDry = true;

        return numRead;
    }

    bool ranDry = false;

private:
    juce::FileInputStream stream;
};

// A decoded file is hundreds of megabytes written once from start to end; backing it with
// huge pages saves most of the page faults that would otherwise cost as much as decoding.
void adviseHugePages ([[maybe_unused]] juce::AudioBuffer<float>& buffer)
{
#if JUCE_LINUX
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    const auto pageSize = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto first = (std::uintptr_t) buffer.getWritePointer (0);
    const auto last = (std::uintptr_t) (buffer.getWritePointer (buffer.getNumChannels() - 1) + buffer.getNumSamples());
    const auto start = (first + pageSize - 1) & ~(pageSize - 1);
    const auto end = last & ~(pageSize - 1);

    if (end > start)
        madvise ((void*) start, end - start, MADV_HUGEPAGE); // advice only: failure changes nothing
#endif
}

struct OpenedReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormat* format = nullptr;
    WatchedFileStream* stream = nullptr; // owned by the reader
};

// The framework's PCM readers report the length the header promises and pad a cut file
// with silence; their memory-mapped twins know how much of the data the file really holds.
void trimToDataPresent (juce::AudioFormat& format, const juce::File& file, juce::AudioFormatReader& reader)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));

    if (mapped == nullptr)
        return;

    if (mapped->mapEntireFile())
    {
        reader.lengthInSamples = std::min (reader.lengthInSamples, mapped->getMappedSection().getEnd());
        return;
    }

    // Mapping an empty range fails too: when the file itself maps, no data is present.
    juce::MemoryMappedFile probe (file, juce::Range<juce::int64> (0, 1), juce::MemoryMappedFile::readOnly);

    if (probe.getData() != nullptr)
        reader.lengthInSamples = 0;
}

juce::AudioFormatReader* openWithFFmpeg (juce::AudioFormatManager& manager, const juce::File& file)
{
    for (auto* format : manager)
        if (dynamic_cast<FFmpegAudioFormat*> (format) != nullptr)
            if (auto stream = file.createInputStream())
                return format->createReaderFor (stream.release(), true);

    return nullptr;
}

// Headers the framework's readers take at face value: a WAV's channel count is read as a
// signed 16-bit number (0x8000 and up turn negative and the read indexes far outside the
// reader's channel array), and with thousands of channels its PCM readers compute zero
// frames per pass and loop for ever. No file we read has more than 64 channels or more
// than 64 bits a sample.
constexpr unsigned kMaxChannels = 64;

bool plausibleHeader (const juce::AudioFormatReader& reader)
{
    return reader.numChannels <= kMaxChannels && reader.bitsPerSample <= 64;
}

OpenedReader openWith (juce::AudioFormatManager& manager, const juce::File& file)
{
    OpenedReader opened;

    if (! isRegularFile (file))
        return opened;

    for (auto* format : manager)
    {
        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<WatchedFileStream> (file);

        if (! stream->openedOk())
            return opened;

        auto* watched = stream.get();

        if (auto* reader = format->createReaderFor (stream.release(), true))
        {
            opened.reader.reset (reader);
            if (! plausibleHeader (*reader))
                return {};

            opened.format = format;
            opened.stream = watched;
            break;
        }
    }

    if (opened.reader != nullptr
        && (dynamic_cast<juce::WavAudioFormat*> (opened.format) != nullptr
            || dynamic_cast<juce::AiffAudioFormat*> (opened.format) != nullptr))
        trimToDataPresent (*opened.format, file, *opened.reader);

    // A framework reader that finds no length (a WAV written as a stream, its data size
    // left at zero) leaves the file to FFmpeg, which reads the data to its end.
    if (opened.reader != nullptr && opened.reader->lengthInSamples <= 0
        && dynamic_cast<FFmpegAudioFormatReader*> (opened.reader.get()) == nullptr)
    {
        std::unique_ptr<juce::AudioFormatReader> fallback (openWithFFmpeg (manager, file));

        if (fallback != nullptr && fallback->lengthInSamples > 0 && plausibleHeader (*fallback))
            opened = { std::move (fallback), nullptr, nullptr };
    }

    return opened;
}

// Forwards only fractions above the last one, so that a second pass over a file never
// moves the bar backwards.
class ProgressReporter
{
public:
    explicit ProgressReporter (const DecodeProgress& callback) : progress (callback) {}

    void operator() (double fraction)
    {
        fraction = std::min (fraction, 1.0);

        if (progress && fraction > last)
        {
            last = fraction;
            progress (fraction);
        }
    }

private:
    const DecodeProgress& progress;
    double last = -1.0;
};

struct ReadOutcome
{
    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    DecodeFailure failure = DecodeFailure::none;
    bool ranDry = false; // the watched stream ran out before the promised length
};

ReadOutcome readAll (juce::AudioFormatReader& reader, ProgressReporter& report, WatchedFileStream* watch)
{
    ReadOutcome outcome;
    const auto channels = (int) std::min (reader.numChannels, 2u);
    const auto length = reader.lengthInSamples;
    auto* ffmpeg = dynamic_cast<FFmpegAudioFormatReader*> (&reader);

    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, (int) length);
    adviseHugePages (*buffer);
    juce::int64 end = length;
    juce::int64 offset = 0;

    while (offset < end)
    {
        const auto count = (int) std::min<juce::int64> (kChunk, end - offset);

        if (! reader.read (buffer.get(), (int) offset, count, offset, true, true))
        {
            outcome.failure = DecodeFailure::unreadable;
            return outcome;
        }

        offset += count;

        if (watch != nullptr && watch->ranDry)
        {
            outcome.ranDry = true;
            return outcome;
        }

        if (ffmpeg != nullptr && offset == end && ! ffmpeg->isLengthExact() && ffmpeg->getDecodedLength() < 0)
        {
            // An estimated length may fall short of the stream: look one sample past it
            // and, when there is more, read on until the stream ends.
            juce::AudioBuffer<float> next (channels, 1);
            reader.read (&next, 0, 1, end, true, true);

            if (ffmpeg->getDecodedLength() < 0)
            {
                if (end >= kMaxLength - 1)
                {
                    outcome.failure = DecodeFailure::tooLong;
                    return outcome;
                }

                end = std::min (kMaxLength - 1, end + std::max<juce::int64> (kChunk, end / 4));
                buffer->setSize (channels, (int) end, true, false, false);
            }
        }

        if (ffmpeg != nullptr && ffmpeg->getDecodedLength() >= 0)
        {
            // The stream ended before its stated length: keep only what it holds.
            end = std::min (end, ffmpeg->getDecodedLength());
            offset = std::min (offset, end);
        }

        report ((double) offset / (double) length);
    }

    if (end == 0)
    {
        outcome.failure = DecodeFailure::noAudio;
        return outcome;
    }

    // Shrinking keeps the allocation: copying the whole file to drop a short tail costs
    // more than the tail, whose untouched pages were never committed.
    if (end < buffer->getNumSamples())
        buffer->setSize (channels, (int) end, true, false, true);

    report (1.0);
    outcome.buffer = std::move (buffer);
    return outcome;
}

DecodedFile fail (DecodedFile decoded, DecodeFailure failure)
{
    decoded.buffer.reset();
    decoded.failure = failure;
    return decoded;
}

DecodedFile decode (juce::AudioFormatManager& manager, const juce::File& file, ProgressReporter& report)
{
    DecodedFile decoded;
    auto opened = openWith (manager, file);

    if (opened.reader == nullptr || ! (opened.reader->sampleRate > 0.0))
        return fail (decoded, DecodeFailure::unreadable);

    auto& reader = *opened.reader;

    if (reader.lengthInSamples <= 0 || reader.numChannels == 0)
        return fail (decoded, DecodeFailure::noAudio);

    if (reader.lengthInSamples >= kMaxLength)
        return fail (decoded, DecodeFailure::tooLong);

    decoded.sampleRate = reader.sampleRate;
    decoded.channels = (int) reader.numChannels;

    // The framework's FLAC reader pads a cut file with silence up to the length its header
    // promises; FFmpeg reports where the data really ends, so a cut file is read again
    // there. When FFmpeg cannot decode even its first frame, no complete frame is left.
    const auto isFlac = dynamic_cast<juce::FlacAudioFormat*> (opened.format) != nullptr;
    auto outcome = readAll (reader, report, isFlac ? opened.stream : nullptr);

    if (outcome.ranDry)
    {
        std::unique_ptr<juce::AudioFormatReader> fallback (openWithFFmpeg (manager, file));

        if (fallback == nullptr)
            return fail (decoded, DecodeFailure::noAudio);

        // The second reader gets the same checks as the first: its length sizes the buffer.
        if (! plausibleHeader (*fallback) || fallback->numChannels == 0 || ! (fallback->sampleRate > 0.0))
            return fail (decoded, DecodeFailure::unreadable);

        if (fallback->lengthInSamples >= kMaxLength)
            return fail (decoded, DecodeFailure::tooLong);

        outcome = readAll (*fallback, report, nullptr);
    }

    if (outcome.failure != DecodeFailure::none)
        return fail (decoded, outcome.failure);

    decoded.buffer = std::move (outcome.buffer);
    return decoded;
}
} // namespace

bool isRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info;
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    try
    {
        return std::move (openWith (formats, file).reader);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

DecodedFile decodeFile (juce::AudioFormatManager& formats, const juce::File& file, const DecodeProgress& progress)
{
    ProgressReporter report (progress);

    try
    {
        return decode (formats, file, report);
    }
    catch (const std::bad_alloc&)
    {
        return fail ({}, DecodeFailure::unreadable);
    }
}
} // namespace cr
