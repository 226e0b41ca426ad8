// The Linux services that act on other applications, against a real X server:
// the paste key posted through XTest into the focused window, the screen
// colour sampler, and Show Desktop / Hide Other Apps through a real window
// manager (openbox).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/color_sampler.hpp"
#include "platform/input.hpp"
#include "platform/linux/desktop.hpp"
#include "models/selection/selection.hpp"
#include "util/process.hpp"
#include "shared/paste.hpp"
#include "providers/system/commands.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"
#include "xvfb.hpp"

// Xlib after our headers: it defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

using namespace tovra;
using namespace std::chrono_literals;
using namespace tovra::test::x11;

namespace {

// Waits until `ready` holds, handling nothing else; false after `limit`.
template <class F>
bool eventually(F&& ready, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return ready();
}

// The environment of an X11 session on that display.
void use_display(test::EnvGuard& env, const std::string& display) {
    env.set("DISPLAY", display.c_str());
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("XDG_SESSION_TYPE", nullptr);
    env.set("TOVRA_PLATFORM", nullptr);
    env.set("TOVRA_DRY_RUN", nullptr);
}

// A plain top-level window of the test's own connection.
Window make_window(Display* d, int x, int y, unsigned long background, long pid = 0) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 200, 150, 0, 0, background);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    if (pid > 0) {
        Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
        XChangeProperty(d, w, wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

void wait_mapped(Display* d, Window w) {
    ASSERT_TRUE(eventually([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    }));
}

struct Key {
    int type;
    KeySym sym;
    unsigned state;
};

// The key events the window received within the time limit (at least `want`).
std::vector<Key> keys_received(Display* d, size_t want) {
    std::vector<Key> got;
    eventually([&] {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == KeyPress || ev.type == KeyRelease)
                got.push_back({ev.type, XLookupKeysym(&ev.xkey, 0), ev.xkey.state});
        }
        return got.size() >= want;
    });
    return got;
}

std::vector<unsigned long> root_list(Display* d, const char* property, Atom type) {
    std::vector<unsigned long> out;
    Atom actual;
    int format;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 1024, False, type, &actual,
                           &format, &count, &rest, &data) == Success && data) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
        XFree(data);
    }
    return out;
}

// Whether the root window has the property at all (an empty list counts).
bool root_has(Display* d, const char* property) {
    Atom actual = None;
    int format;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 1, False, AnyPropertyType, &actual,
                       &format, &count, &rest, &data);
    if (data) XFree(data);
    return actual != None;
}

bool iconic(Display* d, Window w) {
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    Atom actual;
    int format;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    bool result = false;
    if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &actual, &format, &count, &rest, &data) == Success &&
        data) {
        result = count >= 1 && reinterpret_cast<unsigned long*>(data)[0] == IconicState;
        XFree(data);
    }
    return result;
}

// openbox with its stock configuration on the display, until the object goes.
class Openbox {
public:
    explicit Openbox(const std::string& display) : dir_("tovra-openbox") {
        pid_ = spawn({"openbox"}, {"DISPLAY=" + display}, (dir_ / "out").string(), (dir_ / "err").string());
    }
    ~Openbox() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_for(pid_, 5s);
        }
    }
    bool started() const { return pid_ > 0; }
    std::string log() const { return slurp(dir_ / "err"); }

private:
    test::TempDir dir_;
    pid_t pid_ = -1;
};

}  // namespace

