#include "Inputs.h"

#include "inspection/AudioFiles.h"

#include <algorithm>

namespace report
{
namespace
{
    void addFolder (const juce::String& argument, const juce::File& folder, std::vector<Input>& inputs)
    {
        // Hidden files are skipped: they are metadata droppings (._name.wav), not music.
        auto found = folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, true, "*",
                                            juce::File::FollowSymlinks::noCycles);

        std::vector<juce::File> audio;
        for (const auto& file : found)
            if (insapp::isAudioFile (file))
                audio.push_back (file);

        std::sort (audio.begin(), audio.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });

        if (audio.empty())
        {
            inputs.push_back ({ argument, folder, "No audio files in this folder." });
            return;
        }

        const auto prefix = argument.endsWithChar ('/') ? argument : argument + "/";
        for (const auto& file : audio)
            inputs.push_back ({ prefix + file.getRelativePathFrom (folder), file, {} });
    }
} // namespace

std::vector<Input> expandInputs (const std::vector<std::string>& paths)
{
    std::vector<Input> inputs;

    for (const auto& path : paths)
    {
        const auto argument = juce::String::fromUTF8 (path.c_str());
        const auto file = argument.isEmpty() ? juce::File()
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (argument);

        if (argument.isEmpty())
            inputs.push_back ({ argument, file, "No such file or folder." });
        else if (file.isDirectory())
            addFolder (argument, file, inputs);
        else if (file.existsAsFile())
            inputs.push_back ({ argument, file, {} });
        else
            inputs.push_back ({ argument, file, "No such file or folder." });
    }

    return inputs;
}
} // namespace report
