#include "LaunchArguments.h"

#include "decode/FileDecoding.h"

#include <algorithm>
#include <cmath>

namespace insapp
{
juce::Array<juce::File> filesFromCommandLine (const juce::String& commandLine)
{
    juce::StringArray tokens;
    tokens.addTokens (commandLine, " \n\r\t", "\"");

    juce::Array<juce::File> files;
    for (auto token : tokens)
    {
        token = token.unquoted();
        if (token.isEmpty() || token.startsWithChar ('-'))
            continue;

        juce::File file;
        if (token.startsWithChar ('~'))
            file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (token.substring (1).trimCharactersAtStart ("/"));
        else if (token.startsWithChar ('/'))
            file = juce::File (token);
        else
            file = juce::File::getCurrentWorkingDirectory().getChildFile (token);

        if (cr::isRegularFile (file) || file.isDirectory())
            files.add (file);
    }
    return files;
}

juce::Rectangle<int> startWindowSize (std::optional<juce::Rectangle<int>> primaryUserArea)
{
    const double availableWidth = primaryUserArea ? 0.9 * primaryUserArea->getWidth() : 1440.0;
    const double availableHeight = primaryUserArea ? 0.9 * primaryUserArea->getHeight() : 900.0;
    const double scale = std::min ({ 1.0, availableWidth / kDesignWidth, availableHeight / kDesignHeight });

    // nearbyint rounds halves to even in the default rounding mode.
    const int width = std::max (kMinWidth, (int) std::nearbyint (kDesignWidth * scale));
    const int height = std::max (kMinHeight, (int) std::nearbyint (kDesignHeight * scale));
    return { width, height };
}
} // namespace insapp
