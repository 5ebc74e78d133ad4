#include "decode/FFmpegAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

namespace cr
{
namespace
{
constexpr int kIOBufferSize = 1 << 16;

// The audio containers Corvane reads: no playlists, nothing that opens further files.
constexpr const char* kDemuxers = "mp3,mov,aac,caf,wav,w64,aiff,flac,ogg";

// Decoders whose state depends on earlier frames (MDCT overlap, the MP3 bit reservoir,
// Vorbis long blocks) are started this many samples before a seek target.
constexpr juce::int64 kSeekPreroll = 8192;

// Targets this close ahead of the decoder are reached by decoding rather than seeking.
constexpr double kDecodeAheadSeconds = 4.0;

void silenceFFmpeg()
{
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_level (AV_LOG_QUIET); });
}

// A file names no other file that the decoder would open.
int refuseNestedOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR (EPERM);
}
} // namespace

//==============================================================================
// One open demuxer and decoder over the reader's stream. A rewind replaces the whole
// session, which puts the decoder back exactly where a fresh reader starts.
struct FFmpegAudioFormatReader::Session
{
    Session (juce::InputStream& source, juce::int64 start) : stream (source), streamStart (start) {}

    ~Session()
    {
        swr_free (&resampler);
        av_channel_layout_uninit (&inLayout);
        av_channel_layout_uninit (&outLayout);
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);

        if (io != nullptr)
        {
            // FFmpeg may have swapped the buffer for one of its own.
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    }

    bool open()
    {
        if (! stream.setPosition (streamStart))
            return false;

        auto* ioBuffer = static_cast<unsigned char*> (av_malloc (kIOBufferSize));

        if (ioBuffer == nullptr)
            return false;

        io = avio_alloc_context (ioBuffer, kIOBufferSize, 0, this, readStream, nullptr, seekStream);

        if (io == nullptr)
        {
            av_free (ioBuffer);
            return false;
        }

        format = avformat_alloc_context();

        if (format == nullptr)
            return false;

        format->pb = io;
        format->io_open = refuseNestedOpen;

        AVDictionary* options = nullptr;
        av_dict_set (&options, "format_whitelist", kDemuxers, 0);
        const auto opened = avformat_open_input (&format, nullptr, nullptr, &options);
        av_dict_free (&options);

        if (opened < 0) // FFmpeg has freed the context
            return false;

        if (avformat_find_stream_info (format, nullptr) < 0)
            return false;

        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);

        if (streamIndex < 0 || decoder == nullptr)
            return false;

        for (unsigned int i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = (int) i == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        audio = format->streams[streamIndex];
        codec = avcodec_alloc_context3 (decoder);

        if (codec == nullptr || avcodec_parameters_to_context (codec, audio->codecpar) < 0)
            return false;

        codec->pkt_timebase = audio->time_base;

        if (avcodec_open2 (codec, decoder, nullptr) < 0)
            return false;

        packet = av_packet_alloc();
        frame = av_frame_alloc();
        return packet != nullptr && frame != nullptr;
    }

    // Fills `frame` with the next decoded frame; false at the end of the stream (or when
    // the demuxer fails, which ends the stream just the same). Packets the decoder
    // rejects are skipped, so a damaged stretch costs only its own frames.
    bool receiveFrame()
    {
        for (;;)
        {
            const auto received = avcodec_receive_frame (codec, frame);

            if (received >= 0)
                return true;

            if (received == AVERROR_EOF || draining)
                return false;

            if (! packetPending)
            {
                if (av_read_frame (format, packet) < 0)
                {
                    draining = true;
                    avcodec_send_packet (codec, nullptr);
                    continue;
                }

                if (packet->stream_index != streamIndex)
                {
                    av_packet_unref (packet);
                    continue;
                }
            }

            // A full decoder keeps the packet until its frames have been taken.
            packetPending = avcodec_send_packet (codec, packet) == AVERROR (EAGAIN);

            if (! packetPending)
                av_packet_unref (packet);
        }
    }

    // Converts `frame` into planar float in the output layout and rate; the number of
    // samples written, or -1 when the frame cannot be converted.
    int convert (juce::AudioBuffer<float>& block)
    {
        if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0)
            return 0;

        if (resampler == nullptr
            || frame->format != inFormat
            || frame->sample_rate != inRate
            || av_channel_layout_compare (&frame->ch_layout, &inLayout) != 0)
        {
            swr_free (&resampler);

            if (swr_alloc_set_opts2 (&resampler, &outLayout, AV_SAMPLE_FMT_FLTP, outRate,
                                     &frame->ch_layout, (AVSampleFormat) frame->format, frame->sample_rate,
                                     0, nullptr) < 0
                || swr_init (resampler) < 0
                || av_channel_layout_copy (&inLayout, &frame->ch_layout) < 0)
            {
                swr_free (&resampler);
                return -1;
            }

            inFormat = frame->format;
            inRate = frame->sample_rate;
        }

