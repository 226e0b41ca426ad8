#pragma once
// The X server's window manager hints (EWMH) as the panel needs them: which
// application owns the active window, and asking the window manager to
// activate another application's window. No toolkit here.

#include <cstdint>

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

}  // namespace tovra::platform::x11
