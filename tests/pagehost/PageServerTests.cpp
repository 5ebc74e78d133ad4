/*
 * Tests pagehost::PageServer over real loopback HTTP. The fixture starts a server with three
 * native functions and trades the start key for the session cookie. Each test then talks to the
 * server through httplib clients, raw sockets or an event-stream reader. Requests run on other
 * threads inside whilePumping while this thread pumps the message loop, because native functions
 * and their completions run on the message thread. Call results come back as events on the page's
 * stream, which tests wait for with pumpUntil.
 */
#include "common/MessageLoop.h"

#include "common/Json.h"
#include "pagehost/PageResources.h"
#include "pagehost/PageServer.h"
#include "pagehost_test_page.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using messageloop::pumpUntil;
using messageloop::whilePumping;

namespace
{
// The endpoint the page posts its events and native calls to; a GET on it is expected to give 404.
constexpr const char* kEmitPath = "/__juce__/emit";

// Builds a call body the way the page's bridge posts it, with paramsJson pasted in raw so tests
// can send malformed or huge params. For example, ("echo", "[]", 1) gives
// {"eventId":"__juce__invoke","payload":{"name":"echo","params":[],"resultId":1}}. The name is not
// escaped, so it must hold no quote or backslash unless the body is meant to be malformed.
std::string invokeBody (const std::string& name, const std::string& paramsJson, int resultId)
{
    return R"({"eventId":"__juce__invoke","payload":{"name":")" + name + R"(","params":)" + paramsJson
         + R"(,"resultId":)" + std::to_string (resultId) + "}}";
}

// Reads the bytes as UTF-8 so that multibyte characters in test strings arrive intact in a
// juce::String.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// True when every byte is below 128, and also true for an empty string; it shows that served text
// carries non-ASCII characters only as escapes.
bool isAscii (const std::string& bytes)
{
    return std::all_of (bytes.begin(), bytes.end(), [] (char c) { return (unsigned char) c < 128; });
}

// One page's event stream, read on its own thread as the page's EventSource would.
class EventStreamReader
{
public:
    // The reading thread starts in the initializer list, so it needs client, closing, status and
    // the rest already built. They are, because members are initialised in declaration order and
    // reading comes last. The cookie is copied into the lambda so the thread does not depend on
    // the caller's string.
    EventStreamReader (int port, std::string cookie)
        : client ("127.0.0.1", port), reading ([this, cookie] { read (cookie); })
    {
    }

    ~EventStreamReader()
    {
        // Joining here keeps the reading thread from touching members after they are destroyed.
        close();
    }

    void close()
    {
        // Set before stopping the client, so a data callback still running returns false and Get
        // ends. A second call finds the thread no longer joinable and only stops the client again.
        closing = true;
        client.stop();
        if (reading.joinable())
            reading.join();
    }

    // status stays 0 until the response headers arrive; a stream answered with anything but 200
    // never counts as open.
    bool isOpen() const { return status == 200; }
    // Set once Get returns, whether the server ended the stream, the connection failed or close()
    // stopped it.
    bool hasEnded() const { return ended; }

    // Returns a copy taken under the lock, so the message thread can poll while the reading thread
    // appends.
    std::vector<juce::var> events() const
    {
        const std::lock_guard guard (lock);
        return received;
    }

    // The events' JSON text as sent.
    std::vector<juce::String> eventTexts() const
    {
        const std::lock_guard guard (lock);
        return texts;
    }

    // Events not sent as exactly one "data:" line of a JSON object.
    int malformedEvents() const
    {
        const std::lock_guard guard (lock);
        return malformed;
    }

private:
    // Runs on the reading thread; Get blocks for the whole life of the stream and hands each chunk
    // to take.
    void read (const std::string& cookie)
    {
        // As a browser does: the connection is kept alive and compression is offered (a
        // compressed stream would hold events back).
        client.set_keep_alive (true);
        const httplib::Headers headers { { "Cookie", cookie }, { "Accept-Encoding", "gzip, deflate, br" } };

        client.Get (
            "/__juce__/events",
            headers,
            [this] (const httplib::Response& response)
            {
                // Returning true lets the body be read whatever the status is; only isOpen judges
                // the status.
                status = response.status;
                return true;
            },
            [this] (const char* data, size_t size)
            {
                take (std::string_view (data, size));
                // Once closing is set, returning false aborts the transfer at the next chunk.
                return ! closing;
            });
        ended = true;
    }

