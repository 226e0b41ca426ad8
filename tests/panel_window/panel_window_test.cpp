#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFileIconProvider>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QScreen>

#include <chrono>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "../launcher/fixture.hpp"
#include "config/store.hpp"
#include "icons/icon_cache.hpp"
#include "panel/panel.hpp"
#include "history/history.hpp"
#include "launcher/view/image_file.hpp"
#include "panel/window/app_deps.hpp"
#include "panel/window/icon_renderer.hpp"
#include "panel/window/panel_window.hpp"
#include "panel/window/qt_executor.hpp"
#include "panel/window/qt_window_system.hpp"
#include "panel/window/theme_icon.hpp"
#include "platform/sim/window_system.hpp"

using namespace tovra;
using namespace tovra::launcher;
using namespace tovra::launcher::testing;
namespace fs = std::filesystem;

namespace {

fs::path temp_dir(const char* tag) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    return fs::path(mkdtemp(tmpl.data()));
}

// The fake screens' file and the data folder, removed when the tests end.
std::vector<fs::path>& process_dirs() {
    static std::vector<fs::path> dirs;
    return dirs;
}
struct CleanUp : ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        for (const auto& d : process_dirs()) fs::remove_all(d, ec);
    }
};
const auto* const clean_up = ::testing::AddGlobalTestEnvironment(new CleanUp);

// Two fake screens side by side, tops aligned: 1440x900 (primary) and 1920x1080.
QApplication& app() {
    static QApplication* a = [] {
        fs::path dir = temp_dir("tovra-screens");
        process_dirs().push_back(dir);
        fs::path cfg = dir / "screens.json";
        std::ofstream(cfg) << R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false, "screens": [
            {"name": "main", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
            {"name": "side", "x": 1440, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        std::string platform = "offscreen:configfile=" + cfg.string();
        qputenv("QT_QPA_PLATFORM", platform.c_str());
        process_dirs().push_back(temp_dir("tovra-data"));
        setenv("TOVRA_DATA_DIR", process_dirs().back().c_str(), 1);
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        // Kept for the whole process: destroying it among the exit handlers races Qt's own statics.
        return new QApplication(argc, argv);
    }();
    return *a;
}

void pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

struct WindowRig {
    util::ManualExecutor fg;
    HeldExecutor bg{fg};
    ExecutorClock clock{fg};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    platform::sim::SimWindowSystem sim;
    std::unique_ptr<panel::PanelWindow> w;

    explicit WindowRig(bool use_sim = true) {
        app();
        panel::return_app_pid = 0;
        panel::pending_return_app_pid = 0;
        sim.screen_list = {{{0, 0, 1440, 900}, {0, 0, 1440, 875}}};
        sim.mouse = {100, 100};
        panel::PanelOptions o;
        o.deps.engine = engine;
        o.deps.foreground = &fg;
        o.deps.background = &bg;
        o.deps.monotonic = &clock;
        o.deps.reset_after = [] { return 90; };
        o.window_system = use_sim ? &sim : nullptr;
        w = panel::create_launcher_window(std::move(o));
    }
    void settle() {
        for (int i = 0; i < 10; ++i) {
            bg.run_all();
            fg.run_until_idle();
        }
        pump();
    }
};

}  // namespace

TEST(QtWindowSystem, ScreensAndMouseInPanelCoordinates) {
    app();
    panel::QtWindowSystem ws;
    auto s = ws.screens();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].frame, (platform::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(s[0].visible_frame, (platform::Rect{0, 0, 1440, 900}));
    // The taller side screen reaches 180 points below the primary's bottom edge.
    EXPECT_EQ(s[1].frame, (platform::Rect{1440, -180, 1920, 1080}));

    QCursor::setPos(2000, 100);
    auto m = ws.mouse_location();
    EXPECT_EQ(m.x, 2000);
    EXPECT_EQ(m.y, 800);

    // Not X11: no frontmost application and nothing to activate.
    EXPECT_FALSE(panel::QtWindowSystem::on_x11());
    EXPECT_EQ(ws.frontmost_pid(), 0);
    EXPECT_FALSE(ws.activate_pid(static_cast<int32_t>(getpid())));
}

TEST(PanelWindow, FramelessTopToolWindowHostingTheView) {
    WindowRig r;
    auto& w = *r.w;
    EXPECT_EQ(w.size(), QSize(720, 520));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.windowType(), Qt::Tool);
    // Nothing composites the offscreen platform: a window without an alpha
    // channel, an opaque body shaped by a mask of radius 24 (the corners are
    // outside it, the edges' middles inside).
    EXPECT_FALSE(w.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(w.testAttribute(Qt::WA_NoSystemBackground));
    EXPECT_EQ(w.backdrop(), panel::Backdrop::Opaque);
    EXPECT_FALSE(panel::compositing_desktop());
    EXPECT_EQ(w.view().palette_now().background.a, 255);
    const QRegion mask = w.window_shape();
    ASSERT_FALSE(mask.isEmpty());
    for (QPoint corner : {QPoint(0, 0), QPoint(719, 0), QPoint(0, 519), QPoint(719, 519), QPoint(4, 4)})
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    for (QPoint inside : {QPoint(360, 0), QPoint(0, 260), QPoint(719, 260), QPoint(360, 519), QPoint(24, 24)})
        EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.view().parentWidget(), &w);
    EXPECT_EQ(w.view().geometry(), QRect(0, 0, 720, 520));
    auto* input = panel::find_input_view(&w, "QLineEdit");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->objectName(), "search-input");
    EXPECT_EQ(panel::find_input_view(&w, "QWidget"), &w);  // a superclass name counts
    EXPECT_EQ(panel::find_input_view(&w, "NoSuchView"), nullptr);
    ASSERT_NE(icons::IconCache::global(), nullptr);  // the window's creation installs the cache
}