        const auto capacity = swr_get_out_samples (resampler, frame->nb_samples);

        if (capacity <= 0)
            return capacity;

        block.setSize (outLayout.nb_channels, capacity, false, false, true);
        const auto converted = swr_convert (resampler,
                                            const_cast<uint8_t**> (reinterpret_cast<uint8_t* const*> (block.getArrayOfWritePointers())), capacity,
                                            const_cast<const uint8_t**> (frame->extended_data), frame->nb_samples);
        return converted < 0 ? -1 : converted;
    }

    // Whether a frame's timestamp after a seek places it exactly. Not so for the Ogg
    // demuxer with Vorbis or FLAC (it derives timestamps from packets a seek skipped) nor
    // for compressed data in WAV (positions estimated from the byte rate): those are
    // reached by decoding forward from the start instead.
    bool timestampsSurviveSeeks() const
    {
        const juce::String demuxer (format->iformat->name);
        const auto codecId = audio->codecpar->codec_id;
        const auto isPcm = codecId >= AV_CODEC_ID_FIRST_AUDIO && codecId < AV_CODEC_ID_ADPCM_IMA_QT;

        if (demuxer == "ogg")
            return codecId == AV_CODEC_ID_OPUS;

        if (demuxer == "wav" || demuxer == "w64" || demuxer == "aiff")
            return isPcm;

        return true;
    }

    // The summed durations of the audio packets that follow, in the stream's time base.
    juce::int64 countPacketDuration()
    {
        juce::int64 total = 0;

        while (av_read_frame (format, packet) >= 0)
        {
            if (packet->stream_index == streamIndex && packet->duration > 0)
                total += packet->duration;

            av_packet_unref (packet);
        }

        return total;
    }

    void seekTo (juce::int64 timestamp)
    {
        avcodec_flush_buffers (codec);
        av_packet_unref (packet);
        packetPending = false;
        draining = false;
        swr_free (&resampler); // a resampler's history belongs to the old position
        lastSeekOk = av_seek_frame (format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
    }

    static int readStream (void* opaque, uint8_t* buffer, int size)
    {
        auto& self = *static_cast<Session*> (opaque);
        const auto numRead = self.stream.read (buffer, size);
        return numRead > 0 ? numRead : AVERROR_EOF;
    }

    static int64_t seekStream (void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<Session*> (opaque);
        const auto total = self.stream.getTotalLength();
        const auto size = total >= 0 ? total - self.streamStart : (juce::int64) -1;
        juce::int64 target = 0;

        switch (whence & ~AVSEEK_FORCE)
        {
            case AVSEEK_SIZE: return size >= 0 ? size : AVERROR (ENOSYS);
            case SEEK_SET:    target = offset; break;
            case SEEK_CUR:    target = self.stream.getPosition() - self.streamStart + offset; break;
            case SEEK_END:
                if (size < 0)
                    return AVERROR (ENOSYS);
                target = size + offset;
                break;
            default:          return AVERROR (EINVAL);
        }

        if (target < 0 || ! self.stream.setPosition (self.streamStart + target))
            return AVERROR (EINVAL);

        return target;
    }

    juce::InputStream& stream;
    const juce::int64 streamStart;

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* audio = nullptr;
    int streamIndex = -1;
    bool packetPending = false;
    bool draining = false;
    bool lastSeekOk = false;

    SwrContext* resampler = nullptr;
    int inFormat = -1;
    int inRate = 0;
    AVChannelLayout inLayout {};
    AVChannelLayout outLayout {};
    int outRate = 0;
};