    // Chunks can split an event or hold several, so bytes are buffered and only events ended by a
    // blank line are taken out. For example, "data: {\"a\":1}\n\ndata: {" yields one event and
    // keeps "data: {" for the next chunk.
    void take (std::string_view data)
    {
        const std::lock_guard guard (lock);
        buffer.append (data);

        for (auto end = buffer.find ("\n\n"); end != std::string::npos; end = buffer.find ("\n\n"))
        {
            juce::StringArray lines;
            // Only the bytes before the separator are decoded; they are then erased together with
            // the two newlines.
            lines.addTokens (juce::String::fromUTF8 (buffer.data(), (int) end), "\n", {});
            buffer.erase (0, end + 2);

            juce::StringArray dataLines;
            for (const auto& line : lines)
                if (line.startsWith ("data:"))
                    dataLines.add (line.substring (5).trimStart());

            if (dataLines.isEmpty())
                continue; // retry field or keep-alive comment

            // An event is kept only if it has exactly one data line and that line parses to a JSON
            // object; anything else adds one to malformed.
            const auto event = juce::JSON::parse (dataLines[0]);
            if (dataLines.size() != 1 || event.getDynamicObject() == nullptr)
                ++malformed;
            else
            {
                received.push_back (event);
                texts.push_back (dataLines[0]);
            }
        }
    }

    // Used by the reading thread; other threads touch it only through stop() in close().
    httplib::Client client;
    std::atomic<bool> closing { false };
    std::atomic<int> status { 0 };
    std::atomic<bool> ended { false };

    // Guards buffer, received, texts and malformed, which the reading thread writes and test code
    // reads.
    mutable std::mutex lock;
    std::string buffer;
    std::vector<juce::var> received;
    std::vector<juce::String> texts;
    int malformed = 0;

    // Declared last so that the thread starts only after every other member exists.
    std::thread reading;
};

// A local connection of another program: connected to the server, it sends what it is
// given and then keeps the connection open without a word more.
class IdleConnection
{
public:
    // A raw socket can send partial or arbitrary bytes that an HTTP client would not. connected
    // stays false if socket, connect or the full send fails. MSG_NOSIGNAL stops a peer's close
    // from raising SIGPIPE.
    IdleConnection (int port, const std::string& sends)
        : fd (::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0
                 && ::send (fd, sends.data(), sends.size(), MSG_NOSIGNAL) == (ssize_t) sends.size();
    }

    ~IdleConnection()
    {
        // The fd is -1 when socket() failed, and then there is nothing to close.
        if (fd >= 0)
            ::close (fd);
    }

    bool isConnected() const { return connected; }

    // True once the server has closed the connection (whatever it answered before).
    bool isClosedByServer()
    {
        // Polls with a zero timeout, so it never blocks: it returns false as soon as nothing is
        // waiting. It discards any answer bytes and returns true on end of stream or a receive
        // error. Callers repeat it under pumpUntil.
        char buffer[4096];
        for (;;)
        {
            pollfd waiting { fd, POLLIN, 0 };
            if (::poll (&waiting, 1, 0) <= 0)
                return false;

            const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
            if (got <= 0)
                return true;
        }
    }

    // Collects everything the server sends until it closes the connection or five seconds pass.
    // Each poll waits at most 100 ms, so the deadline is checked often, and a receive error ends
    // reading like a close.
    std::string readUntilClosed()
    {
        std::string answer;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd waiting { fd, POLLIN, 0 };
            if (::poll (&waiting, 1, 100) <= 0)
                continue;

            const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
            if (got <= 0)
                break;
            answer.append (buffer, (size_t) got);
        }
        return answer;
    }

private:
    int fd;
    bool connected = false;
};

// Sends bytes as they are on a connection of their own and returns all the server
// answers until it closes the connection (or a few seconds pass).
std::string rawExchange (int port, const std::string& request)
{
    IdleConnection connection (port, request);
    // An empty answer stands for a failed connect or send; callers' starts_with checks then fail.
    if (! connection.isConnected())
        return {};
    return connection.readUntilClosed();
}

// A "later" call kept unanswered, so a test decides when and in what order its completion runs.
struct HeldCall
{
    juce::Array<juce::var> params;
    pagehost::Completion completion;
};