TEST(PanelWindow, PlacedOnTheScreenUnderTheMouseOrThePrimary) {
    WindowRig r(false);  // the real Qt window system on the fake screens
    QCursor::setPos(2500, 500);  // on the side screen
    r.w->show_launcher(true);
    pump();
    EXPECT_TRUE(r.w->isVisible());
    EXPECT_TRUE(r.w->launcher().visible());
    // Side screen (1440, -180, 1920, 1080): origin (2040, 110), whose top edge
    // is a quarter of the screen's height (270) below its top.
    EXPECT_EQ(r.w->geometry(), QRect(2040, 270, 720, 520));

    r.w->hide_launcher();
    pump();
    EXPECT_FALSE(r.w->isVisible());
    ASSERT_TRUE(config::update([](config::Config& c) { c.general.panel_screen = config::PanelScreen::Primary; }));
    r.w->show_launcher(true);
    pump();
    // Primary (0, 0, 1440, 900): origin (360, 155), top edge 225 below the top.
    EXPECT_EQ(r.w->geometry(), QRect(360, 225, 720, 520));
    r.w->hide_launcher();
    ASSERT_TRUE(config::update([](config::Config& c) { c.general.panel_screen = config::PanelScreen::Mouse; }));

    // Mouse outside every screen: the primary one.
    QCursor::setPos(-500, -500);
    r.w->show_launcher(true);
    pump();
    EXPECT_EQ(r.w->geometry(), QRect(360, 225, 720, 520));
    r.w->hide_launcher();
}

TEST(PanelWindow, ShowRemembersTheFrontAppAndHideHandsItBack) {
    WindowRig r;
    r.sim.front = 42;
    r.sim.running = {42};
    r.w->show_launcher(true);
    r.settle();
    EXPECT_TRUE(r.w->isVisible());
    EXPECT_EQ(panel::return_app_pid.load(), 42);
    EXPECT_EQ(r.engine->searches.size(), 1u);  // the show searched

    // No other window of the program is open: the program hides itself.
    r.w->hide_launcher();
    EXPECT_FALSE(r.w->isVisible());
    EXPECT_FALSE(r.w->launcher().visible());
    EXPECT_EQ(panel::return_app_pid.load(), 0);
    EXPECT_EQ(panel::last_return_app_pid.load(), 42);
    EXPECT_EQ(r.sim.log, (std::vector<std::string>{"hide app"}));

    // A settings window stays open: the remembered application is activated.
    r.sim.other_visible = true;
    r.w->toggle();
    EXPECT_TRUE(r.w->isVisible());
    r.w->activateWindow();  // in front (a toggle of a panel without the focus would focus it)
    pump();
    r.w->toggle();
    EXPECT_FALSE(r.w->isVisible());
    EXPECT_EQ(r.sim.log, (std::vector<std::string>{"hide app", "activate 42"}));

    // A pid handed over before the show counts only when nothing else is in front.
    r.sim.front = 0;
    panel::pending_return_app_pid = 77;
    r.w->show_launcher(true);
    EXPECT_EQ(panel::return_app_pid.load(), 77);
    EXPECT_EQ(panel::pending_return_app_pid.load(), 0);
    r.w->hide_launcher();
}

TEST(PanelWindow, OtherNormalWindowsCountForTheHandBack) {
    WindowRig r(false);
    panel::QtWindowSystem ws;
    ws.set_panel(r.w.get());
    r.w->show();
    EXPECT_FALSE(ws.other_window_visible());  // the panel itself does not count
    QWidget tool(nullptr, Qt::Tool);
    tool.show();
    EXPECT_FALSE(ws.other_window_visible());  // nor does another tool panel
    QWidget settings;
    settings.show();
    EXPECT_TRUE(ws.other_window_visible());
    settings.hide();
    EXPECT_FALSE(ws.other_window_visible());
    r.w->hide();
}

