#pragma once
// The window set-up shared by the capture family of windows (overlays, pins,
// toasts, the recognition result panel): frameless, above other windows, not
// in the taskbar, placed on a frame given in global points (origin at the
// bottom left of the primary screen), or far off screen for the self-test.
// Main thread only.

#include <cstdint>

#include "platform/window_system.hpp"

class QWidget;

namespace tovra::capture {

enum class NativeWindowKind : uint8_t { Overlay = 0, ResultPanel = 1, Pin = 2, Toast = 3 };

// Whether TOVRA_SELF_TEST is present: capture windows then stay off screen
// and never activate the app.
bool self_test_mode();

// Sets the window's flags for its kind (overlay: bypasses the window manager,
// no shadow; result panel: takes the focus; pin: shown without activating;
// toast: shown without activating and transparent to the mouse) and its
// geometry: `frame` in global points, or the origin (-20000, -20000) with the
// size kept when `off_screen`. Call before the first show.
void configure_native_window(QWidget* window, NativeWindowKind kind, const platform::Rect& frame, bool off_screen);

// Shows the window in front; with `activate` (and not `off_screen`) the app
// is activated and the window takes the keyboard focus.
void show_native_window(QWidget* window, bool activate, bool off_screen);

// The kind a window was configured with (none: -1), for tests and traces.
int native_window_kind(const QWidget* window);

}  // namespace tovra::capture
