// Capture sessions on the offscreen platform with a fixture image: opening
// the overlays, selecting with real mouse and key events, finishing with
// each action (crop, copy with PNG and TIFF, pin, save with and without the
// prompt, recognition), pins, errors, dry run and what an overlay draws.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>

#include <deque>
#include <filesystem>

#include "capture/capture.hpp"
#include "capture/native.hpp"
#include "capture/windows.hpp"
#include "common.hpp"
#include "config/store.hpp"
#include "panel/window/qt_window_system.hpp"
#include "tovra_test/support.hpp"
#include "util/executor.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::capture;
using namespace tovra::test::capture;
namespace fs = std::filesystem;

namespace {

using Answer = std::function<void(Result<std::optional<std::string>>)>;

// Drives whole capture sessions without a display, a real clipboard or a real save prompt. The
// fixture swaps the program's services for lambdas that only record what they are given, and
// replaces both executors with manual ones, so work moves on only when run() is called. A test
// starts a capture, drains the executors, sends mouse and key events to the overlay, drains again,
// then reads the recorded calls and the event log in captures(). That object is shared by all
// tests in the process, so TearDown has to empty it.
struct Flow : ::testing::Test {
    tovra::test::TempDir dir{"tovra-capflow"};
    tovra::test::EnvGuard env;
    util::ManualExecutor fg, bg;
    std::vector<ResultItem> executed;
    std::vector<std::pair<std::string, std::string>> clipboard;
    // When set, the clipboard service returns false before it records anything, so a refused copy
    // leaves the clipboard vector untouched.
    bool refuse_clipboard = false;
    std::vector<std::string> toasts;
    std::vector<CapturedImage> recognised;
    // Callbacks of save prompts still waiting for an answer. A test calls one when it chooses to,
    // even after the session that asked has been closed.
    std::deque<Answer> prompts;

