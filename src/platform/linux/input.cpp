// Linux backends for key posting, Accessibility trust and the frontmost
// application. There is no key injection here, so the process never counts as
// trusted and pastes fall back to "copied, paste it yourself". The frontmost
// application is read from the X server (_NET_ACTIVE_WINDOW, _NET_WM_PID).

#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/input.hpp"

namespace tovra::platform {

namespace {

class LinuxAccessibility : public Accessibility {
public:
    bool is_process_trusted() override { return false; }
};

class LinuxKeyEvents : public KeyEvents {
public:
    bool open_source() override { return false; }
    bool post(uint16_t, uint64_t, bool) override { return false; }
    void close_source() override {}
};

// Reads one CARDINAL or WINDOW property of a window.
std::optional<unsigned long> read_cardinal(Display* d, Window w, Atom property, Atom type) {
    Atom actual_type;
    int format;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual_type, &format, &count, &remaining, &data) !=
            Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<unsigned long> value;
    if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

class X11FrontmostApp : public FrontmostApp {
public:
    std::optional<int64_t> frontmost_pid() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::nullopt;
        Display* d = XOpenDisplay(nullptr);
        if (!d) return std::nullopt;
        std::optional<int64_t> pid;
        Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
        Atom wm_pid = XInternAtom(d, "_NET_WM_PID", True);
        if (active != None && wm_pid != None) {
            auto window = read_cardinal(d, DefaultRootWindow(d), active, XA_WINDOW);
            if (window && *window != 0) {
                auto p = read_cardinal(d, static_cast<Window>(*window), wm_pid, XA_CARDINAL);
                if (p) pid = static_cast<int64_t>(*p);
            }
        }
        XCloseDisplay(d);
        return pid;
    }
};

}  // namespace

bool sim_platform_selected() {
    const char* v = std::getenv("TOVRA_PLATFORM");
    return v && std::strcmp(v, "sim") == 0;
}

std::shared_ptr<Accessibility> default_accessibility() {
    static const std::shared_ptr<Accessibility> backend =
        sim_platform_selected() ? std::shared_ptr<Accessibility>(std::make_shared<sim::SimAccessibility>())
                                : std::make_shared<LinuxAccessibility>();
    return backend;
}

std::shared_ptr<KeyEvents> default_key_events() {
    static const std::shared_ptr<KeyEvents> backend =
        sim_platform_selected() ? std::shared_ptr<KeyEvents>(std::make_shared<sim::SimKeyEvents>())
                                : std::make_shared<LinuxKeyEvents>();
    return backend;
}

std::shared_ptr<FrontmostApp> default_frontmost_app() {
    static const std::shared_ptr<FrontmostApp> backend =
        sim_platform_selected() ? std::shared_ptr<FrontmostApp>(std::make_shared<sim::SimFrontmostApp>())
                                : std::make_shared<X11FrontmostApp>();
    return backend;
}

}  // namespace tovra::platform
