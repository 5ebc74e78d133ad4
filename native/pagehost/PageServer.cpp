#include "PageServer.h"

#include "BridgeMessage.h"
#include "GatedServer.h"

#include "common/Json.h"

#include <juce_events/juce_events.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#if JUCE_MAC
 #include <sys/random.h>
#else
 #include <unistd.h>
#endif

namespace pagehost
{
namespace
{
constexpr auto kMessageThreadTimeout = std::chrono::seconds (10);

// A stream that stays silent this long gets a comment line, which is how a page that
// went away without closing its connection is found out.
constexpr auto kKeepAliveInterval = std::chrono::seconds (1);

constexpr std::size_t kMaxBodyBytes = 1 << 20;
// Threads that serve requests (see GatedServer: connections wait for their request
// elsewhere).
constexpr std::size_t kHttpThreads = 12;

// Each stream holds one HTTP thread; beyond this many the oldest is closed (its page
// has usually been reloaded), so requests always find a free thread.
constexpr std::size_t kMaxStreams = 4;

// A page that reads no events while they keep coming loses its stream rather than
// making the server hold them; the page's EventSource reconnects. The budget is in bytes
// so that a burst of small events (a reader that is merely behind) is never cut.
constexpr std::size_t kMaxPendingBytes = 16 << 20;

constexpr const char* kCookieName = "corvane_page";
constexpr const char* kInvokeEvent = "__juce__invoke";
constexpr const char* kCompleteEvent = "__juce__complete";

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// 128 bits from the operating system's cryptographic source, as 32 hex digits; empty
// when the source fails.
std::string makeSessionKey()
{
    unsigned char bytes[16];
    if (getentropy (bytes, sizeof (bytes)) != 0)
        return {};

    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (const auto byte : bytes)
    {
        key += digits[byte >> 4];
        key += digits[byte & 15];
    }
    return key;
}

// Takes as long for every mismatch position, so timing tells nothing about the key.
bool sameSecret (std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;

    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= (unsigned char) (a[i] ^ b[i]);
    return difference == 0;
}

std::string_view trimmed (std::string_view text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr (first, text.find_last_not_of (" \t") - first + 1);
}

bool hasSessionCookie (const httplib::Request& request, std::string_view key)
{
    const auto prefix = std::string (kCookieName) + "=";
    auto found = false;

    for (std::size_t i = 0; i < request.get_header_value_count ("Cookie"); ++i)
    {
        const auto header = request.get_header_value ("Cookie", i);
        std::string_view rest (header);

        while (! rest.empty())
        {
            const auto end = rest.find (';');
            const auto cookie = trimmed (rest.substr (0, end));
            if (cookie.starts_with (prefix) && sameSecret (cookie.substr (prefix.size()), key))
                found = true;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr (end + 1);
        }
    }
    return found;
}

// "application/json", with or without parameters.
bool isJsonType (const std::string& contentType)
{
    const auto type = trimmed (std::string_view (contentType).substr (0, contentType.find (';')));
    return juce::String (type.data(), type.size()).equalsIgnoreCase ("application/json");
}

juce::var eventMessage (const juce::String& name, const juce::var& payload)
{
    auto* message = new juce::DynamicObject();
    message->setProperty ("eventId", name);
    message->setProperty ("payload", payload);
    return message;
}

const char* statusText (int status)
{
    switch (status)
    {
        case 400: return "Malformed request";
        case 403: return "Forbidden";
        case 404: return "Not found";
        case 411: return "Request bodies must state their length";
        case 413: return "Request body too large";
        case 415: return "Request bodies must be JSON";
        case 503: return "The page host is not available";
        default:  return "Request failed";
    }
}

void refuse (httplib::Response& response, int status)
{
    response.status = status;
    response.set_content (statusText (status), "text/plain; charset=utf-8");
}

struct EventStream
{
    std::deque<std::string> pending;
    std::size_t pendingBytes = 0;
    bool open = true;
    bool greeted = false;
};

// What the HTTP threads, posted calls and completions share. It outlives the server
// while any of them holds it; once the server stops, nothing reaches the provider or
// the functions any more.
class BridgeState : public std::enable_shared_from_this<BridgeState>
{
public:
    BridgeState (ResourceProvider resourceProvider, std::vector<NamedFunction> nativeFunctions)
        : provider (std::move (resourceProvider)), functions (std::move (nativeFunctions))
    {
    }

    enum class Fetch
    {
        found,
        missing,
        unavailable
    };