    // The application object comes first because widgets need one. The environment and services
    // must be in place before a test calls start().
    void SetUp() override {
        app();
        fs::create_directory(dir / "run");
        // The XDG base directory rules want the runtime directory open to its owner alone, so the
        // default permissions are replaced.
        fs::permissions(dir / "run", fs::perms::owner_all);
        env.set("XDG_RUNTIME_DIR", (dir / "run").c_str());
        env.set("TOVRA_DATA_DIR", (dir / "data").c_str());
        env.set("TOVRA_SELF_TEST", "1");
        // Null removes the variable, so a value inherited from the shell can't turn real copies
        // into dry-run records.
        env.set("TOVRA_DRY_RUN", nullptr);
        // 200 x 100 pixels at scale 2: a screen of 100 x 50 points.
        write_file(dir / "fixture.png", png_bytes(200, 100));
        env.set("TOVRA_CAPTURE_FIXTURE", (dir / "fixture.png").c_str());
        env.set("TOVRA_CAPTURE_FIXTURE_SCALE", "2");
        Services s;
        s.foreground = &fg;
        s.background = &bg;
        s.window_list = [] { return std::vector<platform::WindowInfo>{}; };
        // Errors reach the user as launcher items through this service, so tests look for failures
        // in `executed`.
        s.execute_in_launcher = [this](const ResultItem& item) {
            executed.push_back(item);
            return true;
        };
        s.write_clipboard_images = [this](const std::string& png, const std::string& tiff) {
            if (refuse_clipboard) return false;
            clipboard.emplace_back(png, tiff);
            return true;
        };
        s.show_toast = [this](const std::string& m, const CapturedImage&) { toasts.push_back(m); };
        s.open_result = [this](const CapturedImage& img) { recognised.push_back(img); };
        // Nothing is answered here. The callback is moved into the queue, which keeps the session
        // waiting until the test calls it.
        s.ask_save_path = [this](const fs::path&, const std::string&, Answer a) { prompts.push_back(std::move(a)); };
        set_services(std::move(s));
        // Toasts, tooltips and errors are compared as exact English strings.
        config::store_ui_is_english(true);
    }
    // Closing and draining come before the clean-up, so work still queued runs while the fixture
    // its lambdas point to exists. Pins outlive their session, so they are deleted separately.
    void TearDown() override {
        close_session(false);
        run();
        // An entry can be null, hence the check before the delete.
        for (auto& p : captures().pins)
            if (p) delete p.data();
        captures().pins.clear();
        captures().events.clear();
        captures().capturing = false;
        config::store_ui_is_english(false);
    }
    // One pass isn't enough: work handed from the foreground to the background and back needs
    // another round for each hop. Six rounds also move the foreground clock on by 600 in total, so
    // a delayed task due within that span runs too, and pump() lets Qt deliver its own events.
    void run() {
        for (int i = 0; i < 6; ++i) {
            fg.run_until_idle();
            bg.run_until_idle();
            fg.advance(100);
            pump(2);
        }
    }
    // Gives the first window of the open session, or null when there is no session, no window, or
    // the window is not an OverlayView. Tests ask again after a session changes, since a pointer
    // kept from a closed session is stale.
    OverlayView* overlay() {
        auto& s = captures().session;
        if (!s || s->windows.empty()) return nullptr;
        return dynamic_cast<OverlayView*>(s->windows[0].data());
    }
    // `b` is the button that caused the event and `held` the buttons down afterwards, as Qt
    // reports them. sendEvent() bypasses the queue, so the widget has handled the event on return
    // and the stack object is enough.
    static void mouse(QWidget* w, QEvent::Type t, QPointF p, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(t, p, w->mapToGlobal(p), b, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Follows Qt's conventions: a move names no causing button but lists the left one as held, and
    // the release lists none. From (10, 10) to (60, 35) the pointer passes (35, 22.5) and leaves a
    // 50 x 25 selection.
    static void drag(QWidget* w, QPointF a, QPointF b) {
        mouse(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        mouse(w, QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
        mouse(w, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
        mouse(w, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    }
    static void key(QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, k, m);
        QApplication::sendEvent(w, &e);
    }
    // Returns void because ASSERT_NE can only be used in a void function.
    void open(CaptureMode mode) {
        start(mode);
        run();
        ASSERT_NE(overlay(), nullptr);
    }
    const std::vector<std::string>& events() { return captures().events; }
};

// Without a format Qt works it out from the bytes. A failed load leaves a null image of size 0 x
// 0, so callers notice it through their size check.
QImage decode(const std::string& bytes, const char* format = nullptr) {
    QImage img;
    img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), qsizetype(bytes.size()), format);
    return img;
}

}  // namespace

TEST_F(Flow, ACopyCropsTheSelectedPixelsOntoTheClipboardAsPngAndTiff) {
    start(CaptureMode::Copy);
    start(CaptureMode::Save);  // while freezing: ignored
    // Nothing has been drained yet, so the flag shows the freeze still pending; it drops once
    // run() has delivered the frozen image.
    EXPECT_TRUE(captures().capturing);
    run();
    EXPECT_FALSE(captures().capturing);
    OverlayView* v = overlay();
    ASSERT_NE(v, nullptr);
    start(CaptureMode::Ocr);  // while open: ignored
    // A single entry proves that neither the Save nor the Ocr request was taken up or queued.
    EXPECT_EQ(events(), (std::vector<std::string>{"open copy"}));
    EXPECT_EQ(v->property("tovraKind").toInt(), int(NativeWindowKind::Overlay));
    EXPECT_EQ(v->property("tovraLevel").toInt(), 1000);
    EXPECT_EQ(v->property("tovraCollection").toInt(), 337);
    EXPECT_EQ(v->geometry(), QRect(-20000, -20000, 100, 50));  // self-test: off screen, screen-sized
    // The path is kept now because the folder is expected to vanish with the session, and the
    // check below needs its name.
    const fs::path folder = temp_dir();
    EXPECT_TRUE(fs::exists(folder / "screen-0.png"));

    drag(v, {10, 10}, {60, 35});
    ASSERT_TRUE(captures().session->selection.first_selection());
    // Selections are in points, not pixels: (10, 10) to (60, 35) gives 50 x 25, whatever the
    // scale.
    EXPECT_EQ(captures().session->selection.first_selection()->second, (Rect{10, 10, 50, 25}));
    key(v, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    run();
    EXPECT_FALSE(captures().session);
    EXPECT_FALSE(fs::exists(folder));
    // The order matters: the session closes before the copy is logged. The size is in pixels, so
    // 50 x 25 points at scale 2 become 100 x 50.
    EXPECT_EQ(events(), (std::vector<std::string>{"open copy", "closed", "copy image 100x50"}));
    EXPECT_EQ(toasts, (std::vector<std::string>{"Copied to Clipboard"}));
    ASSERT_EQ(clipboard.size(), 1u);
    const QImage png = decode(clipboard[0].first, "PNG");
    ASSERT_EQ(png.size(), QSize(100, 50));
    // x 20..120 of a picture red left of 100 and blue from there.
    EXPECT_EQ(png.pixelColor(0, 0), QColor(255, 0, 0));
    // Column 99 of the crop is column 20 + 99 = 119 of the picture, past the colour change at 100.
    // A crop taken in points instead of pixels would miss this.
    EXPECT_EQ(png.pixelColor(99, 49), QColor(0, 0, 255));
    // 2 * 72 / 0.0254 is about 5669.3 dots per metre, and Qt stores a whole number, hence the
    // tolerance of 1.
    EXPECT_NEAR(png.dotsPerMeterX(), 2 * 72 / 0.0254, 1);  // scale 2 = 144 dpi
    const QImage tiff = decode(clipboard[0].second, "TIFF");
    EXPECT_EQ(tiff.size(), QSize(100, 50));
    // A new capture is accepted once the session is gone.
    start(CaptureMode::Save);
    // start() alone only begins the freeze; the overlay exists after the executors have been
    // drained.
    run();
    EXPECT_NE(overlay(), nullptr);
}

TEST_F(Flow, APinOutlivesItsSessionCopiesSavesAndClosesOnADoubleClick) {
    open(CaptureMode::Copy);
    drag(overlay(), {5, 5}, {55, 30});
    // Buttons are looked up by object name, so the test doesn't depend on their place in the
    // toolbar.
    auto* pin_button = overlay()->findChild<QToolButton*>("capture-Pin");
    ASSERT_NE(pin_button, nullptr);
    EXPECT_EQ(pin_button->toolTip(), "Pin to Screen");
    EXPECT_EQ(overlay()->findChild<QToolButton*>("capture-Copy")->toolTip(), "Copy (↵)");
    pin_button->click();
    run();
    EXPECT_FALSE(captures().session);
    ASSERT_EQ(captures().pins.size(), 1u);
    // The list holds plain widgets, so the cast also checks that the entry really is a pin.
    auto* pin = dynamic_cast<PinView*>(captures().pins[0].data());
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(pin->has_image());
    EXPECT_EQ(pin->property("tovraStyleMask").toInt(), 128);
    EXPECT_EQ(pin->property("tovraCanHide").toBool(), false);
    // The window takes the selection's size in points, though the image it holds is 100 x 50
    // pixels.
    EXPECT_EQ(pin->size(), QSize(50, 25));
    EXPECT_EQ(events().back(), "pinned 50x25");
    {
        const QImage shot = pin->grab().toImage();
        // The rendering is also left on disk to be looked at. Creating a folder that already
        // exists is not an error.
        fs::create_directories(TOVRA_RENDER_DIR);
        shot.save(QString::fromStdString(std::string(TOVRA_RENDER_DIR) + "/capture-pin.png"));
        // The pinned pixels inside a one-point border.
        EXPECT_EQ(shot.pixelColor(10, 10), QColor(255, 0, 0));
        EXPECT_NE(shot.pixelColor(0, 10), QColor(255, 0, 0));
    }
    // The buttons only while hovered.
    EXPECT_EQ(pin->findChild<QToolButton*>("capture-Copy")->isVisible(), false);
    // Hovering is simulated by a direct call, as no real pointer enters the window.
    pin->on_hover(true);
    EXPECT_TRUE(pin->findChild<QToolButton*>("capture-Copy")->isVisible());
    EXPECT_EQ(pin->findChild<QToolButton*>("capture-Copy")->toolTip(), "Copy (↵)");
    // ⌘C copies each time; ⌘S saves straight into the folder under the self-test.
    key(pin, Qt::Key_C, Qt::ControlModifier);
    run();
    key(pin, Qt::Key_C, Qt::ControlModifier);
    run();
    EXPECT_EQ(clipboard.size(), 2u);
    // A pin copies its full pixels, not the 50 x 25 points it occupies on screen.
    EXPECT_EQ(decode(clipboard[1].first).size(), QSize(100, 50));
    key(pin, Qt::Key_S, Qt::ControlModifier);
    run();
    // Asserted rather than expected, because the path below is cut out by the length of this
    // prefix.
    ASSERT_TRUE(events().back().starts_with("saved " + (dir / "data/screenshots/Tovra Screenshot ").string()))
        << events().back();
    // "saved " is six characters long, so the rest of the event is the full path of the file.
    const std::string saved = events().back().substr(6);
    EXPECT_TRUE(saved.ends_with(".png"));
    EXPECT_EQ(decode(read_file(saved)).size(), QSize(100, 50));
    EXPECT_EQ(toasts.back(), "Saved " + fs::path(saved).filename().string());
    // A second pin of another capture; closing one leaves the other.
    open(CaptureMode::Copy);
    drag(overlay(), {5, 5}, {25, 25});
    overlay()->findChild<QToolButton*>("capture-Pin")->click();
    run();
    ASSERT_EQ(captures().pins.size(), 2u);
    // Aimed at `pin`, the window of the first session, although the second pin is newer. The
    // pointer is not used again once the event has been handled.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(pin, &dbl);
    run();
    EXPECT_EQ(events().back(), "unpinned");
    ASSERT_EQ(captures().pins.size(), 1u);
    // The entry that remains must be a live window, not a null left behind by the one that closed.
    EXPECT_NE(captures().pins[0].data(), nullptr);
}

TEST_F(Flow, TheSavePromptHidesTheOverlaysAndADismissedPromptLetsTheUserGoOn) {
    // Under the self-test a save goes straight to the folder; clearing the variable brings the
    // prompt into play.
    env.set("TOVRA_SELF_TEST", nullptr);
    open(CaptureMode::Save);
    drag(overlay(), {10, 10}, {60, 35});
    key(overlay(), Qt::Key_Return, Qt::ShiftModifier);  // the default action, Save
    run();
    ASSERT_EQ(prompts.size(), 1u);
    // The unanswered callback keeps the session busy, with its overlay hidden so that it doesn't
    // cover the prompt.
    EXPECT_TRUE(captures().session->busy());
    EXPECT_FALSE(overlay()->isVisible());
    // A successful Result holding an empty optional means the user dismissed the prompt, which is
    // not the same as a Result holding an error.
    prompts.front()(std::optional<std::string>());
    prompts.pop_front();
    run();
    EXPECT_EQ(events().back(), "save cancelled");
    ASSERT_TRUE(captures().session);
    EXPECT_FALSE(captures().session->busy());
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_EQ(captures().session->selection.first_selection()->second, (Rect{10, 10, 50, 25}));
    // Again, and this time a name without the extension.
    key(overlay(), Qt::Key_S, Qt::ControlModifier);
    run();
    ASSERT_EQ(prompts.size(), 1u);
    // Only ".png" counts as the right ending here. "Shot.jpg" doesn't have it, so it is appended
    // rather than swapped in, giving "Shot.jpg.png".
    prompts.front()(std::optional<std::string>((dir / "Shot.jpg").string()));
    prompts.pop_front();
    run();
    EXPECT_TRUE(fs::exists(dir / "Shot.jpg.png"));
    EXPECT_FALSE(captures().session);
    EXPECT_EQ(toasts.back(), "Saved Shot.jpg.png");
    // The save is the last event but one, as another event is logged after it.
    EXPECT_EQ(events()[events().size() - 2], "saved " + (dir / "Shot.jpg.png").string());
}

TEST_F(Flow, TheSaveDialogAsksBeforeReplacingTheFileItWillWrite) {
    env.set("TOVRA_SELF_TEST", nullptr);
    // The entry is called just below after being set to null, so the test relies on services()
    // supplying the built-in dialog for an empty one.
    services().ask_save_path = nullptr;  // the toolkit's own save dialog
    write_file(dir / "Shot.png", "keep me");
    std::vector<std::optional<std::string>> answers;
    // The lambda folds an error into an empty answer. What counts here is whether an answer
    // arrives and which path it holds.
    services().ask_save_path((dir / "Shot.png").parent_path(), "Tovra Screenshot 2025-03-01 09.05.07.png",
                             [&](Result<std::optional<std::string>> a) { answers.push_back(a ? *a : std::nullopt); });
    // The dialog isn't handed back to the caller, so it is searched for among the top-level
    // widgets. It is open but not blocking, as the call above has already returned.
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w)) dialog = d;
    ASSERT_NE(dialog, nullptr);
    // The user types the name without its extension and declines to replace.
    bool asked = false;
    // Must be queued before accept(): the question box runs its own event loop inside that call,
    // and only a timer already waiting can press No there. Set afterwards, it would never get its
    // turn.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = true;
            box->button(QMessageBox::No)->click();
        }
    });
    dialog->selectFile("Shot");
    // QFileDialog makes accept() protected while QDialog has it public. The call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    pump(2);
    EXPECT_TRUE(asked);
    // Declining sends no answer at all and leaves the dialog usable, so the same one can be
    // accepted again below.
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(read_file(dir / "Shot.png"), "keep me");
    // A new name is answered with the extension it will be written with.
    dialog->selectFile("Other");
    static_cast<QDialog*>(dialog)->accept();
    pump(2);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (dir / "Other.png").string());
}

