#pragma once
// The window set-up shared by every capture-family window (overlay, result
// panel, pin, toast): Qt window flags in place of the Mac's style mask,
// level and collection behaviour, the frame given in points with the origin
// at the bottom left of the primary screen, and showing with or without
// activation. The values the Mac asks for are kept on the widget as
// properties ("tovraStyleMask", "tovraLevel", "tovraCollection",
// "tovraCanHide", "tovraShadow", "tovraIgnoresMouse", "tovraKind"), so tests
// read what was set up.

#include <QRect>
#include <QWidget>

#include <cstdint>

#include "platform/window_system.hpp"

namespace tovra::capture {

enum class NativeWindowKind : uint8_t { Overlay = 0, ResultPanel = 1, Pin = 2, Toast = 3 };

// TOVRA_SELF_TEST is set: capture windows stay off screen and never activate.
bool offscreen_for_self_test();

// The toolkit rectangle (top-left origin, y down) of a frame in points.
QRect toolkit_rect(const platform::Rect& frame);
// The frame in points of a toolkit rectangle.
platform::Rect frame_of(const QRect& r);

// Sets the window up for its kind and places it on the frame; with
// `offscreen` at (-20000, -20000), keeping the size.
void configure_native_window(QWidget* window, NativeWindowKind kind, const platform::Rect& frame, bool offscreen);
// Orders the window to the front; with activate (and not offscreen) the app
// and the window take the focus; the window's view gets the keyboard focus.
void show_native_window(QWidget* window, bool activate, bool offscreen);

// The rounded windows (result panel, toast) on a desktop as it is now. With a
// compositor the window's alpha is blended: the corners are clear and the
// body draws with `composed_alpha`. Without one the alpha is not blended (the
// corners would show black and a see-through body grey): the body is opaque
// and the window's shape cuts the corners. Returns the alpha to draw with;
// the shape is kept on the window as the property "tovraShape" as well.
uint8_t shape_rounded_window(QWidget* window, qreal radius, uint8_t composed_alpha);

}  // namespace tovra::capture