    // HTTP thread: asks the provider on the message thread and waits a bounded time.
    Fetch fetch (const juce::String& path, Resource& resource)
    {
        struct Pending
        {
            bool answered = false;
            std::optional<Resource> resource;
        };

        auto pending = std::make_shared<Pending>();
        const auto posted = juce::MessageManager::callAsync ([self = shared_from_this(), pending, path]
        {
            std::optional<Resource> answer;
            if (self->isAlive())
            {
                // A copy, in case the provider's owner stops the server from inside it.
                if (auto provider = self->provider)
                    answer = provider (path);
            }

            const std::lock_guard guard (self->lock);
            pending->resource = std::move (answer);
            pending->answered = true;
            self->changed.notify_all();
        });

        if (! posted)
            return Fetch::unavailable;

        std::unique_lock guard (lock);
        changed.wait_for (guard, kMessageThreadTimeout, [&] { return pending->answered || ! alive; });

        if (! pending->answered)
            return Fetch::unavailable;
        if (! pending->resource.has_value())
            return Fetch::missing;

        resource = std::move (*pending->resource);
        return Fetch::found;
    }

    // HTTP thread: hands the call to the message thread without waiting for it.
    bool post (Invocation invocation)
    {
        return juce::MessageManager::callAsync ([self = shared_from_this(), invocation = std::move (invocation)]
        {
            if (self->isAlive())
                self->invoke (invocation);
        });
    }

    void emit (const juce::String& name, const juce::var& payload)
    {
        if (! isPageConnected())
            return;

        const auto line = "data: " + corvane::toJson (eventMessage (name, payload)).toStdString() + "\n\n";

        const std::lock_guard guard (lock);
        for (auto it = streams.begin(); it != streams.end();)
        {
            auto& stream = **it;
            if (stream.pendingBytes + line.size() > kMaxPendingBytes)
            {
                stream.open = false;
                it = streams.erase (it);
                continue;
            }
            stream.pending.push_back (line);
            stream.pendingBytes += line.size();
            ++it;
        }
        changed.notify_all();
    }

    bool isPageConnected()
    {
        const std::lock_guard guard (lock);
        return ! streams.empty();
    }

    uint64_t writtenEvents() const
    {
        return eventsWritten.load (std::memory_order_relaxed);
    }

    std::shared_ptr<EventStream> openStream()
    {
        const std::lock_guard guard (lock);
        if (! alive)
            return nullptr;

        if (streams.size() >= kMaxStreams)
        {
            streams.front()->open = false;
            streams.erase (streams.begin());
            changed.notify_all();
        }

        streams.push_back (std::make_shared<EventStream>());
        return streams.back();
    }

    void closeStream (const std::shared_ptr<EventStream>& stream)
    {
        const std::lock_guard guard (lock);
        stream->open = false;
        std::erase (streams, stream);
    }

    // HTTP thread, called repeatedly while the stream lasts: waits for events and writes
    // them. Returns false when the page has gone, which ends the response.
    bool writeEvents (EventStream& stream, httplib::DataSink& sink)
    {
        std::string chunk;
        std::size_t messages = 0;
        {
            std::unique_lock guard (lock);

            if (! stream.greeted)
            {
                // Asks the page's EventSource to reconnect soon after a closed stream.
                stream.greeted = true;
                chunk = "retry: 1000\n\n";
            }
            else
            {
                changed.wait_for (guard, kKeepAliveInterval, [&] { return ! stream.pending.empty() || ! stream.open; });

                if (! stream.open)
                {
                    guard.unlock();
                    sink.done();
                    return true;
                }

                if (stream.pending.empty())
                    chunk = ": keep-alive\n\n";

                chunk.reserve (stream.pendingBytes);
                for (const auto& message : stream.pending)
                    chunk += message;
                messages = stream.pending.size();
                stream.pending.clear();
                stream.pendingBytes = 0;
            }
        }
        if (! sink.write (chunk.data(), chunk.size()))
            return false;
        eventsWritten.fetch_add (messages, std::memory_order_relaxed);
        return true;
    }

    // Message thread: from here on posted calls do nothing, streams end and waiting
    // requests give up.
    void shutDown()
    {
        {
            const std::lock_guard guard (lock);
            alive = false;
            for (auto& stream : streams)
                stream->open = false;
            streams.clear();
            changed.notify_all();
        }

        provider = nullptr;
        functions.clear();
    }

private:
    bool isAlive()
    {
        const std::lock_guard guard (lock);
        return alive;
    }

