#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace report
{
// One entry of the output: a file to analyse, or a path that could not be used.
struct Input
{
    juce::String name; // as the user will recognise it: the argument, or folder + relative path
    juce::File file;
    juce::String error;
};

// Expands the command line's paths in order; a folder becomes the audio files below
// it, sorted by path.
std::vector<Input> expandInputs (const std::vector<std::string>& paths);
} // namespace report
