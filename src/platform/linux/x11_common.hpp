#pragma once
// Small Xlib helpers shared by the X11 code: the connections it opens, the
// one error handler they share, and property reads.

#include <cstdint>
#include <vector>

#include <X11/Xlib.h>

namespace tovra::platform::x11 {

// Xlib's default error handler ends the process, and any request may name a
// window that closed a moment ago. Every connection the platform layer opens
// goes through open_display: an error on one of them is ignored (a request on
// a vanished window simply fails: a property reads as absent, a window as
// none) or, while an ErrorTrap of the requesting thread watches that
// connection, recorded there. Errors on connections opened elsewhere (the UI
// toolkit's) go to the handler that was installed before.
Display* open_display(const char* name = nullptr);
void close_display(Display* d);

// Records the first error of requests made on `d` by this thread while it
// lives. Traps nest; the innermost one for a display records.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server to answer every request so far (XSync) and gives
    // the first error code recorded, 0 for none.
    int sync();
    int error_code() const { return code_; }

private:
    friend int quiet_handler(Display*, XErrorEvent*);
    Display* d_;
    int code_ = 0;
    ErrorTrap* outer_;
};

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

// All 32-bit items of a property (CARDINAL, WINDOW or ATOM lists); empty when
// absent, also when the window no longer exists.
std::vector<unsigned long> read_list(Display* d, Window w, const char* property, Atom type);

// The window's _NET_WM_PID, or 0 (also for a window that no longer exists).
int32_t pid_of(Display* d, Window w);

}  // namespace tovra::platform::x11