TEST_F(Flow, APromptThatAnswersAfterItsSessionIsGoneTouchesNoOtherSession) {
    env.set("TOVRA_SELF_TEST", nullptr);
    open(CaptureMode::Save);
    drag(overlay(), {10, 10}, {60, 35});
    key(overlay(), Qt::Key_Return);
    run();
    ASSERT_EQ(prompts.size(), 1u);
    close_session(false);  // the session ends while the prompt is up
    open(CaptureMode::Copy);
    // The second session gets a selection of its own, so the late answer arrives while there is
    // something it could disturb.
    drag(overlay(), {1, 1}, {30, 30});
    prompts.front()(std::optional<std::string>());
    run();
    // The late answer is still logged, but the checks below show that the Copy session stays open
    // and isn't marked busy by it.
    EXPECT_EQ(events().back(), "save cancelled");
    ASSERT_TRUE(captures().session);
    EXPECT_EQ(captures().session->mode, CaptureMode::Copy);
    EXPECT_FALSE(captures().session->busy());
}

namespace {
// Another app was in front; the real window system hides this program's windows.
struct FrontApp final : platform::WindowSystem {
    panel::QtWindowSystem real;
    std::vector<platform::ScreenFrames> screens() override { return real.screens(); }
    platform::Point mouse_location() override { return real.mouse_location(); }
    int32_t frontmost_pid() override { return 4242; }
    bool activate_pid(int32_t) override { return false; }
    void hide_app() override { real.hide_app(); }
    bool app_active() override { return true; }
    bool other_window_visible() override { return false; }
};
}  // namespace

