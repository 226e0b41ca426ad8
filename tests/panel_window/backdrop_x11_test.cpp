// The panel's backdrop on a real X server (its own Xvfb, no window manager):
// without a compositor the body is opaque and the corners are cut by the
// window's shape, so the screen shows the root window there, not black; once
// a compositing manager owns _NET_WM_CM_S0 the next show is translucent with
// a nearly opaque body and no shape.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "../launcher/fixture.hpp"
#include "panel/window/panel_window.hpp"
#include "tovra_test/support.hpp"

// Xlib after our headers: it defines Status as a macro.
#include "x11/xvfb.hpp"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#undef Status

using namespace tovra;
using namespace tovra::launcher::testing;
using namespace std::chrono_literals;

namespace {

// An Xvfb on a free display with a white root window; empty display when it did not start.
test::x11::Xvfb& server() {
    static auto* x = new test::x11::Xvfb({"1280x800x24"}, {"-wr"});  // one server for the process, stopped at exit
    static bool registered = [] {
        std::atexit([] { delete x; });
        return true;
    }();
    (void)registered;
    return *x;
}

QApplication& app() {
    static QApplication* a = [] {
        setenv("DISPLAY", server().display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Waits (events running) until `done` holds; false after 10 s.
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

// The screen's pixel at (x, y), as the X server shows it.
uint32_t screen_pixel(Display* d, int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xdeadbeef;
    uint32_t px = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xffffff;
    XDestroyImage(img);
    return px;
}

// The depth of the window's native X window (32: it has an alpha channel).
int window_depth(Display* d, QWidget& w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, static_cast<Window>(w.winId()), &a)) return 0;
    return a.depth;
}

// Whether the window's _NET_WM_STATE holds the named state.
bool has_state(Display* d, QWidget& w, const char* state) {
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, static_cast<Window>(w.winId()), XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False,
                           XA_ATOM, &actual, &format, &n, &after, &data) == Success &&
        data) {
        const Atom want = XInternAtom(d, state, False);
        for (unsigned long i = 0; i < n; ++i) found = found || reinterpret_cast<Atom*>(data)[i] == want;
        XFree(data);
    }
    return found;
}

// Saves the screen around the panel as PNG under the build folder (to look at).
void save_screen(Display* d, const char* name) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), 80, 80, 760, 560, AllPlanes, ZPixmap);
    if (!img) return;
    QImage out(760, 560, QImage::Format_RGB32);
    for (int y = 0; y < 560; ++y)
        for (int x = 0; x < 760; ++x) out.setPixel(x, y, static_cast<QRgb>(XGetPixel(img, x, y)) | 0xff000000u);
    XDestroyImage(img);
    out.save(QStringLiteral(TOVRA_BUILD_DIR "/") + QLatin1String(name) + QStringLiteral(".png"));
}

// The executors, clock and engine a launcher window of these tests runs on.
struct LauncherRig {
    util::ManualExecutor fg;
    HeldExecutor bg{fg};
    ExecutorClock clock{fg};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    // A launcher window on them; with `marks`, one that writes its render marks.
    std::unique_ptr<panel::PanelWindow> make(bool marks = false) {
        app();
        panel::PanelOptions o;
        o.deps.engine = engine;
        o.deps.foreground = &fg;
        o.deps.background = &bg;
        o.deps.monotonic = &clock;
        o.deps.reset_after = [] { return 90; };
        if (marks) setenv("TOVRA_RENDER_MARKS", "1", 1);
        auto w = panel::create_launcher_window(std::move(o));
        if (marks) unsetenv("TOVRA_RENDER_MARKS");
        return w;
    }
};

struct BackdropRig : LauncherRig {
    std::unique_ptr<panel::PanelWindow> w = make();
    // Shows the window at (100, 100) and waits until the server draws it.
    bool show_at_and_wait(Display* d) {
        w->move(100, 100);
        w->show();
        if (!wait_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); })) return false;
        // Drawn: the middle of the search bar holds the body colour, not the root's white.
        return wait_until([&] { return screen_pixel(d, 100 + 600, 100 + 30) != 0xffffff; });
    }
};

}  // namespace

