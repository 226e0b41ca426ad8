#include "platform/linux/x11_clipboard.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "util/error.hpp"
#include "util/lang.hpp"

// Xlib last: it defines Status as a macro.
#include "platform/linux/x11_common.hpp"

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
    // The server went away: the display is dead and never touched again.
    bool lost = false;
};

Watch& watch() {
    static Watch w;
    return w;
}

// When the connection breaks, Xlib calls the process's IO-error handler and
// then the display's exit handler; both of its defaults end the process with
// exit() from whatever thread made the call, running static destructors
// while the other threads go on. For the watch's display both return
// instead: the display is left dead and the clipboard is watched without
// it. Other displays keep the handler that was there before.
std::atomic<Display*> g_watched{nullptr};
std::atomic<XIOErrorHandler> g_previous{nullptr};

int io_error(Display* d) {
    if (d && d == g_watched.load()) return 0;
    if (XIOErrorHandler previous = g_previous.load()) return previous(d);
    return 0;
}

// Runs on the thread in the Xlib call, which holds the watch's lock.
void connection_lost(Display*, void* data) {
    auto* w = static_cast<Watch*>(data);
    if (w->lost) return;
    w->lost = true;
    util::warn(tr("与 X 服务器的连接断开了，剪贴板改为定时比对内容",
                  "Lost the connection to the X server; the clipboard is now compared by its content"));
}

}  // namespace

std::optional<int64_t> x11_clipboard_changes() {
    Watch& w = watch();
    std::lock_guard lock(w.mu);
    if (!w.tried) {
        w.tried = true;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::nullopt;
        Display* d = x11::open_display();
        if (!d) return std::nullopt;
        int error_base = 0;
        if (!XFixesQueryExtension(d, &w.event_base, &error_base)) {
            x11::close_display(d);
            return std::nullopt;
        }
        Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, XFixesSetSelectionOwnerNotifyMask);
        g_watched = d;
        g_previous = XSetIOErrorHandler(io_error);
        XSetIOErrorExitHandler(d, connection_lost, &w);
        XFlush(d);
        w.display = d;
    }
    if (!w.display || w.lost) return std::nullopt;
    while (XPending(w.display) > 0 && !w.lost) {
        XEvent ev;
        XNextEvent(w.display, &ev);
        if (ev.type == w.event_base + XFixesSelectionNotify) ++w.changes;
    }
    // A dead display is left as it is: closing it would talk to the server.
    if (w.lost) return std::nullopt;
    return w.changes;
}

}  // namespace tovra::platform::linux_desktop