TEST(PanelWindow, FocusLossHidesUnlessJustPoppedUpForAResult) {
    WindowRig r;
    QWidget other;
    other.resize(200, 200);
    auto steal_focus = [&] {
        other.show();
        other.activateWindow();
        pump();
    };

    r.w->show_launcher(true);
    r.w->activateWindow();
    pump();
    r.settle();
    ASSERT_TRUE(r.w->isActiveWindow());
    steal_focus();
    ASSERT_FALSE(r.w->isActiveWindow());
    EXPECT_TRUE(r.w->launcher().visible());  // the check waits 150 ms
    r.fg.advance(150);
    EXPECT_FALSE(r.w->launcher().visible());
    EXPECT_FALSE(r.w->isVisible());

    // Shown to present a result (reset not allowed): focus lost 1 s later is taken back.
    r.w->show_launcher(false);
    r.w->activateWindow();
    pump();
    ASSERT_TRUE(r.w->isActiveWindow());
    r.fg.advance(850);
    steal_focus();
    r.fg.advance(150);
    EXPECT_TRUE(r.w->launcher().visible());
    EXPECT_TRUE(r.w->isVisible());
    pump();
    EXPECT_TRUE(r.w->isActiveWindow());
    other.hide();
    r.w->hide_launcher();
}

TEST(PanelWindow, RefreshSearchesOnceASecondWhileVisibleAndEndsWithTheWindow) {
    WindowRig r;
    r.settle();
    r.fg.advance(3000);
    r.settle();
    EXPECT_TRUE(r.engine->searches.empty());  // hidden: nothing
    r.w->show_launcher(true);
    r.settle();
    const size_t after_show = r.engine->searches.size();
    r.fg.advance(1000);
    r.settle();
    EXPECT_EQ(r.engine->searches.size(), after_show + 1);
    r.fg.advance(2000);
    r.settle();
    EXPECT_EQ(r.engine->searches.size(), after_show + 3);
    r.w->hide_launcher();
    r.fg.advance(2000);
    r.settle();
    EXPECT_EQ(r.engine->searches.size(), after_show + 3);

    r.w.reset();
    r.fg.advance(1000);  // the pending pass finds the window gone and stops
    EXPECT_EQ(r.fg.pending(), 0u);
}

TEST(PanelWindow, SelfTestPlacementShowsOffScreenWithoutActivating) {
    WindowRig r;
    setenv("TOVRA_SELF_TEST", "", 1);
    unsetenv("TOVRA_SELF_TEST_KEY_WINDOW");
    r.sim.front = 42;
    r.w->show_panel();
    pump();
    unsetenv("TOVRA_SELF_TEST");
    EXPECT_TRUE(r.w->isVisible());  // (the offscreen platform activates every window it shows)
    // Origin (-10000, -10000) at the bottom left of a 900-high primary screen.
    EXPECT_EQ(r.w->geometry().topLeft(), QPoint(-10000, 900 + 10000 - 520));
    EXPECT_EQ(panel::return_app_pid.load(), 0);  // the front app is not taken over
    r.w->hide();
}

TEST(QtExecutor, RunsPostedAndDelayedTasksOnTheMainThread) {
    app();
    panel::QtExecutor ex(&app());
    std::vector<std::string> ran;
    const auto main_id = std::this_thread::get_id();
    ex.post_after(std::chrono::milliseconds(1000), [&] { ran.push_back("late"); });
    ex.post([&] { ran.push_back("now"); });
    std::thread([&] {
        ex.post([&] { ran.push_back(std::this_thread::get_id() == main_id ? "from thread" : "wrong thread"); });
        ex.post_after(std::chrono::milliseconds(10), [&] {
            ran.push_back(std::this_thread::get_id() == main_id ? "timer from thread" : "wrong thread");
        });
    }).join();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ran.size() < 4 && std::chrono::steady_clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "from thread", "timer from thread", "late"}));
}

TEST(DesktopEntryIcon, ReadsTheEntryGroupsUnlocalisedIcon) {
    struct Case {
        const char* text;
        const char* icon;
    } cases[] = {
        {"[Desktop Entry]\nName=Vim\nIcon=gvim\n", "gvim"},
        {"[Desktop Entry]\nIcon[de]=x\nIcon = /usr/share/pixmaps/a.png \r\n", "/usr/share/pixmaps/a.png"},
        {"[Desktop Action new]\nIcon=other\n[Desktop Entry]\nName=A\n", ""},
        {"# Icon=comment\n[Desktop Entry]\nExec=a\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::desktop_entry_icon(c.text), c.icon) << c.text;
}

TEST(IconRenderer, WritesA128PngForARealFileAndAnApplicationEntry) {
    app();
    fs::path dir = temp_dir("tovra-icons");
    fs::path text = dir / "notes.txt";
    std::ofstream(text) << "hello";
    // An application whose entry names an image file: that image is the icon.
    fs::path logo = dir / "logo.png";
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString(logo.string()), "PNG"));
    fs::path app_entry = dir / "demo.desktop";
    std::ofstream(app_entry) << "[Desktop Entry]\nType=Application\nName=Demo\nIcon=" << logo.string() << "\n";

    // Through the process's cache: the first lookup queues, a worker renders.
    auto* cache = icons::IconCache::global();
    if (!cache) {
        panel::install_icon_cache();
        cache = icons::IconCache::global();
    }
    ASSERT_NE(cache, nullptr);
    for (const fs::path& p : {text, app_entry}) {
        EXPECT_FALSE(cache->cached_icon(p.string()));
        std::optional<fs::path> png;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!png && std::chrono::steady_clock::now() < until) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);  // the worker draws on this thread
            png = cache->cached_icon(p.string());
        }
        ASSERT_TRUE(png) << p;
        EXPECT_EQ(png->parent_path(), fs::path(std::getenv("TOVRA_DATA_DIR")) / "icon-cache");
        EXPECT_EQ(png->filename(), icons::cache_file_name(p));
        QImage img(QString::fromStdString(png->string()), "PNG");
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(128, 128));
        if (p == app_entry) EXPECT_EQ(img.pixelColor(64, 64), QColor(255, 0, 0));
        else EXPECT_GT(img.pixelColor(64, 64).alpha() + img.pixelColor(40, 40).alpha(), 0);  // something drawn
    }
    // Called directly on the main thread, too.
    auto bytes = panel::render_icon_png(dir.string());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    fs::remove_all(dir);
}

