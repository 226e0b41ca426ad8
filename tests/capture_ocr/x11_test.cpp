// Toasts and the result panel on a real X server (Xvfb with openbox): the
// toast shows over the capture and lets a click through to the window under
// it; the panel opens beside the region, takes the keyboard focus, and
// Return copies the recognised text and closes it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <filesystem>

#include "capture/capture.hpp"
#include "capture/result.hpp"
#include "capture/toast.hpp"
#include "launcher/theme.hpp"
#include "launcher/view/component_theme.hpp"
#include "panel/window/panel_window.hpp"
#include "platform/ocr/scripted.hpp"
#include "platform/sim/sim.hpp"
#include "platform/x11_windows.hpp"
#include "util/lang.hpp"
#include "x11/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

using namespace tovra;
using namespace tovra::capture;
using namespace tovra::test::x11;

namespace {

template <class F>
bool within(std::chrono::milliseconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class Openbox {
public:
    explicit Openbox(const std::string& display) : dir_("tovra-openbox") {
        pid_ = spawn({"openbox"}, {"DISPLAY=" + display}, (dir_ / "out").string(), (dir_ / "err").string());
        Display* d = XOpenDisplay(display.c_str());
        if (!d) return;
        // Up once it manages windows. It advertises its hints before that and
        // passes over a window mapped while it is still starting, which then
        // never shows: a probe window is mapped again until it is managed.
        Window root = DefaultRootWindow(d);
        auto managed = [&] {
            XSync(d, False);
            Atom a = XInternAtom(d, "_NET_CLIENT_LIST", False), actual;
            int format;
            unsigned long n = 0, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, root, a, 0, 16, False, XA_WINDOW, &actual, &format, &n, &after, &data) ==
                    Success && data)
                XFree(data);
            return n > 0;
        };
        Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
        ready_ = within(20s, [&] {
            if (within(300ms, managed)) return true;
            XUnmapWindow(d, probe);
            XMapWindow(d, probe);
            XSync(d, False);
            return false;
        });
        XDestroyWindow(d, probe);
        XSync(d, False);
        ready_ = ready_ && within(10s, [&] { return !managed(); });
        XCloseDisplay(d);
    }
    bool ready() const { return ready_; }
    ~Openbox() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_for(pid_, 5s);
        }
    }

private:
    test::TempDir dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct Server {
    Xvfb x;
    std::unique_ptr<Openbox> wm;
    Server() {
        if (!x.display().empty()) wm = std::make_unique<Openbox>(x.display());
    }
};

Server& server() {
    static Server* s = new Server;  // one server for the process, stopped at exit
    static bool registered = [] {
        std::atexit([] { delete s; });
        return true;
    }();
    (void)registered;
    return *s;
}

