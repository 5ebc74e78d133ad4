#include "MessageLoop.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

namespace juce
{
// The framework's own step of its Linux message loop (declared the same way by its plug-in
// client); MessageManager offers no bounded run without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace messageloop
{
namespace
{
class MessageThreadEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
    }

    void TearDown() override
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new MessageThreadEnvironment);
} // namespace

bool pumpUntil (const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;

    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

void pumpFor (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    pumpUntil ([end] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds (1));
}
} // namespace messageloop
