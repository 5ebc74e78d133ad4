#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace insapp
{
// Hands a second launch's files to the running Corvane Inspect over a Unix socket in
// the user's runtime directory (the framework's own forwarding does nothing on Linux).
// Only processes of the same user are listened to.
class SingleInstance
{
public:
    using FilesReceived = std::function<void (const juce::Array<juce::File>& files)>;

    // Listens until destroyed; each received list of regular files is delivered on the
    // message thread. isListening() is false when the socket could not be set up.
    explicit SingleInstance (FilesReceived onFiles, const juce::File& socketFile = defaultSocketFile());
    ~SingleInstance();

    bool isListening() const noexcept;

    // True when an instance listens on the socket and acknowledged the files (an empty
    // list too: the caller then has nothing to start).
    static bool forwardToRunningInstance (const juce::Array<juce::File>& files,
                                          const juce::File& socketFile = defaultSocketFile());

    // $XDG_RUNTIME_DIR/corvane-inspect.sock, or a private folder of the user's in /tmp.
    static juce::File defaultSocketFile();

private:
    class Listener;
    std::unique_ptr<Listener> listener;
};
} // namespace insapp
