/*
 * Sets up and inspects the test process's Linux surroundings: a throwaway home folder with the XDG
 * variables pointing into it, a headless X server started on first use, and /proc readers for
 * child processes, threads and listening loopback sockets. Deadline runs a watcher thread that
 * ends the whole process with exit code 1 if its owner is not destroyed in time. grabWindow copies
 * a window's on-screen pixels off the root window, and colourSpread sums them up as a count of
 * distinct colours and the share of the most common one. PrivateHome and VirtualDisplay set HOME
 * and DISPLAY, so they must exist before any code that reads those variables.
 */
#include "TestSystem.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsystem
{
namespace
{
namespace fs = std::filesystem;

// Returning 0 swallows the error, so a failed X request, such as one on a window that has already
// gone, does not end the process through Xlib's default handler.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// Reads the display number Xvfb writes once it accepts connections.
std::string readDisplayNumber (int fd)
{
    // Polls in 100 ms slices for up to 20 s and reads one byte at a time, returning the text
    // before the first newline; a timeout, end of file or read error gives an empty string.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 100) <= 0)
            continue;

        char c = 0;
        const auto got = ::read (fd, &c, 1);
        if (got <= 0)
            break;
        if (c == '\n')
            return number;
        number += c;
    }
    return {};
}
} // namespace

void prepareXlib()
{
    // XInitThreads must come before any other Xlib call for Xlib to be usable from several
    // threads.
    XInitThreads();
    XSetErrorHandler (ignoreXError);
}

