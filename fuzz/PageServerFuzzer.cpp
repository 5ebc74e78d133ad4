// Raw bytes sent to a running page server on loopback, as any local program may send
// them: request lines, headers, bodies and whatever is not HTTP at all. The first byte
// chooses whether this server's own Host header and a valid session cookie go in after
// the first line, so that inputs reach the routes, the resource provider and the bridge
// and not only the checks in front of them.
//
// Invariants: the server never crashes or hangs (the sanitizers and libFuzzer's timeout
// watch that); no answer carries the session secret; and after every input a request of
// the page is still served.
#include "FuzzSupport.h"
#include "MessageThread.h"

#include "pagehost/PageServer.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// The fuzzed server: started once and never stopped, as a host's page is open for hours.
pagehost::PageServer* server = nullptr;
int port = 0;
std::string secret; // the session cookie's value
std::string sessionHeaders;

// Runs work on a thread of its own while this (the message) thread serves the server's
// posted calls, and returns its result.
template <typename Work>
auto whilePumping (Work work)
{
    std::atomic<bool> done { false };
    decltype (work()) result {};
    std::thread worker ([&] { result = work(); done = true; });

    while (! done)
    {
        fuzz::runPendingMessages();
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    worker.join();
    fuzz::runPendingMessages();
    return result;
}

int connectToServer()
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        return fd;

    if (fd >= 0)
        ::close (fd);
    return -1;
}

// Sends the request, ends the sending side and reads the answer until the server closes
// the connection or stays silent for a while (an event stream never ends by itself).
std::string exchange (const std::string& request)
{
    const auto fd = connectToServer();
    FUZZ_CHECK (fd >= 0);

    for (size_t sent = 0; sent < request.size();)
    {
        const auto n = ::send (fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may close early on a refused request
        sent += (size_t) n;
    }
    ::shutdown (fd, SHUT_WR);

    std::string answer;
    char buffer[16384];
    const auto giveUp = Clock::now() + std::chrono::seconds (8);

    while (Clock::now() < giveUp)
    {
        pollfd waiting { fd, POLLIN, 0 };
        if (::poll (&waiting, 1, 300) <= 0)
            break;

        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        if (got <= 0)
            break;
        answer.append (buffer, (size_t) got);
    }

    ::close (fd);
    return answer;
}

std::optional<pagehost::Resource> serve (const juce::String& path)
{
    if (path == "/" || path == "/index.html")
        return pagehost::Resource { juce::MemoryBlock ("<!doctype html><p>page</p>", 26), "text/html; charset=utf-8" };
    if (path == "/ui/app.js")
        return pagehost::Resource { juce::MemoryBlock ("console.log(1);", 15), "text/javascript; charset=utf-8" };
    return {};
}

std::string insertAfterFirstLine (const std::string& request, const std::string& headers)
{
    const auto lineEnd = request.find ('\n');
    return lineEnd == std::string::npos ? request + "\r\n" + headers : request.substr (0, lineEnd + 1) + headers + request.substr (lineEnd + 1);
}

void writeSeeds (const std::filesystem::path& directory, std::span<char*>)
{
    const std::string call = R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[1,"x"],"resultId":1}})";
    const struct
    {
        const char* name;
        bool withSession;
        std::string request;
    } seeds[] = {
        { "index", true, "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n" },
        { "script-then-index", true, "GET /ui/app.js HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n" },
        { "call", true, "POST /__juce__/emit HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
                            + std::to_string (call.size()) + "\r\n\r\n" + call },
        { "events", true, "GET /__juce__/events HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n" },
        { "range", true, "GET / HTTP/1.1\r\nRange: bytes=0-1,2-3\r\n\r\n" },
        { "chunked", true, "POST /__juce__/emit HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" },
        { "expect", true, "POST /__juce__/emit HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}" },
        { "wrong-key", false, "GET /?key=00000000000000000000000000000000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" },
    };
    for (const auto& seed : seeds)
    {
        const auto bytes = std::string (1, seed.withSession ? '\1' : '\0') + seed.request;
        fuzz::writeFile (directory / seed.name, std::span (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size()));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    fuzz::writeSeedsIfAsked (*argc, *argv, writeSeeds);
    fuzz::becomeMessageThread();

    server = new pagehost::PageServer (serve, { { "echo", [] (const juce::Array<juce::var>& params, pagehost::Completion completion)
                                                  { completion (params); } } });
    FUZZ_CHECK (server->start());
    port = server->getOrigin().fromLastOccurrenceOf (":", false, false).getIntValue();

    const auto key = server->getStartUrl().fromFirstOccurrenceOf ("?key=", false, false).toStdString();
    const auto host = "Host: 127.0.0.1:" + std::to_string (port) + "\r\n";
    const auto answer = whilePumping ([&] { return exchange ("GET /?key=" + key + " HTTP/1.1\r\n" + host + "\r\n"); });
    const auto cookieAt = answer.find ("corvane_page=");
    FUZZ_CHECK (cookieAt != std::string::npos);
    secret = answer.substr (cookieAt + 13, 32);
    sessionHeaders = host + "Cookie: corvane_page=" + secret + "\r\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    std::string request (reinterpret_cast<const char*> (data) + 1, size - 1);
    if ((data[0] & 1) != 0)
        request = insertAfterFirstLine (request, sessionHeaders);

    const auto answer = whilePumping ([&] { return exchange (request); });
    FUZZ_CHECK (answer.find (secret) == std::string::npos);

    const auto page = whilePumping ([&] { return exchange ("GET / HTTP/1.1\r\n" + sessionHeaders + "Connection: close\r\n\r\n"); });
    FUZZ_CHECK (page.starts_with ("HTTP/1.1 200"));
    return 0;
}
