// Bytes as Corvane Reference's saved state: restored into a processor, saved, and restored
// again, into a new processor and into the same one.
//
// A state names a reference file, which a restore decodes when it exists. So that the
// fuzzer never reads files of this machine, any path the state names (as the processor
// reads it) is moved into an empty folder of its own before the restore, and the bytes are
// written anew; inputs naming no path reach the processor exactly as they are. Decoding
// itself is fuzz_decode's work.
//
// Invariants: a restore from a path that names no file loads nothing and keeps the path to
// save again; once saved and restored, a state restores to the same values (SavedState.h);
// the restored processor still gives finite audio for finite audio.
#include "FuzzSupport.h"
#include "MessageThread.h"
#include "PluginChecks.h"
#include "SavedState.h"

#include "plugin/StateBytes.h"
#include "reference/PluginProcessor.h"

namespace
{
using Processor = crp::CorvaneReferenceProcessor;
using fuzz::bytesOf;
using fuzz::restore;
using fuzz::stateOf;

const juce::Identifier referenceType { "REFERENCE" };
const juce::Identifier pathKey { "path" };

const juce::File& emptyFolder()
{
    static const fuzz::TemporaryFolder folder ("corvane-fuzz-state");
    static const juce::File file (folder.path.string());
    return file;
}

// The input, with the reference path it names (if any) moved into the empty folder.
std::vector<uint8_t> withConfinedReference (const uint8_t* data, std::size_t size)
{
    const auto tree = pluginshell::readStateTree (data, size);
    if (tree.getChildWithName (referenceType).getProperty (pathKey).toString().isEmpty())
        return { data, data + size };

    auto confined = tree.createCopy();
    confined.getChildWithName (referenceType)
        .setProperty (pathKey, emptyFolder().getChildFile ("reference.wav").getFullPathName(), nullptr);
    return bytesOf (confined);
}

// Seeds: the states of a new processor, of one whose every parameter and page setting was
// changed, and of one naming a reference.
void writeSeeds (const std::filesystem::path& directory, std::span<char*>)
{
    Processor fresh;
    const auto defaults = stateOf (fresh);
    fuzz::writeFile (directory / "defaults", defaults);

    Processor changed;
    for (const auto* id : Processor::parameterIds)
        changed.getParameters().getParameter (id)->setValueNotifyingHost (0.75f);
    changed.setUi ("view", "waveform");
    changed.setUi ("compare", true);
    fuzz::writeFile (directory / "changed", stateOf (changed));

    auto naming = juce::ValueTree::readFromData (defaults.data(), defaults.size());
    naming.getChildWithName (referenceType).setProperty (pathKey, emptyFolder().getChildFile ("mix.flac").getFullPathName(), nullptr);
    fuzz::writeFile (directory / "with-reference", bytesOf (naming));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    fuzz::becomeMessageThread();
    fuzz::writeSeedsIfAsked (*argc, *argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    {
        Processor processor;
        restore (processor, withConfinedReference (data, size));
        FUZZ_CHECK (processor.getLibrary().empty() && processor.getCore().currentReference() == nullptr);
        const auto kept = processor.getSavedReferencePath(); // a missing reference is kept, not lost
        FUZZ_CHECK (kept.isEmpty() || kept == emptyFolder().getChildFile ("reference.wav").getFullPathName());

        const auto settled = fuzz::savedAfterRestore<Processor> (stateOf (processor));
        FUZZ_CHECK (fuzz::sameState (fuzz::savedAfterRestore<Processor> (settled), settled));
        restore (processor, settled);
        FUZZ_CHECK (fuzz::sameState (stateOf (processor), settled));

        fuzz::checkFiniteAudio (processor);
    }
    fuzz::runPendingMessages();
    return 0;
}
