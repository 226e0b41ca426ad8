// Toasts and the recognition result panel on the offscreen platform, with
// manual executors and a scripted recogniser: sizes and places, states,
// automatic copy, keys, buttons, dry run, one panel at a time; PNG renders
// of each look.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>

#include "capture/capture.hpp"
#include "capture/native.hpp"
#include "capture/result.hpp"
#include "capture/toast.hpp"
#include "launcher/view/component_theme.hpp"
#include "panel/panel.hpp"
#include "platform/ocr/scripted.hpp"
#include "platform/sim/sim.hpp"
#include "tovra_test/support.hpp"
#include "util/executor.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::capture;
using platform::Rect;
namespace ss = tovra::providers::screenshot;

namespace {

// Builds the application on the first call and returns the same one afterwards. Widgets can't be
// created without it, so the fixture calls this before anything else in SetUp. The platform
// variable has to be set before the constructor runs, because Qt picks its platform plugin there.
QApplication& app() {
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication takes argc by reference and expects it and argv to stay valid as long as it
        // lives, hence the statics.
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        // Nothing deletes the application, so it isn't torn down among the other statics when the
        // process ends.
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Draws the widget into an image with grab(), which works for a window kept off screen. The ASSERT
// leaves only this helper when saving fails: the calling test is marked as failed but carries on.
void save_render(QWidget& w, const std::string& name) {
    std::filesystem::create_directories(TOVRA_RENDER_DIR);
    ASSERT_TRUE(w.grab().save(QString::fromStdString(std::string(TOVRA_RENDER_DIR) + "/capture-" + name + ".png")));
}

// A 1440 by 900 screen whose visible frame leaves 25 points for a top bar.
CapturedImage capture_at(Rect region, Rect screen = {0, 0, 1440, 900}) {
    // The bytes are no real PNG, which is enough because the recogniser is scripted. The pixel
    // size is 200 by 100 whatever the region, so the language line reads "200 × 100 px" in each
    // test. The region and the visible frame count from the screen's own top-left corner, so the
    // visible frame starts at x 0 on a second screen too.
    CapturedImage c;
    c.png = std::make_shared<const std::string>("png bytes");
    c.width = 200;
    c.height = 100;
    c.rect = region;
    c.screen_frame = screen;
    c.visible_frame = {0, 25, screen.width, screen.height - 25};
    return c;
}

// Work queued on `fg` and `bg` waits until a test drains them, so a test can look at the panel
// before, between and after the steps of a recognition. The pasteboard, the workspace, the event
// list and the panel slot are shared by the whole process, so SetUp resets the first three and
// TearDown empties the slot.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        config::store_ui_is_english(true);
        env.set("TOVRA_PLATFORM", "sim");
        env.set("TOVRA_DRY_RUN", nullptr);
        env.set("TOVRA_SELF_TEST", "1");
        platform::sim::pasteboard().reset();
        platform::sim::workspace().reset();
        Services s;
        s.foreground = &fg;
        s.background = &bg;
        set_services(std::move(s));
        captures().events.clear();
        // The callback holds `this`, so TearDown has to remove it before the fixture goes away.
        result::set_open_translate([this](const std::string& text) { translated.push_back(text); });
    }
    // The order matters: the panel is taken down first, then foreground work still queued runs
    // while the executors exist, then the widgets waiting for deletion are destroyed.
    void TearDown() override {
        replace_result_window(nullptr);
        fg.run_until_idle();
        flush();
        result::set_open_translate(nullptr);
    }
    // Outside a running event loop processEvents() leaves deleteLater() requests alone, so they
    // are sent by type. Handling one round can post further events, so it is repeated.
    static void flush() {
        for (int i = 0; i < 3; ++i) {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    // Matches a whole entry, not a part of one: "recognized copied=true" and "recognized
    // copied=false" are different events.
    bool has_event(const std::string& e) const {
        const auto& ev = captures().events;
        return std::find(ev.begin(), ev.end(), e) != ev.end();
    }
    // Null once the panel has closed, which is what the tests check for. The cast is unchecked and
    // relies on the slot holding a ResultView whenever it isn't null.
    result::ResultView* panel() const { return static_cast<result::ResultView*>(captures().result_window.data()); }
    // Opens a panel and lets the recognition finish.
    result::ResultView* recognised(platform::ocr::Observations obs, Rect region = {100, 100, 200, 100}) {
        // The answer has to be in place before `bg` runs the recognition. `fg` is drained after
        // `bg` because the result reaches the panel there; the other way round the panel would
        // still be pending.
        engine.answer(std::move(obs));
        result::open(capture_at(region));
        bg.run_until_idle();
        fg.run_until_idle();
        return panel();
    }
    // Ids come in the order findChildren() meets the buttons, and the tests compare whole lists,
    // so both an extra button and a changed order fail them. A panel must be open.
    std::vector<std::string> buttons() const {
        std::vector<std::string> ids;
        for (auto* b : panel()->findChildren<QPushButton*>()) ids.push_back(b->objectName().toStdString());
        return ids;
    }
    std::string label(const char* id) const {
        auto* l = panel()->findChild<QLabel*>(id);
        return l ? l->text().toStdString() : "<none>";
    }

    test::EnvGuard env;
    util::ManualExecutor fg, bg;
    platform::ocr::ScriptedRecognizer engine;
    // Declared after `engine`, which it is built from: members are destroyed in reverse order, so
    // the override goes before the recogniser it refers to.
    platform::ocr::RecognizerOverride installed{engine};
    std::vector<std::string> translated;
};

// The width may be fractional: 19 characters give 206.5. The file name in the last case has 110
// characters, more than five times as many, yet stops at 480.
TEST(ToastGeometry, WidthFollowsTheCharactersWithinItsBounds) {
    EXPECT_EQ(toast::width_for("abcdefghij"), 160);
    EXPECT_EQ(toast::width_for("已复制到剪贴板"), 162);
    EXPECT_EQ(toast::width_for("Copied to Clipboard"), 206.5);
    EXPECT_EQ(toast::width_for("Saved " + std::string(100, 'x') + ".png"), 480);
}

// Regions count y downwards from the top of their screen, the expected frames upwards from the
// bottom. In the last case the centre (1435, 895) gives (1335, 875), which is clamped to (1240,
// 860). Flipping gives 900 - 860 - 40 = 0, and adding the screen's origin (1440, 100) gives (2680,
// 100).
TEST(ToastGeometry, CentredOnTheRegionAndKeptInsideTheVisibleFrame) {
    // Centre (200, 150): x = 200 - 80, y = 150 - 20, flipped within the 900-point screen.
    EXPECT_EQ(toast::frame_for(160, capture_at({100, 100, 200, 100})), (Rect{120, 900 - 130 - 40, 160, 40}));
    // A corner region: clamped to the visible frame's top-left (y 25 under the bar).
    EXPECT_EQ(toast::frame_for(160, capture_at({0, 0, 10, 10})), (Rect{0, 900 - 25 - 40, 160, 40}));
    // Bottom right corner of a second screen to the right of the first.
    EXPECT_EQ(toast::frame_for(200, capture_at({1430, 890, 10, 10}, {1440, 100, 1440, 900})),
              (Rect{1440 + 1440 - 200, 100, 200, 40}));
}

// The clock moves only through advance(). The toasts are shown at 0 and 600 ms and each lives 1400
// ms, so they must go at 1400 and 2000 ms, and the second must not cut the first short.
TEST_F(Windows, ToastsAreClickThroughWindowsThatCloseAfterTheirTime) {
    toast::show("Copied to Clipboard", capture_at({100, 100, 200, 100}));
    fg.advance(600);
    toast::show("Copied to Clipboard", capture_at({100, 100, 200, 100}));
    // Searches the top-level widgets anew on each call, so a toast that has been closed or deleted
    // drops out and no old pointer is kept. Qt promises no order for the list, which doesn't
    // matter here as both toasts show the same text.
    auto toasts = [] {
        std::vector<toast::Toast*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = dynamic_cast<toast::Toast*>(w); t && t->isVisible()) out.push_back(t);
        return out;
    };
    ASSERT_EQ(toasts().size(), 2u);
    toast::Toast* t = toasts().front();
    EXPECT_EQ(t->property("tovraKind").toInt(), 3);
    EXPECT_TRUE(t->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(t->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(t->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(t->size(), QSize(207, 40));  // 206.5 points, rounded
    // The self-test keeps capture windows off screen.
    EXPECT_LT(t->geometry().x(), -10000);
    EXPECT_FALSE(t->isActiveWindow());
    EXPECT_EQ(std::count(captures().events.begin(), captures().events.end(), "toast Copied to Clipboard"), 2);
    save_render(*t, "toast");
    // No compositor here: the toast is cut to its rounded shape and drawn opaque.
    const QRegion shape = t->property("tovraShape").value<QRegion>();
    EXPECT_FALSE(shape.isEmpty());
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    // The last pixel of the 207 by 40 window, diagonally opposite (0, 0).
    EXPECT_FALSE(shape.contains(QPoint(206, 39)));
    EXPECT_TRUE(shape.contains(QPoint(100, 20)));
    EXPECT_EQ(qAlpha(t->grab().toImage().pixel(100, 3)), 255);

    fg.advance(799);  // 1399 ms after the first
    flush();
    EXPECT_EQ(toasts().size(), 2u);
    // Now 1400 ms after the first toast and 800 ms after the second, so just one is left.
    fg.advance(1);
    flush();
    EXPECT_EQ(toasts().size(), 1u);
    // Brings the second toast to 800 + 600 = 1400 ms.
    fg.advance(600);
    flush();
    EXPECT_TRUE(toasts().empty());
}

// The panel is 420 by 320 and keeps 12 points from the region. The places are tried in order:
// right, left, below, above, and last over the region itself.
TEST(ResultGeometry, BesideTheRegionElseBelowAboveOrClamped) {
    struct Case {
        const char* name;
        Rect region;
        platform::Point at;
    };
    // In the first case 500 + 200 + 12 = 712, and 712 + 420 = 1132 fits in 1440. In the second
    // 1200 + 240 + 12 = 1452 is past the edge, so the panel goes left, to 768. In the fifth, below
    // would start at 892 and leave the 900-point screen, so it goes above, to 168.
    const std::vector<Case> cases = {
        {"middle: right, top-aligned", {500, 300, 200, 100}, {712, 300}},
        {"right edge: left", {1200, 300, 240, 100}, {1200 - 12 - 420, 300}},
        {"top aligned within the visible frame", {500, 0, 200, 100}, {712, 25}},
        {"full width: below", {0, 100, 1440, 200}, {0, 312}},
        {"full width at the bottom: above", {0, 500, 1440, 380}, {0, 500 - 12 - 320}},
        {"whole screen: clamped over it", {0, 0, 1440, 900}, {0, 25}},
    };
    for (const auto& c : cases) {
        platform::Point p = result::place(capture_at(c.region));
        EXPECT_EQ(p.x, c.at.x) << c.name;
        EXPECT_EQ(p.y, c.at.y) << c.name;
    }
    // place() counts y from the top, window_frame() from the bottom: 900 - 300 - 320 = 280.
    EXPECT_EQ(result::window_frame(capture_at({500, 300, 200, 100})), (Rect{712, 900 - 300 - 320, 420, 320}));
}

// Follows one panel from pending to done. Neither executor has run before the first group of
// checks, so those see the state open() itself leaves behind.
TEST_F(Windows, RecognisesCopiesAndShowsTheText) {
    engine.answer({{{"Hello World", 0.8, 0.1}, {"Second line", 0.65, 0.1}}, {}});
    result::open(capture_at({100, 100, 200, 100}));
    result::ResultView* view = panel();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->property("tovraKind").toInt(), 1);
    EXPECT_EQ(view->size(), QSize(420, 320));
    EXPECT_EQ(view->state().kind, result::OcrState::Kind::Pending);
    EXPECT_EQ(label("capture-result-title"), "Recognizing…");
    EXPECT_EQ(label("capture-result-body"), "Recognizing the text in your selection…");
    EXPECT_EQ(buttons(), std::vector<std::string>{"capture-result-close"});
    EXPECT_TRUE(has_event("recognizing"));
    save_render(*view, "result-pending");

    bg.run_until_idle();
    fg.run_until_idle();
    EXPECT_EQ(view->state().kind, result::OcrState::Kind::Done);
    EXPECT_TRUE(view->copied());
    EXPECT_EQ(platform::sim::pasteboard().content().text, "Hello World\nSecond line");
    EXPECT_EQ(*ss::last_text(), "Hello World\nSecond line");
    ASSERT_NE(view->text_area(), nullptr);
    EXPECT_EQ(view->text_area()->toPlainText().toStdString(), "Hello World\nSecond line");
    // The title names the language of the text found, while the language line below lists the
    // languages it was read with, so the two differ here.
    EXPECT_EQ(label("capture-result-title"), "2 lines · English");
    EXPECT_EQ(label("capture-result-badge"), "Copied");
    EXPECT_EQ(label("capture-result-languages"),
              "Copied to the clipboard automatically · Simplified Chinese, English · 200 × 100 px");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"capture-result-copy", "capture-result-translate",
                                                   "capture-result-close"}));
    EXPECT_TRUE(has_event("recognized copied=true"));
    save_render(*view, "result-done");
    // The panel was built with English texts, so it is rendered again inside the call for the
    // saved image to show the other language.
    config::with_ui_language(0, [&] {
        view->render();
        save_render(*view, "result-done-zh");
    });