//==============================================================================
FFmpegAudioFormatReader::FFmpegAudioFormatReader (juce::InputStream* sourceStream)
    : CompressedReader (sourceStream, "FFmpeg"),
      streamStart (sourceStream->getPosition())
{
    usesFloatingPointData = true;

    try
    {
        ok = open();
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
}

FFmpegAudioFormatReader::~FFmpegAudioFormatReader() = default;

juce::AudioChannelSet FFmpegAudioFormatReader::getChannelLayout()
{
    // A channel set lists its positions in their numbering's order, as FFmpeg's native
    // order does; positions in any other order are left discrete.
    const bool native = session != nullptr && session->outLayout.order == AV_CHANNEL_ORDER_NATIVE;
    juce::AudioChannelSet set;
    for (int i = 0; i < (int) numChannels; ++i)
    {
        // FFmpeg numbers the first positions as WAV's channel mask does, the framework from 1.
        const auto channel = native ? av_channel_layout_channel_from_index (&session->outLayout, (unsigned) i) : AV_CHAN_NONE;
        set.addChannel (channel >= AV_CHAN_FRONT_LEFT && channel <= AV_CHAN_SIDE_RIGHT
                            ? (juce::AudioChannelSet::ChannelType) (channel + 1)
                            : (juce::AudioChannelSet::ChannelType) (juce::AudioChannelSet::discreteChannel0 + i));
    }
    return set;
}

bool FFmpegAudioFormatReader::open()
{
    session = std::make_unique<Session> (*input, streamStart);

    if (! session->open() || ! session->receiveFrame())
        return false;

    // The first frame fixes the output format: later frames that differ are converted to it.
    const auto* frame = session->frame;

    if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0
        || av_channel_layout_copy (&session->outLayout, &frame->ch_layout) < 0)
        return false;

    session->outRate = frame->sample_rate;
    sampleRate = frame->sample_rate;
    numChannels = (unsigned int) frame->ch_layout.nb_channels;

    const auto* parameters = session->audio->codecpar;
    bitsPerSample = parameters->bits_per_raw_sample > 0
                        ? (unsigned int) parameters->bits_per_raw_sample
                        : (unsigned int) std::max (8 * av_get_bytes_per_sample ((AVSampleFormat) frame->format), 8);

    hasTimestamps = frame->best_effort_timestamp != AV_NOPTS_VALUE;

    seeksAreReliable = session->timestampsSurviveSeeks();
    firstTimestamp = hasTimestamps ? frame->best_effort_timestamp : 0;

    const auto length = session->convert (block);

    if (length < 0)
        return false;

    blockStart = 0;
    blockLength = length;
    nextSample = length;

    const auto* format = session->format;
    const auto* audio = session->audio;
    const AVRational samples { 1, frame->sample_rate };

    if (audio->duration > 0 && audio->duration != AV_NOPTS_VALUE)
    {
        lengthInSamples = av_rescale_q (audio->duration, audio->time_base, samples);
        lengthIsExact = format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    }
    else if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
    {
        lengthInSamples = av_rescale_q (format->duration, AV_TIME_BASE_Q, samples);
    }
    else
    {
        // Nothing states the length (a FLAC written as a stream): add up the packets
        // that follow the frame already decoded.
        lengthInSamples = nextSample + av_rescale_q (session->countPacketDuration(), audio->time_base, samples);
        return rewind();
    }

    return true;
}

bool FFmpegAudioFormatReader::rewind()
{
    auto fresh = std::make_unique<Session> (*input, streamStart);

    // The stream opened once, so failing now means it changed under us: stop reading.
    if (! fresh->open()
        || av_channel_layout_copy (&fresh->outLayout, &session->outLayout) < 0)
    {
        ok = false;
        return false;
    }

    fresh->outRate = session->outRate;
    session = std::move (fresh);
    blockLength = 0;
    nextSample = 0;
    anchorFromTimestamp = false;
    return true;
}

bool FFmpegAudioFormatReader::seekNear (juce::int64 sample)
{
    const auto preroll = std::max (kSeekPreroll, (juce::int64) session->audio->codecpar->seek_preroll);
    const auto target = sample - preroll;

    if (target <= 0 || ! canSeek())
        return rewind();

    session->seekTo (firstTimestamp + av_rescale_q (target, AVRational { 1, (int) sampleRate }, session->audio->time_base));

    if (! session->lastSeekOk)
        return rewind();

    blockLength = 0;
    anchorFromTimestamp = true;
    return true;
}

bool FFmpegAudioFormatReader::positionFor (juce::int64 sample)
{
    if (sample >= nextSample
        && (! canSeek() || sample - nextSample <= (juce::int64) (kDecodeAheadSeconds * sampleRate)))
        return true;

    return seekNear (sample);
}

bool FFmpegAudioFormatReader::decodeBlock()
{
    for (;;)
    {
        const auto converted = session->receiveFrame() ? session->convert (block) : -1;

        if (converted < 0)
        {
            if (endOfStream < 0 && ! anchorFromTimestamp)
                endOfStream = nextSample;

            blockLength = 0;
            return false;
        }

        if (converted == 0)
            continue;

        if (anchorFromTimestamp)
        {
            const auto timestamp = session->frame->best_effort_timestamp;

            // A frame without a timestamp cannot be placed after a seek: start over.
            if (timestamp == AV_NOPTS_VALUE)
            {
                seeksAreReliable = false;

                if (! rewind())
                    return false;

                continue;
            }

            nextSample = av_rescale_q (timestamp - firstTimestamp, session->audio->time_base,
                                       AVRational { 1, (int) sampleRate });
            anchorFromTimestamp = false;
        }
        else if (! timestampAgreesWithPosition (converted))
        {
            // The container counts time in other units than the decoder's samples (a FLAC
            // whose STREAMINFO rate is not its frames' rate): its length and timestamps mean
            // nothing here, so the stream is read to its end and never sought.
            seeksAreReliable = false;
            lengthIsExact = false;
        }

        blockStart = nextSample;
        blockLength = converted;
        nextSample += converted;
        return true;
    }
}

