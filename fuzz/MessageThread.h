#pragma once

// The fuzzing thread is the framework's message thread, as a host's would be for a
// plug-in: processors and page sessions are made and called there.

#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own step of its Linux message loop (declared the same way by its plug-in
// client); MessageManager offers no bounded run without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace fuzz
{
inline void becomeMessageThread()
{
    juce::MessageManager::getInstance();
}

// Runs what the last input posted (timers, asynchronous updates), so that nothing carries
// over into the next one.
inline void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace fuzz
