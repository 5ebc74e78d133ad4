#include "GatedServer.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pagehost
{
namespace
{
using Clock = std::chrono::steady_clock;

// A request head longer than this, or with a header line longer than this, is not one the
// page sends.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxHeaderLineBytes = 8 * 1024;

// Once its head is in, the rest of a request (its body) must arrive within this; writing
// may wait this long each time for a reader that does not read.
constexpr auto kReadTime = std::chrono::seconds (5);
constexpr auto kWriteTime = std::chrono::seconds (5);

// Requests on one connection before it is closed (the answer says so).
constexpr std::size_t kMaxRequestsPerConnection = 100;

constexpr std::size_t kReceiveChunk = 16 * 1024;

#if defined (MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT; // each connection has SO_NOSIGPIPE set instead
#endif

// The request being served on this thread, if any: whether a handler kept its connection.
thread_local bool* keepingConnection = nullptr;

// A header name that the library would take for "Range", whatever its case and the
// blanks around it.
bool isRangeHeader (std::string_view name)
{
    const auto first = name.find_first_not_of (" \t");
    if (first == std::string_view::npos)
        return false;
    name = name.substr (first, name.find_last_not_of (" \t") - first + 1);

    constexpr std::string_view range = "range";
    return name.size() == range.size()
        && std::equal (name.begin(), name.end(), range.begin(), [] (char a, char b) { return std::tolower ((unsigned char) a) == b; });
}

struct Connection
{
    explicit Connection (int socket) : fd (socket) {}
    ~Connection() { ::close (fd); }

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    bool hasBuffered() const { return consumed < received.size(); }

    // The buffered bytes hold a whole request head.
    bool hasHead() const
    {
        return std::string_view (received).substr (consumed).find ("\r\n\r\n") != std::string_view::npos;
    }

    enum class Received
    {
        some,
        nothingYet,
        ended // the end of the stream, or an error
    };

    // Reads what has arrived, without waiting.
    Received receive()
    {
        if (consumed == received.size())
        {
            received.clear();
            consumed = 0;
        }

        char chunk[kReceiveChunk];
        const auto got = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);

        if (got > 0)
        {
            received.append (chunk, (size_t) got);
            return Received::some;
        }

        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? Received::nothingYet
                                                                                        : Received::ended;
    }

    // Readies the head for the library: removes its Range headers (the library parses them
    // with a recursive regular expression before any handler runs, which a long one takes
    // off the thread's stack, and answers many ranges with a multipart body; no page asks
    // for part of a resource). False for a head with a line longer than any the page sends.
    bool screenHead()
    {
        auto headEnd = received.find ("\r\n\r\n", consumed);
        auto lineEnd = received.find ('\n', consumed); // of the request line

        while (lineEnd != std::string::npos && lineEnd < headEnd)
        {
            const auto begin = lineEnd + 1;
            const auto end = received.find ('\n', begin); // at most the head's last '\n'
            const auto line = std::string_view (received).substr (begin, end - begin);
            const auto colon = line.find (':');

            if (line.size() > kMaxHeaderLineBytes)
                return false;

            if (colon != std::string_view::npos && isRangeHeader (line.substr (0, colon)))
            {
                received.erase (begin, end + 1 - begin);
                headEnd -= end + 1 - begin;
            }
            else
                lineEnd = end;
        }
        return true;
    }

    // Answers a head that screenHead refused, without waiting for a reader; the connection
    // is closed next.
    void refuseHead()
    {
        static constexpr std::string_view answer = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                                   "Content-Type: text/plain; charset=utf-8\r\n"
                                                   "Cache-Control: no-store\r\n"
                                                   "X-Content-Type-Options: nosniff\r\n"
                                                   "Content-Length: 25\r\n"
                                                   "Connection: close\r\n\r\n"
                                                   "Request header too large\n";
        [[maybe_unused]] const auto sent = ::send (fd, answer.data(), answer.size(), kSendFlags);
    }

    std::size_t take (char* destination, std::size_t size)
    {
        const auto count = std::min (size, received.size() - consumed);
        std::memcpy (destination, received.data() + consumed, count);
        consumed += count;
        return count;
    }

    const int fd;
    std::string received;
    std::size_t consumed = 0;
    Clock::time_point deadline;   // while waiting: when it is closed
    std::size_t requests = 0;     // served so far
    bool usedByPage = false;      // a request of the page was served on it
};

using ConnectionPtr = std::shared_ptr<Connection>;

// True when the socket is ready for `events` before the deadline.
bool waitFor (int fd, short events, Clock::time_point deadline)
{
    for (;;)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now()).count();
        pollfd waiting { fd, events, 0 };
        const auto ready = ::poll (&waiting, 1, (int) std::clamp<long long> (left, 0, 60'000));

        if (ready > 0)
            return true;
        if (ready == 0 && Clock::now() >= deadline)
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void describeAddress (const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};

    if (address.ss_family == AF_INET)
    {
        const auto& v4 = reinterpret_cast<const sockaddr_in&> (address);
        ::inet_ntop (AF_INET, &v4.sin_addr, text, sizeof (text));
        port = ntohs (v4.sin_port);
    }
    else if (address.ss_family == AF_INET6)
    {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&> (address);
        ::inet_ntop (AF_INET6, &v6.sin6_addr, text, sizeof (text));
        port = ntohs (v6.sin6_port);
    }

    ip = text;
}

// One request's view of its connection: first what the watcher has read already.
class ConnectionStream final : public httplib::Stream
{
public:
    explicit ConnectionStream (Connection& c) : connection (c), readDeadline (Clock::now() + kReadTime) {}

    bool is_readable() const override
    {
        return connection.hasBuffered() || waitFor (connection.fd, POLLIN, readDeadline);
    }

    bool is_writable() const override
    {
        return waitFor (connection.fd, POLLOUT, Clock::now() + kWriteTime);
    }

    ssize_t read (char* destination, size_t size) override
    {
        while (! connection.hasBuffered())
        {
            if (! waitFor (connection.fd, POLLIN, readDeadline))
                return -1;

            if (connection.receive() == Connection::Received::ended)
                return 0;
        }

        return (ssize_t) connection.take (destination, size);
    }

    ssize_t write (const char* source, size_t size) override
    {
        size_t written = 0;

        while (written < size)
        {
            const auto sent = ::send (connection.fd, source + written, size - written, kSendFlags);

            if (sent > 0)
                written += (size_t) sent;
            else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
            else if (! waitFor (connection.fd, POLLOUT, Clock::now() + kWriteTime))
                return -1;
        }

        return (ssize_t) written;
    }

    void get_remote_ip_and_port (std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof (address);
        if (::getpeername (connection.fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            describeAddress (address, ip, port);
    }

    void get_local_ip_and_port (std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof (address);
        if (::getsockname (connection.fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            describeAddress (address, ip, port);
    }

    socket_t socket() const override { return connection.fd; }

private:
    Connection& connection;
    const Clock::time_point readDeadline;
};
} // namespace

class GatedServer::Gate
{
public:
    Gate (GatedServer& owner, std::size_t requestThreads)
        : server (owner),
          wakePipe (makeWakePipe()),
          requests (requestThreads),
          watching ([this] { watch(); })
    {
    }

    ~Gate()
    {
        close();
        ::close (wakePipe[0]);
        ::close (wakePipe[1]);
    }

    // Any thread: a connection to watch until its request head is in.
    void add (ConnectionPtr connection, Clock::time_point deadline)
    {
        connection->deadline = deadline;
        {
            const std::lock_guard guard (lock);
            if (closing)
                return; // closed as the last reference goes
            arrivals.push_back (std::move (connection));
        }
        wake();
    }

    void close()
    {
        {
            const std::lock_guard guard (lock);
            if (closing)
                return;
            closing = true;

            // Requests in progress fail at their next read or write.
            for (const auto fd : serving)
                ::shutdown (fd, SHUT_RDWR);
        }

        wake();
        watching.join();
        requests.shutdown();

        const std::lock_guard guard (lock);
        arrivals.clear();
    }

private:
    static std::array<int, 2> makeWakePipe()
    {
        std::array<int, 2> ends { -1, -1 };
        if (::pipe (ends.data()) == 0)
            for (const auto end : ends)
            {
                ::fcntl (end, F_SETFL, ::fcntl (end, F_GETFL) | O_NONBLOCK);
                ::fcntl (end, F_SETFD, FD_CLOEXEC);
            }
        return ends;
    }

    // A full pipe has woken the watcher already.
    void wake()
    {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
    }

    // The watching thread: reads what waiting connections send, hands each whole head to
    // a request thread and closes connections that wait too long.
    void watch()
    {
        std::vector<ConnectionPtr> waiting;
        std::vector<pollfd> polled;

        for (;;)
        {
            {
                const std::lock_guard guard (lock);
                if (closing)
                    return;

                std::move (arrivals.begin(), arrivals.end(), std::back_inserter (waiting));
                arrivals.clear();
            }

            // A connection kept after a request may hold the next one already.
            dispatchReady (waiting);
            limitWaiting (waiting);

            auto next = Clock::now() + std::chrono::seconds (60);
            polled.assign (1, pollfd { wakePipe[0], POLLIN, 0 });
            for (const auto& connection : waiting)
            {
                polled.push_back ({ connection->fd, POLLIN, 0 });
                next = std::min (next, connection->deadline);
            }

            const auto left = std::chrono::ceil<std::chrono::milliseconds> (next - Clock::now()).count();
            ::poll (polled.data(), polled.size(), (int) std::max<long long> (left, 0));

            if (polled[0].revents != 0)
            {
                char drained[64];
                while (::read (wakePipe[0], drained, sizeof (drained)) > 0) {}
            }

            const auto now = Clock::now();
            std::vector<ConnectionPtr> still;
            still.reserve (waiting.size());

            for (size_t i = 0; i < waiting.size(); ++i)
            {
                auto& connection = waiting[i];

                if (polled[i + 1].revents != 0)
                {
                    auto got = Connection::Received::some;
                    while (got == Connection::Received::some && ! connection->hasHead()
                           && connection->received.size() <= kMaxHeadBytes)
                        got = connection->receive();

                    if (! connection->hasHead() && (got == Connection::Received::ended || connection->received.size() > kMaxHeadBytes))
                        continue; // dropped, which closes it
                }

                if (connection->hasHead() || now < connection->deadline)
                    still.push_back (std::move (connection));
            }

            waiting = std::move (still);
        }
    }

    void dispatchReady (std::vector<ConnectionPtr>& waiting)
    {
        for (auto it = waiting.begin(); it != waiting.end();)
        {
            if ((*it)->hasHead())
            {
                if (! (*it)->screenHead())
                {
                    (*it)->refuseHead();
                    it = waiting.erase (it); // which closes it
                    continue;
                }

                requests.enqueue ([this, connection = std::move (*it)] { serve (connection); });
                it = waiting.erase (it);
            }
            else
                ++it;
        }
    }

    // Too many waiting: the oldest the page never used go first, then the oldest at all.
    static void limitWaiting (std::vector<ConnectionPtr>& waiting)
    {
        while (waiting.size() > kMaxWaiting)
        {
            const auto unused = std::find_if (waiting.begin(), waiting.end(), [] (const auto& c) { return ! c->usedByPage; });
            waiting.erase (unused != waiting.end() ? unused : waiting.begin());
        }
    }

    // A request thread: one request, then the connection waits again or is closed.
    void serve (const ConnectionPtr& connection)
    {
        {
            const std::lock_guard guard (lock);
            if (closing)
                return;
            serving.insert (connection->fd);
        }

        bool kept = false;
        bool servedFine = false;
        bool clientCloses = false;
        const auto last = ++connection->requests >= kMaxRequestsPerConnection;
        {
            ConnectionStream stream (*connection);
            keepingConnection = &kept;
            servedFine = server.process_request (stream, last, clientCloses, nullptr);
            keepingConnection = nullptr;
        }

        {
            const std::lock_guard guard (lock);
            serving.erase (connection->fd);
        }

        connection->usedByPage = connection->usedByPage || kept;

        if (servedFine && kept && ! clientCloses && ! last)
            add (connection, Clock::now() + std::chrono::milliseconds (kIdleTimeoutMs));
    }

    GatedServer& server;
    const std::array<int, 2> wakePipe; // written to wake the watcher

    std::mutex lock;
    bool closing = false;
    std::vector<ConnectionPtr> arrivals;
    std::set<int> serving;

    httplib::ThreadPool requests;
    std::thread watching;
};

GatedServer::GatedServer (std::size_t requestThreads)
    : gate (std::make_unique<Gate> (*this, requestThreads))
{
    // The accepting thread only hands each connection to the gate.
    new_task_queue = [] { return new httplib::ThreadPool (1); };

    // What answers tell clients about keeping their connection.
    set_keep_alive_timeout (std::max (1, kIdleTimeoutMs / 1000));
    set_keep_alive_max_count (kMaxRequestsPerConnection);
}

GatedServer::~GatedServer()
{
    closeConnections();
}

int GatedServer::bindLoopbackPort()
{
    const auto port = bind_to_any_port ("127.0.0.1");

    // Listening again on a listening socket only changes its backlog.
    if (port > 0 && ::listen (svr_sock_, SOMAXCONN) != 0)
        return -1;

    return port;
}

void GatedServer::keepConnection()
{
    if (keepingConnection != nullptr)
        *keepingConnection = true;
}

void GatedServer::closeConnections()
{
    gate->close();
}

bool GatedServer::process_and_close_socket (socket_t sock)
{
    const auto flags = ::fcntl (sock, F_GETFL);
    if (flags < 0 || ::fcntl (sock, F_SETFL, flags | O_NONBLOCK) != 0)
    {
        ::close (sock);
        return false;
    }

   #if ! defined (MSG_NOSIGNAL) && defined (SO_NOSIGPIPE)
    const int on = 1;
    ::setsockopt (sock, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof (on));
   #endif

    gate->add (std::make_shared<Connection> (sock), Clock::now() + std::chrono::milliseconds (kIdleTimeoutMs));
    return true;
}
} // namespace pagehost