// The icons' PNG writer gives back, decoded, exactly the pixels that Qt's
// own writer gives, for opaque, translucent, premultiplied and clear images.
TEST(IconRenderer, PngWriterDecodesToTheSamePixelsAsQtsWriter) {
    app();
    auto gradient = [](QImage::Format format) {
        QImage img(37, 19, format);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixelColor(x, y, QColor(x * 7 % 256, y * 13 % 256, (x * y) % 256, (x * 17 + y * 5) % 256));
        return img;
    };
    QImage clear(128, 128, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    QImage opaque(16, 9, QImage::Format_RGB32);
    opaque.fill(QColor(12, 200, 99));
    QImage drawn = clear.copy();
    {
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 0, 0, 128));
        p.drawEllipse(QRectF(10.5, 20.25, 90, 70));
    }
    const struct {
        const char* name;
        QImage image;
    } cases[] = {
        {"premultiplied gradient", gradient(QImage::Format_ARGB32_Premultiplied)},
        {"straight gradient", gradient(QImage::Format_ARGB32)},
        {"clear", clear},
        {"opaque", opaque},
        {"antialiased drawing", drawn},
    };
    for (const auto& c : cases) {
        QByteArray qt_bytes;
        QBuffer buffer(&qt_bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(c.image.save(&buffer, "PNG")) << c.name;
        auto ours = panel::encode_png(c.image);
        ASSERT_TRUE(ours) << c.name << ": " << ours.error().to_string();
        QImage a = QImage::fromData(qt_bytes, "PNG").convertToFormat(QImage::Format_ARGB32);
        QImage b = QImage::fromData(QByteArray(ours->data(), static_cast<qsizetype>(ours->size())), "PNG")
                       .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(b.isNull()) << c.name;
        EXPECT_EQ(a, b) << c.name;
    }
    EXPECT_FALSE(panel::encode_png(QImage()));
}

// Image files are read as QImage reads them, with the same pixels, also when
// the suffix does not name the format; a PNG named as one loads no image
// format plugin into the process.
TEST(ImageFile, ReadsAsQImageDoesWithoutLoadingEveryPlugin) {
    app();
    fs::path dir = temp_dir("tovra-image-file");
    QImage img(23, 11, QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixelColor(x, y, QColor(x * 11, y * 23, 90, 40 + x * 9));
    const std::string png = *panel::encode_png(img);
    auto plugins_mapped = [] {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("/imageformats/") != std::string::npos) return true;
        return false;
    };
    const bool mapped_before = plugins_mapped();
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"icon.png", png},
        {"ICON.PNG", png},
        {"named-wrong.jpg", png},
        {"no-suffix", png},
        {"broken.png", "not an image"},
    };
    for (const auto& f : files) {
        const fs::path path = dir / f.name;
        std::ofstream(path, std::ios::binary) << f.bytes;
        const QString qpath = QString::fromStdString(path.string());
        const QImage ours = launcher::view::read_image_file(qpath);
        if (std::string_view(f.name) == "icon.png" && !mapped_before) {
            EXPECT_FALSE(plugins_mapped()) << "reading a PNG loaded the image format plugins";
        }
        const QImage qt(qpath);
        EXPECT_EQ(ours.isNull(), qt.isNull()) << f.name;
        EXPECT_EQ(ours, qt) << f.name;
        if (f.bytes == png) {
            EXPECT_EQ(ours.convertToFormat(QImage::Format_ARGB32), img) << f.name;
        }
    }
    fs::remove_all(dir);
}

// Files drawn with the style's standard file icon share one pixmap: drawing
// many of them leaves the decoded icons already in the pixmap cache there.
TEST(IconRenderer, StandardFileIconsDoNotCrowdThePixmapCache) {
    app();
    fs::path dir = temp_dir("tovra-icons-std");
    const int limit = QPixmapCache::cacheLimit();
    QPixmapCache::setCacheLimit(1024);  // kB: room for some sixteen 128 px icons
    QPixmap marker(128, 128);
    marker.fill(Qt::red);
    const QString key = QStringLiteral("tovra-test-decoded-icon");
    ASSERT_TRUE(QPixmapCache::insert(key, marker));
    std::string first;
    for (int i = 0; i < 40; ++i) {
        fs::path f = dir / ("file-" + std::to_string(i) + ".tovra-unknown-type");
        std::ofstream(f) << "x";
        auto png = panel::render_icon_png(f.string());
        ASSERT_TRUE(png) << png.error().to_string();
        if (i == 0) first = *png;
        else EXPECT_EQ(*png, first) << i;  // the same icon every time
    }
    QPixmap found;
    EXPECT_TRUE(QPixmapCache::find(key, &found));
    QPixmapCache::setCacheLimit(limit);
    fs::remove_all(dir);
}

