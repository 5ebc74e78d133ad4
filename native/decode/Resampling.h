#pragma once

#include <memory>
#include <vector>

struct SwrContext;

namespace cr
{
// Resamples planar channels from one rate to another (Hz) as they stream in, with a
// band-limited filter: the SoX resampler through libswresample at 24-bit precision, flat
// to 95 % of the lower rate's Nyquist frequency, with about 140 dB of stopband there and
// above. Output sample k is the signal at k / toRate seconds, as input sample j is at
// j / fromRate: no delay, whatever the rates, once finish() has given out what the filter
// holds back.
class BandLimitedResampler
{
public:
    BandLimitedResampler (int channels, int fromRate, int toRate);
    ~BandLimitedResampler();

    // False when the resampler could not be set up for these rates.
    bool isReady() const noexcept { return context != nullptr; }

    // Resamples count more samples of each channel, appending the output to outputs[c]
    // (one vector per channel; reserved, they need not grow). False on failure.
    bool push (const float* const* input, int count, std::vector<float>* const* outputs);

    // Appends what the filter still holds; once, after the last push. False on failure.
    bool finish (std::vector<float>* const* outputs);

private:
    bool convert (const float* const* input, int count, std::vector<float>* const* outputs);

    struct Deleter
    {
        void operator() (SwrContext* context) const;
    };
    std::unique_ptr<SwrContext, Deleter> context;
    int channels = 0;
};
} // namespace cr