PrivateHome::PrivateHome()
{
    std::string pattern = (fs::temp_directory_path() / "corvane-home-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so pattern becomes the new folder's path;
    // on failure the environment is left alone and folder stays empty.
    if (::mkdtemp (pattern.data()) == nullptr)
        return;

    folder = pattern;
    ::setenv ("HOME", folder.c_str(), 1);
    // Each directory is owner-only, as the XDG spec requires of XDG_RUNTIME_DIR.
    for (const auto& [variable, sub] : { std::pair { "XDG_CONFIG_HOME", ".config" }, { "XDG_DATA_HOME", ".local/share" },
                                         { "XDG_CACHE_HOME", ".cache" }, { "XDG_RUNTIME_DIR", "run" } })
    {
        const auto path = fs::path (folder) / sub;
        fs::create_directories (path);
        fs::permissions (path, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv (variable, path.c_str(), 1);
    }
}

PrivateHome::~PrivateHome()
{
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of a destructor.
    if (! folder.empty())
        fs::remove_all (folder, ignored);
}

VirtualDisplay::VirtualDisplay()
{
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of Xvfb; only the copy on descriptor 3 crosses exec.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 3); // dup2 leaves the copy open across exec
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    // With -displayfd 3, Xvfb picks a free display itself and writes its number and a newline to
    // descriptor 3 once it accepts connections.
    const char* arguments[] = { "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr };
    pid_t pid = -1;
    const int result = ::posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char* const*> (arguments), environ);
    // The parent closes its write end before reading, so that read sees end of file if Xvfb exits
    // without writing.
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (result == 0)
    {
        server = pid;
        name = readDisplayNumber (fds[0]);
    }
    ::close (fds[0]);

    if (! isRunning())
        return;

    // A number read as "99" becomes ":99".
    name = ":" + name;
    ::setenv ("DISPLAY", name.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay()
{
    if (server <= 0)
        return;

    ::kill (server, SIGTERM);
    int status = 0;
    // Retrying on EINTR makes sure the server is reaped rather than left as a zombie.
    while (::waitpid (server, &status, 0) < 0 && errno == EINTR) {}
    ::unsetenv ("DISPLAY");
}

const VirtualDisplay& privateDisplay()
{
    // A function-local static, so at most one server per process, started on the first call and
    // stopped at exit.
    static const VirtualDisplay display;
    return display;
}

std::set<pid_t> childProcesses()
{
    std::set<pid_t> children;
    // Each thread has its own children file, so reading every task gathers children spawned from
    // any thread.
    for (const auto& task : fs::directory_iterator ("/proc/self/task"))
    {
        std::ifstream file (task.path() / "children");
        pid_t pid = 0;
        while (file >> pid)
            children.insert (pid);
    }
    return children;
}

// With before {10, 12} and current children {10, 12, 15}, the result is {15}.
std::set<pid_t> childProcessesSince (const std::set<pid_t>& before)
{
    std::set<pid_t> added;
    for (const auto pid : childProcesses())
        if (before.count (pid) == 0)
            added.insert (pid);
    return added;
}

int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

std::set<unsigned long> listeningLoopbackSockets()
{
    std::set<unsigned long> ours;
    for (const auto& fd : fs::directory_iterator ("/proc/self/fd"))
    {
        std::error_code error;
        const auto target = fs::read_symlink (fd.path(), error).string();
        if (! error && target.rfind ("socket:[", 0) == 0)
            ours.insert (std::stoul (target.substr (8)));
    }

    std::set<unsigned long> listening;
    std::ifstream table ("/proc/self/net/tcp");
    std::string line;
    std::getline (table, line); // header
    while (std::getline (table, line))
    {
        std::istringstream fields (line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;

        // An address like "0100007F:1F90" is stored little-endian, so characters 6 and 7 hold the
        // first octet, and "7F" means 127.
        const bool loopback = local.size() >= 8 && local.substr (6, 2) == "7F"; // 127.x.x.x, little-endian
        // Only sockets owned by this process, matched by inode, and in LISTEN state are kept.
        if (state == "0A" && loopback && ours.count (inode) != 0)                 // 0A: LISTEN
            listening.insert (inode);
    }
    return listening;
}

std::string executableOf (pid_t pid)
{
    std::error_code error;
    const auto target = fs::read_symlink ("/proc/" + std::to_string (pid) + "/exe", error);
    // Returns an empty string when the process has gone or its exe link cannot be read.
    return error ? std::string() : target.string();
}

std::string canonicalPath (const std::string& path)
{
    std::error_code error;
    const auto canonical = fs::canonical (path, error);
    // Falls back to the given path when it cannot be resolved, for example when it does not exist.
    return error ? path : canonical.string();
}

Deadline::Deadline (std::chrono::seconds limit, std::string step)
    : watcher ([this, limit, step = std::move (step)]
               {
                   std::unique_lock guard (lock);
                   // The predicate also covers a notify that arrives before the wait starts and
                   // spurious wakeups; _Exit skips destructors and atexit handlers, so a hung step
                   // cannot block the exit.
                   if (! changed.wait_for (guard, limit, [this] { return finished; }))
                   {
                       std::fprintf (stderr, "FAILED: %s did not finish within %lld s\n", step.c_str(),
                                     static_cast<long long> (limit.count()));
                       std::_Exit (1);
                   }
               })
{
}

Deadline::~Deadline()
{
    {
        const std::lock_guard guard (lock);
        // finished is set under the lock before notifying, so the watcher cannot miss it; join
        // then waits for the watcher to return.
        finished = true;
    }
    changed.notify_one();
    watcher.join();
}

Picture grabWindow (unsigned long windowId)
{
    Picture picture;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return picture;

    XWindowAttributes attributes {};
    Window child = 0;
    int x = 0, y = 0;
    const Window root = DefaultRootWindow (display);

    // XTranslateCoordinates gives the window's origin in root coordinates, which is where its
    // pixels are read.
    if (XGetWindowAttributes (display, static_cast<Window> (windowId), &attributes) != 0
        && XTranslateCoordinates (display, static_cast<Window> (windowId), root, 0, 0, &x, &y, &child) != 0)
    {
        // The root's pixels at the window's place hold whatever its children (the web
        // view's own window among them) have drawn there.
        const int left = std::max (0, x), top = std::max (0, y);
        // Clipped to the screen: with x = -10 and width 100, left is 0 and width is 90.
        const int width = std::min (x + attributes.width, DisplayWidth (display, DefaultScreen (display))) - left;
        const int height = std::min (y + attributes.height, DisplayHeight (display, DefaultScreen (display))) - top;

        if (width > 0 && height > 0)
        {
            if (XImage* image = XGetImage (display, root, left, top, static_cast<unsigned> (width),
                                           static_cast<unsigned> (height), AllPlanes, ZPixmap))
            {
                picture.width = width;
                picture.height = height;
                picture.pixels.reserve (static_cast<std::size_t> (width) * static_cast<std::size_t> (height));
                for (int row = 0; row < height; ++row)
                    for (int column = 0; column < width; ++column)
                        picture.pixels.push_back (static_cast<uint32_t> (XGetPixel (image, column, row)) & 0xffffffu);
                XDestroyImage (image);
            }
        }
    }

    XCloseDisplay (display);
    return picture;
}

ColourSpread colourSpread (const Picture& picture)
{
    ColourSpread spread;
    if (picture.pixels.empty())
        return spread;

    std::unordered_map<uint32_t, std::size_t> counts;
    for (const auto pixel : picture.pixels)
        ++counts[pixel];

    std::size_t most = 0;
    for (const auto& [colour, count] : counts)
        most = std::max (most, count);

    spread.distinctColours = static_cast<int> (counts.size());
    // With 100 pixels, 60 of them one colour, dominantShare is 0.6.
    spread.dominantShare = static_cast<double> (most) / static_cast<double> (picture.pixels.size());
    return spread;
}
} // namespace testsystem
