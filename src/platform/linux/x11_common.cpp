#include "platform/linux/x11_common.hpp"

#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>

namespace tovra::platform::x11 {

DisplayHandle::DisplayHandle() {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) d = XOpenDisplay(nullptr);
}

DisplayHandle::~DisplayHandle() {
    if (d) XCloseDisplay(d);
}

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