TEST_F(Flow, GivingTheFocusBackToTheFrontAppLeavesPinsAndToastsOnScreen) {
    env.set("TOVRA_SELF_TEST", nullptr);
    FrontApp front;
    // Remembers the current window system when constructed, so it has to come before the
    // replacement below. Its destructor puts the pointer back even when an ASSERT leaves the test
    // early, and runs before `front` is destroyed because it was declared later.
    struct Restore {
        platform::WindowSystem* ws = services().window_system;
        ~Restore() { services().window_system = ws; }
    } restore;
    services().window_system = &front;
    std::vector<std::unique_ptr<QWidget>> toast_windows;
    // Builds a real toast window in place of the recording lambda, since visibility can only be
    // checked on a real one. The vector owns the windows and keeps them alive until the checks are
    // done.
    services().show_toast = [&](const std::string& m, const CapturedImage& img) {
        toasts.push_back(m);
        auto w = std::make_unique<QWidget>();
        configure_native_window(w.get(), NativeWindowKind::Toast, pin_frame(img.screen_frame, img.rect), false);
        show_native_window(w.get(), false, false);
        toast_windows.push_back(std::move(w));
    };
    QWidget other;  // an ordinary window of this program
    other.show();

    open(CaptureMode::Copy);
    drag(overlay(), {5, 5}, {55, 30});
    overlay()->findChild<QToolButton*>("capture-Pin")->click();
    run();
    ASSERT_EQ(captures().pins.size(), 1u);
    QWidget* pin = captures().pins[0].data();
    ASSERT_NE(pin, nullptr);
    // This ordinary window proves that hiding took place; without it, a pin that is still visible
    // would show nothing.
    EXPECT_FALSE(other.isVisible());  // the program was hidden for the front app
    EXPECT_TRUE(pin->isVisible());

    open(CaptureMode::Copy);
    drag(overlay(), {5, 5}, {55, 30});
    key(overlay(), Qt::Key_C, Qt::ControlModifier);
    run();
    ASSERT_EQ(toast_windows.size(), 1u);
    EXPECT_TRUE(toast_windows[0]->isVisible());
    EXPECT_TRUE(pin->isVisible());
}