QApplication& app() {
    static QApplication* a = [] {
        setenv("DISPLAY", server().x.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

template <class F>
bool wait_until(F done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

uint32_t screen_pixel(Display* d, int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xdeadbeef;
    uint32_t px = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xffffff;
    XDestroyImage(img);
    return px;
}

// A plain white window that counts the presses it gets.
class Target final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

CapturedImage capture_at(Rect region) {
    CapturedImage c;
    c.png = std::make_shared<const std::string>("png");
    c.width = 400;
    c.height = 200;
    c.rect = region;
    c.screen_frame = {0, 0, 1280, 800};
    c.visible_frame = {0, 0, 1280, 800};
    return c;
}

class X11Windows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server().x.display().empty()) << server().x.log();
        ASSERT_TRUE(server().wm && server().wm->ready());
        app();
        ASSERT_TRUE(wait_until([] { return platform::x11::wm_supports("_NET_ACTIVE_WINDOW"); }));
        config::store_ui_is_english(true);
        env.set("TOVRA_PLATFORM", "sim");
        env.set("TOVRA_SELF_TEST", nullptr);
        env.set("TOVRA_DRY_RUN", nullptr);
        platform::sim::pasteboard().reset();
        d = XOpenDisplay(server().x.display().c_str());
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }
    test::EnvGuard env;
    Display* d = nullptr;
};

TEST_F(X11Windows, ToastShowsOverTheCaptureAndLetsClicksThrough) {
    // Placed by the test, not the window manager.
    Target target;
    target.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    QPalette white = target.palette();
    white.setColor(QPalette::Window, Qt::white);
    target.setPalette(white);
    target.setAutoFillBackground(true);
    target.setGeometry(0, 0, 600, 400);
    target.show();
    ASSERT_TRUE(wait_until([&] { return target.isVisible() && screen_pixel(d, 300, 300) == 0xffffff; }));

    toast::show("Copied to Clipboard", capture_at({100, 100, 200, 100}));
    toast::Toast* t = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = dynamic_cast<toast::Toast*>(w); c && c->isVisible()) t = c;
        return t != nullptr;
    }));
    // Centred on the region: (200, 150) is inside the dark pill.
    EXPECT_EQ(t->geometry(), QRect(97, 130, 207, 40));
    ASSERT_TRUE(wait_until([&] { return screen_pixel(d, 110, 150) != 0xffffff; }));
    const uint32_t px = screen_pixel(d, 110, 150);
    EXPECT_LT((px >> 16) & 0xff, 0x60u) << std::hex << px;
    EXPECT_FALSE(t->isActiveWindow());

    XTestFakeMotionEvent(d, -1, 110, 150, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(wait_until([&] { return target.presses == 1; }));

    // Gone after its 1.4 seconds.
    QPointer<toast::Toast> handle(t);
    EXPECT_TRUE(wait_until([&] { return handle.isNull() || !handle->isVisible(); }));
}

TEST_F(X11Windows, ResultPanelTakesTheFocusAndReturnCopiesAndCloses) {
    platform::ocr::ScriptedRecognizer engine;
    platform::ocr::RecognizerOverride installed(engine);
    engine.answer({{{"Hello World", 0.6, 0.2}}, {}});
    result::open(capture_at({100, 100, 200, 100}));
    QPointer<QWidget> panel = captures().result_window;
    ASSERT_FALSE(panel.isNull());
    auto* view = static_cast<result::ResultView*>(panel.data());
    ASSERT_TRUE(wait_until([&] { return view->state().kind == result::OcrState::Kind::Done; }));
    EXPECT_EQ(platform::sim::pasteboard().content().text, "Hello World");
    // 12 points right of the region, top-aligned with it.
    ASSERT_TRUE(wait_until([&] { return view->isVisible(); }));
    // The window manager maps it first and settles its place a moment later.
    EXPECT_TRUE(wait_until([&] { return view->geometry() == QRect(312, 100, 420, 320); }))
        << view->geometry().x() << "," << view->geometry().y() << " " << view->geometry().width() << "x"
        << view->geometry().height();
    ASSERT_TRUE(wait_until([&] { return view->isActiveWindow(); }));

    platform::sim::pasteboard().reset();
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Return), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Return), False, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(wait_until([&] { return panel.isNull(); }));
    EXPECT_EQ(platform::sim::pasteboard().content().text, "Hello World");
    EXPECT_TRUE(captures().result_window.isNull());
}

