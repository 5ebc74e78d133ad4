// Drops files on a window the way a file manager does, by the X drag-and-drop protocol
// (XDND): enter, position over the window's centre, drop, hand over the file list as
// text/uri-list, wait for the target to finish.
//
//   xdnd-drop WINDOW_ID /absolute/file...      (the id as xwininfo prints it, e.g. 0x400007)
//
// Exits 0 once the target reports the drop finished and accepted, 1 otherwise.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace
{
constexpr long kProtocolVersion = 5;
constexpr auto kStepLimit = std::chrono::seconds (10);

struct Atoms
{
    explicit Atoms (Display* display)
        : aware (XInternAtom (display, "XdndAware", False)),
          enter (XInternAtom (display, "XdndEnter", False)),
          position (XInternAtom (display, "XdndPosition", False)),
          status (XInternAtom (display, "XdndStatus", False)),
          drop (XInternAtom (display, "XdndDrop", False)),
          finished (XInternAtom (display, "XdndFinished", False)),
          leave (XInternAtom (display, "XdndLeave", False)),
          selection (XInternAtom (display, "XdndSelection", False)),
          actionCopy (XInternAtom (display, "XdndActionCopy", False)),
          uriList (XInternAtom (display, "text/uri-list", False))
    {
    }

    Atom aware, enter, position, status, drop, finished, leave, selection, actionCopy, uriList;
};

long xdndVersionOf (Display* display, Window window, const Atoms& atoms)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (display, window, atoms.aware, 0, 1, False, XA_ATOM, &type, &format,
                            &items, &remaining, &data) != Success || data == nullptr)
        return 0;

    const long version = items == 1 ? (long) *reinterpret_cast<Atom*> (data) : 0;
    XFree (data);
    return version;
}

void sendMessage (Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent (display, target, False, NoEventMask, &event);
    XFlush (display);
}

// The target may ask for the file list at any time (to decide whether it wants it,
// or once it was dropped): answers with the list as text/uri-list.
void answerSelectionRequest (Display* display, const XSelectionRequestEvent& request, Atom uriList, const std::string& uris)
{
    XEvent reply {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;

    if (request.target == uriList && request.property != None)
    {
        XChangeProperty (display, request.requestor, request.property, uriList, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (uris.data()), (int) uris.size());
        reply.xselection.property = request.property;
    }
    XSendEvent (display, request.requestor, False, NoEventMask, &reply);
    XFlush (display);
}

// Handles events until one satisfies done(), answering requests for the file list
// meanwhile; false on timeout.
bool runUntil (Display* display, Atom uriList, const std::string& uris, const std::function<bool (XEvent&)>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == SelectionRequest)
                answerSelectionRequest (display, event.xselectionrequest, uriList, uris);
            else if (done (event))
                return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

std::string uriListOf (int count, char** paths)
{
    static const char* hex = "0123456789ABCDEF";
    std::string list;
    for (int i = 0; i < count; ++i)
    {
        list += "file://";
        for (const auto* c = reinterpret_cast<const unsigned char*> (paths[i]); *c != 0; ++c)
        {
            if (std::isalnum (*c) || std::strchr ("/-_.~", *c) != nullptr)
                list += (char) *c;
            else
                list += { '%', hex[*c >> 4], hex[*c & 15] };
        }
        list += "\r\n";
    }
    return list;
}

int fail (const char* message)
{
    std::fprintf (stderr, "xdnd-drop: %s\n", message);
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return fail ("usage: xdnd-drop WINDOW_ID /absolute/file...");

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return fail ("no display");

    const Atoms atoms (display);
    const Window root = DefaultRootWindow (display);
    const Window target = (Window) std::strtoul (argv[1], nullptr, 0);
    XWindowAttributes attributes;
    if (target == 0 || XGetWindowAttributes (display, target, &attributes) == 0)
        return fail ("no such window");

    const long targetVersion = xdndVersionOf (display, target, atoms);
    if (targetVersion < 3)
        return fail ("the window takes no drops (no XdndAware)");
    const long version = targetVersion < kProtocolVersion ? targetVersion : kProtocolVersion;

    int centreX = 0, centreY = 0;
    Window child = 0;
    XTranslateCoordinates (display, target, root, attributes.width / 2, attributes.height / 2, &centreX, &centreY, &child);

    const Window source = XCreateSimpleWindow (display, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner (display, atoms.selection, source, CurrentTime);
    const auto uris = uriListOf (argc - 2, argv + 2);

    const auto isMessage = [&] (const XEvent& event, Atom type)
    {
        return event.type == ClientMessage && event.xclient.message_type == type
            && (Window) event.xclient.data.l[0] == target;
    };

    sendMessage (display, target, atoms.enter, (long) source, version << 24, (long) atoms.uriList, None, None);
    sendMessage (display, target, atoms.position, (long) source, 0, ((long) centreX << 16) | centreY, CurrentTime,
                 (long) atoms.actionCopy);

    bool accepted = false;
    if (! runUntil (display, atoms.uriList, uris, [&] (XEvent& event)
                    {
                        if (! isMessage (event, atoms.status))
                            return false;
                        accepted = (event.xclient.data.l[1] & 1) != 0;
                        return true;
                    }))
        return fail ("no XdndStatus from the window");

    if (! accepted)
    {
        sendMessage (display, target, atoms.leave, (long) source, 0, 0, 0, 0);
        return fail ("the window refused the files");
    }

    sendMessage (display, target, atoms.drop, (long) source, 0, CurrentTime, 0, 0);

    // The target asks for the file list, then says it is done.
    bool finished = false;
    if (! runUntil (display, atoms.uriList, uris, [&] (XEvent& event)
                    {
                        if (! isMessage (event, atoms.finished))
                            return false;
                        finished = version < 5 || (event.xclient.data.l[1] & 1) != 0;
                        return true;
                    }))
        return fail ("no XdndFinished from the window");

    XDestroyWindow (display, source);
    XCloseDisplay (display);
    return finished ? 0 : fail ("the window did not take the drop");
}
