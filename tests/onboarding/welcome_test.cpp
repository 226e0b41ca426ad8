// The welcome window and the guide panel on the offscreen platform, over
// the simulated permission service read from a fixture file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "hotkey/registry.hpp"
#include "launcher/view/component_theme.hpp"
#include "onboarding/guide.hpp"
#include "onboarding/welcome.hpp"
#include "platform/permissions.hpp"
#include "platform/sim/sim.hpp"
#include "settings/desktop.hpp"
#include "settings/window.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::onboarding;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds one QApplication on the first call and hands the same one to later calls; it is never
// deleted. The platform variable has to be set before the constructor, which loads the platform
// plugin. The argument count and array are static because QApplication keeps referring to them for
// as long as it lives.
QApplication& app() {
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Several rounds, since handling one event may post the next: a close can lead to a deletion,
// which the checks on null QPointers wait for.
void pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Gives each test its own folder and permission fixture. The UI language, the config store, the
// simulated workspace and the permission service are process-wide, so SetUp puts them in a known
// state and nothing set there may be assumed to survive from an earlier test.
struct Welcome : ::testing::Test {
    test::TempDir dir;
    test::EnvGuard env;
    fs::path fixture;
    void SetUp() override {
        // Has to come first: no widget can be made without a QApplication.
        app();
        // 1 gives the English texts that most comparisons here are written in; 0, used further
        // down, gives the Chinese ones.
        config::set_thread_ui_language(1);
        config::ConfigStore::global().reset_for_tests(config::Config{});
        fixture = dir / "permissions.json";
        env.set("TOVRA_SIM_PERMISSIONS", fixture.c_str());
        env.set("TOVRA_PLATFORM", "sim");
        platform::sim::workspace().reset();
        platform::set_permissions(platform::make_sim_permissions());
        write(R"({"accessibility": false, "screen_recording": false})");
    }
    void TearDown() override {
        // The windows go while the permission service is still installed, as they ask it for the
        // states. The qualified call names Qt's own close, whatever close the panel class
        // declares.
        if (GuidePanel* g = guide_window()) g->QWidget::close();
        if (WelcomeWindow* w = welcome_window()) w->QWidget::close();
        pump();
        platform::set_permissions(nullptr);
        config::set_thread_ui_language(2);
    }
    // Replaces the fixture in one step. The temporary stream is destroyed, and so flushed and
    // closed, at the end of its statement; the rename within one folder then swaps the whole file
    // in. A poll that reads in between sees the old text or the new one, not half of the JSON.
    void write(const std::string& text) {
        std::ofstream(fixture.string() + ".tmp") << text;
        fs::rename(fixture.string() + ".tmp", fixture);
    }
    // The reference is good only while the window exists. Tests that make the window close hold a
    // QPointer as well and ask that instead.
    WelcomeWindow& open_welcome() {
        open();
        pump();
        EXPECT_TRUE(welcome_window());
        return *welcome_window();
    }
};

// The height the label's text needs at its width, measured afresh (the
// label's own answer may be from before its style sheet set the font).
int wrapped_height(const QLabel& l) {
    // The height of 100000 is no real bound, so the width alone decides where lines break. The
    // label's own alignment is passed along with word wrap to measure the text the way it is laid
    // out.
    return QFontMetrics(l.font())
        .boundingRect(QRect(0, 0, l.contentsRect().width(), 100000), Qt::TextWordWrap | int(l.alignment()), l.text())
        .height();
}

// A file that can't be opened gives an empty string, so a search in the result fails its check and
// nothing is thrown.
std::string file_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST_F(Welcome, OneWindowPollsThePermissionsAndCountsForTheDock) {
    // The counter belongs to the process, so the test compares with the value found here and not
    // with zero.
    uint32_t before = settings::DOCK_WINDOW_COUNT.load();
    WelcomeWindow& w = open_welcome();
    open();
    pump();
    // The second open must bring back the same object; the counter, one higher and not two, says
    // the same.
    EXPECT_EQ(welcome_window(), &w);
    EXPECT_EQ(settings::DOCK_WINDOW_COUNT.load(), before + 1);
    EXPECT_EQ(w.size(), QSize(640, 580));
    EXPECT_EQ(debug(w.permissions()), "[NotGranted, NotGranted, Unknown]");
    // A button's object name is "grant-" and the permission's title in the UI language, so these
    // names hold for English only.
    EXPECT_TRUE(w.findChild<QPushButton*>("grant-Screen & System Audio Recording"));
    EXPECT_EQ(w.findChild<QPushButton*>("grant-Automation")->text().toStdString(), "Open System Settings");
    // A grant in the (simulated) system settings shows within the poll, on its own.
    write(R"({"accessibility": true, "screen_recording": false})");
    // The wait runs the event loop, which lets the window's own timer fire, and returns as soon as
    // the state changes. The 15 s are only the limit for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.permissions()[0] == PermissionState::Granted; }, 15000));
    // A granted permission shows a label where the button was, so both halves of the swap are
    // checked.
    EXPECT_TRUE(w.findChild<QLabel*>("granted-Accessibility"));
    EXPECT_FALSE(w.findChild<QPushButton*>("grant-Accessibility"));
    // Revoked again: the button comes back.
    write(R"({"accessibility": false, "screen_recording": false})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.permissions()[0] == PermissionState::NotGranted; }, 15000));
    EXPECT_TRUE(w.findChild<QPushButton*>("grant-Accessibility"));
    // The button ids follow the UI language.
    config::set_thread_ui_language(0);
    w.render();
    EXPECT_TRUE(w.findChild<QPushButton*>("grant-录屏与系统录音"));
    w.QWidget::close();
    pump();
    EXPECT_EQ(settings::DOCK_WINDOW_COUNT.load(), before);
    EXPECT_FALSE(config::current()->onboarding_done);  // closing is not finishing
}

TEST_F(Welcome, CloseStoresOnboardingAndClosesTheGuide) {
    WelcomeWindow& w = open_welcome();
    // Turns null when the window is destroyed, which tells a real deletion at the end of the test
    // from mere hiding. The plain reference must not be used after the click on the skip button.
    QPointer<WelcomeWindow> wp(&w);
    w.grant_clicked(Permission::ScreenRecording);
    pump();
    QPointer<GuidePanel> guide(guide_window());
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->kind(), Permission::ScreenRecording);
    // The request still reaches the system settings app, as the second call below shows, but the
    // open guide keeps its own permission.
    w.grant_clicked(Permission::Automation);  // no guide for Automation
    EXPECT_EQ(guide->kind(), Permission::ScreenRecording);
    // The simulated system settings app is asked for both panes.
    auto calls = platform::sim::workspace().calls();
    // Stops the test here on a wrong count, since the next lines index into the list.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].target, "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    EXPECT_EQ(calls[1].target, "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
    QTest::mouseClick(w.findChild<QPushButton*>("onboarding-skip"), Qt::LeftButton);
    pump();
    EXPECT_TRUE(config::current()->onboarding_done);
    // The check above reads the config in memory; this one makes sure that it reached the disk
    // too.
    EXPECT_NE(file_text(*config::data_dir() / "config.json").find("\"onboarding_done\": true"), std::string::npos);
    EXPECT_FALSE(wp);
    EXPECT_FALSE(guide);
}

TEST_F(Welcome, ASaveFailureKeepsTheWindowOpen) {
    WelcomeWindow& w = open_welcome();
    QPointer<WelcomeWindow> wp(&w);
    // A regular file stands where a parent folder is needed, so creating anything below it fails.
    // Unlike a folder without write permission, this also stops a test run as root.
    fs::path blocker = dir / "not-a-folder";
    std::ofstream(blocker) << "x";
    env.set("TOVRA_DATA_DIR", (blocker / "data").c_str());
    bool shown = false;
    set_show_launcher([&] { shown = true; });
    w.continue_clicked();
    pump();
    ASSERT_TRUE(wp);
    ASSERT_TRUE(w.message());
    EXPECT_TRUE(w.message()->starts_with("Couldn't save: ")) << *w.message();
    EXPECT_TRUE(w.findChild<QLabel*>("welcome-message"));
    EXPECT_FALSE(config::current()->onboarding_done);
    EXPECT_TRUE(shown);  // "Open Tovra" shows the launcher whatever the save did
    // The callback holds a reference to the local flag, so it is taken out before the flag goes
    // away.
    set_show_launcher(nullptr);
}

TEST_F(Welcome, GuideFollowsTheSimulatedSettingsWindowAndClosesAfterTheGrant) {
    const std::string self = std::to_string(::getpid());
    write(R"({"accessibility": false, "screen_recording": false,
              "screens": [{"x": 0, "y": 25, "width": 1440, "height": 875}],
              "apps": [{"pid": 50, "bundle_id": "com.apple.systempreferences"}],
              "windows": [{"owner": 50, "layer": 0, "name": "Privacy", "bounds": {"X": 200, "Y": 100, "Width": 1000, "Height": 600}}]})");
    WelcomeWindow& w = open_welcome();
    open_guide(Permission::Accessibility, &w);
    open_guide(Permission::Accessibility, &w);  // a restart, still one panel
    GuidePanel* g = guide_window();
    ASSERT_TRUE(g);
    // Opening the guide does not show it. The decision falls in a tick, which the test calls
    // itself so that it need not wait for a timer.
    EXPECT_FALSE(g->visible_now());
    g->tick();
    EXPECT_TRUE(g->visible_now());
    // Centred on the settings window: x = 200 + (1000 - 560) / 2 = 420. Its bottom is at 100 + 600
    // = 700, so with a gap of 20 and a height of 124, y = 700 - 20 - 124 = 556.
    EXPECT_EQ(g->last_frame(), (Rect{420, 556, 560, 124}));
    EXPECT_EQ(g->geometry(), QRect(420, 556, 560, 124));
    // Another program's window in front: hidden.
    write(R"({"screens": [{"x": 0, "y": 25, "width": 1440, "height": 875}],
              "apps": [{"pid": 50, "bundle_id": "com.apple.systempreferences"}, {"pid": 60, "bundle_id": "org.other"}],
              "windows": [{"owner": 60, "layer": 0, "name": "Other", "bounds": {"X": 0, "Y": 0, "Width": 500, "Height": 500}},
                          {"owner": 50, "layer": 0, "name": "Privacy", "bounds": {"X": 200, "Y": 100, "Width": 1000, "Height": 600}}]})");
    // The window list runs from front to back, so org.other, listed first, is the frontmost
    // program although the settings window is still there.
    g->tick();
    EXPECT_FALSE(g->visible_now());
    // Granted: the welcome window learns it and the panel closes 1.5 s later.
    write(R"({"accessibility": true, "apps": [{"pid": 50, "bundle_id": "com.apple.systempreferences"}],
              "windows": [{"owner": 50, "layer": 0, "name": "Privacy", "bounds": {"X": 200, "Y": 100, "Width": 1000, "Height": 600}}]})");
    // The panel deletes itself after the delay, so the wait below must not go through the plain
    // pointer.
    QPointer<GuidePanel> gp(g);
    g->tick();
    EXPECT_TRUE(g->granted());
    EXPECT_TRUE(g->close_pending());
    // The test runs no events between the tick and this line, so the state comes from the panel's
    // tick and not from the welcome window's own poll.
    EXPECT_EQ(w.permissions()[0], PermissionState::Granted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gp.isNull(); }, 15000));
    (void)self;
}

