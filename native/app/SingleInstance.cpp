#include "SingleInstance.h"

#include "decode/FileDecoding.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace insapp
{
namespace
{
constexpr size_t kMaxMessageBytes = 1 << 20;
constexpr int kAckTimeoutMs = 3000;
constexpr char kAck = '1';

class Socket
{
public:
    Socket() : fd (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    explicit Socket (int existing) : fd (existing) {}
    ~Socket() { if (fd >= 0) ::close (fd); }
    Socket (const Socket&) = delete;
    Socket& operator= (const Socket&) = delete;

    int get() const noexcept { return fd; }

private:
    int fd;
};

bool makeAddress (const juce::File& file, sockaddr_un& address)
{
    const auto path = file.getFullPathName().toStdString();
    if (path.size() >= sizeof (address.sun_path))
        return false;

    address = {};
    address.sun_family = AF_UNIX;
    std::copy (path.begin(), path.end(), address.sun_path);
    return true;
}

bool connectTo (const Socket& socket, const juce::File& file)
{
    sockaddr_un address;
    return makeAddress (file, address) && ::connect (socket.get(), (sockaddr*) &address, sizeof (address)) == 0;
}

bool waitFor (int fd, short events, int timeoutMs)
{
    pollfd entry { fd, events, 0 };
    int result;
    do
        result = ::poll (&entry, 1, timeoutMs);
    while (result < 0 && errno == EINTR);
    return result > 0 && (entry.revents & events) != 0;
}

bool sendAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto sent = ::send (fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= (size_t) sent;
    }
    return true;
}

// Paths travel as absolute, NUL-separated bytes: no quoting, any file name survives.
std::string encode (const juce::Array<juce::File>& files)
{
    std::string message;
    for (const auto& file : files)
    {
        message += file.getFullPathName().toStdString();
        message += '\0';
    }
    return message;
}

juce::Array<juce::File> decode (const std::string& message)
{
    juce::Array<juce::File> files;
    size_t start = 0;
    while (start < message.size())
    {
        const auto end = message.find ('\0', start);
        const auto path = juce::String::fromUTF8 (message.data() + start,
                                                  (int) ((end == std::string::npos ? message.size() : end) - start));
        if (juce::File::isAbsolutePath (path) && (cr::isRegularFile (juce::File (path)) || juce::File (path).isDirectory()))
            files.add (juce::File (path));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return files;
}

bool peerIsThisUser (int fd)
{
    ucred credentials {};
    socklen_t length = sizeof (credentials);
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::getuid();
}

// A private folder of this user's, refusing one that someone else owns or that is a link.
bool isPrivateFolder (const juce::File& folder)
{
    struct stat info {};
    return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
           && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}
} // namespace

class SingleInstance::Listener : private juce::Thread
{
public:
    Listener (FilesReceived callback, const juce::File& file)
        : juce::Thread ("Corvane Inspect instance socket"), onFiles (std::move (callback)), socketFile (file)
    {
        if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wakePipe[0] = wakePipe[1] = -1;
        else if (bindSocket())
            startThread();
    }

    ~Listener() override
    {
        signalThreadShouldExit();
        if (wakePipe[1] >= 0)
            (void) ::write (wakePipe[1], "x", 1);
        stopThread (-1);
        *alive = false;
        if (listening)
            ::unlink (socketFile.getFullPathName().toRawUTF8());
        for (int fd : wakePipe)
            if (fd >= 0)
                ::close (fd);
    }

    bool isListening() const noexcept { return listening; }

private:
    bool bindSocket()
    {
        sockaddr_un address;
        if (listenSocket.get() < 0 || ! makeAddress (socketFile, address))
            return false;

        const auto folder = socketFile.getParentDirectory();
        if (! folder.isDirectory())
            ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
        if (! isPrivateFolder (folder))
            return false;

        if (::bind (listenSocket.get(), (sockaddr*) &address, sizeof (address)) != 0)
        {
            // A socket nobody answers on is left over from an instance that ended abruptly.
            Socket probe;
            if (errno != EADDRINUSE || connectTo (probe, socketFile))
                return false;
            ::unlink (address.sun_path);
            if (::bind (listenSocket.get(), (sockaddr*) &address, sizeof (address)) != 0)
                return false;
        }

        listening = ::listen (listenSocket.get(), 8) == 0;
        return listening;
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            pollfd entries[] = { { listenSocket.get(), POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
            if (::poll (entries, 2, -1) < 0 && errno != EINTR)
                return;
            if ((entries[1].revents & POLLIN) != 0)
                return;
            if ((entries[0].revents & POLLIN) == 0)
                continue;

            Socket client (::accept4 (listenSocket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() >= 0 && peerIsThisUser (client.get()))
                serve (client);
        }
    }

    void serve (const Socket& client)
    {
        std::string message;
        char chunk[4096];
        while (message.size() <= kMaxMessageBytes && waitFor (client.get(), POLLIN, kAckTimeoutMs))
        {
            const auto received = ::recv (client.get(), chunk, sizeof (chunk), 0);
            if (received < 0 && errno == EINTR)
                continue;
            if (received <= 0)
                break;
            message.append (chunk, (size_t) received);
        }
        if (message.size() > kMaxMessageBytes)
            return;

        sendAll (client.get(), &kAck, 1);

        auto files = decode (message);
        juce::MessageManager::callAsync ([alive = alive, callback = onFiles, files]
        {
            if (*alive)
                callback (files);
        });
    }

    FilesReceived onFiles;
    juce::File socketFile;
    Socket listenSocket;
    int wakePipe[2] { -1, -1 };
    bool listening = false;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

SingleInstance::SingleInstance (FilesReceived onFiles, const juce::File& socketFile)
    : listener (std::make_unique<Listener> (std::move (onFiles), socketFile))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isListening() const noexcept
{
    return listener->isListening();
}

bool SingleInstance::forwardToRunningInstance (const juce::Array<juce::File>& files, const juce::File& socketFile)
{
    if (! isPrivateFolder (socketFile.getParentDirectory()))
        return false;

    Socket socket;
    if (socket.get() < 0 || ! connectTo (socket, socketFile) || ! peerIsThisUser (socket.get()))
        return false;

    const auto message = encode (files);
    if (! sendAll (socket.get(), message.data(), message.size()))
        return false;
    ::shutdown (socket.get(), SHUT_WR);

    char ack = 0;
    return waitFor (socket.get(), POLLIN, kAckTimeoutMs) && ::recv (socket.get(), &ack, 1, 0) == 1 && ack == kAck;
}

juce::File SingleInstance::defaultSocketFile()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath (runtime) && isPrivateFolder (juce::File (runtime)))
        return juce::File (runtime).getChildFile ("corvane-inspect.sock");

    return juce::File ("/tmp").getChildFile ("corvane-inspect-" + juce::String ((int) ::getuid()))
               .getChildFile ("instance.sock");
}
} // namespace insapp
