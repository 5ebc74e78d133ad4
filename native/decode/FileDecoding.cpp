#include "FileDecoding.h"

#include "FFmpegAudioFormat.h"
#include "VorbisFileReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

// A compressed stream's stated length is only a claim, and a huge one must not reserve
// gigabytes up front: the first reservation is capped by what the file's size could hold
// at a low bit rate, and the buffer grows if the stream goes on.
constexpr juce::int64 kMinReservation = 16 * kChunk;
constexpr juce::int64 kSamplesPerByte = 64;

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

bool isFrameworkPcm (const juce::AudioFormat* format)
{
    return dynamic_cast<const juce::WavAudioFormat*> (format) != nullptr
        || dynamic_cast<const juce::AiffAudioFormat*> (format) != nullptr;
}

// The framework's PCM readers report the length the header promises and pad a cut file
// with silence; their memory-mapped twins know how much of the data the file really holds.
void trimToDataPresent (juce::AudioFormat& format, const juce::File& file, juce::AudioFormatReader& reader)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));

    if (mapped == nullptr)
        return;

    if (mapped->mapEntireFile())
    {
        // A section that does not start at the first sample means the data's offset lies
        // before the file's start (an AIFF's SSND offset is read as a signed number): the
        // "data" would be the header and whatever precedes it, so none is present.
        const auto section = mapped->getMappedSection();
        reader.lengthInSamples = section.getStart() == 0 ? std::min (reader.lengthInSamples, section.getEnd()) : 0;
        return;
    }

    // Mapping an empty range fails too: when the file itself maps, no data is present.
    juce::MemoryMappedFile probe (file, juce::Range<juce::int64> (0, 1), juce::MemoryMappedFile::readOnly);

    if (probe.getData() != nullptr)
        reader.lengthInSamples = 0;
}

std::unique_ptr<juce::AudioFormatReader> openWithFFmpeg (juce::AudioFormatManager& manager, const juce::File& file)
{
    for (auto* format : manager)
        if (dynamic_cast<FFmpegAudioFormat*> (format) != nullptr)
            if (auto stream = file.createInputStream())
                return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));

    return {};
}

// Headers the framework's readers take at face value: a WAV's channel count is read as a
// signed 16-bit number (0x8000 and up turn negative and the read indexes far outside the
// reader's channel array), and with thousands of channels its PCM readers compute zero
// frames per pass and loop for ever. No file we read has more than 64 channels or more
// than 64 bits a sample, and audio files use rates from 8 kHz (telephony) to 768 kHz: a
// rate of 1 Hz made a short file twelve hours long.
constexpr unsigned kMaxChannels = 64;
constexpr double kMinRate = 8000.0, kMaxRate = 768000.0;

bool plausibleHeader (const juce::AudioFormatReader& reader)
{
    return reader.numChannels <= kMaxChannels && reader.bitsPerSample <= 64
        && reader.sampleRate >= kMinRate && reader.sampleRate <= kMaxRate;
}

// The framework's PCM readers read 8, 16, 24 and 32-bit integers and 32-bit floats; other
// sizes (12 bits, 16-bit floats, 64 bits) they turn into silence or noise, reported as
// if it were the file's audio.
bool pcmTheFrameworkReads (const juce::AudioFormatReader& reader)
{
    const auto bits = reader.bitsPerSample;
    return reader.usesFloatingPointData ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

// The framework's AIFF reader reads as many markers and comments as a MARK or COMT chunk
// claims, past the chunk's end and the file's (each one at least 8 bytes): a file of a few
// hundred bytes claiming 65,535 in each of many chunks kept it busy for minutes. An AIFF
// whose claims do not fit its chunks is left to FFmpeg.
bool aiffCountsFit (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.readIntBigEndian() != (int) juce::ByteOrder::bigEndianInt ("FORM"))
        return false;

    in.skipNextBytes (8); // the FORM size and type

    while (! in.isExhausted())
    {
        const auto type = in.readIntBigEndian();
        const auto size = (juce::int64) (juce::uint32) in.readIntBigEndian();
        const auto start = in.getPosition();

        if (start + size > in.getTotalLength())
            return type == (int) juce::ByteOrder::bigEndianInt ("SSND"); // a cut file's last chunk

        if (type == (int) juce::ByteOrder::bigEndianInt ("MARK") || type == (int) juce::ByteOrder::bigEndianInt ("COMT"))
            if (size < 2 || 2 + 8 * (juce::int64) (juce::uint16) in.readShortBigEndian() > size)
                return false;

        in.setPosition (start + size + (size & 1));
    }

    return true;
}

