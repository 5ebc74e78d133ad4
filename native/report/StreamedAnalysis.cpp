#include "StreamedAnalysis.h"

#include "inspect/StreamingReport.h"
#include "inspection/Decoding.h"
#include "inspection/Inspection.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace report
{
namespace
{
// Small enough that a chunk's two channels stay in the cache while every measure reads
// them, large enough that handing chunks between threads costs nothing.
constexpr int kChunkSamples = 65536;
constexpr int kBuffers = 3;

struct Chunk
{
    juce::AudioBuffer<float>* buffer = nullptr;
    int count = 0; // 0: the stream ended
};

// Buffers going round between the decoding thread and the measuring one.
class ChunkQueue
{
public:
    void push (std::deque<Chunk>& to, Chunk chunk)
    {
        {
            std::lock_guard lock (mutex);
            to.push_back (chunk);
        }
        changed.notify_all();
    }

    Chunk pop (std::deque<Chunk>& from)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [&] { return ! from.empty(); });
        const auto chunk = from.front();
        from.pop_front();
        return chunk;
    }

    std::deque<Chunk> empty, filled;

private:
    std::mutex mutex;
    std::condition_variable changed;
};

void measureChunk (ins::StreamingReport& analysis, const juce::AudioBuffer<float>& buffer, int count, bool overview)
{
    const float* const* channels = buffer.getArrayOfReadPointers();
    if (overview)
        analysis.addOverviewPass (channels, (uint64_t) count);
    else
        analysis.add (channels, (uint64_t) count);
}

// Decodes on a thread of its own while this one measures.
cr::DecodeFailure measureWhileDecoding (cr::DecodeStream& stream, ins::StreamingReport& analysis)
{
    std::vector<juce::AudioBuffer<float>> buffers;
    ChunkQueue queue;
    for (int i = 0; i < kBuffers; ++i)
        buffers.emplace_back (stream.channels(), kChunkSamples);
    for (auto& buffer : buffers)
        queue.empty.push_back ({ &buffer, 0 });

    std::thread decoder ([&]
    {
        for (;;)
        {
            auto chunk = queue.pop (queue.empty);
            chunk.count = stream.read (*chunk.buffer, 0, kChunkSamples);
            queue.push (queue.filled, chunk);
            if (chunk.count == 0)
                return;
        }
    });

    for (auto chunk = queue.pop (queue.filled); chunk.count > 0; chunk = queue.pop (queue.filled))
    {
        measureChunk (analysis, *chunk.buffer, chunk.count, false);
        queue.push (queue.empty, chunk);
    }

    decoder.join();
    return stream.failure();
}

// The second pass, for the overview only: decoding is all it costs.
cr::DecodeFailure measureOverview (const juce::File& file, ins::StreamingReport& analysis)
{
    auto stream = insapp::openStream (file);
    juce::AudioBuffer<float> buffer (stream->channels(), kChunkSamples);

    while (const auto count = stream->read (buffer, 0, kChunkSamples))
        measureChunk (analysis, buffer, count, true);

    return stream->failure();
}

// "This file is longer than 24 hours."
juce::String longerThan (int seconds)
{
    return "This file is longer than "
           + (seconds % 3600 == 0 ? juce::String (seconds / 3600) + " hours." : juce::String (seconds) + " seconds.");
}
} // namespace

StreamedAnalysis analyseStreamed (const juce::File& file, ins::LoudnessBlocks* kept, int limitSeconds)
{
    StreamedAnalysis result;
    auto stream = insapp::openStream (file, limitSeconds);
    result.fileChannels = stream->fileChannels();

    auto failure = stream->failure();

    if (failure == cr::DecodeFailure::none)
    {
        ins::StreamingReport analysis (stream->sampleRate(), stream->channels(), (uint64_t) std::max<juce::int64> (0, stream->statedLength()),
                                       insapp::kWaveformPoints, &stream->layout());
        failure = measureWhileDecoding (*stream, analysis);

        if (failure == cr::DecodeFailure::none && stream->position() == 0)
            failure = cr::DecodeFailure::noAudio;
        if (failure == cr::DecodeFailure::none && analysis.overviewNeedsSecondPass())
            failure = measureOverview (file, analysis);
        if (failure == cr::DecodeFailure::none)
            result.report = analysis.finish (kept);
    }

    result.error = failure == cr::DecodeFailure::overLimit ? longerThan (limitSeconds) : insapp::messageFor (failure);
    return result;
}
} // namespace report