    // Return copies again and closes the panel.
    platform::sim::pasteboard().reset();
    // The second argument is Command and the last is Shift. The pasteboard was emptied just
    // before, so the text found there afterwards can only come from this key.
    EXPECT_TRUE(view->on_key_down("enter", false, false, false, false));
    fg.run_until_idle();
    EXPECT_EQ(platform::sim::pasteboard().content().text, "Hello World\nSecond line");
    EXPECT_EQ(panel(), nullptr);
}

TEST_F(Windows, KeysWhileRecognisingAndModifiers) {
    engine.answer({{{"text", 0.5, 0.1}}, {}});
    result::open(capture_at({100, 100, 200, 100}));
    result::ResultView* view = panel();
    // Command-T and Command-O are handled but do nothing while pending.
    EXPECT_TRUE(view->on_key_down("t", true, false, false, false));
    EXPECT_TRUE(view->on_key_down("o", true, false, false, false));
    // Only `fg` is drained: a close queued by the keys would take effect here, while the
    // recognition stays pending on `bg`.
    fg.run_until_idle();
    EXPECT_EQ(panel(), view);
    EXPECT_TRUE(translated.empty());
    // Return with Shift is not the Copy key; "t" without Command passes through.
    EXPECT_FALSE(view->on_key_down("enter", false, false, false, true));
    EXPECT_FALSE(view->on_key_down("t", false, false, false, false));
    // Return while pending closes without copying, even after the result comes in.
    EXPECT_TRUE(view->on_key_down("enter", false, false, false, false));
    fg.run_until_idle();
    EXPECT_EQ(panel(), nullptr);
    // The recognition runs only now, with its panel already gone. The change count is still 0
    // after the reset in SetUp, so the late result wasn't copied.
    bg.run_until_idle();
    fg.run_until_idle();
    EXPECT_EQ(platform::sim::pasteboard().content().change_count, 0u);
    EXPECT_FALSE(has_event("recognized copied=true"));

    // Escape closes with any modifier held.
    for (auto [cmd, shift] : {std::pair{true, false}, std::pair{false, true}}) {
        // Each round needs a new panel, because Escape closed the one before.
        result::ResultView* v = recognised({});
        EXPECT_TRUE(v->on_key_down("escape", cmd, false, false, shift));
        fg.run_until_idle();
        EXPECT_EQ(panel(), nullptr);
    }
}