TEST_F(Flow, AFailedPinSaveReportsTheErrorAndLeavesTheOpenSessionAlone) {
    open(CaptureMode::Copy);
    drag(overlay(), {5, 5}, {55, 30});
    // Escape closes at once even with a selection in place, logging "cancel" and then "closed".
    key(overlay(), Qt::Key_Escape);
    run();
    EXPECT_EQ(events().back(), "closed");
    EXPECT_EQ(events()[events().size() - 2], "cancel");
    // A pin straight from a capture image, and a folder that cannot be made.
    open(CaptureMode::Copy);
    drag(overlay(), {5, 5}, {55, 30});
    overlay()->findChild<QToolButton*>("capture-Pin")->click();
    run();
    ASSERT_EQ(captures().pins.size(), 1u);
    // A plain file in the middle of the path makes creating the folder fail whatever the user's
    // permissions are.
    write_file(dir / "blocker", "a file where the folder should go");
    config::update([&](config::Config& c) { c.screenshot.save_dir = (dir / "blocker/inside").string(); });
    open(CaptureMode::Copy);
    drag(overlay(), {1, 1}, {30, 30});
    // The key goes to the pin, not to the overlay that is open at the same time, so the failure
    // belongs to the pin and must not touch that session.
    key(captures().pins[0].data(), Qt::Key_S, Qt::ControlModifier);
    run();
    ASSERT_TRUE(captures().session);
    EXPECT_TRUE(captures().session->selection.first_selection());
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].id, "screenshot:clipboard");
    EXPECT_EQ(executed[0].title, "Screenshot");
    EXPECT_TRUE(executed[0].subtitle.starts_with("Couldn't create " + (dir / "blocker/inside").string()));
    // Running the reported item doesn't retry the save: its handler returns the same error text
    // again.
    auto run_item = executed[0].handler();
    ASSERT_FALSE(run_item);
    EXPECT_EQ(run_item.error().to_string(), executed[0].subtitle);
    EXPECT_EQ(events().back(), "error " + executed[0].subtitle);
    // Puts the default back, so the unusable folder isn't carried into another test.
    config::update([](config::Config& c) { c.screenshot.save_dir.reset(); });
}

