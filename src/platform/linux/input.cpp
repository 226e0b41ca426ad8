// Linux backends for key posting, Accessibility trust and the frontmost
// application. There is no key injection here, so the process never counts as
// trusted and pastes fall back to "copied, paste it yourself". The frontmost
// application is read from the X server (_NET_ACTIVE_WINDOW, _NET_WM_PID).

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <X11/Xutil.h>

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

// The name of a process as the kernel keeps it (/proc/<pid>/comm).
std::optional<std::string> process_name(int64_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!in || !std::getline(in, name) || name.empty()) return std::nullopt;
    return name;
}

class X11FrontmostApp : public FrontmostApp {
public:
    std::optional<AppIdentity> frontmost_identity() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::nullopt;
        Display* d = XOpenDisplay(nullptr);
        if (!d) return std::nullopt;
        std::optional<AppIdentity> identity;
        Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
        Atom wm_pid = XInternAtom(d, "_NET_WM_PID", True);
        if (active != None) {
            auto window = read_cardinal(d, DefaultRootWindow(d), active, XA_WINDOW);
            if (window && *window != 0) {
                std::optional<std::string> app_name;
                if (wm_pid != None) {
                    auto p = read_cardinal(d, static_cast<Window>(*window), wm_pid, XA_CARDINAL);
                    if (p) app_name = process_name(static_cast<int64_t>(*p));
                }
                std::optional<std::string> klass;
                XClassHint hint{};
                if (XGetClassHint(d, static_cast<Window>(*window), &hint)) {
                    if (hint.res_class && *hint.res_class) klass = hint.res_class;
                    if (hint.res_name) XFree(hint.res_name);
                    if (hint.res_class) XFree(hint.res_class);
                }
                if (!app_name) app_name = klass;
                if (app_name) identity = AppIdentity{*app_name, klass};
            }
        }
        XCloseDisplay(d);
        return identity;
    }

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

std::optional<AppIdentity> FrontmostApp::frontmost_identity() {
    auto pid = frontmost_pid();
    if (!pid) return std::nullopt;
    auto name = process_name(*pid);
    if (!name) return std::nullopt;
    return AppIdentity{*name, std::nullopt};
}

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
