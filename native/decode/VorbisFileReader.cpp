#include "decode/VorbisFileReader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <new>

namespace cr
{
namespace
{
constexpr int kReadSize = 4096;

// libvorbisfile's opening reads the headers of every stream whose first page it meets and,
// when they then fail, loses the list of serial numbers it made (a leak, found by fuzzing
// through the framework's reader). So it is given only streams whose start is what it
// accepts, checked here with the same libraries, more strictly: one logical stream, its
// first page beginning it with the identification header, a second page of that stream
// (the opening always reads one), and the comment and setup headers in the pages that
// follow, with no stray bytes between pages.
class HeaderCheck
{
public:
    explicit HeaderCheck (juce::InputStream& source) : in (source)
    {
        ogg_sync_init (&sync);
        vorbis_info_init (&info);
        vorbis_comment_init (&comment);
    }

    ~HeaderCheck()
    {
        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
        if (streamStarted)
            ogg_stream_clear (&stream);
        ogg_sync_clear (&sync);
    }

    bool passes()
    {
        int headers = 0;

        for (int pages = 0; headers < 3 || pages < 2; ++pages)
        {
            ogg_page page;

            if (! nextPage (page) || (ogg_page_bos (&page) != 0) != (pages == 0))
                return false;

            if (pages == 0)
            {
                ogg_stream_init (&stream, ogg_page_serialno (&page));
                streamStarted = true;
            }

            if (ogg_page_serialno (&page) != stream.serialno || ogg_stream_pagein (&stream, &page) != 0)
                return false;

            for (ogg_packet packet; headers < 3;)
            {
                const auto result = ogg_stream_packetout (&stream, &packet);

                if (result == 0)
                    break;
                if (result < 0 || vorbis_synthesis_headerin (&info, &comment, &packet) != 0)
                    return false;

                ++headers;
            }

            if (pages == 0 && headers == 0)
                return false;
        }

        return true;
    }

private:
    bool nextPage (ogg_page& page)
    {
        for (;;)
        {
            const auto result = ogg_sync_pageseek (&sync, &page);

            if (result > 0)
                return true;
            if (result < 0)
                return false; // bytes that are not a page

            auto* buffer = ogg_sync_buffer (&sync, kReadSize);
            const auto numRead = buffer != nullptr ? in.read (buffer, kReadSize) : 0;

            if (numRead <= 0 || ogg_sync_wrote (&sync, numRead) != 0)
                return false;
        }
    }

    juce::InputStream& in;
    ogg_sync_state sync;
    ogg_stream_state stream;
    bool streamStarted = false;
    vorbis_info info;
    vorbis_comment comment;
};

size_t readCallback (void* buffer, size_t size, size_t count, void* source)
{
    const auto wanted = (int) std::min<size_t> (size * count, 1 << 20);
    const auto numRead = static_cast<juce::InputStream*> (source)->read (buffer, wanted);
    return size > 0 ? (size_t) std::max (numRead, 0) / size : 0;
}
} // namespace

// One libvorbisfile decoder, opened without seeking (the opening then reads nothing past
// the first headers) and cleared when it goes.
struct VorbisFileReader::Decoder
{
    explicit Decoder (juce::InputStream& source)
    {
        const ov_callbacks callbacks { readCallback, nullptr, nullptr, nullptr };
        opened = ov_open_callbacks (&source, &file, nullptr, 0, callbacks) == 0;
    }

    ~Decoder()
    {
        if (opened)
            ov_clear (&file);
    }

    OggVorbis_File file {};
    bool opened = false;
};

std::unique_ptr<VorbisFileReader> VorbisFileReader::open (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return {};

    const auto start = stream->getPosition();

    if (! HeaderCheck (*stream).passes() || ! stream->setPosition (start))
        return {};

    std::unique_ptr<VorbisFileReader> reader (new VorbisFileReader (stream.release(), start));
    return reader->decoder != nullptr ? std::move (reader) : nullptr;
}

VorbisFileReader::VorbisFileReader (juce::InputStream* stream, juce::int64 start)
    : CompressedReader (stream, "Ogg Vorbis"), streamStart (start)
{
    usesFloatingPointData = true;
    bitsPerSample = 32;

    if (! restart())
        return;

    const auto* vorbis = ov_info (&decoder->file, -1);

    if (vorbis == nullptr || vorbis->channels <= 0 || vorbis->rate <= 0)
    {
        decoder.reset();
        return;
    }

    numChannels = (unsigned int) vorbis->channels;
    sampleRate = (double) vorbis->rate;

    // Only a hint for progress: the stream is read to its end whatever it says.
    const auto bytes = input->getTotalLength() - streamStart;
    if (vorbis->bitrate_nominal > 0 && bytes > 0)
        lengthInSamples = (juce::int64) ((double) bytes * 8.0 * sampleRate / (double) vorbis->bitrate_nominal);
}

VorbisFileReader::~VorbisFileReader() = default;

bool VorbisFileReader::restart()
{
    decoder.reset();

    if (! input->setPosition (streamStart))
        return false;

    auto fresh = std::make_unique<Decoder> (*input);

    if (! fresh->opened)
        return false;

    decoder = std::move (fresh);
    blockStart = 0;
    blockLength = 0;
    nextSample = 0;
    return true;
}

bool VorbisFileReader::decodeBlock()
{
    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        const auto count = ov_read_float (&decoder->file, &pcm, kReadSize, &link);

        if (count == OV_HOLE)
            continue; // a gap in the data: decoding goes on after it

        // A chained stream's next link may change the channels or the rate: the audio
        // read so far ends there, as it does at an error or the end of the stream.
        const auto* vorbis = ov_info (&decoder->file, -1);

        if (count <= 0 || vorbis == nullptr || vorbis->channels != (int) numChannels || vorbis->rate != (long) sampleRate)
        {
            endOfStream = nextSample;
            blockLength = 0;
            return false;
        }

        block.setSize ((int) numChannels, (int) count, false, false, true);

        for (int ch = 0; ch < (int) numChannels; ++ch)
            block.copyFrom (ch, 0, pcm[ch], (int) count);

        blockStart = nextSample;
        blockLength = (int) count;
        nextSample += count;
        return true;
    }
}

bool VorbisFileReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples)
{
    auto* const* dest = reinterpret_cast<float* const*> (destSamples);
    const auto channels = std::min (numDestChannels, (int) numChannels);

    try
    {
        while (decoder != nullptr && numSamples > 0 && (endOfStream < 0 || startSampleInFile < endOfStream))
        {
            if (startSampleInFile >= blockStart && startSampleInFile < blockStart + blockLength)
            {
                const auto offset = (int) (startSampleInFile - blockStart);
                const auto count = std::min (numSamples, blockLength - offset);

                for (int ch = 0; ch < channels; ++ch)
                    if (dest[ch] != nullptr)
                        std::copy_n (block.getReadPointer (ch, offset), count, dest[ch] + startOffsetInDestBuffer);

                startOffsetInDestBuffer += count;
                startSampleInFile += count;
                numSamples -= count;
                continue;
            }

            if (startSampleInFile < blockStart && ! restart())
                break;

            if (! decodeBlock())
                break;
        }
    }
    catch (const std::bad_alloc&)
    {
        decoder.reset();
    }

    for (int ch = 0; ch < numDestChannels; ++ch)
        if (dest[ch] != nullptr && numSamples > 0)
            std::fill_n (dest[ch] + startOffsetInDestBuffer, numSamples, 0.0f);

    return decoder != nullptr;
}
} // namespace cr
