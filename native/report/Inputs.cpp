#include "Inputs.h"

#include "inspection/AudioFiles.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace report
{
namespace
{
    // Why a path that could not be looked up is no input, from the call's errno.
    juce::String lookupError (int error)
    {
        return error == ELOOP ? "Too many levels of links." : "No such file or folder.";
    }

    bool hasAudioExtension (const std::string& name)
    {
        // Only the extension matters, and extensions are ASCII.
        const auto dot = name.rfind ('.');
        return dot != std::string::npos
            && insapp::isAudioFile (juce::File ("/" + juce::String::fromUTF8 (name.substr (dot).c_str())));
    }

    // Collects the paths (relative to the root) of the files below `folder` with audio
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

    // A file entry; a link that leads nowhere, or round in a loop, is there, but is no file.
    Input fileInput (const std::string& name, const std::string& path)
    {
        struct stat info;
        return { name, path, stat (path.c_str(), &info) == 0 ? juce::String() : lookupError (errno) };
    }

    void addFolder (const std::string& argument, std::vector<Input>& inputs)
    {
        auto root = argument;
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();

        std::set<std::pair<dev_t, ino_t>> seen;
        std::vector<std::string> found;
        collect (root, {}, seen, found);
        std::sort (found.begin(), found.end());

        if (found.empty())
        {
            inputs.push_back ({ argument, root, "No audio files in this folder." });
            return;
        }

        const auto prefix = argument.back() == '/' ? argument : argument + "/";

        for (const auto& relative : found)
            inputs.push_back (fileInput (prefix + relative, root + "/" + relative));
    }
} // namespace

std::vector<Input> expandInputs (const std::vector<std::string>& paths)
{
    std::vector<Input> inputs;

    for (const auto& path : paths)
    {
        struct stat info;

        if (lstat (path.c_str(), &info) != 0) // an empty path too: ENOENT
            inputs.push_back ({ path, path, lookupError (errno) });
        else if (stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            addFolder (path, inputs);
        else
            inputs.push_back (fileInput (path, path));
    }

    return inputs;
}
} // namespace report
