// Other applications' windows on X11 through the window manager's hints
// (EWMH): _NET_ACTIVE_WINDOW for the window in front, _NET_FRAME_EXTENTS for
// its decorations, _NET_WM_STATE to leave a maximized state, and
// _NET_MOVERESIZE_WINDOW to move and resize it. Without a window manager the
// window is moved and resized directly. One display connection per call.
//
// The screen list is the root window (one screen: no multi-monitor layout is
// read here) with _NET_WORKAREA as its visible part.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/input.hpp"
#include "platform/linux/x11_common.hpp"
#include "platform/window_access.hpp"
#include "util/lang.hpp"

namespace tovra::platform {

namespace {

using Conn = x11::DisplayHandle;
using x11::pid_of;
using x11::read_list;

// Reads the kernel's short command name, which Linux cuts to 15 characters. The result is empty
// when the process has ended or its entry can't be read.
std::string process_name(int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (in) std::getline(in, name);
    return name;
}

// Decides between asking the window manager and acting on the window directly in set_position and
// set_size.
bool window_manager_running(Display* d) { return !read_list(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }

// Widths of the decorations on each side, in pixels. The zero defaults stand for a window without
// decorations.
struct Extents {
    long left = 0, right = 0, top = 0, bottom = 0;
};
// The property holds left, right, top, bottom in that order. Anything but exactly four values
// counts as no decorations, so callers can add the result without a check.
Extents extents_of(Display* d, Window w) {
    auto v = read_list(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (v.size() != 4) return {};
    return {static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]), static_cast<long>(v[3])};
}

// The window's own X border, part of its frame like the decorations: moving
// a window places the border's outer corner, resizing sets the inside.
long border_of(Display* d, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) ? a.border_width : 0;
}

// The atom is looked up without creating it: if the server has never seen the name, no window can
// carry that state and the property read is skipped.
bool has_state(Display* d, Window w, const char* state) {
    Atom a = XInternAtom(d, state, True);
    if (a == None) return false;
    for (auto s : read_list(d, w, "_NET_WM_STATE", XA_ATOM))
        if (s == a) return true;
    return false;
}

// Sends an EWMH client message about window w. It goes to the root window with the substructure
// masks, because that is where a window manager listens; w itself only appears inside the event.
// The five longs are the message's arguments, whose meaning depends on the type.
void send_root_message(Display* d, Window w, const char* type, long l0, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.send_event = True;
    ev.xclient.display = d;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// The primary screen's height: positions flip around it.
double root_height(Display* d) { return DisplayHeight(d, DefaultScreen(d)); }

// Handles are plain X window ids, and each call that talks to the server opens a connection for
// its own duration, so the object keeps no state between calls. Points given and taken have y
// growing upward from the bottom of the screen, while X counts downward from the top; position,
// set_position and screens do the conversion.
class X11WindowAccess final : public WindowAccess {
public:
    std::optional<std::string> unavailable() override {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // Either variable is enough to report Wayland. An empty WAYLAND_DISPLAY counts as unset.
        if ((session && std::strcmp(session, "wayland") == 0) || (wayland && *wayland))
            return tr("Wayland 下不能移动或调整其他 App 的窗口",
                      "Other apps’ windows can’t be moved or resized under Wayland");
        Conn c;
        if (!c.d) return tr("没有可用的 X 显示，无法调整窗口", "No X display is available, so windows can’t be arranged");
        return std::nullopt;
    }
    // X11 asks for no permission to move other clients' windows; the answer
    // is the process's one Accessibility answer, so every check agrees.
    bool is_trusted() override { return default_accessibility()->is_process_trusted(); }
    int32_t own_pid() override { return static_cast<int32_t>(getpid()); }

    std::optional<FrontApplication> frontmost_application() override {
        Conn c;
        if (!c.d) return std::nullopt;
        auto active = read_list(c.d, c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        // An id of 0 is how the window manager says that no window is active.
        if (active.size() != 1 || active[0] == 0) return std::nullopt;
        int32_t pid = pid_of(c.d, static_cast<Window>(active[0]));
        if (pid <= 0) return std::nullopt;
        return FrontApplication{process_name(pid), pid};
    }

    // There is no per-application object to open here; later calls find windows by pid, so a
    // positive pid is enough.
    bool open_application(int32_t pid) override { return pid > 0; }

    // "AXFocusedWindow" yields the active window if it belongs to pid; any other attribute yields
    // the topmost client window of pid. ACCESS_NO_VALUE means that no such window was found,
    // ACCESS_CANNOT_COMPLETE that there is no display.
    std::expected<WindowHandle, AccessCode> window(int32_t pid, std::string_view attribute) override {
        Conn c;
        if (!c.d) return std::unexpected(ACCESS_CANNOT_COMPLETE);
        if (attribute == "AXFocusedWindow") {
            auto active = read_list(c.d, c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
            if (active.size() == 1 && active[0] != 0 && pid_of(c.d, static_cast<Window>(active[0])) == pid)
                return static_cast<WindowHandle>(active[0]);
            return std::unexpected(ACCESS_NO_VALUE);
        }
        auto clients = read_list(c.d, c.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);  // bottom to top
        if (clients.empty()) clients = read_list(c.d, c.root(), "_NET_CLIENT_LIST", XA_WINDOW);
        // Walked from the end, so the first match is the window of that process highest in the
        // stack.
        for (auto it = clients.rbegin(); it != clients.rend(); ++it)
            if (pid_of(c.d, static_cast<Window>(*it)) == pid) return static_cast<WindowHandle>(*it);
        return std::unexpected(ACCESS_NO_VALUE);
    }

    // Returns the top left corner of the outer frame, with y flipped. With a root height of 1080,
    // client contents at (104, 128), no border and extents of 4 left and 28 top, the frame starts
    // at (100, 100) and the result is (100, 980).
    std::expected<Point, AccessCode> position(WindowHandle w) override {
        Conn c;
        if (!c.d) return std::unexpected(ACCESS_CANNOT_COMPLETE);
        int x = 0, y = 0;
        Window child;
        if (!XTranslateCoordinates(c.d, static_cast<Window>(w), c.root(), 0, 0, &x, &y, &child))
            return std::unexpected(ACCESS_CANNOT_COMPLETE);
        Extents e = extents_of(c.d, static_cast<Window>(w));
        long b = border_of(c.d, static_cast<Window>(w));
        double left = x - b - e.left, top = y - b - e.top;
        return Point{left, root_height(c.d) - top};
    }

    // Outer size: contents plus the border on both sides plus the decorations. set_size subtracts
    // the same parts, so a size read here can be passed back unchanged.
    std::expected<Size, AccessCode> size(WindowHandle w) override {
        Conn c;
        if (!c.d) return std::unexpected(ACCESS_CANNOT_COMPLETE);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.d, static_cast<Window>(w), &a)) return std::unexpected(ACCESS_CANNOT_COMPLETE);
        Extents e = extents_of(c.d, static_cast<Window>(w));
        long b2 = 2L * a.border_width;
        return Size{static_cast<double>(a.width + b2 + e.left + e.right),
                    static_cast<double>(a.height + b2 + e.top + e.bottom)};
    }

    // The answer is the same for position and size: a fullscreen window is not to be arranged, and
    // neither is one when no display can be opened.
    bool is_settable(WindowHandle w, WindowAttribute) override {
        Conn c;
        if (!c.d) return false;
        return !has_state(c.d, static_cast<Window>(w), "_NET_WM_STATE_FULLSCREEN");
    }

    AccessCode set_position(WindowHandle w, Point p) override {
        Conn c;
        if (!c.d) return ACCESS_CANNOT_COMPLETE;
        // Undoes the flip of position: with a height of 1080, y = 980 becomes 100 again. Fractions
        // are cut off by the cast.
        long x = static_cast<long>(p.x), y = static_cast<long>(root_height(c.d) - p.y);
        if (window_manager_running(c.d)) {
            // Sent ahead of the move on the same connection, so the window manager receives the
            // request to leave the maximized state first.
            unmaximize(c.d, static_cast<Window>(w));
            // NorthWest gravity: x and y are the outer frame's corner.
            send_root_message(c.d, static_cast<Window>(w), "_NET_MOVERESIZE_WINDOW", 1 | (1 << 8) | (1 << 9) | (2 << 12),
                              x, y, 0, 0);
        } else {
            XMoveWindow(c.d, static_cast<Window>(w), static_cast<int>(x), static_cast<int>(y));
        }
        // Makes the server process the request before the connection closes. The 0 below says that
        // the request was delivered; a window manager sends no reply to it.
        XSync(c.d, False);
        return 0;
    }

    AccessCode set_size(WindowHandle w, Size s) override {
        Conn c;
        if (!c.d) return ACCESS_CANNOT_COMPLETE;
        Extents e = extents_of(c.d, static_cast<Window>(w));
        long b2 = 2 * border_of(c.d, static_cast<Window>(w));
        // From the outer size to the contents: 800 wide with a border of 1 and extents of 4 on
        // each side gives 800 - 2 - 4 - 4 = 790. The floor of 1 is needed because X rejects a
        // width or height of zero.
        long width = std::max(1L, static_cast<long>(s.width) - b2 - e.left - e.right);
        long height = std::max(1L, static_cast<long>(s.height) - b2 - e.top - e.bottom);
        if (window_manager_running(c.d)) {
            unmaximize(c.d, static_cast<Window>(w));
            // In the flags, 1 is NorthWest gravity, bits 10 and 11 say that width and height are
            // present, and 2 << 12 gives the source as a pager. The bits for x and y are left out,
            // so the two zeros do not move the window.
            send_root_message(c.d, static_cast<Window>(w), "_NET_MOVERESIZE_WINDOW",
                              1 | (1 << 10) | (1 << 11) | (2 << 12), 0, 0, width, height);
        } else {
            XResizeWindow(c.d, static_cast<Window>(w), static_cast<unsigned>(width), static_cast<unsigned>(height));
        }
        XSync(c.d, False);
        return 0;
    }

    // A handle is just an id, so there is nothing to free.
    void release(WindowHandle) override {}

    std::vector<ScreenFrames> screens() override {
        Conn c;
        if (!c.d) return {};
        double w = DisplayWidth(c.d, DefaultScreen(c.d)), h = root_height(c.d);
        Rect frame{0, 0, w, h};
        Rect visible = frame;
        auto area = read_list(c.d, c.root(), "_NET_WORKAREA", XA_CARDINAL);  // x, y, w, h per desktop
        // The first four values, those of the first desktop, are used. Without them the visible
        // part stays the whole screen.
        if (area.size() >= 4) {
            double ax = area[0], ay = area[1], aw = area[2], ah = area[3];
            // Flips the area's lower edge: with h = 1080, a work area at y = 27 that is 1013 high
            // ends at 1040, so the visible part begins 40 above the bottom.
            visible = {ax, h - (ay + ah), aw, ah};
        }
        return {{frame, visible}};
    }

private:
    // Does nothing unless the window is maximized in at least one direction. One message can name
    // two states, so both directions are removed together; the 2 gives the source as a pager.
    static void unmaximize(Display* d, Window w) {
        if (!has_state(d, w, "_NET_WM_STATE_MAXIMIZED_VERT") && !has_state(d, w, "_NET_WM_STATE_MAXIMIZED_HORZ"))
            return;
        send_root_message(d, w, "_NET_WM_STATE", 0 /* remove */,
                          static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                          static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2, 0);
    }
};

}  // namespace

std::shared_ptr<WindowAccess> default_window_access() {
    // Chosen on the first call and kept for the life of the process; every caller shares the same
    // object. The casts give both branches of the conditional one common type.
    static std::shared_ptr<WindowAccess> access = sim_platform_selected()
                                                      ? std::shared_ptr<WindowAccess>(std::make_shared<sim::SimWindowAccess>())
                                                      : std::shared_ptr<WindowAccess>(std::make_shared<X11WindowAccess>());
    return access;
}

}  // namespace tovra::platform
