#pragma once
// For test programs that run under xvfb-run: a bare Xvfb has no window manager.
// Include from exactly one source file of a display test program; that program links X11
// through JUCE's GUI module.
#include <X11/Xlib.h>
#undef KeyPress  // an X event name, and a JUCE class

#include <cstdio>
#include <cstdlib>

namespace kv6::test::xserver {

// The atoms JUCE only looks up (never creates) are missing on a bare server, so it
// would send atom 0 to it. This creates them at static initialisation, before JUCE
// opens its own connection.
[[maybe_unused]] inline const bool atomsInterned = [] {
    if (std::getenv("DISPLAY") == nullptr)
        return false;
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const char* names[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                           "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS",
                           "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
                           "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_CLOSE",
                           "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"};
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}();

// Requests a bare server refuses are reported, not fatal: install with XSetErrorHandler.
inline int reportXError(::Display*, XErrorEvent* e)
{
    std::fprintf(stderr, "X error %d on request %d (ignored)\n", static_cast<int>(e->error_code),
                 static_cast<int>(e->request_code));
    return 0;
}

// Moves the server's pointer to a screen point (through a connection of its own, synced).
// A test that feeds its window synthetic mouse events parks the pointer outside the window
// first: a window mapped under the pointer gets the server's enter and motion events,
// button-less, and on a loaded machine they arrive in the middle of a synthetic drag.
inline bool parkPointer(int x, int y)
{
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace kv6::test::xserver
