#include "AudioFiles.h"

#include <algorithm>

namespace insapp
{
namespace
{
juce::String extensionOf (const juce::File& file)
{
    return file.getFileExtension().fromFirstOccurrenceOf (".", false, false).toLowerCase();
}

const FormatLabel* findFormat (const juce::String& extension)
{
    const auto* found = std::find_if (kFormats.begin(), kFormats.end(), [&] (const FormatLabel& format)
    {
        return extension == juce::String (format.extension.data(), format.extension.size());
    });

    return found != kFormats.end() ? found : nullptr;
}
} // namespace

bool isAudioFile (const juce::File& file)
{
    return findFormat (extensionOf (file)) != nullptr;
}

juce::String formatLabel (const juce::File& file)
{
    const auto extension = extensionOf (file);

    if (const auto* format = findFormat (extension))
        return juce::String (format->label.data(), format->label.size());

    return extension.toUpperCase();
}
} // namespace insapp
