#include "Inputs.h"

#include "inspection/AudioFiles.h"

#include <cerrno>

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

        const auto found = insapp::audioFilesBelow (root);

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