TEST_F(Flow, SaveFoldersFromTheSettingWithTheHomeTilde) {
    // Unset and blank settings fall back to the data folder, surrounding spaces are trimmed, a
    // leading tilde becomes HOME, and a relative path is kept as it is.
    struct Case {
        std::optional<std::string> setting;
        fs::path expect;
    } cases[] = {
        {std::nullopt, dir / "data/screenshots"},
        {std::string("   "), dir / "data/screenshots"},
        {std::string("~"), fs::path(std::getenv("HOME"))},
        {std::string(" ~/Pictures/shots "), fs::path(std::getenv("HOME")) / "Pictures/shots"},
        {std::string("relative/dir"), fs::path("relative/dir")},
    };
    for (const auto& c : cases) {
        config::update([&](config::Config& cfg) { cfg.screenshot.save_dir = c.setting; });
        auto f = screenshot_folder();
        ASSERT_TRUE(f);
        EXPECT_EQ(*f, c.expect) << c.setting.value_or("(none)");
    }
    // Copied into a string because the pointer from getenv() may not survive the change to the
    // environment below.
    const std::string home = std::getenv("HOME");
    env.set("HOME", nullptr);
    config::update([&](config::Config& cfg) { cfg.screenshot.save_dir = "~/x"; });
    // Without HOME a tilde path is an error; it doesn't fall back to the default folder.
    EXPECT_EQ(screenshot_folder().error().to_string(), "HOME 未设置");
    env.set("HOME", home.c_str());
    config::update([](config::Config& c) { c.screenshot.save_dir.reset(); });
}

