// Global hot keys, the window manager hints, window arrangement and the whole app against a real
// X server: each test starts its own Xvfb on a free display (-displayfd) and
// stops it at the end. A server that does not come up fails the test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkeys.hpp"
#include "platform/linux/desktop.hpp"
#include "platform/pasteboard.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_hotkeys.hpp"
#include "platform/window_access.hpp"
#include "platform/x11_windows.hpp"
#include "providers/clipboard/store.hpp"
#include "tovra_test/support.hpp"
#include "xvfb.hpp"

// Xlib after our headers: it defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

extern char** environ;

using namespace tovra;
using namespace std::chrono_literals;

namespace {

using namespace tovra::test::x11;

void tap(Display* d, std::vector<KeySym> held, KeySym key) {
    for (KeySym s : held) XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, 0);
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, 0);
    XSync(d, False);
}

std::vector<platform::HotkeyEvent> events_within(platform::Hotkeys& hk, std::chrono::milliseconds limit) {
    std::vector<platform::HotkeyEvent> all;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (auto& e : hk.poll_events()) all.push_back(e);
        if (all.size() >= 2) break;
        std::this_thread::sleep_for(10ms);
    }
    return all;
}

const platform::HotkeyCombo kAltSpace{7, 0x1, "Space"};

}  // namespace

namespace {

// Runs a command on the test's display and returns its standard output.
std::string run_on(const Xvfb& x, const std::vector<std::string>& argv, const tovra::test::TempDir& dir) {
    auto out = (dir / "run.out").string();
    pid_t pid = spawn(argv, {"DISPLAY=" + x.display()}, out, (dir / "run.err").string());
    EXPECT_EQ(wait_for(pid, 10s), 0) << argv[0] << ": " << slurp(dir / "run.err");
    return slurp(out);
}

struct DisplayEnv {
    explicit DisplayEnv(const std::string& d) { ::setenv("DISPLAY", d.c_str(), 1); ::unsetenv("WAYLAND_DISPLAY"); }
    ~DisplayEnv() { ::unsetenv("DISPLAY"); }
};

}  // namespace

