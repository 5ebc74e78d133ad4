#include "LongTermSpectrum.h"

#include "FFT.h"

#include <algorithm>
#include <vector>

namespace cr
{
void longTermSpectrum (const ChannelList& channels, uint64_t numSamples, int fftSize, int hop, float* output)
{
    if (fftSize < 2)
        return;

    const auto size = static_cast<uint64_t> (fftSize);
    const auto numBins = static_cast<std::size_t> (fftSize / 2);
    if (channels.empty() || numSamples < size || hop < 1)
    {
        std::fill (output, output + numBins, 0.0f);
        return;
    }

    FFT fft (fftSize);
    std::vector<float> frame (size), power (numBins);
    std::vector<double> accumulator (numBins, 0.0);
    std::vector<double> mix (size);
    uint64_t frames = 0;

    const std::size_t numChannels = channels.size();
    const double channelCount = static_cast<double> (numChannels);

    for (uint64_t start = 0; start + size <= numSamples; start += static_cast<uint64_t> (hop))
    {
        if (numChannels == 1 && channels[0] != nullptr)
        {
            const float* x = channels[0] + start;
            for (uint64_t j = 0; j < size; ++j)
                frame[j] = static_cast<float> ((0.0 + static_cast<double> (x[j])) / channelCount);
        }
        else
        {
            // Sum the channels in channel order, in double, then divide; a null
            // channel is silent.
            std::fill (mix.begin(), mix.end(), 0.0);
            for (const float* ch : channels)
            {
                if (ch == nullptr)
                    continue;
                const float* x = ch + start;
                for (uint64_t j = 0; j < size; ++j)
                    mix[j] += static_cast<double> (x[j]);
            }
            for (uint64_t j = 0; j < size; ++j)
                frame[j] = static_cast<float> (mix[j] / channelCount);
        }

        fft.powerSpectrum (frame.data(), power.data());
        for (std::size_t k = 0; k < numBins; ++k)
            accumulator[k] += static_cast<double> (power[k]);
        ++frames;
    }

    for (std::size_t k = 0; k < numBins; ++k)
        output[k] = static_cast<float> (accumulator[k] / static_cast<double> (frames));
}
} // namespace cr
