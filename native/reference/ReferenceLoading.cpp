#include "ReferenceLoading.h"

#include "decode/FFmpegAudioFormat.h"
#include "decode/FileDecoding.h"
#include "decode/Resampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <thread>

namespace crp
{
const char* const unreadableFileError = "Unsupported or unreadable file";
const char* const emptyFileError = "Empty file";
const char* const tooLongFileError = "Longer than 1 hour";

void registerReferenceFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat (new cr::FFmpegAudioFormat(), false);
}

namespace
{
// Samples at hostRate for `length` samples at fileRate: ceiling(length × hostRate / fileRate),
// in whole numbers when both rates are, so that 44.1 → 48 kHz gives exactly n × 160 / 147.
int64_t resampledLength (int64_t length, double fileRate, double hostRate)
{
    if (fileRate == std::floor (fileRate) && hostRate == std::floor (hostRate) && hostRate < 1.0e7 && fileRate < 1.0e7)
    {
        const auto host = static_cast<int64_t> (hostRate);
        const auto source = static_cast<int64_t> (fileRate);
        return (length * host + source - 1) / source;
    }
    return static_cast<int64_t> (std::ceil (static_cast<double> (length) * hostRate / fileRate));
}

// The length a file's header promises, for the formats whose headers state it exactly
// (WAV, AIFF, FLAC); -1 for others, whose stated lengths are estimates.
juce::int64 promisedLength (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (! juce::StringArray { ".wav", ".wave", ".aif", ".aiff", ".flac" }.contains (extension))
        return -1;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr && reader->lengthInSamples > 0 ? reader->lengthInSamples : -1;
}
} // namespace

DecodedReference decodeReference (const juce::File& file, juce::AudioFormatManager& formats, double hostSampleRate)
{
    DecodedReference result;
    const auto fail = [&result] (const char* error)
    {
        result = { nullptr, error };
        return result;
    };
    try
    {
        if (! (hostSampleRate > 0.0))
            return fail (unreadableFileError);

        // Decoded and resampled chunk by chunk, straight into the buffer the library keeps:
        // loading holds that buffer and one chunk, not the whole file at its own rate too.
        cr::DecodeStream stream (formats, file, kLongestReferenceSeconds);
        const auto failed = [&] (cr::DecodeFailure failure)
        {
            return fail (failure == cr::DecodeFailure::noAudio     ? emptyFileError
                         : failure == cr::DecodeFailure::overLimit ? tooLongFileError
                                                                   : unreadableFileError);
        };
        if (stream.failure() != cr::DecodeFailure::none)
            return failed (stream.failure());

        // A file whose header promises more than the limit is read through once, keeping
        // nothing, so that one really that long is refused before an hour of it has been
        // resampled (and held); one whose header lies plays what it holds.
        const auto promised = promisedLength (formats, file);
        if (promised > stream.maxLength())
        {
            cr::DecodeStream skim (formats, file, kLongestReferenceSeconds);
            juce::AudioBuffer<float> scratch (std::max (1, skim.channels()), 1 << 16);
            while (skim.read (scratch, 0, scratch.getNumSamples()) > 0)
                continue;
            if (skim.failure() != cr::DecodeFailure::none)
                return failed (skim.failure());
        }

        const auto fileRate = stream.sampleRate();
        const int channels = stream.channels();
        const auto fromRate = static_cast<int> (std::lround (fileRate));
        const auto toRate = static_cast<int> (std::lround (hostSampleRate));
        // The library keeps the resampled buffer, up to six times the decoded length (8 to
        // 48 kHz): the limit holds for it too. The framework's buffers count in int.
        const auto longest = std::min<int64_t> (static_cast<int64_t> (std::ceil (kLongestReferenceSeconds * hostSampleRate)),
                                                std::numeric_limits<int>::max());

        auto buffer = std::make_shared<cr::ReferenceBuffer>();
        buffer->name = file.getFileName().toStdString();
        buffer->sampleRate = hostSampleRate;
        std::vector<float>* outputs[] = { &buffer->left, &buffer->right };
        const auto expected = std::min (resampledLength (std::max<juce::int64> (stream.statedLength(), 0), fileRate, hostSampleRate), longest);
        // Room for the stated length and what one chunk may add past it, so that a stated
        // length that is right never makes the buffer grow (growing would copy it whole).
        const auto margin = static_cast<std::size_t> (std::ceil (65536.0 * std::max (1.0, hostSampleRate / fileRate))) + 16384;
        for (auto* output : outputs)
            output->reserve (static_cast<std::size_t> (expected) + margin);

        cr::BandLimitedResampler resampler (channels, fromRate, toRate);
        const bool sameRate = fromRate == toRate;
        if (! sameRate && ! resampler.isReady())
            return fail (unreadableFileError);

        juce::AudioBuffer<float> chunk (channels, 1 << 16);
        juce::int64 decoded = 0;
        for (;;)
        {
            const int count = stream.read (chunk, 0, chunk.getNumSamples());
            if (stream.failure() != cr::DecodeFailure::none)
                return failed (stream.failure());
            if (count == 0)
                break;
            decoded += count;
            if (sameRate)
            {
                for (int c = 0; c < channels; ++c)
                    outputs[c]->insert (outputs[c]->end(), chunk.getReadPointer (c), chunk.getReadPointer (c) + count);
            }
            else
            {
                if (! resampler.push (chunk.getArrayOfReadPointers(), count, outputs))
                    return fail (unreadableFileError);
            }
            if (static_cast<int64_t> (buffer->left.size()) > longest)
                return fail (tooLongFileError);
        }
        if (decoded == 0)
            return fail (emptyFileError);
        if (! sameRate && ! resampler.finish (outputs))
            return fail (unreadableFileError);

        // Exactly the decoded duration at the host rate; a mono file fills both channels.
        const auto length = resampledLength (decoded, fileRate, hostSampleRate);
        if (length > longest)
            return fail (tooLongFileError);
        buffer->left.resize (static_cast<std::size_t> (length), 0.0f);
        if (channels == 1)
            buffer->right = buffer->left;
        buffer->right.resize (static_cast<std::size_t> (length), 0.0f);

        // A file cut short (its header promises more than it holds) plays what it holds;
        // the page says so.
        result.endsEarly = promised > decoded;

        buffer->analysis = cr::analyzeBuffer ({ buffer->left.data(), buffer->right.data() },
                                              static_cast<uint64_t> (length), hostSampleRate);
        result.buffer = std::move (buffer);
    }
    catch (const std::bad_alloc&)
    {
        return fail (unreadableFileError);
    }
    return result;
}

