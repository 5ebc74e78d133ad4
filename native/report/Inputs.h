#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace report
{
// One entry of the output: a file to analyse, or a path that could not be used. Paths
// are bytes as the system spells them (not always UTF-8); see PathNames.h for showing them.
struct Input
{
    std::string name; // as the user will recognise it: the argument, or folder + relative path
    std::string path; // the file, as the system spells it
    juce::String error;
};

// Expands the command line's paths in order; a folder becomes the files with audio
// extensions below it (following links, each folder once), sorted by path. Nothing found
// is dropped: a file that cannot be opened is still an entry, and fails when analysed.
std::vector<Input> expandInputs (const std::vector<std::string>& paths);
} // namespace report
