// EWMH through Xlib: one short-lived display connection per call, so the
// answers never depend on a connection the toolkit owns.

#include "platform/x11_windows.hpp"

#include "platform/linux/x11_common.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tovra::platform::x11 {

bool display_available() {
    DisplayHandle h;
    return h.d != nullptr;
}

bool compositor_running() {
    DisplayHandle h;
    if (!h.d) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(h.d));
    Atom selection = XInternAtom(h.d, name.c_str(), False);
    return XGetSelectionOwner(h.d, selection) != None;
}

int32_t active_window_pid(int32_t own_pid) {
    DisplayHandle h;
    if (!h.d) return 0;
    auto active = read_list(h.d, DefaultRootWindow(h.d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.size() != 1 || active[0] == 0) return 0;
    int32_t pid = pid_of(h.d, static_cast<Window>(active[0]));
    return pid == own_pid ? 0 : pid;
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
