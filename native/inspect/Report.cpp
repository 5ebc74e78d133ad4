#include "Report.h"

#include "InputChecks.h"
#include "ReportSteps.h"
#include "ShortTermLoudness.h"
#include "measure/LongTermSpectrum.h"
#include "measure/Loudness.h"
#include "measure/Peaks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace ins
{
namespace steps
{
cr::ChannelLayout layoutFor (const cr::ChannelLayout* given, std::size_t numChannels)
{
    if (given != nullptr && given->measured.size() == numChannels)
        return *given;
    auto layout = cr::channelLayout ((int) numChannels);
    layout.measured = layout.fileChannels;
    layout.loudnessWeights.assign (numChannels, 1.0);
    return layout;
}

void setLayout (const cr::ChannelLayout& layout, Report& report)
{
    report.layout = layout.name;
    report.measuredChannels = layout.measured;
    report.stereoChannels.assign (layout.measured.begin(), layout.measured.begin() + (std::ptrdiff_t) layout.stereoChannels());
}

std::vector<double> gatingFromBlocks (const std::vector<double>& blocks, uint64_t gatingLength)
{
    if (blocks.size() < 4)
        return {};

    std::vector<double> energies (blocks.size() - 3);

    for (std::size_t k = 0; k < energies.size(); ++k)
        energies[k] = (blocks[k] + blocks[k + 1] + blocks[k + 2] + blocks[k + 3]) / (double) gatingLength;

    return energies;
}

void setLoudness (std::vector<double> gatingEnergies, Report& report, LoudnessBlocks* kept)
{
    report.lufs = gatingEnergies.empty() ? Report::notMeasured
                                         : cr::gatedLoudness (gatingEnergies.data(), gatingEnergies.size());
    if (kept != nullptr)
        kept->gatingEnergies = std::move (gatingEnergies);
}

void setLoudnessOverTime (const std::vector<double>& blocks, uint64_t blockLength, Report& report,
                          LoudnessBlocks* kept)
{
    constexpr uint64_t window = 30; // 3 s of 100 ms blocks

    // Under 3 s the one window is cut short: no short-term value, so no range, and none
    // kept for an album's.
    std::vector<double> values;
    if (blocks.size() >= window)
        windowsFromBlocks (blocks, window, 1, blockLength, values);
    report.lra = lraFromShortTerm (values);

    if (kept != nullptr)
        kept->shortTerm = values;

    windowsFromBlocks (blocks, window, 10, blockLength, values);
    report.shortTerm.reserve (values.size());

    for (const double v : values)
    {
        report.shortTerm.push_back ((float) std::max (-120.0, v));
        report.maxShortTerm = std::max (report.maxShortTerm, v);
    }
}

void setDynamics (Dynamics measured, Report& report)
{
    report.rmsDb = measured.rmsDb;
    report.crestDb = std::isfinite (report.rmsDb) ? report.samplePeakDb - report.rmsDb : 0.0;
    report.plr = std::isfinite (report.lufs) ? report.truePeakDb - report.lufs : 0.0;
    report.blockCrestDb = std::move (measured.blockCrestDb);
    report.clippedSamples = measured.clipping.clippedSamples;
    report.events = measured.clipping.events;
    report.ratio = measured.clipping.ratio;
}

void setStereo (double correlation, double width, double monoLossDb, Report& report)
{
    report.correlation = correlation;
    report.width = width;
    report.monoLossDb = monoLossDb;
    report.isMono = report.width < 1.0 && report.correlation > 0.999;
}

void setSpectrum (const std::vector<float>& averagePower, double sampleRate, Report& report)
{
    const double binHz = sampleRate / spectrumSize;
    report.spectrum = spectralProfile (averagePower.data(), spectrumSize / 2, binHz);
    report.bands = cr::bandBalance (averagePower.data(), spectrumSize / 2, binHz);
}
} // namespace steps

namespace
{
using steps::spectrumSize;

bool hasNonFinite (const float* samples, uint64_t count)
{
    // An all-ones exponent marks infinity or NaN; the bit test vectorises, std::isfinite may not.
    bool found = false;

    for (uint64_t i = 0; i < count; ++i)
        found |= (std::bit_cast<uint32_t> (samples[i]) & 0x7f800000u) == 0x7f800000u;

    return found;
}

// Mean-square energies of the 400 ms gating blocks. The block starting at 100 ms block k
// is exactly blocks k … k + 3 where the lengths allow it, so the gated loudness comes from
// the same filtered energies as the short-term series.
std::vector<double> gatingEnergies (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate,
                                    const std::vector<double>& blocks, uint64_t blockLength, const double* weights)
{
    const uint64_t gatingLength = samplesIn (0.4, sampleRate);

    if (gatingLength == 4 * blockLength)
        return steps::gatingFromBlocks (blocks, gatingLength);

    if (blockLength == 0 || gatingLength > numSamples) // a zero hop would never advance
        return {};

    return cr::gatingBlockEnergies (channels, numSamples, sampleRate, weights);
}

void measureDynamics (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, Report& report)
{
    steps::setDynamics (dynamics (channels, numSamples, sampleRate, 0.9995f, 3), report);
}

void measureStereo (const cr::ChannelList& channels, uint64_t numSamples, Report& report)
{
    const float* left = channels[0];
    const float* right = channels.size() >= 2 ? channels[1] : nullptr;

    if (right != nullptr)
    {
        steps::setStereo (correlation (left, right, numSamples), cr::stereoWidth (left, right, numSamples),
                          monoLossDb (left, right, numSamples), report);
    }

    goniometerPoints (left, right, numSamples, 600, report.goniometer);
}

// An average of the channels' powers rather than the spectrum of a mono mix, so that
// out-of-phase content is not cancelled.
void measureSpectrum (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, Report& report)
{
    constexpr int numBins = spectrumSize / 2;
    std::vector<float> channelSpectrum (numBins);
    std::vector<double> sum (numBins, 0.0);

    for (const float* channel : channels)
    {
        cr::longTermSpectrum ({ channel }, numSamples, spectrumSize, spectrumSize, channelSpectrum.data());

        for (int k = 0; k < numBins; ++k)
            sum[(std::size_t) k] += (double) channelSpectrum[(std::size_t) k] / (double) channels.size();
    }

    steps::setSpectrum (std::vector<float> (sum.begin(), sum.end()), sampleRate, report);
}
} // namespace

Report analyze (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate, int waveformPoints,
                const ProgressCallback& progress, LoudnessBlocks* kept, const cr::ChannelLayout* givenLayout)
{
    Report report;
    const bool validRate = sampleRate > 0.0 && std::isfinite (sampleRate);
    const auto layout = steps::layoutFor (givenLayout, channels.size());

    report.sampleRate = sampleRate;
    report.numSamples = numSamples;
    report.channels = (int32_t) channels.size();
    report.duration = validRate ? (double) numSamples / sampleRate : 0.0;
    steps::setLayout (layout, report);

    if (! validRate || numSamples == 0 || channels.empty() || hasNullChannel (channels))
        return report;

    const auto notify = [&progress] (double fraction, const char* stage) {
        if (progress)
            progress (fraction, stage);
    };

    // Channels holding infinity or NaN are measured from a copy with those samples zeroed;
    // the caller's buffers are never written.
    cr::ChannelList input = channels;
    std::vector<std::vector<float>> screened;

    for (auto& channel : input)
    {
        if (! hasNonFinite (channel, numSamples))
            continue;

        auto& copy = screened.emplace_back (channel, channel + numSamples);
        std::replace_if (copy.begin(), copy.end(), [] (float x) { return ! std::isfinite (x); }, 0.0f);
        channel = copy.data();
    }

    notify (0.04, "Scanning peaks");
    const double peak = cr::samplePeak (input, numSamples);
    report.samplePeakDb = cr::amplitudeToDb (peak);
    report.silent = peak < 1e-6;

    if (waveformPoints > 0)
    {
        report.waveform.assign (2 * (std::size_t) waveformPoints, 0.0f);
        cr::waveformPeaks (input, numSamples, waveformPoints, report.waveform.data());
    }

    if (report.silent)
    {
        notify (1.0, "Done");
        return report;
    }

    notify (0.14, "True peak");
    report.truePeakDb = cr::amplitudeToDb (cr::truePeak (input, numSamples, peak));

    // Each sample is K-weighted once, into 100 ms blocks that serve both loudness steps.
    notify (0.3, "Integrated loudness");
    const uint64_t blockLength = samplesIn (0.1, sampleRate);
    const double* weights = layout.loudnessWeights.data();
    const auto blocks = kEnergyBlocks (input, numSamples, sampleRate, blockLength, weights);
    steps::setLoudness (gatingEnergies (input, numSamples, sampleRate, blocks, blockLength, weights), report, kept);

    notify (0.45, "Loudness over time");
    steps::setLoudnessOverTime (blocks, blockLength, report, kept);

    notify (0.55, "Dynamics");
    measureDynamics (input, numSamples, sampleRate, report);

    notify (0.65, "Stereo image");
    measureStereo (input, numSamples, report);

    notify (0.72, "Spectral balance");
    measureSpectrum (cr::ChannelList (input.begin(), input.begin() + (std::ptrdiff_t) layout.spectrumChannels()), numSamples,
                     sampleRate, report);

    notify (1.0, "Done");
    return report;
}
} // namespace ins