// An answer holds the text lines first and the QR payloads second; here there is a payload and no
// line. Without text there is no text area, no Copy or Translate button and no badge, and the link
// is shown in the body label.
TEST_F(Windows, QrCodeWithALinkAndNoText) {
    result::ResultView* view = recognised({{}, {"https://example.com/x"}});
    EXPECT_EQ(view->state().kind, result::OcrState::Kind::Done);
    EXPECT_FALSE(view->copied());
    EXPECT_EQ(view->text_area(), nullptr);
    EXPECT_EQ(label("capture-result-title"), "Found a QR code");
    EXPECT_EQ(label("capture-result-body"), "https://example.com/x");
    EXPECT_EQ(label("capture-result-badge"), "<none>");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"capture-result-link", "capture-result-close"}));
    EXPECT_TRUE(has_event("recognized copied=false"));
    save_render(*view, "result-qr");
    // Return does not copy anything when there is no text.
    EXPECT_TRUE(view->on_key_down("o", true, false, false, false));
    fg.run_until_idle();
    EXPECT_EQ(panel(), nullptr);
    // The simulated workspace records calls instead of opening anything. Comparing the whole list
    // also shows that the link was opened just once.
    EXPECT_EQ(platform::sim::workspace().calls(),
              (std::vector<platform::sim::SimWorkspace::Call>{{"open", "https://example.com/x"}}));
}

