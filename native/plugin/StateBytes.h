#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace pluginshell
{
// Reads a plug-in's saved state (the framework's binary value-tree form). The framework's
// reader trusts every count it finds: garbage can make it reserve gigabytes, loop for
// billions of properties or recurse until the stack runs out. The bytes are walked first
// with every count checked against what is left; anything that does not fit gives an
// invalid tree, and what does is read by the framework exactly as before.
juce::ValueTree readStateTree (const void* data, std::size_t size);

// A copy of a tree's properties (a plug-in's page settings), for reading them outside the
// lock that guards the tree.
juce::NamedValueSet propertiesOf (const juce::ValueTree& tree);
} // namespace pluginshell
