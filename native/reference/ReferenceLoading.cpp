#include "ReferenceLoading.h"

#include "decode/FFmpegAudioFormat.h"
#include "decode/FileDecoding.h"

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

void resample (const float* input, int inputLength, double ratio, std::vector<float>& output)
{
    juce::LagrangeInterpolator interpolator; // fresh state for every channel
    interpolator.process (ratio, input, output.data(), static_cast<int> (output.size()), inputLength, 0);
}
} // namespace

DecodedReference decodeReference (const juce::File& file, juce::AudioFormatManager& formats, double hostSampleRate)
{
    DecodedReference result;
    try
    {
        if (! (hostSampleRate > 0.0))
        {
            result.error = unreadableFileError;
            return result;
        }

        auto decoded = cr::decodeFile (formats, file, kLongestReferenceSeconds);
        if (decoded.failure != cr::DecodeFailure::none)
        {
            result.error = decoded.failure == cr::DecodeFailure::noAudio     ? emptyFileError
                         : decoded.failure == cr::DecodeFailure::overLimit ? tooLongFileError
                                                                             : unreadableFileError;
            return result;
        }

        const auto fileRate = decoded.sampleRate;
        const int numInput = decoded.buffer->getNumSamples();
        const int numChannels = decoded.buffer->getNumChannels();
        const auto ratio = fileRate / hostSampleRate;
        const auto outputLength = resampledLength (numInput, fileRate, hostSampleRate);

        // The library keeps the resampled buffer, up to six times the decoded one's length
        // (8 to 48 kHz): the limit holds for it too, checked before it is allocated.
        if (outputLength > static_cast<int64_t> (std::ceil (kLongestReferenceSeconds * hostSampleRate)))
        {
            result.error = tooLongFileError;
            return result;
        }

        // The framework's buffers count samples in int.
        if (outputLength > std::numeric_limits<int>::max())
        {
            result.error = unreadableFileError;
            return result;
        }

        auto buffer = std::make_shared<cr::ReferenceBuffer>();
        buffer->name = file.getFileName().toStdString();
        buffer->sampleRate = hostSampleRate;
        buffer->left.assign (static_cast<std::size_t> (outputLength), 0.0f);
        buffer->right.assign (static_cast<std::size_t> (outputLength), 0.0f);

        const auto* left = decoded.buffer->getReadPointer (0);
        const auto* right = decoded.buffer->getReadPointer (numChannels > 1 ? 1 : 0);

        if (std::abs (ratio - 1.0) < 1e-9)
        {
            const auto n = static_cast<std::size_t> (juce::jmin<int64_t> (numInput, outputLength));
            std::copy (left, left + n, buffer->left.begin());
            std::copy (right, right + n, buffer->right.begin());
        }
        else
        {
            resample (left, numInput, ratio, buffer->left);
            if (numChannels > 1)
                resample (right, numInput, ratio, buffer->right);
            else
                buffer->right = buffer->left;
        }
        decoded.buffer.reset();

        buffer->analysis = cr::analyzeBuffer ({ buffer->left.data(), buffer->right.data() },
                                              static_cast<uint64_t> (outputLength), hostSampleRate);
        result.buffer = std::move (buffer);
    }
    catch (const std::bad_alloc&)
    {
        result = { nullptr, unreadableFileError };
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