// A QR payload that is not a link gets no Open Link button, and Command-O then has nothing to act
// on.
TEST_F(Windows, NoTextNoLinkAndTheButtons) {
    result::ResultView* view = recognised({{}, {"not a link"}});
    EXPECT_EQ(buttons(), std::vector<std::string>{"capture-result-close"});
    // Command-O without a link leaves the panel open.
    EXPECT_TRUE(view->on_key_down("o", true, false, false, false));
    fg.run_until_idle();
    EXPECT_EQ(panel(), view);

    // Opens a second panel while the first is still there and replaces it, so `view` must be
    // assigned again: the old pointer is no longer usable.
    view = recognised({});
    EXPECT_TRUE(label("capture-result-body").starts_with("There’s no readable text in this area."));
    save_render(*view, "result-empty");
    auto* close = view->findChild<QPushButton*>("capture-result-close");
    ASSERT_NE(close, nullptr);
    close->click();
    fg.run_until_idle();
    EXPECT_EQ(panel(), nullptr);
}

TEST_F(Windows, DryRunCopiesAndOpensNothingButCountsTheCopy) {
    // Set before the panel opens, since the automatic copy happens as soon as the result arrives.
    env.set("TOVRA_DRY_RUN", "1");
    result::ResultView* view = recognised({{{"a", 0.8, 0.1}, {"b", 0.7, 0.1}}, {"https://example.com"}});
    EXPECT_TRUE(view->copied());
    EXPECT_EQ(label("capture-result-badge"), "Copied");
    // The panel reports the copy as done, but the pasteboard was never written.
    EXPECT_EQ(platform::sim::pasteboard().content().change_count, 0u);
    // The line break in the copied text appears as ⏎, which keeps the event on one line.
    EXPECT_TRUE(has_event("[dry-run] copy text a⏎b"));
    EXPECT_TRUE(has_event("recognized copied=true"));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"capture-result-copy", "capture-result-translate",
                                                   "capture-result-link", "capture-result-close"}));
    // The key hints name the keys as this keyboard labels them.
    std::vector<std::string> texts;
    for (auto* b : view->findChildren<QPushButton*>()) texts.push_back(b->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Copy  ↵", "Translate  Ctrl+T", "Open Link  Ctrl+O", "Close  Esc"}));
    view->findChild<QPushButton*>("capture-result-link")->click();
    fg.run_until_idle();
    EXPECT_TRUE(has_event("[dry-run] open https://example.com"));
    EXPECT_TRUE(platform::sim::workspace().calls().empty());
    EXPECT_EQ(panel(), nullptr);
}