// The framework's WAV reader trusts its metadata chunks: it allocates the size a chunk
// claims and reads as many sample loops or cue points as that size could hold (a 32 kB
// file claiming a 2 GB smpl chunk kept it busy for seconds), and it parses iXML and axml
// chunks with an XML parser that steps past the end of malformed text (heap overflows, on
// text that is not UTF-8 and on plain ASCII alike). All found by fuzzing. A WAV with XML
// chunks, or whose chunks other than its data run past the file's end, is left to FFmpeg,
// which reads none of them; its audio is the same.
bool wavChunksFit (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const auto riff = in.readInt();
    const bool rf64 = riff == (int) juce::ByteOrder::littleEndianInt ("RF64");
    if (! rf64 && riff != (int) juce::ByteOrder::littleEndianInt ("RIFF"))
        return true; // not a WAV the framework reads at all

    in.skipNextBytes (8); // the RIFF size and type
    juce::int64 dataSize64 = -1;

    while (in.getNumBytesRemaining() >= 8)
    {
        const auto type = in.readInt();
        juce::int64 size = (juce::uint32) in.readInt();
        const auto start = in.getPosition();

        const bool data = type == (int) juce::ByteOrder::littleEndianInt ("data");
        if (! data && size > in.getNumBytesRemaining())
            return false;

        if (rf64 && type == (int) juce::ByteOrder::littleEndianInt ("ds64") && size >= 16)
        {
            in.skipNextBytes (8); // the RIFF size
            dataSize64 = in.readInt64();
        }
        else if (rf64 && data && dataSize64 >= 0)
        {
            // The framework's reader takes the ds64 size for a data chunk whatever the chunk
            // states and adds it to the chunk's offset, a signed overflow for sizes near
            // 2^63: such a file is left to FFmpeg.
            if (dataSize64 > std::numeric_limits<juce::int64>::max() - start - 1)
                return false;

            if (size == 0xffffffff)
                size = dataSize64;
        }
        else if (type == (int) juce::ByteOrder::littleEndianInt ("iXML") || type == (int) juce::ByteOrder::littleEndianInt ("axml"))
        {
            return false;
        }

        // A data chunk may run past the end of a cut file (its RF64 size may be anything up
        // to 2^63 − 1): nothing follows it.
        if (size > in.getNumBytesRemaining() || ! in.setPosition (start + size + (size & 1)))
            break;
    }

    return true;
}

// Which reader a file gets. Of the manager's formats, only the framework's PCM readers
// (WAV, AIFF) read; every compressed stream goes to FFmpeg, whose reader ends where the
// stream's good data ends. The framework's FLAC and Vorbis readers pad with silence up to
// the length the header claims once their stream fails (a corrupt FLAC of 27 kB read as
// 1 h 41 min of silence), its FLAC reader keeps only the low 32 bits of the sample count,
// and a malformed Ogg file opened through it leaks inside libvorbisfile. The other
// formats only say which extensions are accepted. Ogg Vorbis that FFmpeg refuses is read
// with libvorbisfile directly (VorbisFileReader), which also ends where the stream ends.
std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormatManager& manager, const juce::File& file)
{
    if (! isRegularFile (file))
        return {};

    std::unique_ptr<juce::AudioFormatReader> pcm;
    juce::AudioFormat* pcmFormat = nullptr;
    bool claimed = false;

    for (auto* candidate : manager)
    {
        if (! candidate->canHandleFile (file))
            continue;

        claimed = true;

        if (! isFrameworkPcm (candidate)
            || (dynamic_cast<juce::AiffAudioFormat*> (candidate) != nullptr && ! aiffCountsFit (file))
            || (dynamic_cast<juce::WavAudioFormat*> (candidate) != nullptr && ! wavChunksFit (file)))
            continue;

        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (! stream->openedOk())
            return {};

        pcm.reset (candidate->createReaderFor (stream.release(), true));

        if (pcm != nullptr)
        {
            pcmFormat = candidate;
            break;
        }
    }

    if (pcm != nullptr && ! pcmTheFrameworkReads (*pcm))
        pcm.reset(); // FFmpeg reads it right or refuses it

    if (pcm != nullptr)
    {
        if (! plausibleHeader (*pcm))
            return {};

        trimToDataPresent (*pcmFormat, file, *pcm);

        // A PCM file that states no length (a WAV written as a stream, its data size
        // left at zero) is left to FFmpeg too, which reads the data to its end.
        if (pcm->lengthInSamples > 0)
            return pcm;
    }

    if (! claimed)
        return {};

    auto compressed = openWithFFmpeg (manager, file);

    // Valid Ogg Vorbis that FFmpeg's demuxer refuses (a stream repeating its headers).
    if (compressed == nullptr)
        compressed = VorbisFileReader::open (file.createInputStream());

    if (compressed != nullptr && plausibleHeader (*compressed))
        return compressed;

    // A PCM file FFmpeg cannot read either holds no audio at all.
    return pcm;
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
};

