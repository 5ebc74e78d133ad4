// Times the page bridge as a page sees it, over real HTTP on loopback: the round trip
// of a native function call (POST __juce__invoke, answer on the event stream) and the
// rate at which native events reach a connected page.

#include "common/MessageLoop.h"
#include "pagehost/PageServer.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Counts the events that arrive on one page's stream.
class StreamCounter
{
public:
    StreamCounter (int port, const std::string& cookie)
        : client ("127.0.0.1", port),
          reading ([this, cookie]
          {
              client.Get ("/__juce__/events", { { "Cookie", cookie } },
                          [this] (const httplib::Response& r) { open = r.status == 200; return true; },
                          [this] (const char* data, size_t size)
                          {
                              std::lock_guard guard (lock);
                              for (std::string_view text (data, size); ! text.empty();)
                              {
                                  const auto at = text.find ("data:");
                                  if (at == std::string_view::npos)
                                      break;
                                  ++events;
                                  text.remove_prefix (at + 5);
                              }
                              arrived.notify_all();
                              return ! closing;
                          });
          })
    {
    }

    ~StreamCounter()
    {
        closing = true;
        client.stop();
        reading.join();
    }

    bool waitFor (long count, std::chrono::seconds limit = std::chrono::seconds (10))
    {
        std::unique_lock guard (lock);
        return arrived.wait_for (guard, limit, [&] { return events >= count; });
    }

    long count()
    {
        std::lock_guard guard (lock);
        return events;
    }

    std::atomic<bool> open { false };

private:
    httplib::Client client;
    std::atomic<bool> closing { false };
    std::mutex lock;
    std::condition_variable arrived;
    long events = 0;
    std::thread reading;
};
} // namespace

int main()
{
    std::vector<pagehost::NamedFunction> functions {
        { "echo", [] (const juce::Array<juce::var>& arguments, pagehost::Completion done) { done (arguments); } },
    };
    pagehost::PageServer server ([] (const juce::String&) { return std::optional<pagehost::Resource>(); },
                                 std::move (functions));
    if (! server.start())
        return 1;

    const int port = server.getOrigin().fromLastOccurrenceOf (":", false, false).getIntValue();
    const std::string cookie = "corvane_page="
                               + server.getStartUrl().fromFirstOccurrenceOf ("?key=", false, false).toStdString();

    StreamCounter page (port, cookie);
    messageloop::pumpUntil ([&] { return page.open.load() && server.isPageConnected(); });

    // Round trips, one call at a time, as a page awaiting each answer would make them.
    constexpr int calls = 2000;
    const auto roundTrips = messageloop::whilePumping ([&]
    {
        httplib::Client client ("127.0.0.1", port);
        client.set_keep_alive (true);
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
        {
            const auto body = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"echo\",\"params\":[" + std::to_string (i)
                              + "],\"resultId\":" + std::to_string (i) + "}}";
            const auto before = page.count();
            client.Post ("/__juce__/emit", { { "Cookie", cookie } }, body, "application/json");
            page.waitFor (before + 1);
        }
        return std::chrono::duration<double, std::micro> (Clock::now() - start).count() / calls;
    });

    // Native events pushed from the message thread in bursts of 500 (a stream that falls
    // 1024 events behind is closed), each burst delivered before the next.
    constexpr int events = 20000, burst = 500;
    const auto before = page.count();
    const auto start = Clock::now();
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("playing", true);
    payload->setProperty ("position", 12.5);
    payload->setProperty ("duration", 300.0);
    payload->setProperty ("currentId", "t1");
    const juce::var transport (payload);
    for (int sent = 0; sent < events; sent += burst)
    {
        for (int i = 0; i < burst; ++i)
            server.emitEvent ("ins_transport", transport);
        messageloop::pumpUntil ([&] { return page.count() - before >= sent + burst; }, std::chrono::seconds (10));
    }
    const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
    const auto received = page.count() - before;

    std::printf ("native function round trip: %.0f us (mean of %d calls)\n", roundTrips, calls);
    std::printf ("events delivered: %ld of %d in %.3f s (%.0f events/s)\n", received, events, seconds, received / seconds);
    server.stop();
    return 0;
}