class PageServerTest : public ::testing::Test
{
protected:
    // Every test starts with a started server, its port and a valid session cookie from a
    // completed key exchange.
    void SetUp() override
    {
        std::vector<pagehost::NamedFunction> functions {
            { "echo", [this] (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
              {
                  called.add ("echo");
                  completion (arguments);
              } },
            { "later", [this] (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
              {
                  called.add ("later");
                  // The completion is moved into held, so the call resolves only when a test
                  // invokes it.
                  held.push_back ({ arguments, std::move (completion) });
              } },
            // Like a window's close button: the host, and with it the server, goes away
            // while the function still runs and uses what it captured.
            { "close", [this, name = juce::String ("close")] (const juce::Array<juce::var>&, pagehost::Completion completion)
              {
                  completion (true);
                  // The server is destroyed inside its own call on the message thread. The next
                  // line still reads the captured name, and
                  // ANativeFunctionMayDestroyTheServerDuringItsCall expects "close" to be
                  // recorded.
                  server.reset();
                  called.add (name);
              } },
        };

        // Paths are resolved against the embedded test page files.
        server = std::make_unique<pagehost::PageServer> (
            [] (const juce::String& path) { return pagehost::serveEmbedded (path, testpage::files(), pagehost::inspectFlavour); },
            std::move (functions));

        ASSERT_TRUE (server->start());
        port = server->getOrigin().fromLastOccurrenceOf (":", false, false).getIntValue();
        // As the web view does: the start address is spent for the session cookie.
        const auto exchange = get ("/?key=" + startKey(), {});
        ASSERT_TRUE (exchange);
        const auto setCookie = exchange->get_header_value ("Set-Cookie");
        // Keeps the name=value pair before the first ';', and secret is what follows '=':
        // "name=abc; HttpOnly" gives cookie "name=abc" and secret "abc".
        cookie = setCookie.substr (0, setCookie.find (';'));
        secret = cookie.substr (cookie.find ('=') + 1);
    }

    // The key of a fresh start address.
    std::string startKey()
    {
        // Each call has the server issue a new start address; the tests show that only the one
        // issued last is accepted.
        return server->getStartUrl().fromFirstOccurrenceOf ("?key=", false, false).toStdString();
    }

    // Adding the cookie passes the session check, so a case can test a single other rule.
    httplib::Headers withCookie (httplib::Headers headers = {}) const
    {
        headers.emplace ("Cookie", cookie);
        return headers;
    }

    httplib::Result get (const std::string& path, const httplib::Headers& headers)
    {
        // The request runs off this thread while whilePumping pumps the message loop, so any
        // message-thread work the request waits on can run. A new client per request means no
        // connection is reused.
        return whilePumping ([this, path, headers] { return httplib::Client ("127.0.0.1", port).Get (path, headers); });
    }

    httplib::Result post (const std::string& body, const httplib::Headers& headers)
    {
        return whilePumping ([this, body, headers]
        {
            return httplib::Client ("127.0.0.1", port).Post (kEmitPath, headers, body, "application/json");
        });
    }

    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a reader that failed to open is still returned.
    std::unique_ptr<EventStreamReader> connectPage()
    {
        auto reader = std::make_unique<EventStreamReader> (port, cookie);
        EXPECT_TRUE (pumpUntil ([&] { return reader->isOpen(); }));
        return reader;
    }

    // If pumpUntil gives up, whatever has arrived is returned, so callers check the count
    // themselves.
    static std::vector<juce::var> awaitEvents (const EventStreamReader& reader, size_t count)
    {
        pumpUntil ([&] { return reader.events().size() >= count; });
        return reader.events();
    }

    // Message thread only.
    juce::StringArray called;
    std::vector<HeldCall> held;

    std::unique_ptr<pagehost::PageServer> server;
    int port = 0;
    std::string cookie; // "corvane_page=SECRET"
    std::string secret;
};

// Checked on refusals as well as pages: no caching, no MIME sniffing, and a policy limited to the
// page's own origin with no http source and no wildcard.
void expectSafetyHeaders (const httplib::Response& response, const std::string& what)
{
    EXPECT_EQ (response.get_header_value ("Cache-Control"), "no-store") << what;
    EXPECT_EQ (response.get_header_value ("X-Content-Type-Options"), "nosniff") << what;

    const auto policy = response.get_header_value ("Content-Security-Policy");
    EXPECT_NE (policy.find ("default-src 'self'"), std::string::npos) << what;
    EXPECT_NE (policy.find ("connect-src 'self'"), std::string::npos) << what;
    EXPECT_EQ (policy.find ("http"), std::string::npos) << what;
    EXPECT_EQ (policy.find ('*'), std::string::npos) << what;
}
} // namespace

TEST_F (PageServerTest, AStartKeyIsExchangedOnceForAStrictCookieWithASecretOfItsOwn)
{
    EXPECT_EQ (server->getOrigin(), "http://127.0.0.1:" + juce::String (port));
    const auto key = startKey();
    EXPECT_EQ (server->getStartUrl().upToFirstOccurrenceOf ("?", false, false), server->getOrigin() + "/");
    // Asking again issues a second key, which replaces key.
    const auto newest = startKey(); // the address asked for last is the one that works

    for (const auto& k : { key, newest })
    {
        EXPECT_EQ (k.size(), 32u);
        EXPECT_TRUE (juce::String (k).containsOnly ("0123456789abcdef"));
    }
    EXPECT_EQ (secret.size(), 32u);

    // The replaced key is refused although it was never used.
    const auto superseded = get ("/?key=" + key, {});
    ASSERT_TRUE (superseded);
    EXPECT_EQ (superseded->status, 403);

    const auto exchange = get ("/?key=" + newest, {});
    ASSERT_TRUE (exchange);
    EXPECT_EQ (exchange->status, 302);
    EXPECT_EQ (exchange->get_header_value ("Location"), "/");
    const auto setCookie = exchange->get_header_value ("Set-Cookie");
    // The cookie carries the secret, not the start key, and its attributes must match exactly.
    EXPECT_EQ (setCookie, cookie + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_EQ (setCookie.find (newest), std::string::npos);
    expectSafetyHeaders (*exchange, "key exchange");

    // A start address found later (in a history or a cache) admits nobody.
    const auto again = get ("/?key=" + newest, {});
    ASSERT_TRUE (again);
    EXPECT_EQ (again->status, 403);
    EXPECT_FALSE (again->has_header ("Set-Cookie"));

    // A valid start key presented as the cookie is refused, so the key and the secret are not
    // interchangeable.
    const auto keyAsCookie = get ("/", { { "Cookie", "corvane_page=" + newest } });
    ASSERT_TRUE (keyAsCookie);
    EXPECT_EQ (keyAsCookie->status, 403);

    const auto page = get ("/", withCookie());
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);

    // A second server gets another port and another key, even with no resolver and no functions.
    pagehost::PageServer other ({}, {});
    ASSERT_TRUE (other.start());
    EXPECT_NE (other.getOrigin(), server->getOrigin());
    EXPECT_NE (other.getStartUrl().fromFirstOccurrenceOf ("?key=", false, false), juce::String (newest));
}

TEST_F (PageServerTest, ServesTheIndexPageWithTheBridgeInFrontOfTheNativeEngine)
{
    const auto page = get ("/", withCookie());
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_EQ (page->get_header_value ("Content-Type"), "text/html; charset=utf-8");

    const auto& html = page->body;
    // The engine scripts must be absent, and the bridge shim must load immediately before the
    // native engine.
    EXPECT_EQ (html.find ("engine/web-engine.js"), std::string::npos);
    EXPECT_EQ (html.find ("engine/ins-metrics.js"), std::string::npos);
    EXPECT_EQ (html.find ("engine/analysis.js"), std::string::npos);
    EXPECT_NE (html.find (R"(<script src="ui/backend-shim.js"></script><script src="ui/native-engine.js"></script>)"), std::string::npos);
    // Non-ASCII text is served as numeric character references, which keeps the whole body ASCII.
    EXPECT_NE (html.find ("Lautheit pr&#xfc;fen &#x1f50a;"), std::string::npos);
    EXPECT_TRUE (isAscii (html));

    const auto byName = get ("/index.html", withCookie());
    ASSERT_TRUE (byName);
    EXPECT_EQ (byName->body, html);
}

TEST_F (PageServerTest, ServesAssetsByFileName)
{
    // The test page must hold this file; its bytes are what every logo path below should return.
    const auto* logo = testpage::find ("corvane-logo.svg");
    const std::string logoBytes (reinterpret_cast<const char*> (logo->data), logo->size);

    const struct
    {
        std::string path;
        int status;
        std::string type;
        std::string contains;
    } cases[] = {
        { "/ui/app.js", 200, "text/javascript; charset=utf-8", "Hallo \\ud83c\\udfb5 \\u2013 caf\\u00e9" },
        { "/ui/backend-shim.js", 200, "text/javascript; charset=utf-8", "/__juce__/events" },
        { "/favicon.ico", 200, "image/svg+xml", logoBytes },
        { "/assets/corvane-logo.svg", 200, "image/svg+xml", logoBytes },
        { "/some/deep/folder/corvane-logo.svg", 200, "image/svg+xml", logoBytes },
        { "/missing.js", 404, "", "" },
        { "/empty.txt", 404, "", "" },
        { "/ui/", 404, "", "" },
        { "/%ff%fe", 404, "", "" },
        { kEmitPath, 404, "", "" },
    };

    for (const auto& c : cases)
    {
        const auto response = get (c.path, withCookie());
        ASSERT_TRUE (response) << c.path;
        EXPECT_EQ (response->status, c.status) << c.path;
        expectSafetyHeaders (*response, c.path);

        // Refusals carry the safety headers too, but their type and body are not checked.
        if (c.status != 200)
            continue;

        EXPECT_EQ (response->get_header_value ("Content-Type"), c.type) << c.path;
        EXPECT_NE (response->body.find (c.contains), std::string::npos) << c.path;
        EXPECT_TRUE (isAscii (response->body)) << c.path;
    }
}

TEST_F (PageServerTest, RefusesRequestsThatBreakTheRules)
{
    const auto portText = std::to_string (port);
    const auto wrongKey = std::string (32, '0');
    const auto key = startKey();
    const auto validCall = invokeBody ("echo", "[]", 1);
    // Params nested 100,000 arrays deep.
    const auto deeplyNested = invokeBody ("echo", std::string (100'000, '[') + std::string (100'000, ']'), 1);
    // The parser reads '"' as a string of one quote, not as the start of a string.
    const auto nestedAfterQuote = invokeBody ("echo", "['\"'," + std::string (100'000, '['), 1);
    // A single string of 1 MiB of 'x', well past any body the endpoint accepts.
    const auto oversized = invokeBody ("echo", "[\"" + std::string (1 << 20, 'x') + "\"]", 1);

    // Each case breaks one rule while meeting the others, so its status shows which check refused
    // it. The last two are valid requests, showing that localhost and the server's own origin are
    // admitted.
    const struct
    {
        const char* what;
        bool isPost;
        std::string path;
        httplib::Headers headers;
        std::string body;
        int status;
    } cases[] = {
        { "no cookie", false, "/", {}, "", 403 },
        { "invoke without cookie", true, kEmitPath, {}, validCall, 403 },
        { "wrong cookie", false, "/", { { "Cookie", "corvane_page=" + wrongKey } }, "", 403 },
        { "half the secret", false, "/", { { "Cookie", "corvane_page=" + secret.substr (0, 16) } }, "", 403 },
        { "secret under another cookie name", false, "/", { { "Cookie", "session=" + secret } }, "", 403 },
        { "wrong key", false, "/?key=" + wrongKey, {}, "", 403 },
        { "key on another path", false, "/ui/app.js?key=" + key, {}, "", 403 },
        { "foreign host", false, "/", withCookie ({ { "Host", "evil.example:" + portText } }), "", 403 },
        { "key with a foreign host", false, "/?key=" + key, { { "Host", "evil.example:" + portText } }, "", 403 },
        { "another port in the host", false, "/", withCookie ({ { "Host", "127.0.0.1:1" } }), "", 403 },
        { "foreign origin", true, kEmitPath, withCookie ({ { "Origin", "http://evil.example" } }), validCall, 403 },
        { "null origin", true, kEmitPath, withCookie ({ { "Origin", "null" } }), validCall, 403 },
        { "another port in the origin", true, kEmitPath, withCookie ({ { "Origin", "http://127.0.0.1:1" } }), validCall, 403 },
        { "oversized body", true, kEmitPath, withCookie(), oversized, 413 },
        { "empty body", true, kEmitPath, withCookie(), "", 400 },
        { "malformed JSON", true, kEmitPath, withCookie(), R"({"eventId":"__juce__invoke","payload":)", 400 },
        { "not an object", true, kEmitPath, withCookie(), "[1, 2]", 400 },
        { "eventId not a string", true, kEmitPath, withCookie(), R"({"eventId":5,"payload":{}})", 400 },
        { "payload not an object", true, kEmitPath, withCookie(), R"({"eventId":"__juce__invoke","payload":[1]})", 400 },
        { "call without a name", true, kEmitPath, withCookie(), R"({"eventId":"__juce__invoke","payload":{"params":[],"resultId":1}})", 400 },
        { "params not an array", true, kEmitPath, withCookie(), R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":"x","resultId":1}})", 400 },
        { "no resultId", true, kEmitPath, withCookie(), R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[]}})", 400 },
        { "deeply nested params", true, kEmitPath, withCookie(), deeplyNested, 400 },
        { "deeply nested after a single-quoted quote", true, kEmitPath, withCookie(), nestedAfterQuote, 400 },
        { "invalid UTF-8", true, kEmitPath, withCookie(), invokeBody ("ech\xff", "[]", 1), 400 },
        { "NUL byte", true, kEmitPath, withCookie(), invokeBody ("echo", "[]", 1) + std::string (1, '\0'), 400 },
        // Admitted: the other loopback name, this server's own origin.
        { "localhost host", false, "/", withCookie ({ { "Host", "localhost:" + portText } }), "", 200 },
        { "own origin", true, kEmitPath, withCookie ({ { "Origin", "http://127.0.0.1:" + portText } }), R"({"eventId":"page_ready","payload":null})", 204 },
    };

    for (const auto& c : cases)
    {
        const auto response = c.isPost ? post (c.body, c.headers) : get (c.path, c.headers);
        ASSERT_TRUE (response) << c.what;
        EXPECT_EQ (response->status, c.status) << c.what;
        // No answer, refused or not, may echo the session secret.
        EXPECT_EQ (response->body.find (secret), std::string::npos) << c.what;
        expectSafetyHeaders (*response, c.what);
    }

    // Calls run in the order they were posted, so once this one has run, any call that
    // slipped through above would have run too.
    const auto marker = post (invokeBody ("echo", "[]", 2), withCookie());
    ASSERT_TRUE (marker);
    EXPECT_EQ (marker->status, 204);
    // The marker has resultId 2; seeing only "echo" once proves the refused calls never ran.
    ASSERT_TRUE (pumpUntil ([&] { return ! called.isEmpty(); }));
    EXPECT_EQ (called, juce::StringArray ("echo"));
}

// Requests as any local program can write them, sent byte for byte: what the library
// would parse or buffer before our checks (ranges, overlong header lines, chunked bodies,
// forms) is dropped or refused first.
TEST_F (PageServerTest, RangesChunkedBodiesAndFormsNeverReachTheLibrary)
{
    // Connection: close makes the server close after answering, which readUntilClosed waits for.
    const auto head = "Host: 127.0.0.1:" + std::to_string (port) + "\r\nConnection: close\r\n";
    const auto withSession = head + "Cookie: " + cookie + "\r\n";
    // Its regular expression needed megabytes of stack for a few kilobytes of this.
    const auto longRange = "Range: bytes=" + std::string (8'000, '0') + "-\r\n";
    // Longer than the header line the server accepts, so it gives 431 even with the session.
    const auto longLine = "Range: bytes=" + std::string (60'000, '0') + "-\r\n";
    std::string manyRanges = "Range: bytes=0-0";
    for (int i = 0; i < 2000; ++i)
        manyRanges += ",0-0";
    manyRanges += "\r\n";
    const auto call = invokeBody ("echo", "[]", 1);
    // A chunked body: its hex size line is followed by the call and a zero-size end chunk; a
    // 70-byte call would get the size line "46".
    const auto chunked = "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
                       + juce::String::toHexString ((int) call.size()).toStdString() + "\r\n" + call + "\r\n0\r\n\r\n";
    const auto form = "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 40\r\n\r\n--x\r\nContent-Disposition: form-data\r\n\r\n";

    // longestAnswer caps the reply at 4096 bytes for refusals, showing no page body came with
    // them. Only the session case may return the whole page, up to 1 MiB. No answer may hold
    // partial-content markers.
    const struct
    {
        const char* what;
        std::string request;
        const char* status;
        size_t longestAnswer;
    } cases[] = {
        { "a long range without the session", "GET / HTTP/1.1\r\n" + head + longRange + "\r\n", "403", 4096 },
        { "a long range in a lower-case header", "GET / HTTP/1.1\r\n" + head + "range:bytes=" + std::string (8'000, '0') + "-\r\n\r\n", "403", 4096 },
        { "a header line longer than any the page sends", "GET / HTTP/1.1\r\n" + withSession + longLine + "\r\n", "431", 4096 },
        { "2,000 ranges without the session", "GET / HTTP/1.1\r\n" + head + manyRanges + "\r\n", "403", 4096 },
        { "a long range with the session: the whole page", "GET / HTTP/1.1\r\n" + withSession + longRange + "\r\n", "200", 1 << 20 },
        { "a chunked body", "POST /__juce__/emit HTTP/1.1\r\n" + withSession + chunked, "411", 4096 },
        { "a form", "POST /__juce__/emit HTTP/1.1\r\n" + withSession + form, "415", 4096 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // rawExchange blocks, so it runs off this thread while the message loop is pumped.
        const auto answer = whilePumping ([&] { return rawExchange (port, c.request); });
        ASSERT_TRUE (answer.starts_with (std::string ("HTTP/1.1 ") + c.status)) << answer.substr (0, 200);
        EXPECT_LE (answer.size(), c.longestAnswer);
        EXPECT_EQ (answer.find ("Content-Range"), std::string::npos);
        EXPECT_EQ (answer.find ("multipart/byteranges"), std::string::npos);
    }

    // Nothing refused was called: the marker is the first call to run.
    const auto marker = post (invokeBody ("echo", "[]", 2), withCookie());
    ASSERT_TRUE (marker);
    ASSERT_TRUE (pumpUntil ([&] { return ! called.isEmpty(); }));
    EXPECT_EQ (called, juce::StringArray ("echo"));
}

TEST_F (PageServerTest, CallsCompleteOnThePagesEventStream)
{
    const auto page = connectPage();

    EXPECT_EQ (post (invokeBody ("echo", R"([1, "x", {"k": null}])", 7), withCookie())->status, 204);
    // A function nobody registered still resolves, with a null result.
    EXPECT_EQ (post (invokeBody ("nobody", "[]", 8), withCookie())->status, 204);
    // An event that is not a call is accepted with 204 and produces nothing on the stream.
    EXPECT_EQ (post (R"({"eventId":"page_event","payload":1})", withCookie())->status, 204);

    const auto events = awaitEvents (*page, 2);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (corvane::toJson (events[0]), R"({"eventId": "__juce__complete", "payload": {"promiseId": 7, "result": [1, "x", {"k": null}]}})");
    EXPECT_EQ (corvane::toJson (events[1]), R"({"eventId": "__juce__complete", "payload": {"promiseId": 8, "result": null}})");
    EXPECT_EQ (called, juce::StringArray ("echo"));
}

TEST_F (PageServerTest, ConcurrentCallsResolveToTheirOwnResults)
{
    const auto page = connectPage();

    // Both are answered while the message thread (this one) runs neither.
    auto first = std::async (std::launch::async, [this] { return httplib::Client ("127.0.0.1", port).Post (kEmitPath, withCookie(), invokeBody ("later", "[1]", 1), "application/json"); });
    auto second = std::async (std::launch::async, [this] { return httplib::Client ("127.0.0.1", port).Post (kEmitPath, withCookie(), invokeBody ("later", "[2]", 2), "application/json"); });
    ASSERT_EQ (first.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    ASSERT_EQ (second.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    EXPECT_EQ (first.get()->status, 204);
    EXPECT_EQ (second.get()->status, 204);
    // Both POSTs got 204 before the message thread ran either function, so an answer never waits
    // for the call.
    EXPECT_TRUE (held.empty());

    ASSERT_TRUE (pumpUntil ([&] { return held.size() == 2; }));

    // Completed in the opposite order to their arrival; a second completion is ignored.
    for (auto call = held.rbegin(); call != held.rend(); ++call)
        call->completion ("result " + call->params[0].toString());
    // The first call was already completed in the loop above, so this second completion must not
    // reach the page.
    held.front().completion ("again");
    // Events arrive in order, so the sentinel coming third shows no event from the repeated
    // completion slipped in first.
    server->emitEvent ("sentinel", {});

    const auto events = awaitEvents (*page, 3);
    ASSERT_EQ (events.size(), 3u);
    std::set<int> promises;
    // The completion order is free; each result must only match its own promise id.
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& payload = events[i]["payload"];
        EXPECT_EQ (events[i]["eventId"].toString(), "__juce__complete");
        EXPECT_EQ (payload["result"].toString(), "result " + payload["promiseId"].toString());
        promises.insert ((int) payload["promiseId"]);
    }
    EXPECT_EQ (promises, (std::set<int> { 1, 2 }));
    EXPECT_EQ (events[2]["eventId"].toString(), "sentinel");
}

TEST_F (PageServerTest, EventsReachOnlyPagesConnectedAtTheTime)
{
    EXPECT_FALSE (server->isPageConnected());
    // Emitted with no page connected, so it is lost: the page later sees only "late".
    server->emitEvent ("early", 1);

    const auto page = connectPage();
    EXPECT_TRUE (server->isPageConnected());

    // A newline, quotes and a four-byte UTF-8 character, each needing an escape to stay within one
    // data line.
    const auto text = utf8 ("two\nlines, \"quoted\" \xf0\x9f\x8e\xb5");
    server->emitEvent ("late", text);

    ASSERT_EQ (awaitEvents (*page, 1).size(), 1u);
    EXPECT_EQ (page->eventTexts()[0], R"({"eventId": "late", "payload": "two\nlines, \"quoted\" \ud83c\udfb5"})");
    EXPECT_EQ (page->malformedEvents(), 0);
}

TEST_F (PageServerTest, SeveralPagesReceiveEventsAndClosedOnesAreDropped)
{
    const auto first = connectPage();
    const auto second = connectPage();

    server->emitEvent ("tick", 1);
    EXPECT_EQ (awaitEvents (*first, 1).size(), 1u);
    EXPECT_EQ (awaitEvents (*second, 1).size(), 1u);

    second->close();
    // The closed page must not keep the remaining page from getting the second tick.
    server->emitEvent ("tick", 2);
    EXPECT_EQ (awaitEvents (*first, 2).size(), 2u);

    first->close();
    // The server reports no page only after both streams have closed.
    EXPECT_TRUE (pumpUntil ([&] { return ! server->isPageConnected(); }));
}

TEST_F (PageServerTest, StopsCleanlyWithAPageConnected)
{
    const auto page = connectPage();
    EXPECT_EQ (post (invokeBody ("later", "[]", 1), withCookie())->status, 204);
    ASSERT_TRUE (pumpUntil ([&] { return held.size() == 1; }));
    // Taken before stop so it can still be called after the server is destroyed.
    const auto emitter = server->getEventEmitter();

    server->stop();

    EXPECT_FALSE (server->isPageConnected());
    EXPECT_TRUE (pumpUntil ([&] { return page->hasEnded(); }));
    // The result is empty: nothing is listening any more.
    EXPECT_FALSE (get ("/", withCookie()));

    // Whatever native code still holds goes nowhere, before and after destruction.
    held.front().completion ("too late");
    server->emitEvent ("after stop", 1);
    server.reset();
    emitter ("after destruction", 1);
    EXPECT_TRUE (page->events().empty());
}

TEST_F (PageServerTest, ANativeFunctionMayDestroyTheServerDuringItsCall)
{
    const auto page = connectPage();

    // The POST is answered before the function destroys the server.
    EXPECT_EQ (post (invokeBody ("close", "[]", 1), withCookie())->status, 204);

    // The function's own server.reset() clears the fixture's pointer.
    EXPECT_TRUE (pumpUntil ([&] { return server == nullptr; }));
    EXPECT_TRUE (pumpUntil ([&] { return page->hasEnded(); }));
    EXPECT_EQ (called, juce::StringArray ("close"));
}

// Other local programs can reach the server without the key. Connections that say nothing,
// stop halfway through a request or stay open after being refused must neither hold up
// the page nor stay for long.
TEST_F (PageServerTest, IdleConnectionsWithoutTheKeyNeitherStallThePageNorStay)
{
    const auto page = connectPage();

    const auto host = "Host: 127.0.0.1:" + std::to_string (port) + "\r\n";
    // Silent, cut short, and complete but sent without the cookie, which the server refuses and
    // the client then leaves open.
    const std::string sent[] = {
        "",                                    // silent
        "GET / HTTP/1.1\r\n" + host,           // a request cut short
        "GET / HTTP/1.1\r\n" + host + "\r\n",  // refused, then kept open
    };

    std::vector<std::unique_ptr<IdleConnection>> idle;
    // Fifty connections, cycling through the three kinds.
    for (int i = 0; i < 50; ++i)
    {
        idle.push_back (std::make_unique<IdleConnection> (port, sent[i % 3]));
        ASSERT_TRUE (idle.back()->isConnected());
    }

    // A bound far above what these take (a few milliseconds), far below the seconds a
    // stalled server makes them wait.
    constexpr auto kPrompt = std::chrono::seconds (1);
    const auto started = std::chrono::steady_clock::now();

    const auto index = get ("/", withCookie());
    ASSERT_TRUE (index);
    EXPECT_EQ (index->status, 200);

    const auto call = post (invokeBody ("echo", "[1]", 1), withCookie());
    ASSERT_TRUE (call);
    EXPECT_EQ (call->status, 204);
    ASSERT_TRUE (pumpUntil ([&] { return ! page->events().empty(); }));
    EXPECT_EQ (page->events()[0]["payload"]["promiseId"], juce::var (1));

    // Measured from before the page request to its call's result, so the idle connections must not
    // have delayed either.
    EXPECT_LT (std::chrono::steady_clock::now() - started, kPrompt);

    // Each idle connection must be closed by the server within ten seconds.
    for (auto& connection : idle)
        EXPECT_TRUE (pumpUntil ([&] { return connection->isClosedByServer(); }, std::chrono::seconds (10)));
}