ReadOutcome failed (DecodeFailure failure)
{
    ReadOutcome outcome;
    outcome.failure = failure;
    return outcome;
}

// The whole stream into one buffer, read straight into it chunk by chunk. A PCM file's
// length is known, so its buffer is exact; a compressed stream's first reservation is
// capped by what the file's size could hold, and the buffer grows while the stream goes on,
// up to the stream's limit.
ReadOutcome readAll (DecodeStream& stream, juce::int64 fileBytes, ProgressReporter& report)
{
    const auto channels = stream.channels();
    const auto stated = stream.statedLength();

    if (stream.lengthIsKnown() && stated >= kMaxLength)
        return failed (DecodeFailure::tooLong);

    // Never more than the caller's limit is held: a stream that goes on past it fails.
    const auto capacityLimit = std::min (kMaxLength - 1, stream.maxLength());
    auto capacity = stream.lengthIsKnown() ? stated
                                           : std::min ({ std::max<juce::int64> (stated, 1),
                                                         std::max (kMinReservation, fileBytes * kSamplesPerByte),
                                                         capacityLimit });

    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, (int) capacity);
    adviseHugePages (*buffer);
    juce::int64 offset = 0;

    for (;;)
    {
        if (offset == capacity)
        {
            if (! stream.hasMore())
                break;
            if (capacity >= capacityLimit)
                return failed (capacity >= stream.maxLength() ? DecodeFailure::overLimit : DecodeFailure::tooLong);

            // Growing copies the samples held (the new tail is committed only as it is
            // written), so holding twice them at that moment: the buffer doubles while that
            // stays within half the limit, then takes the limit, so that a stream running
            // past it never holds more than the limit's worth.
            const auto doubled = capacity + std::max<juce::int64> (kChunk, capacity);
            capacity = doubled > capacityLimit / 2 ? capacityLimit : doubled;
            buffer->setSize (channels, (int) capacity, true, false, false);
        }

        const auto count = stream.read (*buffer, (int) offset, (int) std::min<juce::int64> (kChunk, capacity - offset));

        if (stream.failure() != DecodeFailure::none)
            return failed (stream.failure());
        if (count == 0)
            break;

        offset += count;
        report ((double) offset / (double) std::max<juce::int64> (stated, 1));
    }

    if (offset == 0)
        return failed (DecodeFailure::noAudio);

    // Shrinking keeps the allocation: copying the whole file to drop a short tail costs
    // more than the tail, whose untouched pages were never committed.
    if (offset < buffer->getNumSamples())
        buffer->setSize (channels, (int) offset, true, false, true);

    report (1.0);
    ReadOutcome outcome;
    outcome.buffer = std::move (buffer);
    return outcome;
}

DecodedFile fail (DecodedFile decoded, DecodeFailure failure)
{
    decoded.buffer.reset();
    decoded.failure = failure;
    return decoded;
}

DecodedFile decode (juce::AudioFormatManager& manager, const juce::File& file, double maxSeconds, ProgressReporter& report,
                    KeptChannels kept)
{
    DecodedFile decoded;
    DecodeStream stream (manager, file, maxSeconds, kept);

    if (stream.failure() != DecodeFailure::none)
        return fail (decoded, stream.failure());

    decoded.sampleRate = stream.sampleRate();
    decoded.channels = stream.fileChannels();
    decoded.layout = stream.layout();

    auto outcome = readAll (stream, file.getSize(), report);

    if (outcome.failure != DecodeFailure::none)
        return fail (decoded, outcome.failure);

    decoded.buffer = std::move (outcome.buffer);
    return decoded;
}
} // namespace

namespace
{
// The positions of a reader's channels; those loudness does not weigh are `other`.
std::vector<Speaker> speakersOf (juce::AudioFormatReader& reader)
{
    using Type = juce::AudioChannelSet::ChannelType;
    const auto set = reader.getChannelLayout();
    std::vector<Speaker> speakers ((std::size_t) reader.numChannels, Speaker::other);
    if (set.size() != (int) reader.numChannels)
        return speakers;

    for (int i = 0; i < set.size(); ++i)
    {
        // The framework numbers the first positions as WAV's channel mask does, from 1.
        const auto type = set.getTypeOfChannel (i);
        if (type >= Type::left && type <= Type::rightSurroundSide)
            speakers[(std::size_t) i] = (Speaker) (type - Type::left);
        else if (type == Type::leftSurroundRear || type == Type::rightSurroundRear)
            speakers[(std::size_t) i] = type == Type::leftSurroundRear ? Speaker::backLeft : Speaker::backRight;
    }
    return speakers;
}
} // namespace