namespace {
class Words final : public Provider {
public:
    std::string_view id() const override { return "words"; }
    std::vector<ResultItem> query(std::string_view q, std::stop_token = tovra::current_stop_token()) override {
        ResultItem r("words:" + std::string(q), "word " + std::string(q));
        r.score = 100;
        return {r};
    }
};
}  // namespace

TEST(PanelWindow, TypedQueryReachesTheRealEngineThroughTheAppExecutors) {
    app();
    fs::path dir = temp_dir("tovra-hist");
    history::Store store([dir]() -> Result<fs::path> { return dir; });
    auto engine = std::make_shared<engine::Engine>(std::vector<ProviderPtr>{std::make_shared<Words>()}, &store);
    engine->mark_started("words");
    panel::PanelOptions o;
    o.deps = panel::app_deps(engine);
    platform::sim::SimWindowSystem sim;
    sim.screen_list = {{{0, 0, 1440, 900}, {0, 0, 1440, 900}}};
    o.window_system = &sim;
    auto w = panel::create_launcher_window(std::move(o));
    w->show_launcher(true);
    auto* input = w->findChild<QLineEdit*>("search-input");
    ASSERT_NE(input, nullptr);
    input->setText("abc");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until &&
           (w->launcher().results().empty() || w->launcher().results()[0].id != "words:abc"))
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(w->launcher().results().empty());
    EXPECT_EQ(w->launcher().results()[0].id, "words:abc");
    w->hide_launcher();
    fs::remove_all(dir);
}

// The launcher hot key hides a panel that is in front; one that shows but lost
// the focus (the focus check has not hidden it yet, or the window manager
// kept it up) is brought back to the front instead.
TEST(PanelWindow, ToggleFocusesAVisibleButInactivePanelAndHidesAnActiveOne) {
    WindowRig r;
    QWidget other;
    other.resize(200, 200);
    r.w->toggle();
    r.w->activateWindow();
    pump();
    r.settle();
    ASSERT_TRUE(r.w->isActiveWindow());
    other.show();
    other.activateWindow();
    pump();
    ASSERT_FALSE(r.w->isActiveWindow());
    ASSERT_TRUE(r.w->launcher().visible());
    EXPECT_FALSE(r.w->toggle_hides());
    r.w->toggle();
    pump();
    EXPECT_TRUE(r.w->launcher().visible());
    EXPECT_TRUE(r.w->isVisible());
    EXPECT_TRUE(r.w->isActiveWindow());
    // In front now: the hot key hides it.
    EXPECT_TRUE(r.w->toggle_hides());
    r.w->toggle();
    EXPECT_FALSE(r.w->launcher().visible());
    EXPECT_FALSE(r.w->isVisible());
    other.hide();
}

// An entry naming an image file by its path is drawn on the calling worker
// without the application's thread (it is not pumped here): a wide PNG is
// fitted and centred, an SVG drawn at the icon's size.
TEST(IconRenderer, ImageFilesOfEntriesAreDrawnOffTheApplicationThread) {
    app();
    fs::path dir = temp_dir("tovra-icons-worker");
    fs::path wide = dir / "wide.png";
    QImage blue(80, 40, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 255));
    ASSERT_TRUE(blue.save(QString::fromStdString(wide.string()), "PNG"));
    fs::path svg = dir / "mark.svg";
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                          "<rect width='16' height='16' fill='#00ff00'/></svg>";
    struct Case {
        fs::path image;
        QPoint inside, outside;  // outside: -1 when the icon fills the square
        QColor colour;
    } cases[] = {{wide, {64, 64}, {64, 10}, QColor(0, 0, 255)}, {svg, {2, 2}, {-1, -1}, QColor(0, 255, 0)}};
    for (const auto& c : cases) {
        fs::path entry = dir / (c.image.stem().string() + ".desktop");
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=X\nIcon=" << c.image.string() << "\n";
        auto done = std::async(std::launch::async, [entry] { return panel::render_icon_png(entry.string()); });
        const bool off_thread = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QApplication::processEvents(QEventLoop::AllEvents, 10);  // let a blocked worker finish
        EXPECT_TRUE(off_thread) << c.image << " waited for the application's thread";
        auto bytes = done.get();
        ASSERT_TRUE(bytes) << bytes.error().to_string();
        QImage img = QImage::fromData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), "PNG");
        ASSERT_EQ(img.size(), QSize(128, 128)) << c.image;
        EXPECT_EQ(img.pixelColor(c.inside), c.colour) << c.image;
        if (c.outside.x() >= 0) EXPECT_EQ(img.pixelColor(c.outside).alpha(), 0) << c.image;
        else EXPECT_EQ(img.pixelColor(125, 125), c.colour) << c.image;
    }
    fs::remove_all(dir);
}

