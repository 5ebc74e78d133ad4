#pragma once

#include <chrono>
#include <functional>
#include <future>

// The test's main thread is the JUCE message thread. HTTP clients run on other threads
// while these helpers run the message loop here.
namespace messageloop
{
// Runs the message loop until done() holds; false if it did not within the limit.
bool pumpUntil (const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds (15));

// Runs the message loop for a while.
void pumpFor (std::chrono::milliseconds duration);

// Runs work on another thread while the message loop runs here, and returns its result.
template <typename Work>
auto whilePumping (Work&& work)
{
    auto future = std::async (std::launch::async, std::forward<Work> (work));
    pumpUntil ([&] { return future.wait_for (std::chrono::seconds (0)) == std::future_status::ready; });
    return future.get();
}
} // namespace messageloop