TEST_F(Welcome, GuideWaitsThreeSecondsThenClosesWhenSettingsQuit) {
    write(R"({"apps": [], "windows": []})");
    WelcomeWindow& w = open_welcome();
    open_guide(Permission::ScreenRecording, &w);
    QPointer<GuidePanel> g(guide_window());
    // The grace period is counted in ticks, not read from a clock: six calls in quick succession
    // use it up, and the seventh acts.
    for (int i = 0; i < 6; ++i) g->tick();  // the grace period: nothing happens
    EXPECT_FALSE(g->visible_now());
    g->tick();  // no settings app ever seen: the default place
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->visible_now());
    write(R"({"apps": [{"pid": 50, "bundle_id": "com.apple.systempreferences"}],
              "windows": [{"owner": 50, "layer": 0, "name": "P", "bounds": {"X": 0, "Y": 0, "Width": 800, "Height": 600}}]})");
    g->tick();
    // This memory changes what a missing settings app means. Before it is set, the panel shows at
    // its default place; once it is set, the same empty list closes the panel.
    EXPECT_TRUE(g->saw_settings());
    write(R"({"apps": [], "windows": []})");
    g->tick();
    pump();
    EXPECT_FALSE(g);  // settings quit after it was seen
}

// A click into the panel gives it the keyboard, and Escape (with any
// modifier) typed then closes it and brings the welcome window back. (That
// showing it takes no keyboard is for a real window manager to tell: the
// offscreen platform activates every window it shows; see tests/x11.)
TEST_F(Welcome, EscapeOnTheGuideReturnsToTheWelcomeWindow) {
    write(R"({"accessibility": false, "screen_recording": false,
              "screens": [{"x": 0, "y": 25, "width": 1440, "height": 875}],
              "apps": [{"pid": 50, "bundle_id": "com.apple.systempreferences"}],
              "windows": [{"owner": 50, "layer": 0, "name": "Privacy", "bounds": {"X": 200, "Y": 100, "Width": 1000, "Height": 600}}]})");
    WelcomeWindow& w = open_welcome();
    // The welcome window starts out active, so the focus found on the panel later must come from
    // the move to it.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    open_guide(Permission::Accessibility, &w);
    QPointer<GuidePanel> g(guide_window());
    g->tick();
    ASSERT_TRUE(g->visible_now());
    pump();
    QTest::mouseClick(g->findChild<QLabel*>("guide-instruction"), Qt::LeftButton);
    // The QPointer is tested first in the condition because the wait runs events, and the panel
    // could be destroyed in one of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return g && QGuiApplication::focusWindow() == g->windowHandle(); }, 5000));
    // Sends the key where a real keyboard would: to the widget with the focus, or to the active
    // window when no widget has it.
    QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_TRUE(keys);
    // Shift stands for the modifiers: a comparison with a bare Escape would miss this key press.
    QTest::keyClick(keys, Qt::Key_Escape, Qt::ShiftModifier);
    pump();
    EXPECT_FALSE(g);
    EXPECT_TRUE(welcome_window());
}