// Text and a QR link: the four buttons fit the 420 by 320 panel whole, in
// both languages and appearances, and without a compositor (the offscreen
// platform has none) the body is opaque inside a rounded shape.
TEST_F(Windows, TextAndALinkFitTheirButtonsAndTheBodyIsOpaque) {
    for (auto [en, dark, name] : {std::tuple(true, false, "result-link"), std::tuple(false, false, "result-link-zh"),
                                  std::tuple(true, true, "result-link-dark"), std::tuple(false, true, "result-link-zh-dark")}) {
        // Language and appearance are set before the panel is opened, so that it is built with
        // them.
        config::store_ui_is_english(en);
        theme::apply_component_theme(dark);
        result::ResultView* view = recognised({{{"第一行文字 first line", 0.8, 0.1}, {"second line", 0.7, 0.1}},
                                               {"https://example.com/a/long/link"}});
        ASSERT_TRUE(view);
        flush();
        ASSERT_EQ(view->size(), QSize(420, 320));
        ASSERT_EQ(buttons().size(), 4u) << name;
        for (auto* b : view->findChildren<QPushButton*>()) {
            // The button's corner is converted to the panel's coordinates, since its own position
            // counts from its direct parent.
            const QRect r(b->mapTo(view, QPoint(0, 0)), b->size());
            // Leaves a margin of 16 points on both sides: x from 16 to 403 in the 420-point panel.
            EXPECT_TRUE(QRect(16, 0, 420 - 32, 320).contains(r))
                << name << ": " << b->objectName().toStdString() << " at " << r.x() << ".." << r.right();
            // A button squeezed by the layout can lie inside the panel and still cut its text, so
            // its width is compared with the one it asks for.
            EXPECT_GE(b->width(), b->sizeHint().width()) << name << ": " << b->text().toStdString() << " is cut";
        }
        const QImage img = view->grab().toImage();
        // The body, between the language line and the buttons' row, is opaque.
        EXPECT_EQ(qAlpha(img.pixel(210, 316)), 255) << name;
        const QRegion shape = view->property("tovraShape").value<QRegion>();
        EXPECT_FALSE(shape.isEmpty()) << name;
        EXPECT_FALSE(shape.contains(QPoint(0, 0))) << name << ": the corner is not cut";
        EXPECT_TRUE(shape.contains(QPoint(210, 160))) << name;
        save_render(*view, name);
        replace_result_window(nullptr);
        flush();
    }
    // Both settings outlive the test. SetUp restores the language but not the theme, so without
    // this later tests would be drawn dark.
    config::store_ui_is_english(true);
    theme::apply_component_theme(false);
}