bool FFmpegAudioFormatReader::streamOutlastsStatedLength()
{
    statedLengthChecked = true;

    // What follows a stated length is the encoder's padding of its last frames; a stream
    // that goes on well beyond it has a wrong header (a Xing frame count that is too small),
    // and the length becomes an estimate, so reads go on to the real end.
    const auto padding = std::max<juce::int64> (4096, 2 * (juce::int64) session->audio->codecpar->frame_size);

    if (nextSample < lengthInSamples && ! positionFor (lengthInSamples))
        return false;

    while (endOfStream < 0 && nextSample <= lengthInSamples + padding)
        if (! decodeBlock())
            break;

    if (endOfStream >= 0)
        return false;

    lengthIsExact = false;
    return true;
}

bool FFmpegAudioFormatReader::timestampAgreesWithPosition (int frameLength) const
{
    const auto timestamp = session->frame->best_effort_timestamp;

    if (! hasTimestamps || timestamp == AV_NOPTS_VALUE)
        return true;

    const AVRational samples { 1, (int) sampleRate };
    const auto expected = firstTimestamp + av_rescale_q (nextSample, samples, session->audio->time_base);
    return std::abs (timestamp - expected) <= av_rescale_q (frameLength, samples, session->audio->time_base);
}

juce::int64 FFmpegAudioFormatReader::getDecodedLength() const noexcept
{
    if (endOfStream < 0)
        return -1;

    return lengthIsExact ? std::min (endOfStream, lengthInSamples) : endOfStream;
}

bool FFmpegAudioFormatReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples)
{
    auto* const* dest = reinterpret_cast<float* const*> (destSamples);
    const auto channels = std::min (numDestChannels, (int) numChannels);

    try
    {
        while (ok && numSamples > 0 && (endOfStream < 0 || startSampleInFile < endOfStream))
        {
            if (lengthIsExact && startSampleInFile >= lengthInSamples)
            {
                if (statedLengthChecked || ! streamOutlastsStatedLength())
                    break;

                continue;
            }

            const auto limit = lengthIsExact ? lengthInSamples : std::numeric_limits<juce::int64>::max();

            if (startSampleInFile >= blockStart && startSampleInFile < blockStart + blockLength)
            {
                const auto offset = (int) (startSampleInFile - blockStart);
                const auto count = (int) std::min ({ (juce::int64) numSamples,
                                                     (juce::int64) blockLength - offset,
                                                     limit - startSampleInFile });

                for (int ch = 0; ch < channels; ++ch)
                    if (dest[ch] != nullptr)
                        std::copy_n (block.getReadPointer (ch, offset), count, dest[ch] + startOffsetInDestBuffer);

                startOffsetInDestBuffer += count;
                startSampleInFile += count;
                numSamples -= count;
                continue;
            }

            if (! positionFor (startSampleInFile) || ! decodeBlock())
                break;

            // A seek that landed past its target (an imprecise index): from now on
            // decode forward from the start instead of trusting seeks.
            if (blockStart > startSampleInFile)
            {
                seeksAreReliable = false;
                rewind();
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }

    for (int ch = 0; ch < numDestChannels; ++ch)
        if (dest[ch] != nullptr && numSamples > 0)
            std::fill_n (dest[ch] + startOffsetInDestBuffer, numSamples, 0.0f);

    return ok;
}

//==============================================================================
FFmpegAudioFormat::FFmpegAudioFormat()
    : juce::AudioFormat ("FFmpeg", ".mp3 .m4a .mp4 .aac .caf .opus")
{
    silenceFFmpeg();
}

FFmpegAudioFormat::~FFmpegAudioFormat() = default;

bool FFmpegAudioFormat::canHandleFile (const juce::File& file)
{
    return file.hasFileExtension ("mp3;m4a;mp4;aac;caf;opus;wav;wave;aif;aiff;aifc;flac;ogg");
}

juce::Array<int> FFmpegAudioFormat::getPossibleSampleRates() { return {}; }
juce::Array<int> FFmpegAudioFormat::getPossibleBitDepths()   { return {}; }
bool FFmpegAudioFormat::canDoStereo()                        { return true; }
bool FFmpegAudioFormat::canDoMono()                          { return true; }
bool FFmpegAudioFormat::isCompressed()                       { return true; }

juce::AudioFormatReader* FFmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    std::unique_ptr<FFmpegAudioFormatReader> reader (new FFmpegAudioFormatReader (sourceStream));

    if (reader->ok)
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* FFmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}
} // namespace cr
