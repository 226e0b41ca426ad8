// EWMH through Xlib: one short-lived display connection per call, so the
// answers never depend on a connection the toolkit owns.

#include "platform/x11_windows.hpp"

#include "platform/linux/x11_common.hpp"

#include <cstdlib>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tovra::platform::x11 {

bool display_available() {
    DisplayHandle h;
    return h.d != nullptr;
}

int32_t active_window_pid(int32_t own_pid) {
    DisplayHandle h;
    if (!h.d) return 0;
    auto active = read_list(h.d, DefaultRootWindow(h.d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.size() != 1 || active[0] == 0) return 0;
    int32_t pid = pid_of(h.d, static_cast<Window>(active[0]));
    return pid == own_pid ? 0 : pid;
}

namespace {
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
    return focus == static_cast<Window>(window);
}

bool mark_skip_taskbar_and_pager(uint64_t window) {
    if (window == 0) return false;
    DisplayHandle h;
    if (!h.d) return false;
    const Window w = static_cast<Window>(window);
    std::vector<unsigned long> states = read_list(h.d, w, "_NET_WM_STATE", XA_ATOM);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        unsigned long a = XInternAtom(h.d, name, False);
        bool present = false;
        for (unsigned long s : states) present = present || s == a;
        if (!present) states.push_back(a);
    }
    std::vector<long> data(states.begin(), states.end());
    XChangeProperty(h.d, w, XInternAtom(h.d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    // Done on the server before the toolkit maps the window on its own connection.
    XSync(h.d, False);
    return true;
}

bool activate_pid(int32_t pid) {
    if (pid <= 0) return false;
    DisplayHandle h;
    if (!h.d) return false;
    Window root = DefaultRootWindow(h.d);
    auto clients = read_list(h.d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);  // bottom to top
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

}  // namespace tovra::platform::x11