// Without a compositor the toast and the panel are cut to their rounded
// shapes (the window behind shows in the corners, not black) and drawn
// opaque (the panel's colour as it is, not greyed); once a compositing
// manager owns _NET_WM_CM_S0 they are unshaped and the panel's body keeps
// an alpha that lets little through.
TEST_F(X11Windows, RoundedWindowsWithAndWithoutACompositor) {
    Target target;
    target.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    QPalette white = target.palette();
    white.setColor(QPalette::Window, Qt::white);
    target.setPalette(white);
    target.setAutoFillBackground(true);
    target.setGeometry(0, 0, 1000, 600);
    target.show();
    ASSERT_TRUE(wait_until([&] { return target.isVisible() && screen_pixel(d, 900, 500) == 0xffffff; }));
    ASSERT_FALSE(panel::compositing_desktop());

    toast::show("Copied to Clipboard", capture_at({100, 100, 200, 100}));
    toast::Toast* t = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = dynamic_cast<toast::Toast*>(w); c && c->isVisible()) t = c;
        return t != nullptr;
    }));
    ASSERT_TRUE(wait_until([&] { return screen_pixel(d, 110, 150) != 0xffffff; }));
    EXPECT_FALSE(t->mask().isEmpty());
    // The toast's corners show the white window behind it.
    EXPECT_EQ(screen_pixel(d, 97, 130), 0xffffffu);
    EXPECT_EQ(screen_pixel(d, 97 + 206, 130 + 39), 0xffffffu);

    // The panel is a managed window: the window manager keeps it under the
    // unmanaged white one, so that one goes; the root shows behind instead.
    XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
    target.hide();
    const uint32_t root = 0xffffff;
    platform::ocr::ScriptedRecognizer engine;
    platform::ocr::RecognizerOverride installed(engine);
    engine.answer({{{"Hello World", 0.6, 0.2}}, {}});
    result::open(capture_at({100, 100, 200, 100}));
    QPointer<QWidget> panel = captures().result_window;
    ASSERT_FALSE(panel.isNull());
    auto* view = static_cast<result::ResultView*>(panel.data());
    ASSERT_TRUE(wait_until([&] { return view->state().kind == result::OcrState::Kind::Done && view->isVisible(); }));
    ASSERT_TRUE(wait_until([&] { return view->geometry() == QRect(312, 100, 420, 320); }));
    const theme::Palette pal = theme::palette(theme::component_theme_is_dark());
    const uint32_t body = (uint32_t(pal.background.r) << 16) | (uint32_t(pal.background.g) << 8) | pal.background.b;
    auto save_screen = [&] {
        std::filesystem::create_directories(TOVRA_BUILD_DIR "/renders");
        {
            XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, 800, 500, AllPlanes, ZPixmap);
            if (!img) return;
            QImage out(800, 500, QImage::Format_RGB32);
            for (int y = 0; y < 500; ++y)
                for (int x = 0; x < 800; ++x) out.setPixel(x, y, static_cast<QRgb>(XGetPixel(img, x, y)) | 0xff000000u);
            XDestroyImage(img);
            out.save(TOVRA_BUILD_DIR "/renders/capture-x11-no-compositor.png");
        }
    };
    // Drawn: the panel's body has the palette's colour, as it is.
    const bool drawn = wait_until([&] { return screen_pixel(d, 312 + 210, 100 + 312) == body; });
    save_screen();
    ASSERT_TRUE(drawn) << std::hex << screen_pixel(d, 312 + 210, 100 + 312) << " != " << body;
    EXPECT_EQ(screen_pixel(d, 312, 100), root) << "the panel's corner is not cut";
    EXPECT_EQ(screen_pixel(d, 312 + 419, 100 + 319), root);
    replace_result_window(nullptr);

    // A compositing manager appears: the next windows are unshaped and the
    // panel's body lets little through.
    Display* cm = XOpenDisplay(server().x.display().c_str());
    ASSERT_NE(cm, nullptr);
    Window owner = XCreateSimpleWindow(cm, DefaultRootWindow(cm), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(cm, XInternAtom(cm, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(cm, False);
    ASSERT_TRUE(panel::compositing_desktop());
    engine.answer({{{"Hello World", 0.6, 0.2}}, {}});
    result::open(capture_at({100, 100, 200, 100}));
    view = static_cast<result::ResultView*>(captures().result_window.data());
    ASSERT_TRUE(view);
    ASSERT_TRUE(wait_until([&] { return view->state().kind == result::OcrState::Kind::Done && view->isVisible(); }));
    const QImage img = view->grab().toImage();
    EXPECT_TRUE(view->mask().isEmpty());
    EXPECT_EQ(qAlpha(img.pixel(210, 312)), result::ResultView::kComposedBodyAlpha);
    EXPECT_GE(result::ResultView::kComposedBodyAlpha, 240);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);  // the corner is clear
    replace_result_window(nullptr);
    XCloseDisplay(cm);
    XSync(d, False);
    ASSERT_TRUE(wait_until([] { return !panel::compositing_desktop(); }));
}

}  // namespace
