#include "platform/linux/x11_clipboard.hpp"

#include <cstdlib>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tovra::platform::linux_desktop {

namespace {

struct Watch {
    std::mutex mu;
    bool tried = false;
    Display* display = nullptr;
    int event_base = 0;
    int64_t changes = 0;
};

Watch& watch() {
    static Watch w;
    return w;
}

}  // namespace

std::optional<int64_t> x11_clipboard_changes() {
    Watch& w = watch();
    std::lock_guard lock(w.mu);
    if (!w.tried) {
        w.tried = true;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::nullopt;
        Display* d = XOpenDisplay(nullptr);
        if (!d) return std::nullopt;
        int error_base = 0;
        if (!XFixesQueryExtension(d, &w.event_base, &error_base)) {
            XCloseDisplay(d);
            return std::nullopt;
        }
        Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, XFixesSetSelectionOwnerNotifyMask);
        XFlush(d);
        w.display = d;
    }
    if (!w.display) return std::nullopt;
    while (XPending(w.display) > 0) {
        XEvent ev;
        XNextEvent(w.display, &ev);
        if (ev.type == w.event_base + XFixesSelectionNotify) ++w.changes;
    }
    return w.changes;
}

}  // namespace tovra::platform::linux_desktop