// The language line names the languages the text was read in: one skipped
// for a missing pack is left out once the result is there.
TEST_F(Windows, TheLanguageLineNamesTheLanguagesTheTextWasReadIn) {
    platform::ocr::Observations obs;
    obs.lines = {{"Hello", 0.5, 0.1}};
    obs.languages = {"en-US"};
    engine.answer(std::move(obs));
    result::open(capture_at({100, 100, 200, 100}));
    ASSERT_NE(panel(), nullptr);
    // Nothing has run yet, so the line lists the languages asked for. The answer names only en-US,
    // and the line shrinks to English once it arrives.
    EXPECT_EQ(label("capture-result-languages"), "Simplified Chinese, English · 200 × 100 px");
    bg.run_until_idle();
    fg.run_until_idle();
    EXPECT_EQ(label("capture-result-languages"), "Copied to the clipboard automatically · English · 200 × 100 px");
}

TEST_F(Windows, FailedCopyAndFailedRecognition) {
    // Writes fail only while the panel makes its automatic copy. The switch goes back right after,
    // because the pasteboard is shared with the other tests.
    platform::sim::pasteboard().fail_writes(true);
    // GoogleTest allows one stderr capture at a time, so this one is fetched before the next
    // begins.
    testing::internal::CaptureStderr();
    result::ResultView* view = recognised({{{"secret", 0.5, 0.1}}, {}});
    std::string err = testing::internal::GetCapturedStderr();
    platform::sim::pasteboard().fail_writes(false);
    EXPECT_FALSE(view->copied());
    EXPECT_EQ(label("capture-result-badge"), "<none>");
    EXPECT_EQ(label("capture-result-languages"), "Simplified Chinese, English · 200 × 100 px");
    EXPECT_TRUE(has_event("recognized copied=false"));
    EXPECT_NE(err.find("tovra: 复制识别结果失败：Couldn't write to the clipboard"), std::string::npos) << err;

    // Now the recognition itself fails. The panel and stderr must both show the same chain, the
    // outer message followed by the cause given here.
    engine.fail_with(Error("Couldn't decode the image"));
    testing::internal::CaptureStderr();
    result::open(capture_at({100, 100, 200, 100}));
    bg.run_until_idle();
    fg.run_until_idle();
    err = testing::internal::GetCapturedStderr();
    view = panel();
    EXPECT_EQ(view->state().kind, result::OcrState::Kind::Failed);
    EXPECT_EQ(label("capture-result-title"), "Recognition failed");
    const std::string chain =
        "Vision text recognition failed (the image may not be decodable): Couldn't decode the image";
    EXPECT_EQ(label("capture-result-body"), chain);
    EXPECT_NE(err.find("tovra: 识别文字失败：" + chain + "\n"), std::string::npos) << err;
    EXPECT_EQ(buttons(), std::vector<std::string>{"capture-result-close"});
    save_render(*view, "result-failed");
}

