#include "AudioFiles.h"

#include <algorithm>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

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

bool hasAudioExtension (const std::string& name)
{
    // Only the extension matters, and extensions are ASCII.
    const auto dot = name.rfind ('.');
    return dot != std::string::npos && isAudioFile (juce::File ("/" + juce::String::fromUTF8 (name.substr (dot).c_str())));
}

// Collects the paths (relative to the root) of the files below `relative` with audio
// names. Links are followed; a folder reached twice (a link loop) is read once.
void collect (const std::string& root, const std::string& relative, std::set<std::pair<dev_t, ino_t>>& seen,
              std::vector<std::string>& found)
{
    const auto folder = relative.empty() ? root : root + "/" + relative;
    struct stat info;

    if (stat (folder.c_str(), &info) != 0 || ! seen.insert ({ info.st_dev, info.st_ino }).second)
        return;

    auto* dir = opendir (folder.c_str());

    if (dir == nullptr)
        return;

    std::vector<std::string> names;

    while (const auto* entry = readdir (dir))
        if (entry->d_name[0] != '.') // hidden files are metadata droppings (._name.wav), not music
            names.emplace_back (entry->d_name);

    closedir (dir);

    for (const auto& name : names)
    {
        const auto child = relative.empty() ? name : relative + "/" + name;

        if (stat ((root + "/" + child).c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            collect (root, child, seen, found);
        else if (hasAudioExtension (name))
            found.push_back (child);
    }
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

std::vector<std::string> audioFilesBelow (const std::string& folder)
{
    auto root = folder;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();

    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> found;
    collect (root, {}, seen, found);
    std::sort (found.begin(), found.end());
    return found;
}
} // namespace insapp
