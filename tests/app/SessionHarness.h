#pragma once

#include "common/MessageLoop.h"

#include "app/InspectSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace insapp
{
// The members a test inspects beyond what the page sees.
struct InspectSessionTestAccess
{
    static juce::AudioTransportSource& transport (InspectSession& session)   { return session.transport; }
    static juce::AudioDeviceManager& devices (InspectSession& session)       { return session.deviceManager; }
    static juce::ThreadPool& pool (InspectSession& session)                  { return session.pool; }
    static auto playbackBuffer (InspectSession& session)                     { return session.playbackBuffer; }
};
} // namespace insapp

namespace harness
{
using Access = insapp::InspectSessionTestAccess;

// Runs the message loop on this thread until the condition holds or the time is up.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 30000)
{
    return messageloop::pumpUntil (condition, std::chrono::milliseconds (timeoutMs));
}

// Dispatches whatever is queued now.
inline void drain()
{
    messageloop::pumpUntil ([] { return false; }, std::chrono::milliseconds (20));
}

struct Event
{
    juce::String name;
    juce::var payload;
};

// Plays the page: calls the session's native functions by name and records its events.
class Page
{
public:
    explicit Page (const char* alsaConfig)
    {
        // ALSA reads its configuration again whenever the previous device manager let it go.
        setenv ("ALSA_CONFIG_PATH", alsaConfig, 1);

        insapp::InspectSession::Hooks hooks;
        hooks.emit = [this] (const juce::String& name, const juce::var& payload) { events.push_back ({ name, payload }); };
        hooks.chooseFiles = [this] (insapp::InspectSession::FilesChosen whenClosed) { pendingChooser = std::move (whenClosed); };
        hooks.chooseFolder = [this] (insapp::InspectSession::FilesChosen whenClosed) { pendingFolderChooser = std::move (whenClosed); };
        hooks.chooseReportFile = [this] (const juce::String& name, std::function<void (const juce::File&)> whenClosed)
        {
            suggestedReportName = name;
            pendingReportChooser = std::move (whenClosed);
        };
        hooks.reveal = [this] (const juce::File& file) { revealed.add (file); };
        hooks.openUrl = [this] (const juce::String& url) { urls.add (url); return url.startsWith ("https://"); };

        session = std::make_unique<insapp::InspectSession> (std::move (hooks));
        functions = session->nativeFunctions();
    }

    ~Page()
    {
        session.reset();
        drain();
    }

    // Starts a call; the returned slot fills when the function completes.
    std::shared_ptr<std::optional<juce::var>> start (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        auto result = std::make_shared<std::optional<juce::var>>();

        for (const auto& function : functions)
            if (function.name == name)
                function.function (args, [result] (const juce::var& value) { *result = value; });

        return result;
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto result = start (name, args);
        EXPECT_TRUE (pumpUntil ([&] { return result->has_value(); })) << name;
        return result->value_or (juce::var());
    }

    juce::String add (const juce::File& file)
    {
        session->addFiles ({ file });
        return session->libraryVar()["currentId"].toString();
    }

    juce::var track (const juce::String& id) const
    {
        const auto tracks = session->libraryVar()["tracks"];

        for (const auto& track : *tracks.getArray())
            if (track["id"].toString() == id)
                return track;

        return {};
    }

    juce::String status (const juce::String& id) const   { return track (id)["status"].toString(); }

    bool waitForStatus (const juce::String& id, const juce::String& wanted)
    {
        return pumpUntil ([&] { return status (id) == wanted; });
    }

    // Waits until every background job has run and its result has been delivered.
    bool settle()
    {
        const auto idle = pumpUntil ([&] { return Access::pool (*session).getNumJobs() == 0; });
        drain();
        return idle;
    }

    std::vector<juce::var> payloads (const juce::String& name, size_t from = 0) const
    {
        std::vector<juce::var> found;

        for (auto i = from; i < events.size(); ++i)
            if (events[i].name == name)
                found.push_back (events[i].payload);

        return found;
    }

    std::unique_ptr<insapp::InspectSession> session;
    std::vector<pagehost::NamedFunction> functions;
    std::vector<Event> events;
    insapp::InspectSession::FilesChosen pendingChooser;
    insapp::InspectSession::FilesChosen pendingFolderChooser;
    juce::String suggestedReportName;
    std::function<void (const juce::File&)> pendingReportChooser;
    juce::Array<juce::File> revealed;
    juce::StringArray urls;
};
} // namespace harness