TEST(X11Paste, ControlVReachesTheFocusedWindowWithExactlyItsModifiers) {
    Xvfb x;
    REQUIRE_XVFB(x);
    test::EnvGuard env;
    use_display(env, x.display());
    Conn c(x.display());
    ASSERT_NE(c.d, nullptr);
    Window w = make_window(c.d, 50, 50, WhitePixel(c.d, 0));
    wait_mapped(c.d, w);
    XSetInputFocus(c.d, w, RevertToParent, CurrentTime);
    // The user still holds Shift: the paste must not turn into Ctrl+Shift+V.
    XTestFakeKeyEvent(c.d, XKeysymToKeycode(c.d, XK_Shift_L), True, 0);
    XSync(c.d, False);
    keys_received(c.d, 1);

    EXPECT_TRUE(platform::default_accessibility()->is_process_trusted());  // XTest is there
    // No window manager: nothing is frontmost, so the key is posted at once.
    auto posted = providers::clipboard::post_key_to_other_app(providers::clipboard::KEY_V,
                                                              providers::clipboard::FLAG_COMMAND);
    ASSERT_TRUE(posted) << posted.error().to_string();
    auto got = keys_received(c.d, 3);
    std::vector<Key> presses;
    for (const auto& k : got)
        if (k.type == KeyPress && k.sym == XK_v) presses.push_back(k);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_TRUE(presses[0].state & ControlMask);
    EXPECT_FALSE(presses[0].state & ShiftMask);
    // Down and up, Control let go again.
    char keymap[32];
    XQueryKeymap(c.d, keymap);
    KeyCode ctrl = XKeysymToKeycode(c.d, XK_Control_L), v = XKeysymToKeycode(c.d, XK_v);
    EXPECT_FALSE(keymap[ctrl / 8] & (1 << (ctrl % 8)));
    EXPECT_FALSE(keymap[v / 8] & (1 << (v % 8)));

    // The caret key of a snippet paste, without flags.
    ASSERT_TRUE(providers::clipboard::post_key(providers::clipboard::KEY_LEFT, 0));
    auto left = keys_received(c.d, 1);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left[0].sym, XK_Left);
    EXPECT_EQ(left[0].state & (ControlMask | ShiftMask), 0u);
}