ReferenceInfo infoFor (const juce::String& path, const cr::ReferenceBuffer& buffer)
{
    ReferenceInfo info;
    info.path = path;
    info.name = juce::String::fromUTF8 (buffer.name.c_str());
    info.duration = buffer.duration();
    info.analysis = buffer.analysis;
    info.ok = true;
    return info;
}

juce::int64 referenceId (const juce::String& path)
{
    uint64_t h = 0;
    for (auto t = path.getCharPointer(); ! t.isEmpty();)
        h = h * 101u + static_cast<uint64_t> (t.getAndAdvance());
    return static_cast<juce::int64> (h);
}

namespace
{
juce::var finiteOrNull (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}
} // namespace

juce::var referenceInfoVar (const ReferenceInfo& info, bool cancelled)
{
    auto* object = new juce::DynamicObject();
    const juce::var result (object);

    object->setProperty ("ok", info.ok);
    object->setProperty ("endsEarly", info.endsEarly);
    object->setProperty ("cancelled", cancelled);
    object->setProperty ("error", info.error);
    if (! info.ok)
        return result;

    object->setProperty ("id", referenceId (info.path));
    object->setProperty ("path", info.path);
    object->setProperty ("name", info.name);
    object->setProperty ("duration", info.duration);
    object->setProperty ("lufs", finiteOrNull (info.analysis.lufs));
    object->setProperty ("truePeakDb", finiteOrNull (info.analysis.truePeakDb));

    juce::var bands;
    if (info.analysis.bands.valid)
    {
        auto* b = new juce::DynamicObject();
        bands = juce::var (b);
        b->setProperty ("low", info.analysis.bands.low);
        b->setProperty ("mid", info.analysis.bands.mid);
        b->setProperty ("high", info.analysis.bands.high);
    }
    object->setProperty ("bands", bands);
    object->setProperty ("width", info.analysis.width);

    juce::Array<juce::var> waveform;
    waveform.ensureStorageAllocated (static_cast<int> (info.analysis.waveform.size()));
    for (const auto v : info.analysis.waveform)
        waveform.add (static_cast<double> (v));
    object->setProperty ("waveform", std::move (waveform));
    return result;
}

std::unique_ptr<juce::ThreadPool> makeLoadPool()
{
    return std::make_unique<juce::ThreadPool> (1);
}

void retireLoadPool (std::unique_ptr<juce::ThreadPool> pool, int waitMs)
{
    if (pool == nullptr)
        return;

    if (pool->removeAllJobs (true, waitMs))
        return; // nothing runs any more: the pool goes here

    std::thread ([running = std::move (pool)]() mutable
    {
        running->removeAllJobs (true, -1);
        running.reset();
    }).detach();
}
} // namespace crp
