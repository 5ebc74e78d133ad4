#pragma once

// What the plug-in tests need from the system, without the framework (the host and the
// in-process editor tests each link their own copy of it): a private home and X server,
// Xlib made safe for plug-in windows, the process's children, threads and listening
// sockets, and the pixels of a window.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsystem
{
// Call first in main(): Xlib must be thread-safe before any connection opens, and an X
// error (a window that went away under a request) must not end the process, as a full
// application of the framework arranges for itself.
void prepareXlib();

// Points HOME and the XDG folders at a fresh folder, removed again with this object: hosts
// find no plug-in the user installed, and web views write nothing into the user's home.
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

private:
    std::string folder;
};

// An Xvfb of its own, with DISPLAY pointing at it while it lives.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;

    bool isRunning() const { return server > 0 && ! name.empty(); }
    pid_t serverProcess() const { return server; }

private:
    pid_t server = -1;
    std::string name;
};

// One Xvfb for the whole run, started on first use. It outlives the framework's own
// connection to it, which closes when the test environment ends.
const VirtualDisplay& privateDisplay();

// The processes this process started that are still there (zombies included).
std::set<pid_t> childProcesses();

// Those of them that were not among the given ones.
std::set<pid_t> childProcessesSince (const std::set<pid_t>& before);

// This process's threads.
int threadCount();

// The loopback TCP sockets this process is listening on, by inode.
std::set<unsigned long> listeningLoopbackSockets();

// The program a process runs (the target of /proc/<pid>/exe), or empty.
std::string executableOf (pid_t pid);

// The canonical form of a path, or the path itself when it does not exist.
std::string canonicalPath (const std::string& path);

// Ends the process with a message when a step does not finish in time. A window that
// cannot close blocks the message thread, where no assertion would ever run again.
class Deadline
{
public:
    Deadline (std::chrono::seconds limit, std::string step);
    ~Deadline();

    Deadline (const Deadline&) = delete;
    Deadline& operator= (const Deadline&) = delete;

private:
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::thread watcher;
};

// The pixels of a shown window as they appear on the screen (children included), 0xRRGGBB.
struct Picture
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
Picture grabWindow (unsigned long windowId);

// How much of a picture is one colour, and how varied it is.
struct ColourSpread
{
    int distinctColours = 0;
    double dominantShare = 1.0; // share of the pixels that have the most common colour
};
ColourSpread colourSpread (const Picture& picture);
} // namespace testsystem
