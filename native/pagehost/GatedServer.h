#pragma once

#include <httplib.h>

#include <memory>

namespace pagehost
{
// An HTTP server on loopback whose request threads serve whole requests only. Any local
// program can connect; one that connects and says nothing, or stops halfway through its
// request, would hold a request thread for the whole read timeout, and a few of them
// would stall the page. So connections wait in one watching thread, which reads what
// arrives without blocking, until their request head is complete; only then does a
// request thread take the connection, for one request. A connection waits at most
// kIdleTimeoutMs for (the rest of) its head, whether new or kept open after a request,
// and at most kMaxWaiting wait at once (beyond that the oldest the page never used go
// first).
// After its answer a connection is closed unless a handler called keepConnection()
// while serving it: the page's requests keep theirs, refused ones do not.
class GatedServer : public httplib::Server
{
public:
    static constexpr int kIdleTimeoutMs = 1000;
    static constexpr std::size_t kMaxWaiting = 64;

    explicit GatedServer (std::size_t requestThreads);
    ~GatedServer() override;

    // Binds a port of the system's choosing on 127.0.0.1 with room for a burst of
    // connections (the library's own backlog of five drops the rest for a second); the
    // port, or -1.
    int bindLoopbackPort();

    // From a handler: the connection of the request being served on this thread may wait
    // for another request.
    static void keepConnection();

    // Closes every connection, waiting or served, and joins the request threads. Call
    // after stop(); connections accepted later are closed at once.
    void closeConnections();

private:
    class Gate;
    std::unique_ptr<Gate> gate;

    bool process_and_close_socket (socket_t sock) override;
};
} // namespace pagehost