TEST(X11Clipboard, OnlyOfferedTargetsAreReadAndAnEmptyAnswerIsNoContent) {
    Xvfb x;
    REQUIRE_XVFB(x);
    DisplayEnv env(x.display());
    tovra::test::TempDir dir("tovra-x11clip");
    namespace pbt = platform::pbtype;
    platform::linux_desktop::LinuxPasteboard pb;
    // xclip owning an image: it answers any target with the PNG bytes, so
    // asking for text without reading TARGETS would store the PNG as text.
    const std::string png = "\x89PNG\r\n\x1a\nnot really an image";
    std::ofstream(dir / "a.png", std::ios::binary) << png;
    run_on(x, {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", (dir / "a.png").string()}, dir);
    auto types = pb.types();
    EXPECT_NE(std::find(types.begin(), types.end(), pbt::PNG), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), pbt::PLAIN_TEXT), types.end());
    EXPECT_EQ(pb.read_string(), std::nullopt);
    EXPECT_EQ(pb.read_data(pbt::PNG), png);
    EXPECT_TRUE(pb.file_urls().empty());
    // An empty image copy is no image.
    std::ofstream(dir / "empty.png", std::ios::binary).flush();
    run_on(x, {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", (dir / "empty.png").string()}, dir);
    EXPECT_EQ(pb.read_data(pbt::PNG), std::nullopt);
    EXPECT_EQ(pb.read_string(), std::nullopt);
}

TEST(X11Clipboard, TheAppsOwnSecretCopyCarriesTheMarkerClipboardManagersSkip) {
    Xvfb x;
    REQUIRE_XVFB(x);
    DisplayEnv env(x.display());
    tovra::test::TempDir dir("tovra-x11clip");
    platform::set_serves_own_copies(true);
    platform::linux_desktop::LinuxPasteboard pb;
    ASSERT_TRUE(pb.copy_text("s3cret 密码", platform::CopyMark::Concealed));
    std::string targets = run_on(x, {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, dir);
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_EQ(run_on(x, {"xclip", "-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}, dir), "secret");
    EXPECT_EQ(run_on(x, {"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, dir), "s3cret 密码");
    // Another process (this one's own watcher included) sees it as concealed.
    platform::linux_desktop::LinuxPasteboard other;
    auto types = other.types();
    EXPECT_NE(std::find(types.begin(), types.end(), platform::pbtype::CONCEALED), types.end());
    // A plain copy goes through xclip and carries no marker; the owner thread lets go.
    ASSERT_TRUE(pb.copy_text("plain"));
    targets = run_on(x, {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, dir);
    EXPECT_EQ(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_EQ(pb.read_string(), "plain");
    platform::set_serves_own_copies(false);
}

// The X server going away under the clipboard watcher: a warning, the
// watcher lets go of X, and the process lives on. The watch is one per
// process, so a child runs it.
TEST(X11Clipboard, TheWatcherOutlivesTheServer) {
    auto x = std::make_unique<Xvfb>();
    REQUIRE_XVFB(*x);
    DisplayEnv env(x->display());
    tovra::test::TempDir dir("tovra-x11lost");
    const std::string err = (dir.path() / "err.txt").string();
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        char c = platform::linux_desktop::x11_clipboard_changes() == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        const auto after = platform::linux_desktop::x11_clipboard_changes();
        const auto again = platform::linux_desktop::x11_clipboard_changes();
        ::_exit(!after && !again ? 0 : 2);
    }
    char watching = 0;
    ASSERT_EQ(::read(ready[0], &watching, 1), 1);
    EXPECT_EQ(watching, 'y');
    x.reset();  // the server ends
    (void)!::write(go[1], "g", 1);
    EXPECT_EQ(wait_for(child, 10s), 0) << slurp(err);  // Xlib's own handler would exit(1)
    const std::string text = slurp(err);
    EXPECT_NE(text.find("tovra: 与 X 服务器的连接断开了，剪贴板改为定时比对内容\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("tovra: 与 X 服务器", text.find("tovra: 与 X 服务器") + 1), std::string::npos) << "said twice";
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(X11Hotkeys, PressesArriveWithAndWithoutNumLockAndCapsLock) {
    Xvfb x;
    REQUIRE_XVFB(x);
    auto hk = platform::linux_x11::open_hotkeys(x.display().c_str());
    ASSERT_TRUE(hk) << hk.error().to_string();
    ASSERT_TRUE((*hk)->register_combo(kAltSpace));
    ASSERT_TRUE((*hk)->register_combo({8, 0x40 | 0x200, "KeyV"}));  // cmd-shift-v: Control+Shift+V
    Conn keys(x.display());
    ASSERT_TRUE(keys.d);

    struct Case {
        const char* name;
        KeySym lock;  // toggled on before, off after; NoSymbol: none
    };
    for (Case c : {Case{"plain", NoSymbol}, Case{"NumLock", XK_Num_Lock}, Case{"CapsLock", XK_Caps_Lock}}) {
        SCOPED_TRACE(c.name);
        if (c.lock != NoSymbol) {
            tap(keys.d, {}, c.lock);
            // The lock is really on: its modifier shows in the pointer state.
            Window r, ch;
            int rx, ry, wx, wy;
            unsigned mask = 0;
            XQueryPointer(keys.d, DefaultRootWindow(keys.d), &r, &ch, &rx, &ry, &wx, &wy, &mask);
            EXPECT_NE(mask & (c.lock == XK_Num_Lock ? Mod2Mask : LockMask), 0u);
        }
        tap(keys.d, {XK_Alt_L}, XK_space);
        auto ev = events_within(**hk, 2s);
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[0], (platform::HotkeyEvent{7, true}));
        EXPECT_EQ(ev[1], (platform::HotkeyEvent{7, false}));
        tap(keys.d, {XK_Control_L, XK_Shift_L}, XK_v);
        ev = events_within(**hk, 2s);
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev[0], (platform::HotkeyEvent{8, true}));
        if (c.lock != NoSymbol) tap(keys.d, {}, c.lock);
    }
    // Space without Alt is not ours; after unregistering, Alt+Space is not either.
    tap(keys.d, {}, XK_space);
    EXPECT_TRUE(events_within(**hk, 300ms).empty());
    ASSERT_TRUE((*hk)->unregister_combo(kAltSpace));
    tap(keys.d, {XK_Alt_L}, XK_space);
    EXPECT_TRUE(events_within(**hk, 300ms).empty());
}

TEST(X11Hotkeys, TheEventDescriptorTurnsReadableWhenAPressArrives) {
    Xvfb x;
    REQUIRE_XVFB(x);
    auto hk = platform::linux_x11::open_hotkeys(x.display().c_str());
    ASSERT_TRUE(hk) << hk.error().to_string();
    ASSERT_TRUE((*hk)->register_combo(kAltSpace));
    const int fd = (*hk)->event_fd();
    ASSERT_GE(fd, 0);
    Conn keys(x.display());
    ASSERT_TRUE(keys.d);
    auto readable_within = [fd](int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
    };
    (void)(*hk)->poll_events();
    EXPECT_FALSE(readable_within(100));  // nothing pending
    tap(keys.d, {XK_Alt_L}, XK_space);
    ASSERT_TRUE(readable_within(2000));
    // What made it readable is the press, taken without waiting.
    auto ev = (*hk)->poll_events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0], (platform::HotkeyEvent{7, true}));
}

TEST(X11Hotkeys, ACombinationAnotherClientGrabbedIsHeldByAnotherRegistrant) {
    Xvfb x;
    REQUIRE_XVFB(x);
    Conn other(x.display());
    ASSERT_TRUE(other.d);
    KeyCode space = XKeysymToKeycode(other.d, XK_space);
    XGrabKey(other.d, space, Mod1Mask, DefaultRootWindow(other.d), True, GrabModeAsync, GrabModeAsync);
    XSync(other.d, False);

    auto hk = platform::linux_x11::open_hotkeys(x.display().c_str());
    ASSERT_TRUE(hk);
    auto r = (*hk)->register_combo(kAltSpace);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), platform::HELD_ELSEWHERE);
    EXPECT_EQ((*hk)->try_exclusive(kAltSpace).kind, platform::HotkeyTrial::Kind::Exists);
    // A failed register leaves nothing behind: once the other client lets go, it works.
    XUngrabKey(other.d, space, Mod1Mask, DefaultRootWindow(other.d));
    XSync(other.d, False);
    EXPECT_EQ((*hk)->try_exclusive(kAltSpace).kind, platform::HotkeyTrial::Kind::Free);
    EXPECT_TRUE((*hk)->register_combo(kAltSpace));
    // Now ours: the other client is refused.
    auto* old = XSetErrorHandler([](Display*, XErrorEvent* e) { return e->error_code == BadAccess ? 0 : 0; });
    XGrabKey(other.d, space, Mod1Mask, DefaultRootWindow(other.d), True, GrabModeAsync, GrabModeAsync);
    XSync(other.d, False);
    XSetErrorHandler(old);
    tap(other.d, {XK_Alt_L}, XK_space);
    auto ev = events_within(**hk, 2s);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].id, 7u);
}

// The window manager's part is played by the test: it sets the hints on the
// root window and listens for the activation request.
TEST(X11Windows, FrontmostPidAndActivationRequest) {
    Xvfb x;
    REQUIRE_XVFB(x);
    tovra::test::EnvGuard env;
    env.set("DISPLAY", x.display().c_str());
    EXPECT_TRUE(platform::x11::display_available());
    EXPECT_EQ(platform::x11::active_window_pid(1), 0);  // no window manager hints yet

    Conn wm(x.display());
    Display* d = wm.d;
    Window root = DefaultRootWindow(d);
    Window a = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    Window b = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    long pid_a = 4242, pid_b = 5151;
    XChangeProperty(d, a, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid_a), 1);
    XChangeProperty(d, b, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid_b), 1);
    Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    long win = static_cast<long>(a);
    XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&win), 1);
    long stacking[2] = {static_cast<long>(b), static_cast<long>(a)};
    XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(stacking), 2);
    XSelectInput(d, root, SubstructureRedirectMask);
    XSync(d, False);

    EXPECT_EQ(platform::x11::active_window_pid(1), 4242);
    EXPECT_EQ(platform::x11::active_window_pid(4242), 0);  // this program itself counts as none

    EXPECT_FALSE(platform::x11::activate_pid(999));
    ASSERT_TRUE(platform::x11::activate_pid(5151));
    bool got = false;
    auto end = std::chrono::steady_clock::now() + 2s;
    while (!got && std::chrono::steady_clock::now() < end) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == active) {
                EXPECT_EQ(ev.xclient.window, b);
                EXPECT_EQ(ev.xclient.data.l[0], 2);
                got = true;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(got) << "no _NET_ACTIVE_WINDOW request reached the window manager";
}

