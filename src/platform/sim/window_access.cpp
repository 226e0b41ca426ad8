/*
 * Simulates one window on a desktop whose State tests edit through with(). Each method runs a
 * lambda under that lock and returns a copy; calling another method from inside such a lambda
 * would deadlock. Frames are stored by their bottom-left corner while callers use the top-left, so
 * position and set_position convert. Trust is only reported: the other calls do not check it.
 */
#include <fmt/format.h>

#include "platform/input.hpp"
#include "platform/window_access.hpp"

namespace tovra::platform {

std::string_view attribute_name(WindowAttribute a) {
    return a == WindowAttribute::Position ? "AXPosition" : "AXSize";
}

}  // namespace tovra::platform

namespace tovra::platform::sim {

namespace {
// The one handle ever given out. Later calls ignore the handle they receive and look at whether
// State still has a window.
constexpr WindowHandle SIM_WINDOW = 1;
}

std::optional<std::string> SimWindowAccess::unavailable() {
    return with([](State& s) { return s.unavailable; });
}
bool SimWindowAccess::is_trusted() {
    return with([](State& s) { return s.trusted; });
}
int32_t SimWindowAccess::own_pid() {
    return with([](State& s) { return s.own_pid; });
}
std::optional<FrontApplication> SimWindowAccess::frontmost_application() {
    return with([](State& s) { return s.front; });
}
bool SimWindowAccess::open_application(int32_t) {
    return with([](State& s) { return s.application_opens; });
}

std::expected<WindowHandle, AccessCode> SimWindowAccess::window(int32_t, std::string_view attribute) {
    return with([&](State& s) -> std::expected<WindowHandle, AccessCode> {
        // Any attribute other than "AXFocusedWindow" counts as the main window. A configured error
        // wins over a missing window, and only a successful lookup is logged.
        AccessCode e = attribute == "AXFocusedWindow" ? s.focused_error : s.main_error;
        if (e != 0) return std::unexpected(e);
        if (!s.window) return std::unexpected(ACCESS_NO_VALUE);
        s.log.push_back(fmt::format("window {}", attribute));
        return SIM_WINDOW;
    });
}

std::expected<Point, AccessCode> SimWindowAccess::position(WindowHandle) {
    return with([](State& s) -> std::expected<Point, AccessCode> {
        if (s.read_error != 0) return std::unexpected(s.read_error);
        if (!s.window) return std::unexpected(ACCESS_CANNOT_COMPLETE);
        const Rect& f = s.window->frame;
        // The top edge is y plus height: a frame at y 100 with height 500 answers 600.
        return Point{f.x, f.y + f.height};
    });
}

std::expected<Size, AccessCode> SimWindowAccess::size(WindowHandle) {
    return with([](State& s) -> std::expected<Size, AccessCode> {
        // read_error does not apply here, so a test can fail the position alone.
        if (!s.window) return std::unexpected(ACCESS_CANNOT_COMPLETE);
        return Size{s.window->frame.width, s.window->frame.height};
    });
}

bool SimWindowAccess::is_settable(WindowHandle, WindowAttribute a) {
    return with([&](State& s) {
        if (!s.window) return false;
        return a == WindowAttribute::Position ? s.window->position_settable : s.window->size_settable;
    });
}

AccessCode SimWindowAccess::set_position(WindowHandle, Point p) {
    return with([&](State& s) -> AccessCode {
        if (!s.window) return ACCESS_CANNOT_COMPLETE;
        // Logged before the configured result is checked, so a refused move appears in the log but
        // leaves the frame alone.
        s.log.push_back(fmt::format("position {},{}", p.x, p.y));
        if (s.window->position_result != 0) return s.window->position_result;
        Rect& f = s.window->frame;
        f.x = p.x;
        // Undoes the conversion in position(): a top of 875 with height 875 stores y 0.
        f.y = p.y - f.height;
        return 0;
    });
}

AccessCode SimWindowAccess::set_size(WindowHandle, Size z) {
    return with([&](State& s) -> AccessCode {
        if (!s.window) return ACCESS_CANNOT_COMPLETE;
        s.log.push_back(fmt::format("size {}x{}", z.width, z.height));
        if (s.window->size_result != 0) return s.window->size_result;
        Rect& f = s.window->frame;
        // Must be taken before the height changes. With y 100 and height 500 the top is 600;
        // shrinking to height 300 moves y to 300.
        double top = f.y + f.height;  // the top-left corner stays
        f.width = z.width;
        f.height = z.height;
        f.y = top - z.height;
        return 0;
    });
}

void SimWindowAccess::release(WindowHandle) {
    // Only logged; the window stays in State and can be looked up again.
    with([](State& s) { s.log.push_back("release"); });
}

std::vector<ScreenFrames> SimWindowAccess::screens() {
    return with([](State& s) { return s.screens; });
}

}  // namespace tovra::platform::sim
