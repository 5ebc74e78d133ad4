// The framework's X11 declarations (its display connection, the Xlib functions it loaded)
// come with its header only when asked for before the first framework header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowSizeHints.h"

namespace insapp
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// The window whose hints are kept, and the hints in physical pixels. Message thread.
struct Kept
{
    ::Window window = 0;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0, aspectWidth = 0, aspectHeight = 0;
};

Kept kept;
juce::X11Symbols::XSetWMNormalHints frameworkSetHints = nullptr;

// Stands in for XSetWMNormalHints in the framework's table of Xlib functions: what the
// framework writes for the kept window gets the limits and the aspect added.
void setHintsKeepingOurs (::Display* display, ::Window window, XSizeHints* hints)
{
    if (window != kept.window || hints == nullptr)
    {
        frameworkSetHints (display, window, hints);
        return;
    }

    auto completed = *hints;
    completed.flags |= PMinSize | PMaxSize | PAspect;
    completed.min_width = kept.minWidth;
    completed.min_height = kept.minHeight;
    completed.max_width = kept.maxWidth;
    completed.max_height = kept.maxHeight;
    completed.min_aspect.x = completed.max_aspect.x = kept.aspectWidth;
    completed.min_aspect.y = completed.max_aspect.y = kept.aspectHeight;
    frameworkSetHints (display, window, &completed);
}
} // namespace

void keepSizeHints (juce::ComponentPeer& peer, const WindowSizeHints& hints)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();

    if (display == nullptr || window == 0)
        return;

    auto* x11 = juce::X11Symbols::getInstance();

    if (frameworkSetHints == nullptr)
    {
        frameworkSetHints = x11->xSetWMNormalHints;
        x11->xSetWMNormalHints = setHintsKeepingOurs;
    }

    // Sizes as the framework converts them, by the peer's scale.
    const auto scale = peer.getPlatformScaleFactor();
    const auto physical = [scale] (int size) { return juce::jmax (1, juce::roundToInt (scale * size)); };
    kept = { window,
             physical (hints.minimum.x), physical (hints.minimum.y),
             physical (hints.maximum.x), physical (hints.maximum.y),
             hints.aspect.x, hints.aspect.y };

    // With the position and size the framework gave last, as the program's own.
    const auto bounds = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer.getBounds());
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (auto* sizeHints = x11->xAllocSizeHints())
    {
        sizeHints->flags = USPosition | USSize;
        sizeHints->x = bounds.getX();
        sizeHints->y = bounds.getY();
        sizeHints->width = bounds.getWidth();
        sizeHints->height = bounds.getHeight();
        x11->xSetWMNormalHints (display, window, sizeHints);
        x11->xFree (sizeHints);
    }
}
#else
void keepSizeHints (juce::ComponentPeer&, const WindowSizeHints&) {}
#endif
} // namespace insapp