namespace {

// An icon as the application's thread drew it whole before the drawing moved
// to the workers: an entry's image file read as it is; else Qt's icon for the
// entry's Icon= (the theme, then the pixmaps folder) or for the file's type,
// its 128 px pixmap centred on a clear square. Null when there is none.
QImage drawn_the_old_way(const fs::path& path, const QString& entry_icon) {
    auto centred = [](const QImage& src) {
        QImage out(128, 128, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize s = src.size().scaled(128, 128, Qt::KeepAspectRatio);
        p.drawImage(QRect((128 - s.width()) / 2, (128 - s.height()) / 2, s.width(), s.height()), src);
        return out;
    };
    if (entry_icon.startsWith('/')) {
        const QImage img(entry_icon);
        if (!img.isNull()) return centred(img);
    }
    QIcon icon;
    if (entry_icon.startsWith('/')) icon = QFileInfo(entry_icon).isFile() ? QIcon(entry_icon) : QIcon();
    else if (!entry_icon.isEmpty()) icon = QIcon::fromTheme(entry_icon);
    if (icon.isNull() && !entry_icon.isEmpty() && !entry_icon.startsWith('/'))
        for (const char* ext : {".png", ".svg", ".xpm"})
            if (const QString f = "/usr/share/pixmaps/" + entry_icon + ext; QFileInfo(f).isFile()) {
                icon = QIcon(f);
                break;
            }
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileInfo(QString::fromStdString(path.string())));
    if (icon.isNull()) return {};
    return centred(icon.pixmap(QSize(128, 128), 1.0).toImage());
}

// A `w` by `h` picture in `colour`, opaque in the middle, fading to clear at the edges.
std::string fading_png(int w, int h, QColor colour) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int edge = std::min({x, y, w - 1 - x, h - 1 - y});
            QColor c = colour;
            c.setAlpha(std::min(255, 40 + edge * 800 / std::max(w, h)));
            img.setPixelColor(x, y, c);
        }
    return *panel::encode_png(img);
}

// Renders `path` on a worker (the application's thread answering its
// lookup) and checks it gives what the application's thread drew before;
// and, when `centre` is valid, that colour in the middle.
void expect_drawn_as_before(const fs::path& path, const QString& entry_icon, const char* what, QColor centre = {}) {
    const QImage old_way = drawn_the_old_way(path, entry_icon);
    auto done = std::async(std::launch::async, [path] { return panel::render_icon_png(path.string()); });
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto bytes = done.get();
    ASSERT_EQ(bool(bytes), !old_way.isNull()) << what;
    if (!bytes) return;
    auto decoded = [](const std::string& png) {
        return QImage::fromData(QByteArray(png.data(), static_cast<qsizetype>(png.size())), "PNG")
            .convertToFormat(QImage::Format_ARGB32);
    };
    const QImage now = decoded(*bytes);
    ASSERT_EQ(now.size(), QSize(128, 128)) << what;
    EXPECT_TRUE(now == decoded(*panel::encode_png(old_way))) << what << ": the pixels differ";
    if (centre.isValid()) {
        EXPECT_EQ(now.pixelColor(64, 64), centre) << what;
    }
}

// The worker's lookup finds the theme icon `name` where Qt's loader does
// (the same folders' sizes in its order), so the worker draws it itself.
void expect_found_as_the_loader_finds(const QString& name, const char* what) {
    const QIcon icon = QIcon::fromTheme(name);
    ASSERT_FALSE(icon.isNull()) << what;
    const auto entries = panel::theme_icon::find(panel::theme_icon::current_settings(), icon.name());
    ASSERT_FALSE(entries.empty()) << what;
    EXPECT_EQ(panel::theme_icon::sizes(entries), icon.availableSizes()) << what;
}

// A desktop entry in `dir` whose Icon= is `icon`.
fs::path entry_with_icon(const fs::path& dir, const QString& icon) {
    static int n = 0;
    const fs::path path = dir / fmt::format("entry-{}.desktop", n++);
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=X\nIcon=" << icon.toStdString() << "\n";
    return path;
}

// Points Qt's icon loader at a theme under `icons` while it lives.
struct ThemeInUse {
    QStringList paths = QIcon::themeSearchPaths();
    QString name = QIcon::themeName();
    ThemeInUse(const fs::path& icons, const char* theme) {
        QIcon::setThemeSearchPaths({QString::fromStdString(icons.string())});
        QIcon::setThemeName(theme);
    }
    ~ThemeInUse() {
        QIcon::setThemeName(name);
        QIcon::setThemeSearchPaths(paths);
    }
};

}  // namespace

