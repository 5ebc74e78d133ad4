#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace insapp
{
struct WindowSizeHints
{
    juce::Point<int> minimum, maximum; // width and height, in the framework's logical pixels
    juce::Point<int> aspect;           // the fixed ratio, width to height
};

// Keeps a window's size limits and fixed aspect ratio in what the window manager is told
// (on X11, WM_NORMAL_HINTS); elsewhere it does nothing. The framework's X11 hints carry
// the limits without the aspect, and its every setBounds replaces them by the position
// and size alone, which leaves a window manager free to resize the window to anything.
// From now on every hint the framework writes for this peer's window carries these as
// well (for one window at a time: a later call moves them to its own), and they are
// written at once. Call again when the window's peer is replaced. Message thread.
void keepSizeHints (juce::ComponentPeer& peer, const WindowSizeHints& hints);
} // namespace insapp