namespace {
// A Linux desktop: nothing simulated, no window list.
class DesktopPermissions : public platform::Permissions {
public:
    bool accessibility_granted() override { return true; }
    bool screen_capture_preflight() override { return true; }
    // No value means that the list can't be had, which is different from an empty list, where no
    // window is open.
    std::optional<std::vector<platform::WindowInfo>> window_list() override { return std::nullopt; }
    std::optional<std::string> bundle_id_of(int32_t) override { return std::nullopt; }
    bool is_running(const std::string&) override { return false; }
    bool simulated() const override { return false; }
    std::vector<Frame> screens() override { return {}; }
};
}  // namespace

// The introduction names the shortcut that works now, as the keyboard labels
// it; with none in force (the desktop holds it) it says how to get one; it
// follows the hot keys' registration while the window is open.
TEST_F(Welcome, IntroductionNamesTheShortcutInForce) {
    auto intro_text = [](WelcomeWindow& w) {
        auto* intro = w.findChild<QLabel*>("welcome-intro");
        return intro ? intro->text().toStdString() : std::string("<none>");
    };
    // The registry state is filled in by hand, so the expected text does not depend on which keys
    // the machine running the test has free.
    hotkey::RegistryState registered;
    registered.active[hotkey::GlobalCommand::toggle()] = *hotkey::parse_shortcut("alt-space");
    hotkey::commit(registered);
    WelcomeWindow& w = open_welcome();
    EXPECT_TRUE(intro_text(w).starts_with("Press Alt+Space to open Tovra anytime.")) << intro_text(w);
    // Openbox holds Alt+Space and nothing else could be had.
    hotkey::commit({});
    // This call, without a render, has to be enough for the open window to take up the new
    // registration.
    w.permission_status();
    EXPECT_TRUE(intro_text(w).starts_with("No shortcut is active: choose one in Settings, or bind `tovra tovra://show` "
                                          "to a key in the desktop's keyboard settings."))
        << intro_text(w);
    config::set_thread_ui_language(0);
    w.render();
    EXPECT_TRUE(intro_text(w).starts_with(
        "没有可用的快捷键：在设置里选一个，或在桌面的键盘设置里把 `tovra tovra://show` 绑定到一个键"))
        << intro_text(w);
    // The stored name cmd is shown as Ctrl, the label of the key on this platform's keyboards.
    registered.active[hotkey::GlobalCommand::toggle()] = *hotkey::parse_shortcut("cmd-shift-k");
    hotkey::commit(registered);
    w.permission_status();
    EXPECT_TRUE(intro_text(w).starts_with("按 Ctrl+Shift+K 随时唤起 Tovra。")) << intro_text(w);
    fs::create_directories(TOVRA_RENDER_DIR);
    pump();
    EXPECT_TRUE(w.grab().save(QString(TOVRA_RENDER_DIR) + "/welcome-zh.png"));
    config::set_thread_ui_language(1);
    // The registry is process-wide: emptying it sets up the second picture and also leaves no
    // shortcut behind for later tests.
    hotkey::commit({});
    w.render();
    pump();
    EXPECT_TRUE(w.grab().save(QString(TOVRA_RENDER_DIR) + "/welcome-no-shortcut.png"));
}