// The icons drawn by a worker, with only the pixmap's lookup on the
// application's thread, are the very pixels the application's thread drew
// whole before: over a theme's fixed and scalable folders, PNG and SVG, a
// name found by its shorter dashed form, the pixmaps folder, an image file,
// file type and folder icons and an icon no theme has.
TEST(IconRenderer, WorkersDrawThemeAndFileTypeIconsAsTheApplicationThreadDid) {
    app();
    const fs::path dir = temp_dir("tovra-icons-theme");
    const fs::path theme = dir / "icons" / "tovra-test";
    for (const char* sub : {"48x48/apps", "256x256/apps", "scalable/apps", "32x32/mimetypes", "scalable/places"})
        fs::create_directories(theme / sub);
    std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=Tovra Test\n"
                                            "Directories=48x48/apps,256x256/apps,scalable/apps,32x32/mimetypes,"
                                            "scalable/places\n\n"
                                            "[48x48/apps]\nSize=48\nType=Fixed\n\n"
                                            "[256x256/apps]\nSize=256\nType=Fixed\n\n"
                                            "[scalable/apps]\nSize=64\nMinSize=16\nMaxSize=512\nType=Scalable\n\n"
                                            "[32x32/mimetypes]\nSize=32\nType=Threshold\n\n"
                                            "[scalable/places]\nSize=64\nMinSize=16\nMaxSize=512\nType=Scalable\n";
    auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    auto svg = [](int w, int h, const char* fill) {
        return fmt::format("<svg xmlns='http://www.w3.org/2000/svg' width='{0}' height='{1}'>"
                           "<rect x='1' y='1' width='{2}' height='{3}' rx='3' fill='{4}'/></svg>",
                           w, h, w - 2, h - 2, fill);
    };
    write(theme / "48x48/apps/tovra-small.png", fading_png(48, 48, QColor(255, 0, 0)));
    write(theme / "256x256/apps/tovra-large.png", fading_png(256, 256, QColor(0, 160, 0)));
    write(theme / "scalable/apps/tovra-vector.svg", svg(40, 20, "#0000ff"));
    write(theme / "48x48/apps/tovra-both.png", fading_png(48, 48, QColor(255, 255, 0)));
    write(theme / "scalable/apps/tovra-both.svg", svg(16, 16, "#ff00ff"));
    write(theme / "32x32/mimetypes/text-plain.png", fading_png(32, 32, QColor(0, 200, 200)));
    write(theme / "32x32/mimetypes/text-x-generic.png", fading_png(32, 32, QColor(0, 120, 200)));
    write(theme / "scalable/places/folder.svg", svg(20, 16, "#c08040"));
    write(dir / "logo.png", fading_png(64, 40, QColor(90, 40, 200)));
    std::ofstream(dir / "notes.txt") << "hello";
    std::ofstream(dir / "data.tovra-unknown-type") << "x";
    fs::create_directories(dir / "folder");
    // A picture in the legacy pixmaps folder that the theme has no icon for, when the system has one.
    QString pixmap_name;
    for (const QFileInfo& f : QDir("/usr/share/pixmaps").entryInfoList({"*.png"}, QDir::Files))
        if (!QIcon::hasThemeIcon(f.completeBaseName())) {
            pixmap_name = f.completeBaseName();
            break;
        }

    struct Case {
        const char* what;
        QString entry_icon;  // drawn for a desktop entry with this Icon=; empty: for `file`
        fs::path file;
        QColor centre;  // the middle pixel's colour when the theme's picture is known
    };
    auto check = [&](const Case& c) {
        const fs::path path = c.file.empty() ? entry_with_icon(dir, c.entry_icon) : c.file;
        expect_drawn_as_before(path, c.entry_icon, c.what, c.centre);
        if (c.centre.isValid()) expect_found_as_the_loader_finds(c.entry_icon, c.what);
    };
    {
        const ThemeInUse in_use(dir / "icons", "tovra-test");
        const Case in_theme[] = {
            {"fixed size folder, smaller PNG", "tovra-small", {}, QColor(255, 0, 0)},
            {"fixed size folder, larger PNG", "tovra-large", {}, QColor(0, 160, 0)},
            {"scalable folder, wide SVG", "tovra-vector", {}, QColor(0, 0, 255)},
            {"PNG and SVG of one name", "tovra-both", {}, QColor(255, 0, 255)},
            {"shorter dashed name", "tovra-small-extra", {}, QColor(255, 0, 0)},
            {"file type icon name", "text-plain", {}, QColor(0, 200, 200)},
            {"scalable places folder", "folder", {}, QColor(192, 128, 64)},
        };
        for (const Case& c : in_theme) check(c);
    }
    // The file icon provider keeps the style's icons it made first (under the
    // theme of the time): these are drawn with the process's own theme.
    const Case outside[] = {
        {"pixmaps folder", pixmap_name, {}, {}},
        {"image file", QString::fromStdString((dir / "logo.png").string()), {}, {}},
        {"icon found nowhere", "tovra-no-such-icon", {}, {}},
        {"text file", {}, dir / "notes.txt", {}},
        {"unknown type", {}, dir / "data.tovra-unknown-type", {}},
        {"folder", {}, dir / "folder", {}},
    };
    for (const Case& c : outside)
        if (c.what != std::string_view("pixmaps folder") || !c.entry_icon.isEmpty()) check(c);  // one on this system
    fs::remove_all(dir);
}