    // Message thread.
    void invoke (const Invocation& invocation)
    {
        auto completed = std::make_shared<bool> (false);
        Completion completion = [self = shared_from_this(), completed, resultId = invocation.resultId] (const juce::var& result)
        {
            if (std::exchange (*completed, true))
                return;

            auto* payload = new juce::DynamicObject();
            payload->setProperty ("promiseId", resultId);
            payload->setProperty ("result", result);
            self->emit (kCompleteEvent, payload);
        };

        for (const auto& named : functions)
        {
            if (named.name == invocation.name)
            {
                // A copy, in case the function's owner stops the server from inside it.
                auto function = named.function;
                function (invocation.params, std::move (completion));
                return;
            }
        }

        // The page's promise must not wait forever on a name nobody answers.
        completion ({});
    }

    std::atomic<uint64_t> eventsWritten { 0 };
    std::mutex lock;
    std::condition_variable changed;
    bool alive = true;
    std::vector<std::shared_ptr<EventStream>> streams;

    // Message thread only.
    ResourceProvider provider;
    std::vector<NamedFunction> functions;
};
} // namespace

class PageServer::Impl
{
public:
    Impl (ResourceProvider provider, std::vector<NamedFunction> functions)
        : bridge (std::make_shared<BridgeState> (std::move (provider), std::move (functions)))
    {
    }

    ~Impl()
    {
        stop();
    }

    bool start()
    {
        if (started || stopped)
            return false;
        started = true;

        sessionSecret = makeSessionKey();
        if (sessionSecret.empty())
            return false;

        configure();

        port = server.bindLoopbackPort();
        if (port <= 0)
            return false;

        const auto portText = std::to_string (port);
        loopbackHosts = { "127.0.0.1:" + portText, "localhost:" + portText };
        loopbackOrigins = { "http://" + loopbackHosts[0], "http://" + loopbackHosts[1] };

        listening = std::thread ([this]
        {
            server.listen_after_bind();
            listenEnded = true;
        });

        // Until the accept loop runs, the server would not notice a stop.
        while (! server.is_running() && ! listenEnded)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return ! listenEnded;
    }

    void stop()
    {
        // The server stops first so that connections whose streams end below close at
        // once instead of waiting for another request.
        stopped = true;
        server.stop();
        bridge->shutDown();
        server.closeConnections();

        if (listening.joinable())
            listening.join();
    }

    juce::String getOrigin() const
    {
        return port > 0 ? "http://127.0.0.1:" + juce::String (port) : juce::String();
    }

    juce::String getStartUrl()
    {
        if (port <= 0)
            return {};

        auto fresh = makeSessionKey();
        if (fresh.empty())
            return {};

        const std::lock_guard guard (startKeyLock);
        startKey = std::move (fresh);
        return getOrigin() + "/?key=" + juce::String (startKey);
    }

    std::shared_ptr<BridgeState> bridge;

private:
    void configure()
    {
        server.set_payload_max_length (kMaxBodyBytes);
        server.set_default_headers ({
            { "Cache-Control", "no-store" },
            { "X-Content-Type-Options", "nosniff" },
            { "Content-Security-Policy", kContentSecurityPolicy },
            { "Referrer-Policy", "no-referrer" },
        });

        server.set_pre_routing_handler ([this] (const httplib::Request& request, httplib::Response& response)
        {
            return admit (request, response) ? httplib::Server::HandlerResponse::Unhandled
                                             : httplib::Server::HandlerResponse::Handled;
        });

        // Refusals the library makes itself (413 and the like) get a plain answer too.
        server.set_error_handler (httplib::Server::Handler ([] (const httplib::Request&, httplib::Response& response)
        {
            if (response.body.empty())
                response.set_content (statusText (response.status), "text/plain; charset=utf-8");
        }));

        server.Get ("/__juce__/events", [bridge = bridge] (const httplib::Request&, httplib::Response& response)
        {
            auto stream = bridge->openStream();
            if (stream == nullptr)
                return refuse (response, 503);

            response.set_chunked_content_provider (
                "text/event-stream",
                [bridge, stream] (std::size_t, httplib::DataSink& sink) { return bridge->writeEvents (*stream, sink); },
                [bridge, stream] (bool) { bridge->closeStream (stream); });
        });

        server.Post ("/__juce__/emit", [bridge = bridge] (const httplib::Request& request, httplib::Response& response)
        {
            const auto message = parseBridgeMessage (request.body);
            if (! message.has_value())
                return refuse (response, 400);

            // The page sends no other events that native code listens to.
            if (message->eventId == kInvokeEvent)
            {
                auto invocation = parseInvocation (message->payload);
                if (! invocation.has_value())
                    return refuse (response, 400);

                if (! bridge->post (std::move (*invocation)))
                    return refuse (response, 503);
            }

            response.status = 204;
        });

        server.Get (".*", [bridge = bridge] (const httplib::Request& request, httplib::Response& response)
        {
            if (! isValidUtf8 (request.path))
                return refuse (response, 404);

            Resource resource;
            switch (bridge->fetch (juce::String::fromUTF8 (request.path.data(), (int) request.path.size()), resource))
            {
                case BridgeState::Fetch::found:
                    response.set_content (static_cast<const char*> (resource.data.getData()),
                                          resource.data.getSize(),
                                          resource.mimeType.toStdString());
                    break;
                case BridgeState::Fetch::missing:     return refuse (response, 404);
                case BridgeState::Fetch::unavailable: return refuse (response, 503);
            }
        });
    }

