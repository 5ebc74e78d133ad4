#!/usr/bin/env python3
"""Minimises or restores a top-level X11 window the way a window manager does.

    x11-iconify.py atoms &                    before the application starts
    x11-iconify.py iconify|restore WINDOW_ID

Under a bare X server (Xvfb) nobody answers a client's own request to minimise, so this
does the window manager's part: iconify unmaps the window and marks it WM_STATE Iconic
(with _NET_WM_STATE_HIDDEN, as EWMH window managers add); restore maps it again with
WM_STATE Normal. A running window manager has made its atoms long before any application
starts, and toolkits look them up only if they exist: "atoms" makes them, prints "ready"
and stays connected until it is killed or the server ends (the server forgets its atoms
once its last client leaves), so start it first. Only libX11 through ctypes, so it needs
nothing beyond Python.
"""

import ctypes
import ctypes.util
import sys

NORMAL_STATE, ICONIC_STATE = 1, 3
PROP_MODE_REPLACE = 0
XA_ATOM = 4


def main(argv):
    if not (argv[1:] == ["atoms"] or (len(argv) == 3 and argv[1] in ("iconify", "restore"))):
        sys.stderr.write("usage: x11-iconify.py atoms | iconify|restore WINDOW_ID\n")
        return 2

    library = ctypes.util.find_library("X11")
    if library is None:
        sys.stderr.write("libX11 not found\n")
        return 1
    x11 = ctypes.CDLL(library)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.stderr.write("cannot open the display\n")
        return 1

    wm_state = x11.XInternAtom(display, b"WM_STATE", 0)
    net_wm_state = x11.XInternAtom(display, b"_NET_WM_STATE", 0)
    hidden = x11.XInternAtom(display, b"_NET_WM_STATE_HIDDEN", 0)
    if argv[1] == "atoms":
        x11.XSync(display, 0)
        print("ready", flush=True)
        # Waits for events that never come; when the server goes, Xlib ends the process.
        event = ctypes.create_string_buffer(256)
        while True:
            x11.XNextEvent(display, event)

    iconify = argv[1] == "iconify"
    window = ctypes.c_ulong(int(argv[2], 0))
    if iconify:
        x11.XUnmapWindow(display, window)
        hidden_list = (ctypes.c_ulong * 1)(hidden)
        x11.XChangeProperty(display, window, net_wm_state, XA_ATOM, 32, PROP_MODE_REPLACE, hidden_list, 1)
    else:
        x11.XDeleteProperty(display, window, net_wm_state)
        x11.XMapWindow(display, window)
    state = (ctypes.c_long * 2)(ICONIC_STATE if iconify else NORMAL_STATE, 0)
    x11.XChangeProperty(display, window, wm_state, wm_state, 32, PROP_MODE_REPLACE, state, 2)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