// The window named active can close before anyone reads it: a command that
// reads the frontmost app (clip rows name it in their paste action) goes on
// and finds no window, rather than ending on Xlib's BadWindow.
TEST(X11Windows, AnActiveWindowThatClosedReadsAsNone) {
    Xvfb x;
    REQUIRE_XVFB(x);
    tovra::test::TempDir dir("tovra-x11-vanished");
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data/config.json") << R"({"onboarding_done": true})";
    {
        auto st = providers::clipboard::store::ClipStore::open(dir / "data");
        ASSERT_TRUE(st) << st.error().message();
        ASSERT_TRUE(st->execute("INSERT INTO clips (kind, content, hash, copied_at, seq) VALUES ('text', 'xylophone', 'h1', ?1, 1)",
                                {providers::clipboard::now_ms()}));
    }
    Conn wm(x.display());
    Display* d = wm.d;
    Window root = DefaultRootWindow(d);
    Window gone = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    long win = static_cast<long>(gone);
    XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&win), 1);
    XDestroyWindow(d, gone);
    XSync(d, False);

    auto out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    pid_t pid = spawn({TOVRA_BINARY, "query", "xylo"},
                      {"DISPLAY=" + x.display(), "TOVRA_DATA_DIR=" + (dir / "data").string(), "LANG=en_US.UTF-8",
                       "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"},
                      out, err);
    EXPECT_EQ(wait_for(pid, 60s), 0) << slurp(err);
    EXPECT_EQ(slurp(err).find("X Error"), std::string::npos) << slurp(err);
    EXPECT_NE(slurp(out).find("xylophone"), std::string::npos) << slurp(out);

    // The same reads in this process: no window, no pid.
    tovra::test::EnvGuard env;
    env.set("DISPLAY", x.display().c_str());
    EXPECT_EQ(platform::x11::active_window_pid(1), 0);
    EXPECT_EQ(platform::x11::active_window(), static_cast<unsigned long>(gone));
    EXPECT_TRUE(platform::x11::client_windows().empty());
}

// The window arrangement backend on a bare X server: no window manager, so
// it moves and resizes the window itself. The window's frame is its outer
// edge, border included; coordinates are points from the bottom left.
TEST(X11WindowAccess, MovesAndResizesAPlainWindowWithoutAWindowManager) {
    Xvfb x;
    REQUIRE_XVFB(x);
    tovra::test::EnvGuard env;
    env.set("DISPLAY", x.display().c_str());
    env.set("TOVRA_PLATFORM", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("XDG_SESSION_TYPE", nullptr);
    auto access = platform::default_window_access();
    ASSERT_FALSE(access->unavailable().has_value()) << *access->unavailable();

    auto screens = access->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (platform::Rect{0, 0, 1280, 800}));
    EXPECT_EQ(screens[0].visible_frame, screens[0].frame);  // no _NET_WORKAREA without a window manager

    Conn c(x.display());
    ASSERT_NE(c.d, nullptr);
    Display* d = c.d;
    Window root = DefaultRootWindow(d);
    long pid = getpid();
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);

    // The outer top-left corner on the root, and the outer size, as X sees them.
    auto outer = [&](Window w) {
        XWindowAttributes a{};
        EXPECT_TRUE(XGetWindowAttributes(d, w, &a));
        int rx = 0, ry = 0;
        Window child;
        EXPECT_TRUE(XTranslateCoordinates(d, w, root, 0, 0, &rx, &ry, &child));
        int b = a.border_width;
        return std::vector<int>{rx - b, ry - b, a.width + 2 * b, a.height + 2 * b};
    };

    for (unsigned border : {0u, 4u}) {
        SCOPED_TRACE("border " + std::to_string(border));
        Window w = XCreateSimpleWindow(d, root, 100, 50, 300, 200, border, 0, 0);
        XChangeProperty(d, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(d, w);
        XSync(d, False);
        auto h = static_cast<platform::WindowHandle>(w);
        int b2 = 2 * static_cast<int>(border);

        // Without a window manager nothing says which window is in front.
        EXPECT_FALSE(access->frontmost_application().has_value());
        EXPECT_EQ(access->window(static_cast<int32_t>(pid), "AXFocusedWindow"),
                  std::unexpected(platform::ACCESS_NO_VALUE));
        EXPECT_EQ(access->window(static_cast<int32_t>(pid), "AXMainWindow"),
                  std::unexpected(platform::ACCESS_NO_VALUE));

        auto pos = access->position(h);
        ASSERT_TRUE(pos.has_value());
        EXPECT_EQ(pos->x, 100);
        EXPECT_EQ(pos->y, 800 - 50);
        EXPECT_EQ(access->size(h), (platform::Size{300.0 + b2, 200.0 + b2}));
        EXPECT_TRUE(access->is_settable(h, platform::WindowAttribute::Position));
        EXPECT_TRUE(access->is_settable(h, platform::WindowAttribute::Size));

        // Top edge 600 points up from the bottom: 200 pixels from the top.
        EXPECT_EQ(access->set_position(h, {400, 600}), 0);
        EXPECT_EQ(outer(w), (std::vector<int>{400, 200, 300 + b2, 200 + b2}));
        pos = access->position(h);
        ASSERT_TRUE(pos.has_value());
        EXPECT_EQ(pos->x, 400);
        EXPECT_EQ(pos->y, 600);

        // A new size keeps the top-left corner in place.
        EXPECT_EQ(access->set_size(h, {640, 360}), 0);
        EXPECT_EQ(outer(w), (std::vector<int>{400, 200, 640, 360}));
        EXPECT_EQ(access->size(h), (platform::Size{640, 360}));
        pos = access->position(h);
        ASSERT_TRUE(pos.has_value());
        EXPECT_EQ(pos->x, 400);
        EXPECT_EQ(pos->y, 600);

        // Left half of the screen, as a layout command places it.
        EXPECT_EQ(access->set_size(h, {640, 800}), 0);
        EXPECT_EQ(access->set_position(h, {0, 800}), 0);
        EXPECT_EQ(outer(w), (std::vector<int>{0, 0, 640, 800}));

        XDestroyWindow(d, w);
        XSync(d, False);
    }

    // Once a window manager's hints name it, the backend finds the same window.
    Window w = XCreateSimpleWindow(d, root, 10, 10, 50, 50, 0, 0, 0);
    XChangeProperty(d, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    long win = static_cast<long>(w);
    XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&win), 1);
    XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&win), 1);
    XSync(d, False);
    auto front = access->frontmost_application();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, pid);
    EXPECT_EQ(access->window(static_cast<int32_t>(pid), "AXFocusedWindow"), static_cast<platform::WindowHandle>(w));
    EXPECT_EQ(access->window(static_cast<int32_t>(pid), "AXMainWindow"), static_cast<platform::WindowHandle>(w));
}