TEST_F(Flow, DryRunCopiesNothingButStillConfirmsAndARefusedClipboardIsReported) {
    env.set("TOVRA_DRY_RUN", "1");
    open(CaptureMode::Copy);
    drag(overlay(), {10, 10}, {60, 35});
    // Return runs the default action of the mode, which is a copy here.
    key(overlay(), Qt::Key_Return);
    run();
    // The clipboard service is never reached under dry run; only the event, with its prefix, and
    // the toast show that the copy was asked for.
    EXPECT_TRUE(clipboard.empty());
    EXPECT_EQ(events().back(), "[dry-run] copy image 100x50");
    EXPECT_EQ(toasts, (std::vector<std::string>{"Copied to Clipboard"}));
    env.set("TOVRA_DRY_RUN", nullptr);
    refuse_clipboard = true;
    open(CaptureMode::Copy);
    drag(overlay(), {10, 10}, {60, 35});
    key(overlay(), Qt::Key_C, Qt::ControlModifier);
    run();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].subtitle, "Couldn't write to the clipboard");
    EXPECT_EQ(events().back(), "error Couldn't write to the clipboard");
    // The one toast is from the dry run above; a refused copy must not add a confirmation.
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(Flow, AFailedFreezeReportsLeavesNoFolderAndTheNextStartIsAccepted) {
    // The path is read when the capture starts, so start() is accepted and the failure only
    // appears once the executors run.
    env.set("TOVRA_CAPTURE_FIXTURE", (dir / "missing.png").c_str());
    start(CaptureMode::Copy);
    run();
    EXPECT_FALSE(captures().session);
    EXPECT_FALSE(captures().capturing);
    EXPECT_FALSE(fs::exists(temp_dir()));
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_TRUE(executed[0].subtitle.starts_with("Couldn't read " + (dir / "missing.png").string()));
    env.set("TOVRA_CAPTURE_FIXTURE", (dir / "fixture.png").c_str());
    // open() itself asserts that an overlay appears, which it couldn't if the failed attempt had
    // left the capturing flag set.
    open(CaptureMode::Copy);
}