TEST_F(Welcome, OnALinuxDesktopTheGuideSaysWhatItNeedsAndOpensNothing) {
    // Takes the place of the simulated service from SetUp and must do so before the window opens
    // and reads its first states.
    platform::set_permissions(std::make_shared<DesktopPermissions>());
    env.set("TOVRA_PLATFORM", nullptr);
    // The instruction expected below is the one for X11, so a Wayland session around the test must
    // not show through.
    env.set("WAYLAND_DISPLAY", nullptr);
    WelcomeWindow& w = open_welcome();
    EXPECT_EQ(debug(w.permissions()), "[Granted, Granted, Unknown]");
    // Automation has nothing to open here: no button that does nothing.
    EXPECT_FALSE(w.findChild<QPushButton*>("grant-Automation"));
    auto* none = w.findChild<QLabel*>("not-needed-Automation");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text().toStdString(), "Nothing to grant");
    // Looks at the buttons by name prefix, so a grant button left over for another permission
    // fails here too.
    for (QPushButton* b : w.findChildren<QPushButton*>())
        EXPECT_TRUE(b->objectName().startsWith("onboarding-")) << b->objectName().toStdString();
    fs::create_directories(TOVRA_RENDER_DIR);
    EXPECT_TRUE(w.grab().save(QString(TOVRA_RENDER_DIR) + "/welcome-linux.png"));
    w.grant_clicked(Permission::Automation);  // nothing to open, no guide
    EXPECT_FALSE(guide_window());
    open_guide(Permission::ScreenRecording, &w);
    GuidePanel* g = guide_window();
    // One tick is enough here, while the simulated desktop without a settings app needs seven.
    g->tick();
    EXPECT_TRUE(g->visible_now());
    auto* text = g->findChild<QLabel*>("guide-instruction");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text().toStdString(), "Nothing to allow on this desktop: on X11 Tovra can read the screen directly.");
    // SetUp emptied the workspace's record, so an empty list means that neither the click nor the
    // guide asked for anything to be opened.
    EXPECT_TRUE(platform::sim::workspace().calls().empty());
}

