#include "ShortTermLoudness.h"

#include "InputChecks.h"
#include "PairFilter.h"
#include "measure/Loudness.h"

#include <algorithm>
#include <cmath>

namespace ins
{
namespace
{
// Adds each block's sum of squared K-weighted samples of channel a, then of channel b,
// each times its loudness weight.
void addPairEnergies (const float* a, const float* b, double weightA, double weightB, const cr::Biquad& shelf,
                      const cr::Biquad& highPass, uint64_t blockLength, std::vector<double>& blocks)
{
    PairSection shelfPair (shelf), highPassPair (highPass);
    uint64_t pos = 0;

    for (auto& block : blocks)
    {
        Double2 sum {};

        for (const uint64_t end = pos + blockLength; pos < end; ++pos)
        {
            const Double2 y = highPassPair.process (shelfPair.process (Double2 { (double) a[pos], (double) b[pos] }));
            sum += y * y;
        }

        block += weightA * sum[0];
        block += weightB * sum[1];
    }
}

void addChannelEnergies (const float* a, double weight, const cr::Biquad& shelf, const cr::Biquad& highPass,
                         uint64_t blockLength, std::vector<double>& blocks)
{
    cr::BiquadState shelfState, highPassState;
    uint64_t pos = 0;

    for (auto& block : blocks)
    {
        double sum = 0.0;

        for (const uint64_t end = pos + blockLength; pos < end; ++pos)
        {
            const double y = highPassState.process (highPass, shelfState.process (shelf, (double) a[pos]));
            sum += y * y;
        }

        block += weight * sum;
    }
}

double powerToLufs (double meanSquare)
{
    return 10.0 * std::log10 (std::max (1e-30, meanSquare)) - 0.691;
}

double windowLoudness (const double* blocks, uint64_t count, uint64_t blockLength)
{
    double sum = 0.0;

    for (uint64_t i = 0; i < count; ++i)
        sum += blocks[i];

    return powerToLufs (sum / ((double) blockLength * (double) count));
}
} // namespace

std::vector<double> kEnergyBlocks (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate,
                                   uint64_t blockLength, const double* weights)
{
    std::vector<double> blocks;

    if (blockLength == 0 || numSamples < blockLength || ! (sampleRate > 0.0 && std::isfinite (sampleRate))
        || hasNullChannel (channels))
        return blocks;

    blocks.assign (numSamples / blockLength, 0.0);

    cr::Biquad shelf, highPass;
    cr::kWeightingCoeffs (sampleRate, shelf, highPass);

    std::size_t c = 0;

    const auto weight = [weights] (std::size_t channel) { return weights != nullptr ? weights[channel] : 1.0; };

    for (; c + 1 < channels.size(); c += 2)
        addPairEnergies (channels[c], channels[c + 1], weight (c), weight (c + 1), shelf, highPass, blockLength, blocks);

    if (c < channels.size())
        addChannelEnergies (channels[c], weight (c), shelf, highPass, blockLength, blocks);

    return blocks;
}

void windowsFromBlocks (const std::vector<double>& blocks, uint64_t windowBlocks, uint64_t step,
                        uint64_t blockLength, std::vector<double>& output)
{
    output.clear();

    const uint64_t count = blocks.size();

    if (count == 0 || windowBlocks == 0 || blockLength == 0)
        return;

    if (count < windowBlocks)
    {
        output.push_back (windowLoudness (blocks.data(), count, blockLength));
        return;
    }

    step = std::max<uint64_t> (1, step);
    output.reserve ((count - windowBlocks) / step + 1);

    // Written so that a huge step cannot overflow the window start.
    for (uint64_t start = 0;; start += step)
    {
        output.push_back (windowLoudness (blocks.data() + start, windowBlocks, blockLength));

        if (count - start - windowBlocks < step)
            break;
    }
}

double lraFromShortTerm (const std::vector<double>& shortTerm)
{
    std::vector<double> kept;
    kept.reserve (shortTerm.size());

    for (const double v : shortTerm)
        if (v > -70.0)
            kept.push_back (v);

    if (kept.size() < 2)
        return 0.0;

    double energy = 0.0;

    for (const double v : kept)
        energy += std::pow (10.0, (v + 0.691) / 10.0);

    const double relativeGate = powerToLufs (energy / (double) kept.size()) - 20.0;

    std::erase_if (kept, [relativeGate] (double v) { return ! (v > relativeGate); });

    if (kept.size() < 2)
        return 0.0;

    std::sort (kept.begin(), kept.end());

    // Nearest rank on 0 … N − 1, halves rounded away from zero.
    const std::size_t last = kept.size() - 1;
    const auto rank = [last] (double fraction) {
        return std::min (last, (std::size_t) std::lround (fraction * (double) last));
    };

    return std::max (0.0, kept[rank (0.95)] - kept[rank (0.10)]);
}

void shortTermLoudness (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate,
                        double hopSeconds, std::vector<float>& output)
{
    output.clear();

    const uint64_t blockLength = samplesIn (0.1, sampleRate);

    if (blockLength == 0 || channels.empty())
        return;

    const auto blocks = kEnergyBlocks (channels, numSamples, sampleRate, blockLength);

    // lround, at least one block; NaN steps by one block and the cap keeps lround defined.
    const double hopBlocks = std::min (hopSeconds / 0.1, 9.0e18);
    const uint64_t step = hopBlocks >= 1.5 ? (uint64_t) std::lround (hopBlocks) : 1;

    std::vector<double> values;
    windowsFromBlocks (blocks, 30, step, blockLength, values);

    output.reserve (values.size());

    for (const double v : values)
        output.push_back ((float) std::max (-120.0, v));
}

double loudnessRange (const cr::ChannelList& channels, uint64_t numSamples, double sampleRate)
{
    const uint64_t blockLength = samplesIn (0.1, sampleRate);

    if (blockLength == 0 || channels.empty())
        return 0.0;

    std::vector<double> values;
    windowsFromBlocks (kEnergyBlocks (channels, numSamples, sampleRate, blockLength), 30, 1, blockLength, values);
    return lraFromShortTerm (values);
}
} // namespace ins