namespace {

struct AppRun {
    tovra::test::TempDir dir{"tovra-x11-app"};
    std::string out() const { return slurp(dir / "out.txt"); }
    std::string err() const { return slurp(dir / "err.txt"); }
    pid_t start(const Xvfb& x, std::vector<std::string> env) {
        std::filesystem::create_directories(dir / "data");
        // A first start shows the welcome window; these runs start past it.
        if (!std::filesystem::exists(dir / "data/config.json"))
            std::ofstream(dir / "data/config.json") << R"({"onboarding_done": true})";
        env.push_back("DISPLAY=" + x.display());
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("TOVRA_DATA_DIR=" + (dir / "data").string());
        env.push_back("TOVRA_DRY_RUN=1");
        env.push_back("TOVRA_TRACE=1");
        env.push_back("WAYLAND_DISPLAY");
        env.push_back("XDG_SESSION_TYPE");
        return spawn({TOVRA_BINARY}, env, (dir / "out.txt").string(), (dir / "err.txt").string());
    }
};

}  // namespace

// The real app on the X server: its panel, the X11 hot key answering a real
// key press, and the self-test lines.
TEST(X11App, SelfTestRunsOnXcbAndTheHotKeyTogglesThePanel) {
    Xvfb x;
    REQUIRE_XVFB(x);
    AppRun app;
    pid_t pid = app.start(x, {"TOVRA_SELF_TEST=1+2", "TOVRA_SELF_TEST_KEY_WINDOW=1", "TOVRA_SELF_TEST_KEYS=until:hidden"});
    ASSERT_GT(pid, 0);
    // The run: 3 s pause, show, the query with its 1.5 s pause, then the key
    // script waits for the panel to be hidden: Alt+Space hides it.
    Conn keys(x.display());
    ASSERT_TRUE(keys.d);
    // Press once the query's line is out, that is while the key script waits.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (app.out().find("self-test query") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    tap(keys.d, {XK_Alt_L}, XK_space);
    int rc = wait_for(pid, 40s);
    std::string out = app.out(), err = app.err();
    ASSERT_EQ(rc, 0) << out << err;
    auto has = [&](const std::string& s) { return out.find(s) != std::string::npos; };
    EXPECT_TRUE(has("self-test initial: visible=false")) << out;
    EXPECT_TRUE(has("self-test after-show: visible=true")) << out;
    EXPECT_TRUE(has("self-test query \"1+2\": visible=true")) << out;
    EXPECT_TRUE(has("\t3\t")) << out;
    EXPECT_TRUE(has("self-test key until:hidden: visible=false")) << out;
    // The hot key hid the panel, so the last step shows it again.
    EXPECT_TRUE(has("self-test after-hide: visible=true")) << out << err;
    EXPECT_NE(err.find("trace +"), std::string::npos);
    EXPECT_NE(err.find("hotkey Toggle"), std::string::npos) << err;
    // A real X server: no advice to bind the link to a desktop key.
    EXPECT_EQ(err.find("bind `tovra tovra://show`"), std::string::npos) << err;
    // No tray on a bare X server: the menu exists, its item has nowhere to go.
    EXPECT_NE(err.find("menubar placement：按钮没有窗口"), std::string::npos) << err;
}

TEST(X11App, LauncherShortcutHeldElsewhereFallsBackOrRunsOn) {
    Xvfb x;
    REQUIRE_XVFB(x);
    Conn other(x.display());
    ASSERT_TRUE(other.d);
    Window root = DefaultRootWindow(other.d);
    // ctrl-alt-k is Super+Alt+K here.
    KeyCode k = XKeysymToKeycode(other.d, XK_k);
    XGrabKey(other.d, k, Mod4Mask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other.d, False);
    {
        AppRun app;
        std::filesystem::create_directories(app.dir / "data");
        std::ofstream(app.dir / "data/config.json") << R"({"general": {"hotkey": "ctrl-alt-k"}, "onboarding_done": true})";
        pid_t pid = app.start(x, {"TOVRA_SELF_TEST=1"});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_for(pid, 40s), 0) << app.err();
        EXPECT_NE(app.err().find("tovra: 暂时改用默认唤起快捷键 Alt+Space"), std::string::npos) << app.err();
    }
    // Alt+Space taken as well: not even the default can be had; the app says
    // so once and runs on (its self-test goes through to the end).
    XGrabKey(other.d, XKeysymToKeycode(other.d, XK_space), Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other.d, False);
    {
        AppRun app;
        std::filesystem::create_directories(app.dir / "data");
        std::ofstream(app.dir / "data/config.json") << R"({"general": {"hotkey": "ctrl-alt-k"}, "onboarding_done": true})";
        pid_t pid = app.start(x, {"TOVRA_SELF_TEST=1", "LANG=en_US.UTF-8"});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_for(pid, 40s), 0) << app.err();
        const std::string err = app.err();
        EXPECT_EQ(err.find("failed to register global hotkey"), std::string::npos) << err;
        EXPECT_NE(err.find("tovra: The launcher shortcut Alt+Super+K and the default Alt+Space are both taken by "
                           "other programs"),
                  std::string::npos)
            << err;
        EXPECT_NE(app.out().find("self-test after-hide"), std::string::npos) << app.out();
    }
}