// Runs without the fixture, so it sets the language itself and puts back the same value that the
// fixture's TearDown leaves.
TEST(GuideTexts, LinuxDesktopSaysWhatItNeeds) {
    config::set_thread_ui_language(1);
    test::EnvGuard env;
    env.set("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(GuidePanel::desktop_text(Permission::ScreenRecording, true),
              "Nothing to allow on this desktop: on X11 Tovra can read the screen directly.");
    EXPECT_NE(GuidePanel::desktop_text(Permission::Accessibility, false).find("XTest"), std::string::npos);
    config::set_thread_ui_language(2);
}

TEST_F(Welcome, RendersToPngAndFitsItsWindow) {
    WelcomeWindow& w = open_welcome();
    fs::create_directories(TOVRA_RENDER_DIR);
    // Both languages, light and dark: every control inside the 640 by 580
    // window and no text cut.
    for (auto [lang, dark, name] : {std::tuple(1, false, "welcome"), std::tuple(0, false, "welcome-zh-light"),
                                    std::tuple(1, true, "welcome-dark"), std::tuple(0, true, "welcome-zh-dark")}) {
        config::set_thread_ui_language(static_cast<uint8_t>(lang));
        // The init-capture makes a copy of the structured binding, which not every compiler lets a
        // lambda capture by its plain name.
        ASSERT_TRUE(config::update([dark = dark](config::Config& c) {
            c.appearance = dark ? config::Appearance::Dark : config::Appearance::Light;
        }));
        // What choosing the appearance does: the toolkit's theme, then the windows.
        theme::apply_component_theme(settings::desktop_prefers_dark());
        // The order matters: render takes up the new language and theme, and the events run after
        // it settle the layout before anything is measured.
        w.render();
        pump();
        for (QWidget* c : w.findChildren<QWidget*>()) {
            if (!c->isVisibleTo(&w) || c->width() == 0) continue;
            // A nested widget's position is relative to its parent, so it is mapped to the
            // window's coordinates before the comparison.
            const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
            EXPECT_TRUE(w.rect().contains(r)) << name << ": " << c->objectName().toStdString() << " leaves the window";
        }
        // Nothing cut by the widget that holds it.
        for (QWidget* c : w.findChildren<QWidget*>()) {
            // A widget can lie inside the window and still be cut by a smaller parent, hence the
            // second pass. Direct children of the window were covered by the first.
            if (!c->isVisibleTo(&w) || c->width() == 0 || !c->parentWidget() || c->parentWidget() == &w) continue;
            EXPECT_TRUE(c->parentWidget()->rect().contains(c->geometry()))
                << name << ": " << c->objectName().toStdString() << " leaves " << c->parentWidget()->objectName().toStdString();
        }
        // No text cut: a label is as wide as its line, or as high as its wrapped lines.
        for (QLabel* l : w.findChildren<QLabel*>()) {
            if (!l->isVisibleTo(&w) || l->text().isEmpty()) continue;
            if (l->wordWrap())
                EXPECT_GE(l->contentsRect().height(), wrapped_height(*l)) << name << ": " << l->text().toStdString();
            else
                EXPECT_GE(l->width(), QFontMetrics(l->font()).horizontalAdvance(l->text())) << name << ": " << l->text().toStdString();
        }
        ASSERT_TRUE(w.grab().save(QString(TOVRA_RENDER_DIR) + "/" + name + ".png"));
    }
    // The last round left the dark theme applied to the whole application; the setting and the
    // theme are both put back before the guide is drawn.
    config::set_thread_ui_language(1);
    ASSERT_TRUE(config::update([](config::Config& c) { c.appearance = config::Appearance::System; }));
    theme::apply_component_theme(settings::desktop_prefers_dark());
    write(R"({"screens": [{"x": 0, "y": 0, "width": 1440, "height": 900}], "apps": [], "windows": []})");
    open_guide(Permission::ScreenRecording, &w);
    GuidePanel* g = guide_window();
    // No tick has placed the panel yet, so it gets its usual size by hand. grab paints a widget
    // that is not shown as well.
    g->resize(560, 124);
    ASSERT_TRUE(g->grab().save(QString(TOVRA_RENDER_DIR) + "/guide.png"));
}