    // Runs before any route and before a body is read. False when the request has been
    // answered here: refused, or the key exchanged for the session cookie.
    bool admit (const httplib::Request& request, httplib::Response& response) const
    {
        // A name that resolves to loopback from a foreign page (DNS rebinding) gets here
        // with its own Host.
        const auto host = request.get_header_value ("Host");
        const auto hostIndex = std::find (loopbackHosts.begin(), loopbackHosts.end(), host) - loopbackHosts.begin();
        const auto hostIsOurs = request.get_header_value_count ("Host") == 1 && hostIndex < 2;

        const auto originIsOurs = request.get_header_value_count ("Origin") == 0
                               || (request.get_header_value_count ("Origin") == 1 && hostIsOurs
                                   && request.get_header_value ("Origin") == loopbackOrigins[(size_t) hostIndex]);

        if (! hostIsOurs || ! originIsOurs)
            return refuseConnection (response);

        if (request.path == "/" && request.has_param ("key"))
        {
            if (request.get_param_value_count ("key") != 1 || ! takeStartKey (request.get_param_value ("key")))
                return refuseConnection (response);

            // The start address is spent; from now on the cookie, which the web view keeps
            // in memory only, carries a secret that never was in an address.
            response.set_header ("Set-Cookie", std::string (kCookieName) + "=" + sessionSecret + "; HttpOnly; SameSite=Strict; Path=/");
            response.set_redirect ("/");
            GatedServer::keepConnection();
            return false;
        }

        if (! hasSessionCookie (request, sessionSecret))
            return refuseConnection (response);

        // The library would read a chunked body without the size limit, and parses form
        // bodies; the page only ever sends JSON with its length.
        if (request.has_header ("Transfer-Encoding"))
            return refuseConnection (response, 411);

        for (std::size_t i = 0; i < request.get_header_value_count ("Content-Type"); ++i)
            if (! isJsonType (request.get_header_value ("Content-Type", i)))
                return refuseConnection (response, 415);

        GatedServer::keepConnection();
        return true;
    }

    // True once for the current start key; any thread.
    bool takeStartKey (const std::string& offered) const
    {
        const std::lock_guard guard (startKeyLock);
        if (startKey.empty() || ! sameSecret (offered, startKey))
            return false;

        startKey.clear();
        return true;
    }

    // A request without the key: answered, and its connection closed after the answer.
    static bool refuseConnection (httplib::Response& response, int status = 403)
    {
        refuse (response, status);
        response.set_header ("Connection", "close");
        return false;
    }

    GatedServer server { kHttpThreads };
    std::thread listening;
    std::atomic<bool> listenEnded { false };
    std::string sessionSecret;
    mutable std::mutex startKeyLock;
    mutable std::string startKey; // empty once spent
    int port = 0;

    // This server under both loopback names, as Host and as the matching Origin.
    std::array<std::string, 2> loopbackHosts;
    std::array<std::string, 2> loopbackOrigins;
    bool started = false;
    bool stopped = false;
};

PageServer::PageServer (ResourceProvider provider, std::vector<NamedFunction> functions)
    : impl (std::make_unique<Impl> (std::move (provider), std::move (functions)))
{
}

PageServer::~PageServer() = default;

bool PageServer::start()
{
    return impl->start();
}

void PageServer::stop()
{
    impl->stop();
}

juce::String PageServer::getStartUrl()
{
    return impl->getStartUrl();
}

juce::String PageServer::getOrigin() const
{
    return impl->getOrigin();
}

bool PageServer::isPageConnected() const
{
    return impl->bridge->isPageConnected();
}

uint64_t PageServer::getEventsWritten() const
{
    return impl->bridge->writtenEvents();
}

void PageServer::emitEvent (const juce::String& name, const juce::var& payload)
{
    impl->bridge->emit (name, payload);
}

EventEmitter PageServer::getEventEmitter()
{
    return [bridge = impl->bridge] (const juce::String& name, const juce::var& payload)
    {
        bridge->emit (name, payload);
    };
}
} // namespace pagehost