// The app started by these tests reaches no session bus and must not make
// libdbus start one: that forks the multithreaded app, and under the
// sanitizers the child could hang, and the app with it, while its window was
// being built. libdbus looks for dbus-launch on PATH when the installed one is
// missing, so a recording one first on PATH shows whether it tried.
TEST(X11App, StartsWithoutForkingASessionBusLauncher) {
    Xvfb x;
    REQUIRE_XVFB(x);
    AppRun app;
    const auto bin = app.dir / "bin";
    std::filesystem::create_directories(bin);
    const auto marker = app.dir / "dbus-launch-ran";
    {
        std::ofstream script(bin / "dbus-launch");
        script << "#!/bin/sh\necho \"$*\" >> '" << marker.string() << "'\nexit 1\n";
    }
    std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    pid_t pid = app.start(x, {"TOVRA_SELF_TEST=1", "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(wait_for(pid, 40s), 0) << app.err();
    EXPECT_NE(app.out().find("self-test after-hide"), std::string::npos) << app.out();
    EXPECT_FALSE(std::filesystem::exists(marker)) << slurp(marker);
}

// ---- the real app under a window manager -----------------------------------
//
// openbox with Debian's stock configuration, which binds Alt+Space itself (as
// GNOME and KDE do), a window of the test's own playing the application that
// was in front, and key presses sent through XTest.

namespace {

template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

std::optional<long> card_prop(Display* d, Window w, const char* name, Atom type) {
    Atom a = XInternAtom(d, name, False), actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, a, 0, 1, False, type, &actual, &format, &n, &after, &data) != Success || !data)
        return std::nullopt;
    std::optional<long> v;
    if (n == 1 && format == 32) v = *reinterpret_cast<long*>(data);
    XFree(data);
    return v;
}

std::vector<Atom> atom_list(Display* d, Window w, const char* name) {
    Atom a = XInternAtom(d, name, False), actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<Atom> out;
    if (XGetWindowProperty(d, w, a, 0, 64, False, XA_ATOM, &actual, &format, &n, &after, &data) == Success && data) {
        for (unsigned long i = 0; i < n; ++i) out.push_back(reinterpret_cast<Atom*>(data)[i]);
        XFree(data);
    }
    return out;
}

class Openbox {
public:
    explicit Openbox(const Xvfb& x) : dir_("tovra-openbox") {
        pid_ = spawn({"openbox"}, {"DISPLAY=" + x.display()}, (dir_ / "out").string(), (dir_ / "err").string());
        Conn c(x.display());
        if (!c.d) return;
        // Up once it manages windows: it may pass over a window mapped while
        // it is still starting, so a probe window is mapped again until it
        // shows in the client list.
        Window root = DefaultRootWindow(c.d);
        auto managed = [&] {
            XSync(c.d, False);
            Atom a = XInternAtom(c.d, "_NET_CLIENT_LIST", False), actual;
            int format;
            unsigned long n = 0, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(c.d, root, a, 0, 16, False, XA_WINDOW, &actual, &format, &n, &after, &data) ==
                    Success && data)
                XFree(data);
            return n > 0;
        };
        Window probe = XCreateSimpleWindow(c.d, root, 0, 0, 10, 10, 0, 0, 0);
        ready_ = eventually([&] {
            if (eventually(managed, 300ms)) return true;
            XUnmapWindow(c.d, probe);
            XMapWindow(c.d, probe);
            XSync(c.d, False);
            return false;
        });
        XDestroyWindow(c.d, probe);
        XSync(c.d, False);
        ready_ = ready_ && eventually([&] { return !managed(); });
    }
    ~Openbox() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_for(pid_, 5s);
        }
    }
    bool ready() const { return ready_; }
    std::string log() const { return slurp(dir_ / "err"); }

private:
    tovra::test::TempDir dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The window of "another application": a plain top-level window that records
// the keys it gets.
struct FrontWindow {
    Display* d;
    Window w;
    explicit FrontWindow(Display* display) : d(display) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 300, 200, 0, 0, 0xffffff);
        long pid = getpid();
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XSelectInput(d, w, KeyPressMask | FocusChangeMask);
        XMapWindow(d, w);
        XSync(d, False);
    }
    // Asks the window manager to activate it, as a click on it does.
    void activate() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager: the user's own request
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d, False);
    }
    // The characters of the key presses it got since the last call.
    std::string keys() {
        std::string out;
        XSync(d, False);
        XEvent ev;
        while (XCheckWindowEvent(d, w, KeyPressMask, &ev)) {
            char buf[8];
            KeySym sym;
            int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            out.append(buf, static_cast<size_t>(n > 0 ? n : 0));
        }
        return out;
    }
};

Window active_window(Display* d) {
    XSync(d, False);
    return static_cast<Window>(card_prop(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0));
}