TEST(PanelBackdropX11, OpaqueShapedWithoutACompositorTranslucentWithOne) {
    REQUIRE_XVFB(server());
    BackdropRig r;
    Display* d = XOpenDisplay(server().display().c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_FALSE(panel::compositing_desktop());
    ASSERT_TRUE(r.show_at_and_wait(d));
    save_screen(d, "panel-x11-no-compositor");
    EXPECT_EQ(r.w->backdrop(), panel::Backdrop::Opaque);
    EXPECT_FALSE(r.w->mask().isEmpty());
    const auto bg = r.w->view().palette_now().background;
    EXPECT_EQ(bg.a, 255);
    const uint32_t body = (uint32_t(bg.r) << 16) | (uint32_t(bg.g) << 8) | bg.b;
    // Corners show the root window (white), never black; the body has the palette's colour.
    for (auto [x, y] : {std::pair(0, 0), std::pair(719, 0), std::pair(0, 519), std::pair(719, 519), std::pair(3, 3)})
        EXPECT_EQ(screen_pixel(d, 100 + x, 100 + y), 0xffffffu) << "corner " << x << "," << y;
    EXPECT_EQ(screen_pixel(d, 100 + 600, 100 + 30), body);    // search bar
    EXPECT_EQ(screen_pixel(d, 100 + 360, 100 + 300), body);   // empty list
    EXPECT_EQ(screen_pixel(d, 100 + 24, 100 + 1), body);      // the top edge next to the curve
    // Nothing blends an alpha channel: the window has none.
    EXPECT_EQ(window_depth(d, *r.w), 24);
    EXPECT_FALSE(r.w->testAttribute(Qt::WA_TranslucentBackground));
    r.w->hide();

    // A compositing manager appears: it owns the _NET_WM_CM_S0 selection.
    Display* cm = XOpenDisplay(server().display().c_str());
    ASSERT_NE(cm, nullptr);
    Window owner = XCreateSimpleWindow(cm, DefaultRootWindow(cm), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(cm, XInternAtom(cm, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(cm, False);
    ASSERT_TRUE(panel::compositing_desktop());
    r.w->show();
    ASSERT_TRUE(wait_until([&] { return r.w->windowHandle()->isExposed(); }));
    EXPECT_EQ(r.w->backdrop(), panel::Backdrop::Translucent);
    EXPECT_TRUE(r.w->mask().isEmpty());
    EXPECT_TRUE(r.w->window_shape().isEmpty());
    EXPECT_EQ(r.w->view().palette_now().background.a, panel::PanelWindow::kComposedBodyAlpha);
    EXPECT_GE(panel::PanelWindow::kComposedBodyAlpha, 240);
    // The compositor blends the body: the window was made again with an alpha
    // channel, and is again kept out of the taskbar and the pager.
    EXPECT_EQ(window_depth(d, *r.w), 32);
    EXPECT_TRUE(r.w->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(has_state(d, *r.w, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(has_state(d, *r.w, "_NET_WM_STATE_SKIP_PAGER"));
    r.w->hide();

    // The compositor goes away again: back to the opaque, shaped body.
    XCloseDisplay(cm);
    XSync(d, False);
    ASSERT_TRUE(wait_until([] { return !panel::compositing_desktop(); }));
    r.w->show();
    ASSERT_TRUE(wait_until([&] { return r.w->windowHandle()->isExposed(); }));
    EXPECT_EQ(r.w->backdrop(), panel::Backdrop::Opaque);
    EXPECT_FALSE(r.w->mask().isEmpty());
    EXPECT_EQ(window_depth(d, *r.w), 24);
    // The window made again is drawn as the first one was.
    ASSERT_TRUE(wait_until([&] { return screen_pixel(d, 100 + 600, 100 + 30) == body; }));
    for (auto [x, y] : {std::pair(0, 0), std::pair(719, 519)})
        EXPECT_EQ(screen_pixel(d, 100 + x, 100 + y), 0xffffffu) << "corner " << x << "," << y;
    EXPECT_EQ(screen_pixel(d, 100 + 360, 100 + 300), body);
    r.w->hide();
    XCloseDisplay(d);
}

namespace {

// The window's _TOVRA_RENDERS numbers, as another client reads them.
std::vector<unsigned long> render_marks(Display* d, unsigned long window) {
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> v;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_TOVRA_RENDERS", False), 0, 256, False, AnyPropertyType,
                           &actual, &format, &n, &after, &data) == Success &&
        data) {
        if (format == 32) v.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
        XFree(data);
    }
    return v;
}

// The newest render in the marks: render, query, generation, kind, frames
// before, frames after, then its stages' times.
std::vector<unsigned long> newest(const std::vector<unsigned long>& v) {
    constexpr long fields = panel::RenderMarks::kFields;
    return v.size() >= 4 + fields ? std::vector<unsigned long>(v.end() - fields, v.end()) : std::vector<unsigned long>{};
}

}  // namespace

// With TOVRA_RENDER_MARKS the panel says, after each render, which query and
// search it shows, and the render's pixels are on the server by the time
// another client reads that it is done; without it the window has no marks.
TEST(PanelRenderMarksX11, EachRenderSaysWhichSearchItShowsOnceItsPixelsAreThere) {
    REQUIRE_XVFB(server());
    app();
    Display* d = XOpenDisplay(server().display().c_str());
    ASSERT_NE(d, nullptr);
    LauncherRig rig;
    auto& fg = rig.fg;
    auto& bg = rig.bg;
    rig.engine->global = [](std::string_view q) {
        if (q.empty()) return std::vector<ResultItem>{};
        return std::vector<ResultItem>{item("a:" + std::string(q), "Row")};
    };
    auto w = rig.make(true);
    auto& l = w->launcher();
    w->show_launcher(true);  // visible to the launcher too, so that it refreshes
    ASSERT_TRUE(wait_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
    const auto pal = w->view().palette_now();
    const uint32_t body = (uint32_t(pal.background.r) << 16) | (uint32_t(pal.background.g) << 8) | pal.background.b;
    // Inside the first row, clear of its text: the selected row's colour once drawn.
    const int row_x = w->x() + 300, row_y = w->y() + 64 + 26;

    // Runs the launcher's searches and waits for a render done after `after`;
    // the pixel is read as soon as the marks say so.
    uint32_t pixel = 0;
    auto render_after = [&](unsigned long after) {
        std::vector<unsigned long> m;
        const bool done = wait_until([&] {
            bg.run_all();
            fg.run_until_idle();
            m = render_marks(d, w->winId());
            if (m.size() < 10 || m[2] <= after || m[2] != m[1]) return false;
            // The render of the results applied last.
            const auto n = newest(m);
            if (n[1] != l.applied_query() || n[2] != l.applied_generation()) return false;
            pixel = screen_pixel(d, row_x, row_y);
            return true;
        });
        return done ? m : std::vector<unsigned long>{};
    };

    const auto shown = render_after(0);  // the show's own search
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(screen_pixel(d, row_x, row_y), body) << "no rows before a query";
    l.set_query_text("a");
    auto m = render_after(shown[2]);
    ASSERT_EQ(m.size(), 4u + 8 * 16);
    EXPECT_EQ(m[0], 2u);
    auto r = newest(m);
    EXPECT_EQ(r[1], l.applied_query());
    EXPECT_EQ(r[2], l.applied_generation());
    EXPECT_EQ(r[3], panel::RenderMarks::OwnSearch);
    EXPECT_GT(r[5], r[4]) << "the render flushed a frame";
    EXPECT_NE(pixel, body) << "the row was not on the server when the render was marked done";
    // Its stages, from the search posted to the rows' frame flushed, in the
    // order they went by (no key event: the text was set).
    EXPECT_EQ(r[panel::RenderMarks::Key], 0u);
    for (size_t s = panel::RenderMarks::Posted; s < panel::RenderMarks::kFields; ++s) {
        ASSERT_NE(r[s], 0u) << "stage " << s;
        if (s > panel::RenderMarks::Posted) {
            EXPECT_GE(static_cast<int32_t>(static_cast<uint32_t>(r[s]) - static_cast<uint32_t>(r[s - 1])), 0)
                << "stage " << s << " before the one ahead of it";
        }
    }

    // The refresh asks the same query again: a later search of it.
    const unsigned long query_a = r[1];
    l.refresh();
    r = newest(render_after(m[2]));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[1], query_a);
    EXPECT_EQ(r[3], panel::RenderMarks::LaterSearch);
    // Drawn again with no new results (as after a selection move).
    w->view().notify();
    r = newest(render_after(r[0]));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[3], panel::RenderMarks::SameResults);

    // A new query is its own search again, even with results that look the same.
    rig.engine->global = [](std::string_view) { return std::vector<ResultItem>{item("a:a", "Row")}; };
    l.set_query_text("ab");
    m = render_after(r[0]);
    r = newest(m);
    ASSERT_FALSE(r.empty());
    EXPECT_GT(r[1], query_a);
    EXPECT_EQ(r[3], panel::RenderMarks::OwnSearch);

    // Without the variable there are no marks.
    w->hide();
    auto plain = rig.make();
    plain->move(100, 100);
    plain->show();
    ASSERT_TRUE(wait_until([&] { return plain->windowHandle() && plain->windowHandle()->isExposed(); }));
    plain->launcher().set_query_text("a");
    for (int i = 0; i < 5; ++i) {
        bg.run_all();
        fg.run_until_idle();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(render_marks(d, plain->winId()).empty());
    plain->hide();
    XCloseDisplay(d);
}

namespace {

// The screen's pixels in the rectangle, as the X server shows them.
QImage screen_area(Display* d, QRect r) {
    QImage out(r.size(), QImage::Format_RGB32);
    XImage* img = XGetImage(d, DefaultRootWindow(d), r.x(), r.y(), static_cast<unsigned>(r.width()),
                            static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    if (!img) return {};
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) out.setPixel(x, y, static_cast<QRgb>(XGetPixel(img, x, y)) | 0xff000000u);
    XDestroyImage(img);
    return out;
}

// An engine's answer to `q`: `per_char` rows a character of it and `extra`
// more, none for a blank query.
std::vector<ResultItem> rows_for(std::string_view q, size_t per_char, size_t extra) {
    std::vector<ResultItem> rows;
    for (size_t i = 0; !q.empty() && i < per_char * q.size() + extra; ++i)
        rows.push_back(item("a:" + std::string(q) + std::to_string(i), std::string(q) + " row " + std::to_string(i)));
    return rows;
}

}  // namespace

// A render whose scroll bar follows the rows in a frame of its own leaves on
// the screen what a whole repaint of the panel draws: the bar is not left as
// it was for the earlier rows.
TEST(PanelRenderMarksX11, TheScreenAfterARenderIsWhatAWholeRepaintDraws) {
    REQUIRE_XVFB(server());
    app();
    Display* d = XOpenDisplay(server().display().c_str());
    ASSERT_NE(d, nullptr);
    LauncherRig rig;
    auto& fg = rig.fg;
    auto& bg = rig.bg;
    rig.engine->global = [](std::string_view q) { return rows_for(q, 20, 10); };
    auto w = rig.make(true);
    auto& l = w->launcher();
    w->show_launcher(true);
    ASSERT_TRUE(wait_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
    // Types `q` and waits for the render of its results to be done on the server.
    auto type = [&](const char* q) {
        l.set_query_text(q);
        return wait_until([&] {
            bg.run_all();
            fg.run_until_idle();
            const auto m = render_marks(d, w->winId());
            const auto n = newest(m);
            return !n.empty() && m[2] == m[1] && n[1] == l.applied_query() && n[2] == l.applied_generation() &&
                   !w->view().render_pending();
        });
    };
    const QRect panel(w->x(), w->y(), w->width(), w->height());
    for (const char* q : {"a", "ab", "abc", "ab"}) {
        SCOPED_TRACE(q);
        ASSERT_TRUE(type(q));
        QApplication::processEvents();
        XSync(d, False);
        const QImage rendered = screen_area(d, panel);
        w->repaint();
        XSync(d, False);
        const QImage repainted = screen_area(d, panel);
        ASSERT_FALSE(rendered.isNull());
        int differ = 0;
        for (int y = 0; y < rendered.height(); ++y)
            for (int x = 0; x < rendered.width(); ++x) differ += rendered.pixel(x, y) != repainted.pixel(x, y);
        EXPECT_EQ(differ, 0);
        if (differ) {
            rendered.save(QStringLiteral(TOVRA_BUILD_DIR "/panel-rendered.png"));
            repainted.save(QStringLiteral(TOVRA_BUILD_DIR "/panel-repainted.png"));
        }
        // Inside the window's shape the screen shows what the widgets draw
        // into an image of their own (no alpha channel in between).
        const QImage drawn = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn.size(), rendered.size());
        int unlike = 0;
        for (int y = 0; y < rendered.height(); ++y)
            for (int x = 0; x < rendered.width(); ++x)
                unlike += w->window_shape().contains(QPoint(x, y)) && rendered.pixel(x, y) != drawn.pixel(x, y);
        EXPECT_EQ(unlike, 0);
        if (unlike) drawn.save(QStringLiteral(TOVRA_BUILD_DIR "/panel-drawn.png"));
    }
    w->hide();
    XCloseDisplay(d);
}

// A standing panel's backing store holds what its widgets draw, with or
// without a compositor: the paint begun and ended on a pixel after each
// render's frames (which has the X server's read of it waited for there)
// changes none of its pixels, a translucent window's neither (beginning to
// paint one clears the pixels to transparent).
TEST(PanelRenderMarksX11, TheBackingStoreKeepsWhatTheWidgetsDrawAfterARender) {
    REQUIRE_XVFB(server());
    app();
    Display* d = XOpenDisplay(server().display().c_str());
    ASSERT_NE(d, nullptr);
    Display* cm = nullptr;  // the compositing manager's connection, while one runs
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositor" : "without a compositor");
        if (composited) {
            cm = XOpenDisplay(server().display().c_str());
            ASSERT_NE(cm, nullptr);
            Window owner = XCreateSimpleWindow(cm, DefaultRootWindow(cm), 0, 0, 1, 1, 0, 0, 0);
            XSetSelectionOwner(cm, XInternAtom(cm, "_NET_WM_CM_S0", False), owner, CurrentTime);
            XSync(cm, False);
            ASSERT_TRUE(panel::compositing_desktop());
        }
        LauncherRig rig;
        rig.engine->global = [](std::string_view q) { return rows_for(q, 4, 3); };
        auto w = rig.make(true);
        auto& l = w->launcher();
        w->show_launcher(true);
        ASSERT_TRUE(wait_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
        ASSERT_EQ(w->testAttribute(Qt::WA_TranslucentBackground), composited);
        for (const char* q : {"a", "ab", "abc", "ab"}) {
            SCOPED_TRACE(q);
            l.set_query_text(q);
            ASSERT_TRUE(wait_until([&] {
                rig.bg.run_all();
                rig.fg.run_until_idle();
                const auto n = newest(render_marks(d, w->winId()));
                return !n.empty() && n[1] == l.applied_query() && !w->view().render_pending();
            }));
            for (int i = 0; i < 3; ++i) QApplication::processEvents();  // the passes after the frames
            QPaintDevice* store = w->backingStore()->paintDevice();
            ASSERT_TRUE(store && store->devType() == QInternal::Image);
            const QImage stored = static_cast<QImage*>(store)->convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage drawn = w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ASSERT_EQ(stored.size(), drawn.size());
            int differ = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    differ += (composited || w->window_shape().contains(QPoint(x, y))) && stored.pixel(x, y) != drawn.pixel(x, y);
            EXPECT_EQ(differ, 0);
            if (differ) {
                stored.save(QStringLiteral(TOVRA_BUILD_DIR "/panel-stored.png"));
                drawn.save(QStringLiteral(TOVRA_BUILD_DIR "/panel-widgets.png"));
            }
        }
        w->hide();
    }
    if (cm) XCloseDisplay(cm);
    XSync(d, False);
    ASSERT_TRUE(wait_until([] { return !panel::compositing_desktop(); }));
    XCloseDisplay(d);
}