namespace {

// An icon-theme.cache as gtk-update-icon-cache writes it (big-endian: the
// header, a hash of one bucket, the icon's entry, its image list, the
// folder list, the names), listing `icon` in `dirs` alone.
std::string gtk_icon_cache(const std::string& icon, const std::vector<std::string>& dirs) {
    std::string out;
    auto u16 = [&](uint32_t v) {
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v));
    };
    auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
    };
    const auto n = static_cast<uint32_t>(dirs.size());
    const uint32_t images = 32, dir_list = images + 4 + 8 * n, names = dir_list + 4 + 4 * n;
    u16(1), u16(0), u32(12), u32(dir_list);   // version 1.0, hash and folder list
    u32(1), u32(20);                          // one bucket
    u32(0), u32(names), u32(images);          // the icon: no next, its name, its images
    u32(n);
    for (uint32_t i = 0; i < n; ++i) u16(i), u16(1), u32(0);  // folder i holds a PNG
    u32(n);
    uint32_t at = names + static_cast<uint32_t>(icon.size()) + 1;
    for (const auto& d : dirs) {
        u32(at);
        at += static_cast<uint32_t>(d.size()) + 1;
    }
    out += icon + '\0';
    for (const auto& d : dirs) out += d + '\0';
    return out;
}

}  // namespace

// A theme's current icon-theme.cache decides which of its folders hold an
// icon, as it does for Qt's loader (here it lists the PNG, not the SVG
// beside it); one older than the theme's folders or cut short is passed over.
TEST(IconRenderer, WorkersReadTheThemesIconCacheAsTheLoaderDoes) {
    app();
    const fs::path dir = temp_dir("tovra-icons-cache");
    const auto now = fs::file_time_type::clock::now();
    const struct {
        const char* theme;
        std::chrono::seconds cache_age;
        size_t cache_bytes;  // the cache cut short to this many bytes
    } themes[] = {{"tovra-cached", std::chrono::seconds(-100), SIZE_MAX},
                  {"tovra-stale", std::chrono::seconds(100), SIZE_MAX},
                  {"tovra-broken", std::chrono::seconds(-100), 30}};
    for (const auto& [theme, cache_age, cache_bytes] : themes) {
        const fs::path root = dir / "icons" / theme;
        fs::create_directories(root / "48x48/apps");
        fs::create_directories(root / "scalable/apps");
        std::ofstream(root / "index.theme") << "[Icon Theme]\nName=T\nDirectories=48x48/apps,scalable/apps\n\n"
                                               "[48x48/apps]\nSize=48\nType=Fixed\n\n"
                                               "[scalable/apps]\nSize=64\nMinSize=16\nMaxSize=512\nType=Scalable\n";
        std::ofstream(root / "48x48/apps/tovra-c.png", std::ios::binary) << fading_png(48, 48, QColor(255, 0, 0));
        std::ofstream(root / "scalable/apps/tovra-c.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' "
               "fill='#ff00ff'/></svg>";
        std::ofstream(root / "icon-theme.cache", std::ios::binary)
            << gtk_icon_cache("tovra-c", {"48x48/apps"}).substr(0, cache_bytes);
        fs::last_write_time(root / "icon-theme.cache", now - cache_age);  // the cached one is newer than its folders
    }
    {
        const ThemeInUse in_use(dir / "icons", "tovra-cached");
        expect_drawn_as_before(entry_with_icon(dir, "tovra-c"), "tovra-c", "current cache", QColor(255, 0, 0));
        expect_found_as_the_loader_finds("tovra-c", "current cache");
    }
    {
        const ThemeInUse in_use(dir / "icons", "tovra-stale");
        expect_drawn_as_before(entry_with_icon(dir, "tovra-c"), "tovra-c", "stale cache", QColor(255, 0, 255));
        expect_found_as_the_loader_finds("tovra-c", "stale cache");
    }
    {
        const ThemeInUse in_use(dir / "icons", "tovra-broken");
        expect_drawn_as_before(entry_with_icon(dir, "tovra-c"), "tovra-c", "broken cache", QColor(255, 0, 255));
        expect_found_as_the_loader_finds("tovra-c", "broken cache");
    }
    fs::remove_all(dir);
}

// A path that names no file fails saying so (not with an empty file type).
TEST(IconRenderer, AMissingFileFailsSayingSo) {
    app();
    for (const char* path : {"/nonexistent/tovra-no-such-file.tovra-unknown-type", "/nonexistent/gone.desktop"}) {
        auto missing = panel::render_icon_png(path);
        ASSERT_FALSE(missing) << path;
        EXPECT_EQ(missing.error().to_string(), "文件不存在") << path;
    }
}

// A file the icon theme has no icon for fails with what was missing in the
// desktop's terms (the theme and the file type), not a macOS term.
TEST(IconRenderer, AFailureNamesTheThemeAndTheFileType) {
    app();
    const fs::path t = temp_dir("tovra-icon-fail");
    const fs::path unknown = t / "notes.tovra-unknown-type";
    std::ofstream(unknown) << "\x01\x02 not text";
    auto r = panel::render_icon_png(unknown.string());
    fs::remove_all(t);
    if (r) GTEST_SKIP() << "the icon theme draws an icon even for this";
    const std::string msg = r.error().to_string();
    EXPECT_NE(msg.find("图标主题"), std::string::npos) << msg;
    EXPECT_NE(msg.find("application/"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("CGImage"), std::string::npos) << msg;
}
