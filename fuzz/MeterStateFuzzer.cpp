// Bytes as Corvane Meter's saved state: restored into a processor, saved, and restored
// again, into a new processor and into the same one.
//
// Invariants: after any restore every setting has a value; once saved and restored, a
// state restores to the same values (SavedState.h); the restored processor still passes
// its audio through untouched.
#include "FuzzSupport.h"
#include "MessageThread.h"
#include "PluginChecks.h"
#include "SavedState.h"

#include "meter/PluginProcessor.h"

namespace
{
using Processor = cmp::CorvaneMeterProcessor;
using fuzz::restore;
using fuzz::stateOf;

// Seeds: the states of a new processor and of one whose every setting was changed.
void writeSeeds (const std::filesystem::path& directory, std::span<char*>)
{
    Processor fresh;
    fuzz::writeFile (directory / "defaults", stateOf (fresh));

    Processor changed;
    changed.setUi ("target", "club");
    changed.setUi ("view", "history");
    changed.setUi ("hold", false);
    changed.setUi ("average", false);
    changed.setUi ("range", "top");
    changed.setUi ("resolution", "oct12");
    changed.setUi ("slope", 4.5);
    changed.setUi ("autoReset", false);
    fuzz::writeFile (directory / "changed", stateOf (changed));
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
        processor.setStateInformation (data, static_cast<int> (size));
        fuzz::checkEverySettingHasAValue (processor);

        const auto settled = fuzz::savedAfterRestore<Processor> (stateOf (processor));
        FUZZ_CHECK (fuzz::sameState (fuzz::savedAfterRestore<Processor> (settled), settled));
        restore (processor, settled);
        FUZZ_CHECK (fuzz::sameState (stateOf (processor), settled));

        fuzz::checkPassesAudioThrough (processor);
    }
    fuzz::runPendingMessages();
    return 0;
}
