// Linux backends for key posting, Accessibility trust and the frontmost
// application. Keys are posted with the X server's XTest extension, so they
// reach the window that has the keyboard focus; the process counts as trusted
// exactly when that is possible (an X display with XTest, not a Wayland
// session). The frontmost application is read from the X server
// (_NET_ACTIVE_WINDOW, _NET_WM_PID).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <X11/Xutil.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/input.hpp"
#include "platform/linux/x11_common.hpp"

namespace tovra::platform {

namespace {

// The X display named by $DISPLAY, when keys can be posted into other
// applications through it (not under Wayland, whose own clients never see
// XTest input).
bool x11_session() {
    const char* name = std::getenv("DISPLAY");
    return name && *name && !x11::wayland_session();
}

bool has_xtest(Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &event_base, &error_base, &major, &minor) == True;
}

class LinuxAccessibility : public Accessibility {
public:
    // Asked often (the clip rows' labels): the answer is kept per display name.
    bool is_process_trusted() override {
        if (!x11_session()) return false;
        std::string name = std::getenv("DISPLAY");
        std::lock_guard lock(mu_);
        if (auto it = known_.find(name); it != known_.end()) return it->second;
        Display* d = x11::open_display(name.c_str());
        if (!d) return false;  // asked again next time: the server may come up
        bool ok = has_xtest(d);
        x11::close_display(d);
        known_[name] = ok;
        return ok;
    }

private:
    std::mutex mu_;
    std::map<std::string, bool> known_;
};

// The X key of a Mac virtual key code (the codes the callers use).
KeySym keysym_of(uint16_t code) {
    static const std::map<uint16_t, KeySym> table = {
        {0, XK_a},       {1, XK_s},          {2, XK_d},          {3, XK_f},        {4, XK_h},
        {5, XK_g},       {6, XK_z},          {7, XK_x},          {8, XK_c},        {9, XK_v},
        {11, XK_b},      {12, XK_q},         {13, XK_w},         {14, XK_e},       {15, XK_r},
        {16, XK_y},      {17, XK_t},         {18, XK_1},         {19, XK_2},       {20, XK_3},
        {21, XK_4},      {22, XK_6},         {23, XK_5},         {24, XK_equal},   {25, XK_9},
        {26, XK_7},      {27, XK_minus},     {28, XK_8},         {29, XK_0},       {30, XK_bracketright},
        {31, XK_o},      {32, XK_u},         {33, XK_bracketleft}, {34, XK_i},     {35, XK_p},
        {36, XK_Return}, {37, XK_l},         {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
        {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},  {44, XK_slash},   {45, XK_n},
        {46, XK_m},      {47, XK_period},    {48, XK_Tab},       {49, XK_space},   {50, XK_grave},
        {51, XK_BackSpace}, {53, XK_Escape}, {115, XK_Home},     {116, XK_Prior},  {117, XK_Delete},
        {119, XK_End},   {121, XK_Next},     {123, XK_Left},     {124, XK_Right},  {125, XK_Down},
        {126, XK_Up},    {114, XK_Insert},
    };
    auto it = table.find(code);
    return it == table.end() ? NoSymbol : it->second;
}

// The modifier keys a set of Mac event flags stands for: Command is Control,
// Control is Super, Option is Alt.
std::vector<KeySym> modifiers_of(uint64_t flags) {
    std::vector<KeySym> out;
    if (flags & 0x100000) out.push_back(XK_Control_L);
    if (flags & 0x020000) out.push_back(XK_Shift_L);
    if (flags & 0x080000) out.push_back(XK_Alt_L);
    if (flags & 0x040000) out.push_back(XK_Super_L);
    return out;
}

// Key presses through XTest, one display connection per source. A source
// belongs to the thread that opened it, so pastes on two threads never share
// a connection.
class XTestKeyEvents : public KeyEvents {
public:
    bool open_source() override {
        close_source();
        if (!x11_session()) return false;
        Display* d = x11::open_display(nullptr);
        if (!d) return false;
        if (!has_xtest(d)) {
            x11::close_display(d);
            return false;
        }
        source_ = d;
        return true;
    }

    bool post(uint16_t key_code, uint64_t flags, bool down) override {
        Display* d = source_;
        if (!d) return false;
        KeySym sym = keysym_of(key_code);
        KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (key == 0) return false;
        std::vector<KeyCode> mods;
        for (KeySym m : modifiers_of(flags))
            if (KeyCode k = XKeysymToKeycode(d, m)) mods.push_back(k);
        if (down) {
            release_other_modifiers(d, mods);
            for (KeyCode m : mods) XTestFakeKeyEvent(d, m, True, CurrentTime);
            XTestFakeKeyEvent(d, key, True, CurrentTime);
        } else {
            XTestFakeKeyEvent(d, key, False, CurrentTime);
            for (auto it = mods.rbegin(); it != mods.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
        }
        XSync(d, False);
        return true;
    }

    void close_source() override {
        if (source_) x11::close_display(source_);
        source_ = nullptr;
    }

private:
    // The event carries exactly its own flags: modifier keys still held down
    // (the user's hand on Shift or Alt) are let go first.
    static void release_other_modifiers(Display* d, const std::vector<KeyCode>& wanted) {
        char keys[32];
        XQueryKeymap(d, keys);
        XModifierKeymap* map = XGetModifierMapping(d);
        if (!map) return;
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            KeyCode k = map->modifiermap[i];
            if (k == 0 || !(keys[k / 8] & (1 << (k % 8)))) continue;
            if (i / map->max_keypermod == LockMapIndex) continue;  // Caps Lock's key is a latch, not a hold
            if (std::find(wanted.begin(), wanted.end(), k) != wanted.end()) continue;
            XTestFakeKeyEvent(d, k, False, CurrentTime);
        }
        XFreeModifiermap(map);
    }

    static thread_local Display* source_;
};

thread_local Display* XTestKeyEvents::source_ = nullptr;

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

// The identity of one window: its process's name (from _NET_WM_PID), else
// its WM_CLASS class; the class as the stable identifier.
std::optional<AppIdentity> window_identity(Display* d, Window window) {
    Atom wm_pid = XInternAtom(d, "_NET_WM_PID", True);
    std::optional<std::string> app_name;
    if (wm_pid != None) {
        auto p = read_cardinal(d, window, wm_pid, XA_CARDINAL);
        if (p) app_name = process_name(static_cast<int64_t>(*p));
    }
    std::optional<std::string> klass;
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        if (hint.res_class && *hint.res_class) klass = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    if (!app_name) app_name = klass;
    if (!app_name) return std::nullopt;
    return AppIdentity{*app_name, klass};
}

std::optional<long> window_pid(Display* d, Window window) {
    Atom wm_pid = XInternAtom(d, "_NET_WM_PID", True);
    if (wm_pid == None) return std::nullopt;
    auto p = read_cardinal(d, window, wm_pid, XA_CARDINAL);
    if (!p) return std::nullopt;
    return static_cast<long>(*p);
}

// Whether the window is one the focus goes back to: not hidden, not a dock,
// desktop or other helper window.
bool takes_focus_back(Display* d, Window window) {
    auto atoms_of = [&](const char* property) {
        std::vector<Atom> out;
        Atom actual;
        int format;
        unsigned long count = 0, rest = 0;
        unsigned char* data = nullptr;
        Atom prop = XInternAtom(d, property, True);
        if (prop != None &&
            XGetWindowProperty(d, window, prop, 0, 64, False, XA_ATOM, &actual, &format, &count, &rest, &data) ==
                Success &&
            data) {
            if (format == 32) out.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
            XFree(data);
        }
        return out;
    };
    auto has = [&](const std::vector<Atom>& list, const char* name) {
        Atom a = XInternAtom(d, name, True);
        return a != None && std::find(list.begin(), list.end(), a) != list.end();
    };
    auto state = atoms_of("_NET_WM_STATE");
    if (has(state, "_NET_WM_STATE_HIDDEN")) return false;
    auto types = atoms_of("_NET_WM_WINDOW_TYPE");
    return types.empty() || has(types, "_NET_WM_WINDOW_TYPE_NORMAL") || has(types, "_NET_WM_WINDOW_TYPE_DIALOG");
}

class X11FrontmostApp : public FrontmostApp {
public:
    std::optional<AppIdentity> paste_target_identity() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::nullopt;
        Display* d = x11::open_display(nullptr);
        if (!d) return std::nullopt;
        std::optional<AppIdentity> identity;
        const long self = static_cast<long>(::getpid());
        Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
        std::optional<unsigned long> window;
        if (active != None) window = read_cardinal(d, DefaultRootWindow(d), active, XA_WINDOW);
        if (window && *window != 0 && window_pid(d, static_cast<Window>(*window)) != self) {
            identity = window_identity(d, static_cast<Window>(*window));
        } else if (window && *window != 0) {
            // Our own window is in front: the topmost window of another
            // application below it is the one that gets the focus back.
            auto stack = x11::read_list(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                Window w = static_cast<Window>(*it);
                if (w == static_cast<Window>(*window) || window_pid(d, w) == self || !takes_focus_back(d, w)) continue;
                identity = window_identity(d, w);
                if (identity) break;
            }
        }
        x11::close_display(d);
        return identity;
    }

    std::optional<AppIdentity> frontmost_identity() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::nullopt;
        Display* d = x11::open_display(nullptr);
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
        x11::close_display(d);
        return identity;
    }

    std::optional<WindowClass> frontmost_window_class() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::nullopt;
        Display* d = x11::open_display(nullptr);
        if (!d) return std::nullopt;
        std::optional<WindowClass> out;
        Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
        if (active != None) {
            auto window = read_cardinal(d, DefaultRootWindow(d), active, XA_WINDOW);
            XClassHint hint{};
            if (window && *window != 0 && XGetClassHint(d, static_cast<Window>(*window), &hint)) {
                out = WindowClass{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
        }
        x11::close_display(d);
        return out;
    }

    std::optional<int64_t> frontmost_pid() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::nullopt;
        Display* d = x11::open_display(nullptr);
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
        x11::close_display(d);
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
                                : std::make_shared<XTestKeyEvents>();
    return backend;
}

std::shared_ptr<FrontmostApp> default_frontmost_app() {
    static const std::shared_ptr<FrontmostApp> backend =
        sim_platform_selected() ? std::shared_ptr<FrontmostApp>(std::make_shared<sim::SimFrontmostApp>())
                                : std::make_shared<X11FrontmostApp>();
    return backend;
}

}  // namespace tovra::platform