// The app's panel among the managed windows: its pid and the 720 by 520 size.
Window panel_of(Display* d, pid_t pid) {
    Atom a = XInternAtom(d, "_NET_CLIENT_LIST", False), actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    Window found = 0;
    XSync(d, False);
    if (XGetWindowProperty(d, DefaultRootWindow(d), a, 0, 256, False, XA_WINDOW, &actual, &format, &n, &after,
                           &data) == Success && data) {
        for (unsigned long i = 0; i < n && !found; ++i) {
            Window w = reinterpret_cast<Window*>(data)[i];
            XWindowAttributes at{};
            if (card_prop(d, w, "_NET_WM_PID", XA_CARDINAL) == pid && XGetWindowAttributes(d, w, &at) &&
                at.width == 720 && at.height == 520)
                found = w;
        }
        XFree(data);
    }
    return found;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes at{};
    return w && XGetWindowAttributes(d, w, &at) && at.map_state == IsViewable;
}

// A managed window of the app with the given size.
Window client_sized(Display* d, pid_t pid, int width, int height) {
    Atom a = XInternAtom(d, "_NET_CLIENT_LIST", False), actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    Window found = 0;
    XSync(d, False);
    if (XGetWindowProperty(d, DefaultRootWindow(d), a, 0, 256, False, XA_WINDOW, &actual, &format, &n, &after,
                           &data) == Success && data) {
        for (unsigned long i = 0; i < n && !found; ++i) {
            Window w = reinterpret_cast<Window*>(data)[i];
            XWindowAttributes at{};
            if (card_prop(d, w, "_NET_WM_PID", XA_CARDINAL) == pid && XGetWindowAttributes(d, w, &at) &&
                at.width == width && at.height == height)
                found = w;
        }
        XFree(data);
    }
    return found;
}

// Types ASCII text key by key (Shift for the upper row).
void type_text(Display* d, const std::string& text) {
    for (char c : text) {
        KeySym sym = c == ' ' ? XK_space : c == ':' ? XK_colon : static_cast<KeySym>(static_cast<unsigned char>(c));
        bool shift = c == ':' || (c >= 'A' && c <= 'Z');
        if (c >= 'A' && c <= 'Z') sym = static_cast<KeySym>(c - 'A' + 'a');
        if (shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, 0);
        if (shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, 0);
    }
    XSync(d, False);
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The largest "trace +   NNNNms" stamp so far.
long last_trace_ms(const std::string& err) {
    long last = 0;
    for (size_t at = err.find("trace +"); at != std::string::npos; at = err.find("trace +", at + 7))
        last = std::max(last, std::strtol(err.c_str() + at + 7, nullptr, 10));
    return last;
}

}  // namespace

// Openbox holds Alt+Space: the app says once which shortcut is taken and how
// to choose another, and runs on; links and a second start bring the panel
// up; a second app on another data folder does the same.
TEST(X11Openbox, TakenAltSpaceKeepsTheAppRunningForLinksAndASecondStart) {
    Xvfb x;
    REQUIRE_XVFB(x);
    Openbox wm(x);
    ASSERT_TRUE(wm.ready()) << wm.log();
    Conn c(x.display());
    ASSERT_TRUE(c.d);

    AppRun app;
    pid_t pid = app.start(x, {"LANG=en_US.UTF-8"});
    ASSERT_GT(pid, 0);
    const std::string line =
        "tovra: The launcher shortcut Alt+Space is taken by another program; Tovra keeps running "
        "without one: choose another shortcut in the general.hotkey setting";
    Window panel = 0;
    ASSERT_TRUE(eventually([&] { return viewable(c.d, panel = panel_of(c.d, pid)); })) << app.err();
    EXPECT_NE(app.err().find(line), std::string::npos) << app.err();
    EXPECT_NE(app.err().find("bind the command `tovra tovra://show` to a key"), std::string::npos);

    // A second start with a link hides it, one without arguments shows it again.
    auto second = [&](std::vector<std::string> args) {
        args.insert(args.begin(), TOVRA_BINARY);
        pid_t p = spawn(args,
                        {"DISPLAY=" + x.display(), "TOVRA_DATA_DIR=" + (app.dir / "data").string(), "TOVRA_DRY_RUN=1",
                         "LANG=en_US.UTF-8"},
                        (app.dir / "second.out").string(), (app.dir / "second.err").string());
        return wait_for(p, 20s);
    };
    EXPECT_EQ(second({"tovra://hide"}), 0) << slurp(app.dir / "second.err");
    EXPECT_TRUE(eventually([&] { return !viewable(c.d, panel); }));
    EXPECT_EQ(second({}), 0);
    EXPECT_TRUE(eventually([&] { return viewable(c.d, panel); }));

    // A second app on another data folder: Alt+Space is openbox's, the
    // first app has no launcher shortcut; it too runs on.
    AppRun other;
    pid_t pid2 = other.start(x, {"LANG=en_US.UTF-8"});
    ASSERT_GT(pid2, 0);
    EXPECT_TRUE(eventually([&] { return viewable(c.d, panel_of(c.d, pid2)); })) << other.err();
    EXPECT_NE(other.err().find(line), std::string::npos) << other.err();

    // Said once: the hot key task's retries (every 3 s) add nothing. The
    // second app's panel stays in front and traces its refresh each second;
    // the first one started before it.
    ASSERT_TRUE(eventually([&] { return last_trace_ms(other.err()) > 4500; })) << other.err();
    for (const std::string& err : {app.err(), other.err()}) {
        EXPECT_EQ(count_of(err, "is taken by another program"), 1u) << err;
        EXPECT_EQ(err.find("「唤起 Tovra」的快捷键"), std::string::npos) << err;
        // (The second app's quick commands are the first one's: each said once.)
        std::istringstream lines(err);
        std::set<std::string> seen;
        for (std::string l; std::getline(lines, l);) {
            if (l.starts_with("tovra: ")) {
                EXPECT_TRUE(seen.insert(l).second) << "said twice: " << l;
            }
        }
    }
    EXPECT_EQ(kill(pid, 0), 0);
    EXPECT_EQ(kill(pid2, 0), 0);
    kill(pid, SIGTERM);
    kill(pid2, SIGTERM);
    wait_for(pid, 10s);
    wait_for(pid2, 10s);
}

