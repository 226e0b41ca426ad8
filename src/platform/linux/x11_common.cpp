#include "platform/linux/x11_common.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <X11/Xatom.h>

namespace tovra::platform::x11 {

namespace {

std::mutex g_mu;
std::set<Display*> g_displays;  // the connections open_display made
XErrorHandler g_previous = nullptr;
thread_local ErrorTrap* t_trap = nullptr;

}  // namespace

int quiet_handler(Display* d, XErrorEvent* e) {
    for (ErrorTrap* t = t_trap; t; t = t->outer_)
        if (t->d_ == d) {
            if (t->code_ == 0) t->code_ = e->error_code;
            return 0;
        }
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_mu);
        if (g_displays.count(d)) return 0;
        previous = g_previous;
    }
    return previous ? previous(d, e) : 0;
}

Display* open_display(const char* name) {
    Display* d = XOpenDisplay(name);
    if (!d) return nullptr;
    {
        std::lock_guard lock(g_mu);
        g_displays.insert(d);
    }
    // Installed again when someone else replaced it since. Not under g_mu:
    // Xlib takes its own lock here, and the handler takes g_mu.
    XErrorHandler current = XSetErrorHandler(quiet_handler);
    if (current != quiet_handler) {
        std::lock_guard lock(g_mu);
        g_previous = current;
    }
    return d;
}

void close_display(Display* d) {
    if (!d) return;
    XCloseDisplay(d);
    std::lock_guard lock(g_mu);
    g_displays.erase(d);
}

ErrorTrap::ErrorTrap(Display* d) : d_(d), outer_(t_trap) {
    // Errors of earlier requests are not this trap's.
    XSync(d_, False);
    code_ = 0;
    t_trap = this;
}

ErrorTrap::~ErrorTrap() {
    XSync(d_, False);
    t_trap = outer_;
}

int ErrorTrap::sync() {
    XSync(d_, False);
    return code_;
}

DisplayHandle::DisplayHandle() {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) d = open_display(nullptr);
}

DisplayHandle::~DisplayHandle() { close_display(d); }

bool wayland_session() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (session && std::strcmp(session, "wayland") == 0) || (wayland && *wayland);
}

std::vector<unsigned long> read_list(Display* d, Window w, const char* property, Atom type) {
    std::vector<unsigned long> out;
    Atom prop = XInternAtom(d, property, True);
    if (prop == None) return out;
    Atom actual_type;
    int format;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual_type, &format, &count, &remaining, &data) !=
            Success ||
        !data)
        return out;
    if (format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
        out.assign(items, items + count);
    }
    XFree(data);
    return out;
}

int32_t pid_of(Display* d, Window w) {
    auto v = read_list(d, w, "_NET_WM_PID", XA_CARDINAL);
    return v.size() == 1 ? static_cast<int32_t>(v[0]) : 0;
}

}  // namespace tovra::platform::x11
