#include "Inspection.h"

namespace insapp
{
ins::Report inspectBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate,
                           const ins::ProgressCallback& progress, ins::LoudnessBlocks* kept,
                           const cr::ChannelLayout* layout)
{
    cr::ChannelList channels;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        channels.push_back (buffer.getReadPointer (ch));

    return ins::analyze (channels, (uint64_t) buffer.getNumSamples(), sampleRate, kWaveformPoints, progress, kept, layout);
}
} // namespace insapp