// The focus on a real desktop: the panel is the active window after every
// show (also the re-show for an outcome), hides when another window takes
// the focus, and keys typed right after the hot key reach the query, not the
// window that was in front.
TEST(X11Openbox, PanelTakesTheFocusAndTheKeysTypedRightAfterTheHotKey) {
    Xvfb x;
    REQUIRE_XVFB(x);
    Openbox wm(x);
    ASSERT_TRUE(wm.ready()) << wm.log();
    Conn c(x.display());
    ASSERT_TRUE(c.d);

    AppRun app;
    std::filesystem::create_directories(app.dir / "data");
    std::ofstream(app.dir / "data/config.json") << R"({"general": {"hotkey": "cmd-alt-k"}, "onboarding_done": true})";  // Ctrl+Alt+K
    pid_t pid = app.start(x, {"LANG=en_US.UTF-8"});
    ASSERT_GT(pid, 0);
    Window panel = 0;
    ASSERT_TRUE(eventually([&] { return viewable(c.d, panel = panel_of(c.d, pid)); })) << app.err();
    // Shown at start: in front, with the focus.
    EXPECT_TRUE(eventually([&] { return active_window(c.d) == panel; })) << app.err();
    // Marked for the taskbar and the pager to leave out.
    auto states = atom_list(c.d, panel, "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), XInternAtom(c.d, "_NET_WM_STATE_SKIP_TASKBAR", False)),
              states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), XInternAtom(c.d, "_NET_WM_STATE_SKIP_PAGER", False)),
              states.end());

    // Another application's window takes the focus: the panel hides.
    FrontWindow front(c.d);
    front.activate();
    ASSERT_TRUE(eventually([&] { return active_window(c.d) == front.w; }));
    EXPECT_TRUE(eventually([&] { return !viewable(c.d, panel); })) << app.err();

    // The hot key, and the query typed at once after it.
    front.keys();
    tap(c.d, {XK_Control_L, XK_Alt_L}, XK_k);
    type_text(c.d, ":smile");
    EXPECT_TRUE(eventually([&] { return app.err().find("results query=\":smile\"") != std::string::npos; }))
        << app.err();
    EXPECT_TRUE(eventually([&] { return active_window(c.d) == panel; })) << app.err();
    EXPECT_EQ(front.keys(), "");

    // Return runs the emoji; in dry run its outcome is a text page, for which
    // the panel comes back: in front again.
    size_t shows = count_of(app.err(), "launcher.show");
    tap(c.d, {}, XK_Return);
    ASSERT_TRUE(eventually([&] { return app.err().find("execute ") != std::string::npos; })) << app.err();
    ASSERT_TRUE(eventually([&] { return count_of(app.err(), "launcher.show") > shows; })) << app.err();
    EXPECT_TRUE(eventually([&] { return viewable(c.d, panel) && active_window(c.d) == panel; })) << app.err();
    // ... for the app too: its window is active (so that typing goes to it
    // and the focus leaving it is noticed).
    EXPECT_TRUE(eventually([&] {
        std::string err = app.err();
        return err.find("window activation：active=true", err.rfind("launcher.show")) != std::string::npos;
    })) << app.err();
    EXPECT_EQ(front.keys(), "");

    // Past the moment in which a pop-up for a result takes the focus back,
    // a click elsewhere hides it again: the other window is activated again
    // until the panel is gone, however long that moment takes here.
    EXPECT_TRUE(eventually([&] {
        front.activate();
        return !viewable(c.d, panel);
    })) << app.err();
    kill(pid, SIGTERM);
    wait_for(pid, 10s);
}

// The installed app draws the symbols built into it: the search bar's
// magnifying glass (20 by 20 at the bar's left, in its middle) is more than
// the bar's one colour.
TEST(X11Openbox, TheAppDrawsTheSymbolsBuiltIntoIt) {
    Xvfb x;
    REQUIRE_XVFB(x);
    Openbox wm(x);
    ASSERT_TRUE(wm.ready()) << wm.log();
    Conn c(x.display());
    ASSERT_TRUE(c.d);
    AppRun app;
    pid_t pid = app.start(x, {"LANG=en_US.UTF-8"});
    ASSERT_GT(pid, 0);
    Window panel = 0;
    ASSERT_TRUE(eventually([&] { return viewable(c.d, panel = panel_of(c.d, pid)); })) << app.err();
    auto colours_of_glass = [&] {
        std::set<unsigned long> seen;
        XImage* img = XGetImage(c.d, panel, 18, 18, 24, 24, AllPlanes, ZPixmap);
        if (!img) return seen;
        for (int y = 0; y < 24; ++y)
            for (int px = 0; px < 24; ++px) seen.insert(XGetPixel(img, px, y));
        XDestroyImage(img);
        return seen;
    };
    EXPECT_TRUE(eventually([&] { return colours_of_glass().size() >= 2; }))
        << "the search bar's symbol is not drawn\n" << app.err();
    kill(pid, SIGTERM);
    wait_for(pid, 10s);
}

// A tray (XEmbed system tray protocol) that starts after the app still gets
// its icon: the test plays the tray, takes the tray selection, announces it
// and waits for the app's request to dock.
TEST(X11App, TrayStartedAfterTheAppGetsTheIcon) {
    Xvfb x;
    REQUIRE_XVFB(x);
    AppRun app;
    pid_t pid = app.start(x, {});
    ASSERT_GT(pid, 0);
    // Up and without a tray.
    ASSERT_TRUE(eventually([&] { return app.err().find("menubar placement：按钮没有窗口") != std::string::npos; }))
        << app.err();

    Conn tray(x.display());
    ASSERT_TRUE(tray.d);
    Display* d = tray.d;
    Window root = DefaultRootWindow(d);
    Window owner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(d, selection, owner, CurrentTime);
    ASSERT_EQ(XGetSelectionOwner(d, selection), owner);
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = root;
    m.xclient.message_type = XInternAtom(d, "MANAGER", False);
    m.xclient.format = 32;
    m.xclient.data.l[0] = CurrentTime;
    m.xclient.data.l[1] = static_cast<long>(selection);
    m.xclient.data.l[2] = static_cast<long>(owner);
    XSendEvent(d, root, False, StructureNotifyMask, &m);
    XSync(d, False);

    long docked = 0;
    EXPECT_TRUE(eventually([&] {
        XEvent ev;
        while (XCheckTypedWindowEvent(d, owner, ClientMessage, &ev))
            if (ev.xclient.message_type == opcode && ev.xclient.data.l[1] == 0) docked = ev.xclient.data.l[2];
        return docked != 0;
    })) << app.err();
    // The window asking to dock is the app's.
    if (docked) {
        EXPECT_EQ(card_prop(d, static_cast<Window>(docked), "_NET_WM_PID", XA_CARDINAL), pid);
    }
    kill(pid, SIGTERM);
    wait_for(pid, 10s);
}