TEST_F(Flow, AFlatSelectionDoesNothingAndTextModeRecognisesOnRelease) {
    open(CaptureMode::Copy);
    // The drag is 30 points wide and 0 high, so there are no pixels to copy and Return must leave
    // the session open and idle.
    drag(overlay(), {10, 10}, {40, 10});
    key(overlay(), Qt::Key_Return);
    run();
    ASSERT_TRUE(captures().session);
    EXPECT_FALSE(captures().session->busy());
    close_session(false);
    run();
    open(CaptureMode::Ocr);
    EXPECT_EQ(overlay()->findChild<QToolButton*>("capture-Recognize")->toolTip(), "Recognize Text (↵)");
    // No key follows: in this mode releasing the mouse is enough to start recognition and end the
    // session.
    drag(overlay(), {10, 10}, {60, 35});
    run();
    EXPECT_FALSE(captures().session);
    ASSERT_EQ(recognised.size(), 1u);
    // The width is in pixels (50 points x 2), while the selection and the screen frame below stay
    // in points.
    EXPECT_EQ(recognised[0].width, 100u);
    EXPECT_EQ(recognised[0].rect, (Rect{10, 10, 50, 25}));
    EXPECT_EQ(recognised[0].visible_frame, (Rect{0, 0, 100, 50}));
    // Right clicks: the first clears, the second closes.
    open(CaptureMode::Copy);
    drag(overlay(), {10, 10}, {60, 35});
    mouse(overlay(), QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::RightButton);
    run();
    ASSERT_TRUE(captures().session);
    EXPECT_FALSE(captures().session->selection.first_selection());
    mouse(overlay(), QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::RightButton);
    run();
    EXPECT_FALSE(captures().session);
    EXPECT_EQ(events().back(), "closed");
}

TEST_F(Flow, TheOverlayShowsTheFrozenImageThroughTheSelectionAndDimsTheRest) {
    write_file(dir / "big.png", png_bytes(400, 300));
    env.set("TOVRA_CAPTURE_FIXTURE", (dir / "big.png").c_str());
    // At scale 1 points and pixels coincide, so the positions used for the drag also serve to read
    // colours from the shot.
    env.set("TOVRA_CAPTURE_FIXTURE_SCALE", "1");
    open(CaptureMode::Copy);
    OverlayView* v = overlay();
    QImage shot = v->grab().toImage();
    // Dimming halves each channel: a full 255 ends near 127, and the tolerance of 2 absorbs
    // rounding.
    EXPECT_NEAR(shot.pixelColor(100, 200).red(), 127, 2);  // nothing selected: all dimmed
    drag(v, {50, 50}, {150, 120});
    // Brings the overlay up to date with the new selection before it is painted into the image.
    v->refresh();
    shot = v->grab().toImage();
    fs::create_directories(TOVRA_RENDER_DIR);
    shot.save(QString::fromStdString(std::string(TOVRA_RENDER_DIR) + "/capture-overlay.png"));
    // Inside: the frozen image as it is; outside: dimmed to half.
    EXPECT_EQ(shot.pixelColor(100, 100), QColor(255, 0, 0));
    EXPECT_NEAR(shot.pixelColor(20, 250).red(), 127, 2);
    EXPECT_NEAR(shot.pixelColor(300, 100).blue(), 127, 2);
    // The border in the accent colour, the label above, the toolbar below.
    EXPECT_NE(shot.pixelColor(50, 100), QColor(255, 0, 0));
    auto* bar = v->findChild<ActionBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // The selection ends at y = 50 + 70 = 120 and the bar starts 6 below it. The bar is 176 wide
    // against a selection of 100, and its left edge sits at 0, still on the overlay.
    EXPECT_EQ(bar->geometry(), QRect(0, 126, 176, 40));
}
