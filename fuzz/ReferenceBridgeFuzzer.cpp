// Bodies posted to Corvane Reference's page bridge: parsed as the page server parses them,
// their payload written as JSON and read back as a page reads it, and the cr_ call they
// carry made on a ReferencePageSession, followed by audio and a timer tick. Left out are the calls that
// would open a dialog, a file or a browser: cr_loadReference, cr_openUrl, and
// cr_assignReference with an absolute path (which loads that file).
//
// Invariants (beside BridgeBodies.h's): calls that store nothing (state reads, seeks,
// transport requests, loudness resets, unknown parameters) leave the saved state as it
// was; a quiet sine still comes out finite; once saved and restored, the state restores to
// the same values.
#include "BridgeBodies.h"
#include "MessageThread.h"
#include "PluginChecks.h"
#include "SavedState.h"

#include "reference/ReferencePageSession.h"

namespace
{
using fuzz::stateOf;

bool opensSomething (const pagehost::Invocation& invocation)
{
    if (invocation.name == "cr_loadReference" || invocation.name == "cr_openUrl")
        return true;
    return invocation.name == "cr_assignReference" && ! invocation.params.isEmpty()
           && juce::File::isAbsolutePath (invocation.params[0].toString());
}

// Whether the call may change what the plug-in saves.
bool mayStore (crp::CorvaneReferenceProcessor& processor, const pagehost::Invocation& invocation)
{
    if (invocation.name == "cr_setUi" || invocation.name == "cr_setOffset")
        return true;
    if (invocation.name == "cr_setParam")
        return invocation.params.size() >= 2 && processor.getParameters().getParameter (invocation.params[0].toString()) != nullptr;
    return false;
}

void writeSeeds (const std::filesystem::path& directory, std::span<char*>)
{
    const std::pair<const char*, std::string> bodies[] = {
        { "get-state", fuzz::invokeBody ("cr_getState", "[]", 1) },
        { "set-source", fuzz::invokeBody ("cr_setParam", R"(["source",1])", 2) },
        { "set-level-match", fuzz::invokeBody ("cr_setParam", R"(["levelMatch",1])", 3) },
        { "set-trim", fuzz::invokeBody ("cr_setParam", R"(["trim",-3.5])", 4) },
        { "set-mode", fuzz::invokeBody ("cr_setParam", R"(["mode",2])", 5) },
        { "set-smoothing", fuzz::invokeBody ("cr_setParam", R"(["smoothing",0.25])", 6) },
        { "set-ui", fuzz::invokeBody ("cr_setUi", R"(["view","waveform"])", 7) },
        { "assign", fuzz::invokeBody ("cr_assignReference", R"([""])", 8) },
        { "seek", fuzz::invokeBody ("cr_seek", "[12.5]", 9) },
        { "transport", fuzz::invokeBody ("cr_transport", "[true]", 10) },
        { "reset-loudness", fuzz::invokeBody ("cr_resetLoudness", "[]", 11) },
        { "load", fuzz::invokeBody ("cr_loadReference", "[]", 12) },
        { "set-offset", fuzz::invokeBody ("cr_setOffset", "[-250.5]", 13) },
    };
    for (const auto& [name, body] : bodies)
        fuzz::writeFile (directory / name, std::span (reinterpret_cast<const uint8_t*> (body.data()), body.size()));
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
    const auto invocation = fuzz::invocationIn (data, size);
    if (! invocation.has_value() || opensSomething (*invocation))
        return 0;

    {
        crp::CorvaneReferenceProcessor processor;
        processor.prepareToPlay (48000.0, 64);
        // A dialog would never be shown: every request for one is answered as cancelled.
        crp::ReferencePageSession session (processor, fuzz::checkingPage(),
                                           [] (crp::ReferencePageSession::FileChosen whenClosed) { whenClosed ({}); });

        const auto before = stateOf (processor);
        fuzz::callOnce (session.nativeFunctions(), *invocation);
        if (! mayStore (processor, *invocation))
            FUZZ_CHECK (stateOf (processor) == before);

        fuzz::checkFiniteAudio (processor);
        session.tick();

        // Values a state cannot hold (objects) are dropped by the first save.
        const auto settled = fuzz::savedAfterRestore<crp::CorvaneReferenceProcessor> (stateOf (processor));
        FUZZ_CHECK (fuzz::sameState (fuzz::savedAfterRestore<crp::CorvaneReferenceProcessor> (settled), settled));
    }
    fuzz::runPendingMessages();
    return 0;
}