TEST(X11Paste, WaylandOrNoServerMeansNoKeysAndNoTrust) {
    test::EnvGuard env;
    env.set("TOVRA_PLATFORM", nullptr);
    env.set("DISPLAY", ":1");
    env.set("WAYLAND_DISPLAY", "wayland-0");
    auto ax = platform::default_accessibility();
    auto keys = platform::default_key_events();
    EXPECT_FALSE(ax->is_process_trusted());
    EXPECT_FALSE(keys->open_source());
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("XDG_SESSION_TYPE", nullptr);
    env.set("DISPLAY", nullptr);
    EXPECT_FALSE(ax->is_process_trusted());
    auto r = config::with_ui_language(1, [] { return providers::clipboard::post_key(9, 0x100000); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "CGEventSourceCreate failed");
}

TEST(X11ColorSampler, AClickReadsThePixelAndEscapeCancels) {
    Xvfb x;
    REQUIRE_XVFB(x);
    test::EnvGuard env;
    use_display(env, x.display());
    Conn c(x.display());
    ASSERT_NE(c.d, nullptr);
    XColor teal{};
    teal.red = 0x3333, teal.green = 0x9999, teal.blue = 0xcccc;
    ASSERT_TRUE(XAllocColor(c.d, DefaultColormap(c.d, 0), &teal));
    Window w = make_window(c.d, 100, 100, teal.pixel);
    wait_mapped(c.d, w);
    XClearWindow(c.d, w);
    XSync(c.d, False);

    auto sampler = platform::default_color_sampler();
    // The sampler holds the pointer once this client can no longer grab it.
    auto sampler_grabbed = [&] {
        int r = XGrabPointer(c.d, DefaultRootWindow(c.d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                             None, CurrentTime);
        if (r == GrabSuccess) XUngrabPointer(c.d, CurrentTime);
        XSync(c.d, False);
        return r == AlreadyGrabbed;
    };
    auto open = [&] {
        auto promise = std::make_shared<std::promise<std::optional<platform::SampledColor>>>();
        auto future = promise->get_future();
        sampler->show([promise](std::optional<platform::SampledColor> col) { promise->set_value(col); });
        return future;
    };

    auto picked = open();
    ASSERT_TRUE(eventually(sampler_grabbed));
    XTestFakeMotionEvent(c.d, 0, 180, 160, 0);
    XTestFakeButtonEvent(c.d, 1, True, 0);
    XTestFakeButtonEvent(c.d, 1, False, 0);
    XSync(c.d, False);
    ASSERT_EQ(picked.wait_for(10s), std::future_status::ready);
    auto colour = picked.get();
    ASSERT_TRUE(colour);
    EXPECT_NEAR(colour->r, 0.2, 0.01);
    EXPECT_NEAR(colour->g, 0.6, 0.01);
    EXPECT_NEAR(colour->b, 0.8, 0.01);
    EXPECT_EQ(colour->a, 1.0);
    EXPECT_TRUE(eventually([&] { return !sampler_grabbed(); }));  // the screen is given back

    auto cancelled = open();
    ASSERT_TRUE(eventually(sampler_grabbed));
    XTestFakeKeyEvent(c.d, XKeysymToKeycode(c.d, XK_a), True, 0);  // other keys are ignored
    XTestFakeKeyEvent(c.d, XKeysymToKeycode(c.d, XK_a), False, 0);
    XTestFakeKeyEvent(c.d, XKeysymToKeycode(c.d, XK_Escape), True, 0);
    XTestFakeKeyEvent(c.d, XKeysymToKeycode(c.d, XK_Escape), False, 0);
    XSync(c.d, False);
    ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(cancelled.get());

    // No X display: the handler is dropped unanswered.
    env.set("DISPLAY", nullptr);
    auto dropped = open();
    ASSERT_EQ(dropped.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(dropped.get(), std::future_error);
}

TEST(X11SystemCommands, ShowDesktopAndHideOthersThroughOpenbox) {
    Xvfb x;
    REQUIRE_XVFB(x);
    test::EnvGuard env;
    use_display(env, x.display());
    namespace sys = providers::system;
    auto action = [](std::string_view id) {
        for (const auto& c : sys::commands())
            if (c.id == id) return c.action;
        throw std::runtime_error("no such command");
    };

    // Without a window manager neither is available.
    for (const char* id : {"show-desktop", "hide-others"}) {
        auto r = config::with_ui_language(1, [&] { return sys::run_command(action(id)); });
        ASSERT_FALSE(r) << id;
        EXPECT_TRUE(r.error().to_string().ends_with("isn’t available on this system")) << r.error().to_string();
    }

    Openbox wm(x.display());
    ASSERT_TRUE(wm.started());
    Conn c(x.display());
    ASSERT_NE(c.d, nullptr);
    // openbox may pass over a window mapped while it is still starting: a
    // probe window is mapped again until openbox manages it.
    ASSERT_TRUE(eventually([&] { return root_has(c.d, "_NET_CLIENT_LIST"); })) << wm.log();
    Window probe = make_window(c.d, 0, 0, BlackPixel(c.d, 0));
    ASSERT_TRUE(eventually([&] {
        if (eventually([&] { return !root_list(c.d, "_NET_CLIENT_LIST", XA_WINDOW).empty(); }, 300ms)) return true;
        XUnmapWindow(c.d, probe);
        XMapWindow(c.d, probe);
        XSync(c.d, False);
        return false;
    })) << wm.log();
    XDestroyWindow(c.d, probe);
    XSync(c.d, False);
    ASSERT_TRUE(eventually([&] { return root_list(c.d, "_NET_CLIENT_LIST", XA_WINDOW).empty(); }));

    // Three "applications": two others and Tovra itself (this process).
    const long other = 424242, in_use = 434343, self = ::getpid();
    Window w_other = make_window(c.d, 10, 10, BlackPixel(c.d, 0), other);
    Window w_other2 = make_window(c.d, 40, 40, BlackPixel(c.d, 0), other);
    Window w_self = make_window(c.d, 300, 10, BlackPixel(c.d, 0), self);
    Window w_used = make_window(c.d, 600, 10, BlackPixel(c.d, 0), in_use);
    ASSERT_TRUE(eventually([&] { return root_list(c.d, "_NET_CLIENT_LIST", XA_WINDOW).size() == 4; })) << wm.log();
    XSetInputFocus(c.d, w_used, RevertToParent, CurrentTime);
    XSync(c.d, False);
    ASSERT_TRUE(eventually([&] {
        auto active = root_list(c.d, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.size() == 1 && active[0] == w_used;
    }));

    auto hidden = sys::run_command(action("hide-others"));
    ASSERT_TRUE(hidden) << hidden.error().to_string();
    EXPECT_TRUE(eventually([&] { return iconic(c.d, w_other) && iconic(c.d, w_other2); }));
    EXPECT_FALSE(iconic(c.d, w_used));
    EXPECT_FALSE(iconic(c.d, w_self));

    auto showing = [&] {
        auto v = root_list(c.d, "_NET_SHOWING_DESKTOP", XA_CARDINAL);
        return v.size() == 1 && v[0] == 1;
    };
    ASSERT_FALSE(showing());
    ASSERT_TRUE(sys::run_command(action("show-desktop")));
    EXPECT_TRUE(eventually(showing));
    // Run again to restore.
    ASSERT_TRUE(sys::run_command(action("show-desktop")));
    EXPECT_TRUE(eventually([&] { return !showing(); }));
}

TEST(X11Selection, PrimarySelectionIsReadAsTheSelectedText) {
    Xvfb x;
    REQUIRE_XVFB(x);
    test::EnvGuard env;
    use_display(env, x.display());
    env.set("WAYLAND_DISPLAY", nullptr);
    platform::linux_desktop::LinuxPasteboard pb;
    EXPECT_EQ(pb.read_selection(), std::nullopt);  // nothing selected yet
    // xclip stays behind as the owner of PRIMARY until the server goes away.
    util::SpawnOptions o;
    o.pipe_stdin = true;
    o.null_stderr = true;
    auto owned = util::run_tool("xclip", {"-selection", "primary", "-i"}, o, "  选中 words ");
    ASSERT_TRUE(owned && owned->status.success());
    // xclip's background copy takes PRIMARY a moment after its parent exits.
    ASSERT_TRUE(eventually([&] { return pb.read_selection().has_value(); }));
    std::mutex mu;
    std::optional<std::string> slot;
    models::selection::grab_selection(mu, slot, true, pb);
    EXPECT_EQ(slot, "选中 words");
    EXPECT_EQ(pb.read_string(), std::nullopt);  // the clipboard was not involved
}

namespace {

// Asks the window manager to activate the window (as a pager would).
void activate(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(d, False);
}

// A window of the test's connection with that WM_CLASS, mapped under the
// window manager, which gives it the focus.
Window make_classed_window(Display* d, const char* instance, const char* klass, long pid = 0) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 300, 200, 0, 0, WhitePixel(d, 0));
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(klass)};
    XSetClassHint(d, w, &hint);
    if (pid > 0) {
        Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
        XChangeProperty(d, w, wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XMapWindow(d, w);
    XSync(d, False);
    eventually([&] {
        auto list = root_list(d, "_NET_CLIENT_LIST", XA_WINDOW);
        return std::find(list.begin(), list.end(), w) != list.end();
    });
    activate(d, w);
    return w;
}

// Waits until openbox manages new windows: a probe window is mapped again
// until it shows up in the client list (openbox may pass over a window
// mapped while it is still starting).
void wait_for_openbox(Display* d) {
    ASSERT_TRUE(eventually([&] { return root_has(d, "_NET_CLIENT_LIST"); }));
    Window probe = make_window(d, 0, 0, BlackPixel(d, 0));
    ASSERT_TRUE(eventually([&] {
        if (eventually([&] { return !root_list(d, "_NET_CLIENT_LIST", XA_WINDOW).empty(); }, 300ms)) return true;
        XUnmapWindow(d, probe);
        XMapWindow(d, probe);
        XSync(d, False);
        return false;
    }));
    XDestroyWindow(d, probe);
    XSync(d, False);
    ASSERT_TRUE(eventually([&] { return root_list(d, "_NET_CLIENT_LIST", XA_WINDOW).empty(); }));
}

// Waits until the window manager names a window of that class as active.
bool front_class_is(const std::string& klass) {
    auto front = platform::default_frontmost_app();
    return eventually([&] {
        auto c = front->frontmost_window_class();
        return c && c->klass == klass;
    });
}

}  // namespace

// xterm's Ctrl+V is literal-next: the paste must come as Shift+Insert with
// the text on PRIMARY. A real xterm runs a shell that writes the line it reads.
TEST(X11Paste, XtermReadsThePastedLine) {
    ASSERT_TRUE(util::find_program("xterm")) << "xterm is not installed (scripts/install-deps installs it)";
    Xvfb x;
    REQUIRE_XVFB(x);
    test::EnvGuard env;
    use_display(env, x.display());
    env.set("TOVRA_CLIPBOARD_AUTOPASTE", "1");
    Openbox wm(x.display());
    ASSERT_TRUE(wm.started());
    Conn c(x.display());
    ASSERT_NE(c.d, nullptr);
    wait_for_openbox(c.d);
    test::TempDir dir("tovra-xterm");
    const auto out = dir.path() / "line";
    pid_t term = spawn({"xterm", "-e", "sh", "-c", "IFS= read -r line; printf '%s' \"$line\" > \"$0\"", out.string()},
                       {"DISPLAY=" + x.display()}, (dir.path() / "xterm.out").string(),
                       (dir.path() / "xterm.err").string());
    ASSERT_GT(term, 0);
    // Its window, once openbox manages it, brought to the front.
    Window xterm_window = None;
    ASSERT_TRUE(eventually([&] {
        for (unsigned long w : root_list(c.d, "_NET_CLIENT_LIST", XA_WINDOW)) {
            XClassHint hint{};
            if (!XGetClassHint(c.d, static_cast<Window>(w), &hint)) continue;
            bool found = hint.res_class && std::string(hint.res_class) == "XTerm";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            if (found) xterm_window = static_cast<Window>(w);
        }
        return xterm_window != None;
    }, 20s)) << slurp(dir.path() / "xterm.err");
    activate(c.d, xterm_window);
    ASSERT_TRUE(front_class_is("XTerm")) << slurp(dir.path() / "xterm.err") << wm.log();

    auto pasted = shared::paste::paste_text("tovra pasted 42\n");
    ASSERT_TRUE(pasted) << pasted.error().to_string();
    EXPECT_EQ(pasted->kind, Outcome::Kind::Done);
    EXPECT_TRUE(eventually([&] { return slurp(out) == "tovra pasted 42"; })) << "xterm read: " << slurp(out);
    kill(term, SIGTERM);
    wait_for(term, 5s);
}

// Terminals that are not installed here: a real window with their WM_CLASS
// under the window manager records the keys it gets.
TEST(X11Paste, TerminalWindowsGetTheirPasteKeys) {
    Xvfb x;
    REQUIRE_XVFB(x);
    test::EnvGuard env;
    use_display(env, x.display());
    env.set("TOVRA_CLIPBOARD_AUTOPASTE", "1");
    Openbox wm(x.display());
    ASSERT_TRUE(wm.started());
    Conn c(x.display());
    ASSERT_NE(c.d, nullptr);
    wait_for_openbox(c.d);
    struct Case {
        const char* instance;
        const char* klass;
        KeySym key;
        unsigned state;
        bool primary;
    };
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", XK_v, ControlMask | ShiftMask, false},
        {"kitty", "kitty", XK_v, ControlMask | ShiftMask, false},
        {"urxvt", "URxvt", XK_Insert, ShiftMask, true},
        {"gedit", "Gedit", XK_v, ControlMask, false},
    };
    platform::linux_desktop::LinuxPasteboard pb;
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.klass);
        Window w = make_classed_window(c.d, k.instance, k.klass);
        ASSERT_TRUE(front_class_is(k.klass)) << wm.log();
        const std::string text = "echo case " + std::to_string(++n);
        ASSERT_TRUE(shared::paste::paste_text(text));
        std::vector<Key> got;
        ASSERT_TRUE(eventually([&] {
            while (XPending(c.d)) {
                XEvent ev;
                XNextEvent(c.d, &ev);
                if (ev.type == KeyPress || ev.type == KeyRelease)
                    got.push_back({ev.type, XLookupKeysym(&ev.xkey, 0), ev.xkey.state});
            }
            return std::any_of(got.begin(), got.end(), [&](const Key& e) { return e.type == KeyRelease && e.sym == k.key; });
        }));
        std::vector<Key> presses;
        for (const auto& e : got)
            if (e.type == KeyPress && e.sym != XK_Control_L && e.sym != XK_Shift_L) presses.push_back(e);
        ASSERT_EQ(presses.size(), 1u);
        EXPECT_EQ(presses[0].sym, k.key);
        EXPECT_EQ(presses[0].state & (ControlMask | ShiftMask | Mod1Mask), k.state);
        if (k.primary) EXPECT_EQ(pb.read_selection(), text);
        else EXPECT_NE(pb.read_selection(), text);
        XDestroyWindow(c.d, w);
        XSync(c.d, False);
    }
}

// While a window of this process (the panel) is in front, the application
// a paste reaches is the one below it that gets the focus back.
TEST(X11Paste, PasteTargetIsTheAppBelowOurOwnWindow) {
    Xvfb x;
    REQUIRE_XVFB(x);
    test::EnvGuard env;
    use_display(env, x.display());
    Openbox wm(x.display());
    ASSERT_TRUE(wm.started());
    Conn c(x.display());
    ASSERT_NE(c.d, nullptr);
    wait_for_openbox(c.d);
    make_classed_window(c.d, "gnome-text-editor", "Gnome-text-editor");
    ASSERT_TRUE(front_class_is("Gnome-text-editor"));
    auto front = platform::default_frontmost_app();
    ASSERT_EQ(front->paste_target_identity().value_or(platform::AppIdentity{}).name, "Gnome-text-editor");
    make_classed_window(c.d, "tovra", "Tovra", static_cast<long>(getpid()));
    ASSERT_TRUE(front_class_is("Tovra"));
    EXPECT_NE(front->frontmost_identity().value_or(platform::AppIdentity{}).name, "Gnome-text-editor");
    EXPECT_EQ(front->paste_target_identity().value_or(platform::AppIdentity{}).name, "Gnome-text-editor");
}
