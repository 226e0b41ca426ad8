// Screen capture end to end on the real app under an X server with two
// screens: the launcher's "Screenshot" item and the global capture shortcut
// (Ctrl+Shift+1, pressed through XTest) start captures that the bundled
// helper freezes; a drag selects, ⌘C puts the crop on the clipboard (PNG
// and TIFF, read back with xclip), ⌘S saves it under the data folder's
// "screenshots" with the dated name, and the toolbar's pin button leaves it
// on screen. A red window on the first screen shows that the right pixels
// were cropped.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "platform/x11_windows.hpp"
#include "tovra_test/support.hpp"
#include "util/process.hpp"
#include "xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

using namespace tovra;
using namespace tovra::test::x11;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A red override-redirect window over x 0..200 of the first screen.
Window red_window(Display* d) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xff0000;
    Window w = XCreateWindow(d, RootWindow(d, 0), 0, 0, 200, 480, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    XSync(d, False);
    return w;
}

void press_capture_shortcut(Display* d) {
    for (KeySym s : {XK_Control_L, XK_Shift_L, XK_1}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), True, 0);
    for (KeySym s : {XK_1, XK_Shift_L, XK_Control_L}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), False, 0);
    XSync(d, False);
}

std::string clipboard(const Xvfb& x, const std::string& target) {
    util::SpawnOptions o;
    o.argv = {"xclip", "-o", "-selection", "clipboard", "-t", target};
    o.env = {{"DISPLAY", x.display()}};
    o.pipe_stdout = true;
    o.null_stderr = true;
    o.time_limit = 10s;
    auto r = util::run(o);
    return r && r->status.success() ? r->stdout_text : std::string();
}

QImage decode(const std::string& bytes) {
    return QImage::fromData(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// The crop of (100, 100, 200, 150): its left half lies on the red window.
void expect_crop(const QImage& img, const std::string& what) {
    ASSERT_EQ(img.size(), QSize(200, 150)) << what;
    EXPECT_EQ(img.pixelColor(10, 10), QColor(255, 0, 0)) << what;
    EXPECT_EQ(img.pixelColor(190, 140), QColor(0, 0, 0)) << what;
}

}  // namespace

TEST(X11Capture, LauncherAndShortcutCapturesCopySaveAndPinTheCroppedPixels) {
    Xvfb x({"640x480x24", "800x600x24"});
    REQUIRE_XVFB(x);
    Conn conn(x.display());
    ASSERT_TRUE(conn.d);
    red_window(conn.d);
    tovra::test::TempDir dir("tovra-x11-capture");
    fs::create_directories(dir / "data");
    std::ofstream(dir / "data/config.json") << R"({"onboarding_done": true})";
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const std::string keys =
        "until:capture drag:100,100,300,250 cmd-c until:copied until:capture drag:100,100,300,250 cmd-s until:saved "
        "until:capture drag:100,100,300,250 click:212,276 until:pinned";
    pid_t pid = spawn({TOVRA_BINARY},
                      {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "TOVRA_DATA_DIR=" + (dir / "data").string(),
                       "XDG_RUNTIME_DIR=" + (dir / "run").string(), "LANG=en_US.UTF-8", "TOVRA_SELF_TEST=1",
                       "TOVRA_SELF_TEST_EXEC=截图", "TOVRA_SELF_TEST_KEYS=" + keys, "WAYLAND_DISPLAY",
                       "XDG_SESSION_TYPE", "TOVRA_DRY_RUN"},
                      (dir / "out.txt").string(), (dir / "err.txt").string());
    ASSERT_GT(pid, 0);
    auto out = [&] { return slurp(dir / "out.txt"); };
    auto wait_for_line = [&](const std::string& s) {
        auto end = std::chrono::steady_clock::now() + 40s;
        while (out().find(s) == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        return out().find(s) != std::string::npos;
    };
    // The launcher's item: both screens frozen, an overlay on each.
    ASSERT_TRUE(wait_for_line("self-test key drag:100,100,300,250: capture=overlays=2 selection=Some((100.0, 100.0, "
                              "200.0, 150.0))"))
        << out() << slurp(dir / "err.txt");
    ASSERT_TRUE(wait_for_line("self-test key until:copied:")) << out();
    EXPECT_NE(out().find("\"copy image 200x150\""), std::string::npos) << out();
    const std::string targets = clipboard(x, "TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/tiff"), std::string::npos) << targets;
    expect_crop(decode(clipboard(x, "image/png")), "clipboard PNG");
    expect_crop(decode(clipboard(x, "image/tiff")), "clipboard TIFF");
    // The global shortcut starts the second capture, which the key script waits for.
    press_capture_shortcut(conn.d);
    ASSERT_TRUE(wait_for_line("self-test key until:saved:")) << out() << slurp(dir / "err.txt");
    std::smatch m;
    const std::string text = out();
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\"saved ([^\"]*)\""))) << text;
    const fs::path saved = m[1].str();
    EXPECT_EQ(saved.parent_path(), dir / "data/screenshots");
    EXPECT_TRUE(std::regex_match(saved.filename().string(),
                                 std::regex(R"(Tovra Screenshot \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.png)")))
        << saved;
    expect_crop(decode(slurp(saved)), "saved file");
    press_capture_shortcut(conn.d);
    ASSERT_TRUE(wait_for_line("self-test key until:pinned:")) << out();
    EXPECT_NE(out().find("pins=1 log="), std::string::npos) << out();
    EXPECT_NE(out().find("\"pinned 200x150\""), std::string::npos) << out();
    EXPECT_EQ(wait_for(pid, 40s), 0) << slurp(dir / "err.txt");
    // Every session ended: no frozen screen is left behind.
    EXPECT_FALSE(fs::exists(dir / "run" / ("tovra-capture-" + std::to_string(pid))));
    EXPECT_EQ(slurp(dir / "err.txt").find("截图失败"), std::string::npos) << slurp(dir / "err.txt");
}

// Click-to-pick's window list on a bare X server: the mapped top-level
// windows, top first, with their pids; override-redirect and unmapped ones
// are left out.
TEST(X11Capture, TheWindowListHasTheMappedClientWindowsTopFirst) {
    Xvfb x;
    REQUIRE_XVFB(x);
    Conn conn(x.display());
    ASSERT_TRUE(conn.d);
    Display* d = conn.d;
    auto make = [&](int xx, int yy, int w, int h, bool map, bool override_redirect, long pid) {
        XSetWindowAttributes a{};
        a.override_redirect = override_redirect;
        Window win = XCreateWindow(d, DefaultRootWindow(d), xx, yy, unsigned(w), unsigned(h), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        if (pid) {
            Atom p = XInternAtom(d, "_NET_WM_PID", False);
            XChangeProperty(d, win, p, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        }
        if (map) XMapWindow(d, win);
        return win;
    };
    make(10, 20, 300, 200, true, false, 4242);
    make(50, 60, 100, 100, true, false, 0);
    make(0, 0, 640, 480, true, true, 7);   // a menu or a tooltip
    make(5, 5, 50, 50, false, false, 8);   // not mapped
    XSync(d, False);
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    auto frames = platform::x11::client_frames();
    ::unsetenv("DISPLAY");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].x, 50);
    EXPECT_EQ(frames[0].pid, 0);
    EXPECT_EQ(frames[1].pid, 4242);
    EXPECT_EQ(frames[1].x, 10);
    EXPECT_EQ(frames[1].y, 20);
    EXPECT_EQ(frames[1].width, 300);
    EXPECT_EQ(frames[1].height, 200);
    EXPECT_TRUE(frames[1].normal);
}
