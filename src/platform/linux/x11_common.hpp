#pragma once
// Small Xlib helpers shared by the EWMH code: a short-lived display
// connection and property reads.

#include <cstdint>
#include <vector>

#include <X11/Xlib.h>

namespace tovra::platform::x11 {

// A connection to $DISPLAY for one call; `d` is null when there is none.
struct DisplayHandle {
    Display* d = nullptr;
    DisplayHandle();
    ~DisplayHandle();
    DisplayHandle(const DisplayHandle&) = delete;
    DisplayHandle& operator=(const DisplayHandle&) = delete;
    Window root() const { return DefaultRootWindow(d); }
};

// Whether this is a Wayland session (XDG_SESSION_TYPE "wayland" or
// WAYLAND_DISPLAY set): X11 requests there reach only the X clients.
bool wayland_session();

// All 32-bit items of a property (CARDINAL, WINDOW or ATOM lists); empty when absent.
std::vector<unsigned long> read_list(Display* d, Window w, const char* property, Atom type);

// The window's _NET_WM_PID, or 0.
int32_t pid_of(Display* d, Window w);

}  // namespace tovra::platform::x11
