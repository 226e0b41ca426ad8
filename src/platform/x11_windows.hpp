#pragma once
// The X server's window manager hints (EWMH) as the panel needs them: which
// application owns the active window, and asking the window manager to
// activate another application's window. No toolkit here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra::platform::x11 {

// Whether an X display can be opened (DISPLAY set and reachable).
bool display_available();

// Whether a compositing manager runs on the default screen (the selection
// _NET_WM_CM_S<screen> has an owner); false when there is no X display.
bool compositor_running();

// The pid (_NET_WM_PID) of the window in _NET_ACTIVE_WINDOW; 0 when unknown,
// when there is no X display, or when it is `own_pid`.
int32_t active_window_pid(int32_t own_pid);

// Activates the top-most client window (_NET_CLIENT_LIST_STACKING, else
// _NET_CLIENT_LIST) whose _NET_WM_PID is `pid`, with a _NET_ACTIVE_WINDOW
// client message to the root window. False when no such window exists or
// there is no X display.
bool activate_pid(int32_t pid);

// Asks the window manager to activate this window (an X window id) as the
// user's own request (_NET_ACTIVE_WINDOW from a pager), which it does not
// refuse as focus stealing. False without an X display.
bool activate_window(uint64_t window);

// Whether the X input focus is on this window now. False without a display.
bool has_input_focus(uint64_t window);

// Adds _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER to the state of
// a window that is not mapped yet (the window manager reads them when it maps
// the window, and drops the state when it is unmapped). False without a display.
bool mark_skip_taskbar_and_pager(uint64_t window);

// Whether the window manager advertises the hint (listed in _NET_SUPPORTED on
// the root window, with a _NET_SUPPORTING_WM_CHECK window). False without an
// X display or under Wayland.
bool wm_supports(const char* hint);

// The root window's _NET_SHOWING_DESKTOP; none when the window manager does
// not support it or there is no X display.
std::optional<bool> showing_desktop();
// Asks the window manager to enter (true) or leave the "show desktop" mode.
// False when it does not support it or there is no X display.
bool request_showing_desktop(bool show);

// One managed application window (_NET_CLIENT_LIST order).
struct ClientWindow {
    unsigned long id = 0;
    int32_t pid = 0;          // _NET_WM_PID, 0 when unknown
    std::string app_class;    // WM_CLASS class, empty when none
    bool normal = true;       // a normal application window, not a dock, desktop, panel or menu
    bool hidden = false;      // already iconified (_NET_WM_STATE_HIDDEN)
};
// The window manager's client list; empty without one or without X.
std::vector<ClientWindow> client_windows();
// One client window with its place on the root window (pixels, top-left
// origin; the frame the window manager drew around it included).
struct ClientFrame {
    int32_t pid = 0;
    bool normal = true;
    bool hidden = false;  // iconified: not on screen
    double x = 0, y = 0, width = 0, height = 0;
};
// The managed windows front-most first (_NET_CLIENT_LIST_STACKING reversed,
// else _NET_CLIENT_LIST), with the viewable top-level windows of a bare X
// server (no window manager) from the root's children, top first. Empty
// without X or under Wayland.
std::vector<ClientFrame> client_frames();
// The client window in _NET_ACTIVE_WINDOW, 0 when none.
unsigned long active_window();
// Asks the window manager to iconify the window (ICCCM WM_CHANGE_STATE);
// false when the request could not be sent.
bool iconify(unsigned long window);

}  // namespace tovra::platform::x11