// The permissions guide on a real desktop: it comes up without taking the
// keyboard from the welcome window; a click into it takes the keyboard, and
// Escape then closes it and leaves the welcome window.
TEST(X11Openbox, AClickGivesTheGuideTheKeyboardAndEscapeClosesIt) {
    Xvfb x;
    REQUIRE_XVFB(x);
    Openbox wm(x);
    ASSERT_TRUE(wm.ready()) << wm.log();
    Conn c(x.display());
    ASSERT_TRUE(c.d);
    // The app's windows come and go while this connection looks at them.
    auto saved = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    struct Restore {
        XErrorHandler h;
        ~Restore() { XSetErrorHandler(h); }
    } restore{saved};
    AppRun app;
    std::filesystem::create_directories(app.dir / "data");
    std::ofstream(app.dir / "data/config.json") << R"({"onboarding_done": false})";
    pid_t pid = app.start(x, {"LANG=en_US.UTF-8", "TOVRA_ONBOARDING_GUIDE=screen"});
    ASSERT_GT(pid, 0);
    Window guide = 0, welcome = 0;
    ASSERT_TRUE(eventually([&] { return viewable(c.d, guide = client_sized(c.d, pid, 560, 124)); })) << app.err();
    ASSERT_TRUE(eventually([&] { return viewable(c.d, welcome = client_sized(c.d, pid, 640, 580)); })) << app.err();
    ASSERT_TRUE(eventually([&] { return active_window(c.d) == welcome; })) << app.err();
    std::this_thread::sleep_for(600ms);  // a tick or more of the shown guide
    EXPECT_EQ(active_window(c.d), welcome) << "the guide took the keyboard as it showed";

    // A click on its text.
    int gx = 0, gy = 0;
    Window child = 0;
    XTranslateCoordinates(c.d, guide, DefaultRootWindow(c.d), 300, 30, &gx, &gy, &child);
    XTestFakeMotionEvent(c.d, -1, gx, gy, 0);
    XTestFakeButtonEvent(c.d, 1, True, 0);
    XTestFakeButtonEvent(c.d, 1, False, 0);
    XSync(c.d, False);
    ASSERT_TRUE(eventually([&] { return active_window(c.d) == guide; }, 5s)) << app.err();
    tap(c.d, {}, XK_Escape);
    EXPECT_TRUE(eventually([&] { return !viewable(c.d, guide); })) << app.err();
    EXPECT_TRUE(viewable(c.d, welcome));
    kill(pid, SIGTERM);
    wait_for(pid, 10s);
}

namespace {

// One run request on the app's agent socket, as `tovra mcp` sends it; the
// reply line.
std::string agent_run(const std::filesystem::path& sock, int n) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "connect failed";
    }
    const std::string req = "{\"v\":1,\"type\":\"run\",\"agent\":\"claude-code\",\"query\":\"2+" + std::to_string(n) +
                            "\",\"id\":\"calculator:result\",\"action\":\"Copy Expression and Result\"}\n";
    (void)!write(fd, req.data(), req.size());
    std::string reply;
    char buf[1024];
    while (reply.find('\n') == std::string::npos) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        reply.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    return reply;
}

}  // namespace

// Agents' requests one after another on a real desktop: after an Allow hid
// the panel, the next request brings it back in front with its own page, a
// Return inside the arming interval leaves that page in place, and Escape
// denies the last one; Return never runs an ordinary result.
TEST(X11Openbox, AgentRequestsOneAfterAnotherComeUpInFront) {
    Xvfb x;
    REQUIRE_XVFB(x);
    Openbox wm(x);
    ASSERT_TRUE(wm.ready()) << wm.log();
    Conn c(x.display());
    ASSERT_TRUE(c.d);
    AppRun app;
    pid_t pid = app.start(x, {"LANG=en_US.UTF-8", "TOVRA_SELF_TEST=1", "TOVRA_SELF_TEST_KEY_WINDOW=1",
                              "TOVRA_SELF_TEST_KEYS=until:mcp:confirm wait:1 enter until:mcp:confirm enter wait:1 "
                              "enter until:mcp:confirm wait:1 escape"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return app.out().find("self-test after-show:") != std::string::npos; }, 60s))
        << app.err();
    const auto sock = app.dir / "data" / "agent.sock";
    EXPECT_NE(agent_run(sock, 1).find("\"decision\":\"allowed\""), std::string::npos) << app.out();
    // The Allow hid the panel; the next request brings it back, in front.
    std::string second;
    std::thread t([&] { second = agent_run(sock, 2); });
    Window panel = 0;
    EXPECT_TRUE(eventually([&] {
        return app.err().find("return ignored: mcp:confirm") != std::string::npos && (panel = panel_of(c.d, pid)) &&
               viewable(c.d, panel) && active_window(c.d) == panel;
    })) << app.err();
    t.join();
    EXPECT_NE(second.find("\"decision\":\"allowed\""), std::string::npos) << second << app.out();
    EXPECT_NE(agent_run(sock, 3).find("\"decision\":\"denied\""), std::string::npos) << app.out();
    EXPECT_EQ(wait_for(pid, 60s), 0) << app.err();
    std::istringstream err(app.err());
    for (std::string l; std::getline(err, l);)
        if (l.find(" execute ") != std::string::npos) {
            EXPECT_NE(l.find("mcp:confirm"), std::string::npos) << l;
        }
}