DecodeStream::DecodeStream (juce::AudioFormatManager& formats, const juce::File& file, double maxSeconds,
                            KeptChannels kept)
{
    try
    {
        reader = openWith (formats, file);
    }
    catch (const std::bad_alloc&)
    {
        reader.reset();
    }

    if (reader == nullptr)
    {
        error = DecodeFailure::unreadable;
        return;
    }

    compressed = dynamic_cast<CompressedReader*> (reader.get());
    fileLayout = channelLayout (speakersOf (*reader));
    if (kept == KeptChannels::firstTwo && fileLayout.surround)
    {
        fileLayout.measured.resize (2);
        fileLayout.loudnessWeights.assign (2, 1.0);
        fileLayout.surround = false;
    }

    // A compressed stream's stated length is only a hint (it may even be zero): it is read.
    if (reader->numChannels == 0 || (reader->lengthInSamples <= 0 && compressed == nullptr))
        error = DecodeFailure::noAudio;

    end = compressed != nullptr ? -1 : reader->lengthInSamples;

    // The rate is a plausible one here, so any finite limit is a number of samples.
    const auto limitSamples = std::floor (maxSeconds * reader->sampleRate);
    if (limitSamples < (double) limit)
        limit = (juce::int64) std::max (limitSamples, 0.0);

    if (error == DecodeFailure::none && end > limit)
        error = DecodeFailure::overLimit;
}

DecodeStream::~DecodeStream() = default;

double DecodeStream::sampleRate() const noexcept { return reader != nullptr ? reader->sampleRate : 0.0; }
int DecodeStream::fileChannels() const noexcept { return reader != nullptr ? (int) reader->numChannels : 0; }
int DecodeStream::channels() const noexcept { return (int) fileLayout.measured.size(); }
juce::int64 DecodeStream::statedLength() const noexcept { return reader != nullptr ? reader->lengthInSamples : 0; }

int DecodeStream::read (juce::AudioBuffer<float>& dest, int destOffset, int count)
{
    if (error != DecodeFailure::none || reader == nullptr)
        return 0;

    // Only a compressed stream gets here: a PCM file's length was checked on opening.
    if (nextSample >= limit)
    {
        if (hasMore())
            error = DecodeFailure::overLimit;
        return 0;
    }

    count = (int) std::min<juce::int64> (std::min (count, dest.getNumSamples() - destOffset), limit - nextSample);
    if (end >= 0)
        count = (int) std::min<juce::int64> (count, end - nextSample);
    if (count <= 0)
        return 0;

    try
    {
        if (! reader->read (&dest, destOffset, count, nextSample, true, true))
        {
            error = DecodeFailure::unreadable;
            return 0;
        }
    }
    catch (const std::bad_alloc&)
    {
        error = DecodeFailure::unreadable;
        return 0;
    }

    // Past the stream's end the reader gave silence: the samples it held are kept.
    if (compressed != nullptr && compressed->getDecodedLength() >= 0)
    {
        end = compressed->getDecodedLength();
        count = (int) std::clamp<juce::int64> (end - nextSample, 0, count);
    }

    nextSample += count;
    return count;
}

bool DecodeStream::hasMore()
{
    if (error != DecodeFailure::none || reader == nullptr)
        return false;
    if (end >= 0)
        return nextSample < end;

    // Decode one sample ahead; the reader keeps the block, so reading it again costs nothing.
    juce::AudioBuffer<float> next (channels(), 1);
    reader->read (&next, 0, 1, nextSample, true, true);

    if (compressed->getDecodedLength() >= 0)
        end = compressed->getDecodedLength();

    return end < 0 || nextSample < end;
}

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
        return openWith (formats, file);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

DecodedFile decodeFile (juce::AudioFormatManager& formats, const juce::File& file, double maxSeconds,
                        const DecodeProgress& progress, KeptChannels kept)
{
    ProgressReporter report (progress);

    try
    {
        return decode (formats, file, maxSeconds, report, kept);
    }
    catch (const std::bad_alloc&)
    {
        return fail ({}, DecodeFailure::unreadable);
    }
}
} // namespace cr
