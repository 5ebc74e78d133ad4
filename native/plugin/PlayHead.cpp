#include "PlayHead.h"

#include <cmath>

namespace pluginshell
{
juce::AudioPlayHead* hostPlayHead (juce::AudioProcessor& processor)
{
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        return nullptr;
    return processor.getPlayHead();
}

PlayHeadReading readPlayHead (juce::AudioPlayHead* head, double sampleRate)
{
    PlayHeadReading reading;
    if (head == nullptr)
        return reading;

    const auto position = head->getPosition();
    if (! position.hasValue())
        return reading;

    reading.hasPosition = true;
    reading.playing = position->getIsPlaying();

    if (const auto seconds = position->getTimeInSeconds(); seconds.hasValue() && std::isfinite (*seconds))
        reading.seconds = *seconds;
    else if (const auto samples = position->getTimeInSamples(); samples.hasValue() && sampleRate > 0.0)
        reading.seconds = static_cast<double> (*samples) / sampleRate;

    return reading;
}
} // namespace pluginshell
