// Bodies posted to Corvane Meter's page bridge: parsed as the page server parses them, their
// payload written as JSON and read back as a page reads it, and the cm_ call they carry
// made on a MeterPageSession (all but cm_openUrl, which would start a browser), followed
// by audio and a timer tick.
//
// Invariants (beside BridgeBodies.h's): only cm_set with one of the page's setting names
// changes the settings; every setting still has a value, also in a processor restored
// from the state saved afterwards; the processor still passes its audio through untouched.
#include "BridgeBodies.h"
#include "MessageThread.h"
#include "PluginChecks.h"
#include "SavedState.h"

#include "meter/MeterFrames.h"
#include "meter/MeterPageSession.h"

#include <algorithm>

namespace
{
juce::String settingsText (const cmp::CorvaneMeterProcessor& processor)
{
    return corvane::toJson (cmp::stateVar (processor.getSettings(), false));
}

bool isSettingName (const juce::String& name)
{
    return std::any_of (std::begin (cmp::CorvaneMeterProcessor::settingKeys), std::end (cmp::CorvaneMeterProcessor::settingKeys),
                        [&] (const juce::Identifier& key) { return key.toString() == name; });
}

void writeSeeds (const std::filesystem::path& directory, std::span<char*>)
{
    const std::pair<const char*, std::string> bodies[] = {
        { "get-state", fuzz::invokeBody ("cm_getState", "[]", 1) },
        { "set-target", fuzz::invokeBody ("cm_set", R"(["target","club"])", 2) },
        { "set-view", fuzz::invokeBody ("cm_set", R"(["view","history"])", 3) },
        { "set-hold", fuzz::invokeBody ("cm_set", R"(["hold",false])", 4) },
        { "set-resolution", fuzz::invokeBody ("cm_set", R"(["resolution","fft"])", 5) },
        { "set-slope", fuzz::invokeBody ("cm_set", R"(["slope",4.5])", 6) },
        { "set-auto-reset", fuzz::invokeBody ("cm_set", R"(["autoReset",false])", 7) },
        { "reset", fuzz::invokeBody ("cm_reset", "[]", 8) },
        { "open-url", fuzz::invokeBody ("cm_openUrl", R"(["https://corvane.audio/help"])", 9) },
        { "other-event", R"({"eventId":"page_ready","payload":{"width":800,"ratio":1.5,"names":["a","\u00e9\ud83d\ude00"]}})" },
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
    if (! invocation.has_value() || invocation->name == "cm_openUrl")
        return 0;

    {
        cmp::CorvaneMeterProcessor processor;
        processor.prepareToPlay (48000.0, 256);
        cmp::MeterPageSession session (processor, fuzz::checkingPage());

        const auto before = settingsText (processor);
        fuzz::callOnce (session.nativeFunctions(), *invocation);
        const bool mayStore = invocation->name == "cm_set" && invocation->params.size() >= 2
                              && isSettingName (invocation->params[0].toString());
        if (! mayStore)
            FUZZ_CHECK (settingsText (processor) == before);
        fuzz::checkEverySettingHasAValue (processor);

        fuzz::checkPassesAudioThrough (processor);
        session.tick();

        cmp::CorvaneMeterProcessor restored;
        fuzz::restore (restored, fuzz::stateOf (processor));
        fuzz::checkEverySettingHasAValue (restored);
    }
    fuzz::runPendingMessages();
    return 0;
}