TEST_F(Windows, OpeningAgainReplacesThePanelAndDropsTheOldResult) {
    engine.answer({{{"first", 0.5, 0.1}}, {}});
    result::open(capture_at({100, 100, 200, 100}));
    // A QPointer becomes null when its widget is deleted, so the old panel can be checked after
    // flush(), where a plain pointer would dangle.
    QPointer<result::ResultView> first = panel();
    engine.answer({{{"second", 0.5, 0.1}}, {}});
    result::open(capture_at({300, 300, 200, 100}));
    QPointer<result::ResultView> second = panel();
    ASSERT_NE(first.data(), second.data());
    // Both recognitions are still queued at this point, so the first one finishes after its panel
    // has been replaced.
    bg.run_until_idle();
    fg.run_until_idle();
    flush();
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second->state().kind, result::OcrState::Kind::Done);
    int views = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<result::ResultView*>(w)) ++views;
    EXPECT_EQ(views, 1);
    // Both recognitions ran; the closed panel's result went nowhere.
    EXPECT_EQ(std::count(captures().events.begin(), captures().events.end(), "recognized copied=true"), 1);
}

TEST_F(Windows, TranslateHandsTheTextAndTheFrontAppToTheLauncher) {
    captures().front_pid = 4242;
    // Cleared first, so that the 4242 checked below can only have come from this hand-over.
    panel::pending_return_app_pid.store(0);
    result::ResultView* view = recognised({{{"Bonjour", 0.5, 0.1}}, {}});
    EXPECT_TRUE(view->on_key_down("t", true, false, false, false));
    fg.run_until_idle();
    // Filled by the callback installed in SetUp, which stands in for the launcher.
    EXPECT_EQ(translated, std::vector<std::string>{"Bonjour"});
    EXPECT_EQ(panel::pending_return_app_pid.load(), 4242);
    EXPECT_EQ(panel(), nullptr);
}

}  // namespace
