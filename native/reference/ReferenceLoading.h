#pragma once

#include "reference/engine/PluginCore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace crp
{
// The outcome of loading one reference, handed to the load's completion.
struct ReferenceInfo
{
    juce::String path;       // full path of the file
    juce::String name;       // file name with extension
    double duration = 0.0;   // seconds of the stored buffer
    cr::FileAnalysis analysis;
    bool ok = false;         // a buffer was produced and selected
    bool endsEarly = false;  // it holds less than its header promised (a file cut short)
    juce::String error;      // empty on success
};

// The failures a load reports.
extern const char* const unreadableFileError; // no format gave a reader, or the file is corrupt
extern const char* const emptyFileError;      // the reader reports no samples or no channels
extern const char* const tooLongFileError;    // longer than kLongestReferenceSeconds

// The longest reference: an hour at the host rate, held as two float channels.
inline constexpr double kLongestReferenceSeconds = 3600.0;

// The formats a reference may be read with, in the order they are tried: WAV, AIFF, FLAC,
// Ogg Vorbis, then FFmpeg, which stands in for the platform's own decoder.
void registerReferenceFormats (juce::AudioFormatManager& formats);

struct DecodedReference
{
    std::shared_ptr<cr::ReferenceBuffer> buffer; // null on failure
    juce::String error;                          // empty on success
    bool endsEarly = false;                      // the header promised more than the file holds
};

// Decodes a whole file with the first format that claims its extension and yields a reader
// (a file cut short ends where its data ends, and says so: see cr::DecodeStream), keeps its
// first two channels (a mono file fills both), resamples them to hostSampleRate with a
// band-limited filter, sample-aligned (cr::BandLimitedResampler), chunk by chunk into the
// buffer it returns, and analyses the result. A file longer than
// kLongestReferenceSeconds is refused before more than that is held, at either rate.
// Runs on any thread and touches nothing but its arguments.
DecodedReference decodeReference (const juce::File& file, juce::AudioFormatManager& formats, double hostSampleRate);

// The info of a successful load of `path` into `buffer`.
ReferenceInfo infoFor (const juce::String& path, const cr::ReferenceBuffer& buffer);

// The id the page knows a reference by: h = h × 101 + c over the path's code points,
// wrapping in 64 bits (the framework's 64-bit string hash).
juce::int64 referenceId (const juce::String& path);

// The page's object for a load: ok, endsEarly, cancelled, error, and for a successful load
// id, path, name, duration, lufs, truePeakDb, bands, width and waveform, in that order.
juce::var referenceInfoVar (const ReferenceInfo& info, bool cancelled);

// A worker pool with one thread, for decodes in order of request.
std::unique_ptr<juce::ThreadPool> makeLoadPool();

// Drops the pool's queued jobs and waits up to waitMs for a running one. A job that runs
// longer (a decode cannot stop part-way) keeps the pool: a detached thread waits for it
// and then lets the pool go, so neither the caller waits nor the worker is killed.
void retireLoadPool (std::unique_ptr<juce::ThreadPool> pool, int waitMs);
} // namespace crp
