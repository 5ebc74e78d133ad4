#include "Resampling.h"

extern "C"
{
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>

namespace cr
{
namespace
{
constexpr int maxChannels = 8;
} // namespace

void BandLimitedResampler::Deleter::operator() (SwrContext* c) const
{
    swr_free (&c);
}

BandLimitedResampler::BandLimitedResampler (int channelCount, int fromRate, int toRate) : channels (channelCount)
{
    if (channels < 1 || channels > maxChannels || fromRate <= 0 || toRate <= 0)
        return;

    AVChannelLayout layout;
    av_channel_layout_default (&layout, channels);
    SwrContext* created = nullptr;
    const bool allocated = swr_alloc_set_opts2 (&created, &layout, AV_SAMPLE_FMT_FLTP, toRate, &layout, AV_SAMPLE_FMT_FLTP,
                                                fromRate, 0, nullptr) >= 0;
    av_channel_layout_uninit (&layout);
    if (! allocated)
        return;
    context.reset (created);

    // The SoX engine at 24-bit precision; its passband ends at the cutoff (a share of
    // the lower Nyquist frequency), its stopband begins at that Nyquist frequency.
    if (av_opt_set (created, "resampler", "soxr", 0) < 0 || av_opt_set_int (created, "precision", 24, 0) < 0
        || av_opt_set_double (created, "cutoff", 0.95, 0) < 0 || swr_init (created) < 0)
        context.reset();
}

BandLimitedResampler::~BandLimitedResampler() = default;

bool BandLimitedResampler::convert (const float* const* input, int count, std::vector<float>* const* outputs)
{
    if (context == nullptr || count < 0)
        return false;

    // Room for everything this call can give, taken back to what it gave.
    const int room = swr_get_out_samples (context.get(), count);
    if (room < 0)
        return false;
    std::array<uint8_t*, maxChannels> to {};
    std::array<std::size_t, maxChannels> before {};
    for (int c = 0; c < channels; ++c)
    {
        before[(std::size_t) c] = outputs[c]->size();
        outputs[c]->resize (before[(std::size_t) c] + (std::size_t) room);
        to[(std::size_t) c] = reinterpret_cast<uint8_t*> (outputs[c]->data() + before[(std::size_t) c]);
    }
    std::array<const uint8_t*, maxChannels> from {};
    for (int c = 0; input != nullptr && c < channels; ++c)
        from[(std::size_t) c] = reinterpret_cast<const uint8_t*> (input[c]);

    const int got = swr_convert (context.get(), to.data(), room, input != nullptr ? from.data() : nullptr, count);
    for (int c = 0; c < channels; ++c)
        outputs[c]->resize (before[(std::size_t) c] + (std::size_t) std::max (got, 0));
    return got >= 0;
}

bool BandLimitedResampler::push (const float* const* input, int count, std::vector<float>* const* outputs)
{
    return input != nullptr && convert (input, count, outputs);
}

bool BandLimitedResampler::finish (std::vector<float>* const* outputs)
{
    for (;;)
    {
        const auto held = outputs[0]->size();
        if (! convert (nullptr, 0, outputs))
            return false;
        if (outputs[0]->size() == held)
            return true;
    }
}
} // namespace cr
