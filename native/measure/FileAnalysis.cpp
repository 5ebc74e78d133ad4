#include "FileAnalysis.h"

#include "LongTermSpectrum.h"
#include "Loudness.h"
#include "Peaks.h"

namespace cr
{
FileAnalysis analyzeBuffer (const ChannelList& channels, uint64_t numSamples, double sampleRate)
{
    constexpr int spectrumFftSize = 4096;
    constexpr int spectrumHop = 8192;
    constexpr int spectrumBins = spectrumFftSize / 2;
    constexpr int waveformBuckets = 1024;

    FileAnalysis result;
    result.sampleRate = sampleRate;
    result.duration = static_cast<double> (numSamples) / sampleRate;
    result.channels = static_cast<int> (channels.size());

    result.samplePeak = samplePeak (channels, numSamples);
    result.samplePeakDb = amplitudeToDb (result.samplePeak);

    result.truePeak = truePeak (channels, numSamples, result.samplePeak);
    result.truePeakDb = amplitudeToDb (result.truePeak);

    result.lufs = integratedLoudness (channels, numSamples, sampleRate);

    result.spectrum.assign (spectrumBins, 0.0f);
    longTermSpectrum (channels, numSamples, spectrumFftSize, spectrumHop, result.spectrum.data());
    result.binHz = sampleRate * (1.0 / spectrumFftSize);
    result.bands = bandBalance (result.spectrum.data(), spectrumBins, result.binHz);

    if (channels.size() >= 2 && channels[1] != nullptr)
        result.width = stereoWidth (channels[0], channels[1], numSamples);

    result.waveform.assign (2 * waveformBuckets, 0.0f);
    waveformPeaks (channels, numSamples, waveformBuckets, result.waveform.data());

    return result;
}
} // namespace cr
