// EWMH through Xlib: one short-lived display connection per call, so the
// answers never depend on a connection the toolkit owns. Its errors (a window
// that closed meanwhile) go to the quiet handler of x11_common.

#include "platform/x11_windows.hpp"

#include "platform/linux/x11_common.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovra::platform::x11 {

bool display_available() {
    DisplayHandle h;
    return h.d != nullptr;
}

// A compositing manager owns a selection named after its screen, for example _NET_WM_CM_S0 for
// screen 0. An owner of that selection means that one is running.
bool compositor_running() {
    DisplayHandle h;
    if (!h.d) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(h.d));
    Atom selection = XInternAtom(h.d, name.c_str(), False);
    return XGetSelectionOwner(h.d, selection) != None;
}

// 0 covers several cases: no display, no active window, or the active window belonging to own_pid.
// A caller therefore sees a nonzero value only for another process.
int32_t active_window_pid(int32_t own_pid) {
    DisplayHandle h;
    if (!h.d) return 0;
    auto active = read_list(h.d, DefaultRootWindow(h.d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.size() != 1 || active[0] == 0) return 0;
    int32_t pid = pid_of(h.d, static_cast<Window>(active[0]));
    return pid == own_pid ? 0 : pid;
}

namespace {
// Asks the window manager to activate the target by a message to the root window. The target is
// not focused directly, so raising it and switching desktops stay the window manager's decision.
void send_active_window(Display* d, Window target) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.serial = 0;
    ev.xclient.send_event = True;
    ev.xclient.display = d;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager, so the window manager does not refuse it as focus stealing
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = 0;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
}
}  // namespace

// True means that the request was sent, not that the window has come to the front; has_input_focus
// can tell that later.
bool activate_window(uint64_t window) {
    if (window == 0) return false;
    DisplayHandle h;
    if (!h.d) return false;
    send_active_window(h.d, static_cast<Window>(window));
    return true;
}

bool has_input_focus(uint64_t window) {
    if (window == 0) return false;
    DisplayHandle h;
    if (!h.d) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(h.d, &focus, &revert);
    // The server may report None or PointerRoot instead of a window. Neither is the id of a real
    // window, so the comparison then fails as wanted.
    return focus == static_cast<Window>(window);
}

// Adds the two states to the window's own property instead of sending a message. EWMH has clients
// do this before the window is mapped; on a mapped window the state is changed through the window
// manager.
bool mark_skip_taskbar_and_pager(uint64_t window) {
    if (window == 0) return false;
    DisplayHandle h;
    if (!h.d) return false;
    const Window w = static_cast<Window>(window);
    // The present states are read first because the write below replaces the whole property;
    // without this the window would lose the others.
    std::vector<unsigned long> states = read_list(h.d, w, "_NET_WM_STATE", XA_ATOM);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        unsigned long a = XInternAtom(h.d, name, False);
        bool present = false;
        // Keeps the list free of duplicates: a window with one other state ends up with three
        // entries, and calling again leaves it at three.
        for (unsigned long s : states) present = present || s == a;
        if (!present) states.push_back(a);
    }
    // Format 32 properties are passed to Xlib as longs, whatever the width of long is.
    std::vector<long> data(states.begin(), states.end());
    XChangeProperty(h.d, w, XInternAtom(h.d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    // Done on the server before the toolkit maps the window on its own connection.
    XSync(h.d, False);
    return true;
}

// Finds the topmost window of the process and asks for its activation with the same message as
// send_active_window. False when the pid isn't positive, there is no display, or no listed window
// belongs to the pid.
bool activate_pid(int32_t pid) {
    if (pid <= 0) return false;
    DisplayHandle h;
    if (!h.d) return false;
    Window root = DefaultRootWindow(h.d);
    auto clients = read_list(h.d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);  // bottom to top
    // Not every window manager publishes the stacking list. The plain list holds windows in the
    // order they were mapped, so the scan from its end then finds the newest one.
    if (clients.empty()) clients = read_list(h.d, root, "_NET_CLIENT_LIST", XA_WINDOW);
    Window target = 0;
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        if (pid_of(h.d, static_cast<Window>(*it)) == pid) {
            target = static_cast<Window>(*it);
            break;
        }
    }
    if (target == 0) return false;
    Atom net_active = XInternAtom(h.d, "_NET_ACTIVE_WINDOW", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.serial = 0;
    ev.xclient.send_event = True;
    ev.xclient.display = h.d;
    ev.xclient.window = target;
    ev.xclient.message_type = net_active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager, so the window manager does not refuse it as focus stealing
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = 0;
    XSendEvent(h.d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(h.d);
    return true;
}

namespace {

// A window manager that follows EWMH: its check window names itself.
bool wm_running(Display* d) {
    auto check = read_list(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check.size() == 1 && check[0] != 0;
}

// True when a window manager is running and lists the hint in _NET_SUPPORTED. An atom unknown to
// the server can't be in that list, so the lookup avoids creating it.
bool supports(Display* d, const char* hint) {
    if (!wm_running(d)) return false;
    Atom a = XInternAtom(d, hint, True);
    if (a == None) return false;
    auto list = read_list(d, DefaultRootWindow(d), "_NET_SUPPORTED", XA_ATOM);
    return std::find(list.begin(), list.end(), a) != list.end();
}

// Tests a list already read from a property, so several names can be checked against one read.
bool has_atom(const std::vector<unsigned long>& list, Display* d, const char* name) {
    Atom a = XInternAtom(d, name, True);
    return a != None && std::find(list.begin(), list.end(), a) != list.end();
}

}  // namespace

// Under Wayland the functions from here on return their empty answer before opening a display.
bool wm_supports(const char* hint) {
    if (wayland_session()) return false;
    DisplayHandle h;
    return h.d && supports(h.d, hint);
}

// No value means that the state can't be known: Wayland, no display, or a window manager without
// this hint. With the hint, a missing or zero property reads as false.
std::optional<bool> showing_desktop() {
    if (wayland_session()) return std::nullopt;
    DisplayHandle h;
    if (!h.d || !supports(h.d, "_NET_SHOWING_DESKTOP")) return std::nullopt;
    auto v = read_list(h.d, h.root(), "_NET_SHOWING_DESKTOP", XA_CARDINAL);
    return v.size() == 1 && v[0] != 0;
}

// The message concerns the whole desktop, so the root window is both its subject and its
// destination. The result tells whether the event was sent; showing_desktop gives the state
// itself.
bool request_showing_desktop(bool show) {
    if (wayland_session()) return false;
    DisplayHandle h;
    if (!h.d || !supports(h.d, "_NET_SHOWING_DESKTOP")) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.send_event = True;
    ev.xclient.display = h.d;
    ev.xclient.window = h.root();
    ev.xclient.message_type = XInternAtom(h.d, "_NET_SHOWING_DESKTOP", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = show ? 1 : 0;
    bool sent = XSendEvent(h.d, h.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev) != 0;
    XSync(h.d, False);
    return sent;
}

// Lists what the window manager manages, in the order of _NET_CLIENT_LIST, hidden windows
// included. The result is empty without a display or without that list.
std::vector<ClientWindow> client_windows() {
    std::vector<ClientWindow> out;
    if (wayland_session()) return out;
    DisplayHandle h;
    if (!h.d) return out;
    for (unsigned long id : read_list(h.d, h.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
        Window w = static_cast<Window>(id);
        ClientWindow c;
        c.id = id;
        c.pid = pid_of(h.d, w);
        XClassHint hint{};
        // Xlib allocates both strings and leaves freeing them to the caller, so each non-null one
        // is released, including the name that isn't used here. Without a class hint app_class
        // keeps its default.
        if (XGetClassHint(h.d, w, &hint)) {
            if (hint.res_class) c.app_class = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        // A window without a type is a normal one; so are dialogs, which go with their app.
        auto types = read_list(h.d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        c.normal = types.empty() || has_atom(types, h.d, "_NET_WM_WINDOW_TYPE_NORMAL") ||
                   has_atom(types, h.d, "_NET_WM_WINDOW_TYPE_DIALOG");
        c.hidden = has_atom(read_list(h.d, w, "_NET_WM_STATE", XA_ATOM), h.d, "_NET_WM_STATE_HIDDEN");
        out.push_back(std::move(c));
    }
    return out;
}

namespace {

// The window's outer rectangle on the root: its own geometry, widened by the
// _NET_FRAME_EXTENTS the window manager reports.
bool frame_on_root(Display* d, Window w, ClientFrame& out) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return false;
    // A window that is unmapped, or has an unmapped ancestor, has no place on the screen. This
    // also drops minimized windows that the window manager unmaps.
    if (a.map_state != IsViewable) return false;
    int rx = 0, ry = 0;
    Window child = 0;
    // The window is often a child of a decoration frame, so its own x and y are relative to that
    // parent; translating its origin gives the place on the root.
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child)) return false;
    double l = 0, r = 0, t = 0, b = 0;
    auto ext = read_list(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (ext.size() == 4) {
        l = double(ext[0]);
        r = double(ext[1]);
        t = double(ext[2]);
        b = double(ext[3]);
    }
    // In X coordinates, with y growing downward. Contents of 800 by 600 at (104, 128) with extents
    // 4, 4, 28 and 4 give x = 100, y = 100, width = 808 and height = 632. The output is filled in
    // only when all queries have succeeded.
    out.x = rx - l;
    out.y = ry - t;
    out.width = a.width + l + r;
    out.height = a.height + t + b;
    return true;
}

}  // namespace

// Frames of the viewable windows, topmost first, so the first one containing a point is the one in
// front there when the stacking list is available.
std::vector<ClientFrame> client_frames() {
    std::vector<ClientFrame> out;
    if (wayland_session()) return out;
    DisplayHandle h;
    if (!h.d) return out;
    auto ids = read_list(h.d, h.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (ids.empty()) ids = read_list(h.d, h.root(), "_NET_CLIENT_LIST", XA_WINDOW);
    const bool managed = !ids.empty();
    // With neither list published, the direct children of the root window are taken as the
    // application windows.
    if (!managed) {
        Window root_ret = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(h.d, h.root(), &root_ret, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) ids.push_back(children[i]);  // bottom to top
            if (children) XFree(children);
        }
    }
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        Window w = static_cast<Window>(*it);
        ClientFrame c;
        if (!managed) {
            XWindowAttributes a{};
            // The raw tree also holds menus and tooltips, which set override_redirect, and
            // InputOnly windows, which show nothing. Lists from a window manager need no such
            // filter.
            if (!XGetWindowAttributes(h.d, w, &a) || a.override_redirect || a.c_class == InputOnly) continue;
        }
        if (!frame_on_root(h.d, w, c)) continue;
        c.pid = pid_of(h.d, w);
        auto types = read_list(h.d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        c.normal = types.empty() || has_atom(types, h.d, "_NET_WM_WINDOW_TYPE_NORMAL") ||
                   has_atom(types, h.d, "_NET_WM_WINDOW_TYPE_DIALOG");
        c.hidden = has_atom(read_list(h.d, w, "_NET_WM_STATE", XA_ATOM), h.d, "_NET_WM_STATE_HIDDEN");
        out.push_back(c);
    }
    return out;
}

// Unlike active_window_pid, this also reports windows of the own process. 0 means that none is
// active or that it can't be known.
unsigned long active_window() {
    if (wayland_session()) return 0;
    DisplayHandle h;
    if (!h.d) return 0;
    auto active = read_list(h.d, h.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.size() == 1 ? active[0] : 0;
}

bool iconify(unsigned long window) {
    if (window == 0 || wayland_session()) return false;
    DisplayHandle h;
    if (!h.d) return false;
    // Xlib turns this into a WM_CHANGE_STATE message to the root window, so the window manager
    // does the minimizing. A nonzero result means that the message was sent.
    bool sent = XIconifyWindow(h.d, static_cast<Window>(window), DefaultScreen(h.d)) != 0;
    XSync(h.d, False);
    return sent;
}

}  // namespace tovra::platform::x11
