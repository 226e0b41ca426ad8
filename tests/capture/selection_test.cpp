// The selection on the overlays and the geometry derived from it: drags,
// clicks that pick a window, handles, moves, right clicks, the pixel
// rectangle of a crop, what each state shows, the toolbar's place, the
// buttons' tooltips and the saved file's name and extension.

#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/capture.hpp"
#include "capture/selection.hpp"
#include "common.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::capture;
using Kind = SelectionState::Kind;

namespace {

// Two screens of 400 x 300 points; a window at (50, 50, 100, 80) on the first.
SelectionModel two_screens() {
    SelectionModel m;
    m.screens = {{{0, 0, 400, 300}, SelectionState::idle()}, {{0, 0, 400, 300}, SelectionState::idle()}};
    m.window_rects = {{{50, 50, 100, 80}, {-20, -20, 600, 600}}, {}};
    return m;
}

void drag(SelectionModel& m, size_t s, PointF a, PointF b) {
    m.press(s, a, 1);
    m.pointer_moved(s, {(a.x + b.x) / 2, (a.y + b.y) / 2}, true);
    m.pointer_moved(s, b, true);
    m.release(s, b);
}

}  // namespace

TEST(Selection, ADragOfFourPointsSelectsAndASmallerOnePicksTheWindowUnderThePress) {
    auto m = two_screens();
    drag(m, 0, {10, 10}, {110, 60});
    EXPECT_EQ(m.screens[0].state.kind, Kind::Selected);
    EXPECT_EQ(m.screens[0].state.rect, (Rect{10, 10, 100, 50}));
    // 3 points is a click: the front-most window holding the press point.
    m = two_screens();
    m.press(0, {60, 60}, 1);
    EXPECT_EQ(m.pointer_moved(0, {63, 63}, true), POINTER_NOTHING);
    EXPECT_EQ(m.release(0, {63, 63}), POINTER_COMPLETED);
    EXPECT_EQ(m.screens[0].state.rect, (Rect{50, 50, 100, 80}));
    // Behind it a window larger than the screen: clipped to the screen.
    m = two_screens();
    m.press(0, {300, 250}, 1);
    EXPECT_EQ(m.release(0, {302, 251}), POINTER_COMPLETED);
    EXPECT_EQ(m.screens[0].state.rect, (Rect{0, 0, 400, 300}));
    // No window under a click on the second screen: nothing selected.
    m.press(1, {5, 5}, 1);
    EXPECT_EQ(m.release(1, {6, 6}), POINTER_NOTHING);
    EXPECT_EQ(m.screens[1].state.kind, Kind::Idle);
    // ...and the press there cleared the first screen's selection.
    EXPECT_EQ(m.screens[0].state.kind, Kind::Idle);
    // A flat drag selects a rectangle without height.
    drag(m, 0, {10, 10}, {20, 10});
    EXPECT_EQ(m.screens[0].state.rect, (Rect{10, 10, 10, 0}));
}

TEST(Selection, HoverFollowsThePointerOnlyWhileIdleAndPressesOutsideTheScreenAreClamped) {
    auto m = two_screens();
    m.pointer_moved(0, {70, 70}, false);
    EXPECT_EQ(m.screens[0].state.hover, (Rect{50, 50, 100, 80}));
    m.pointer_moved(0, {700, 700}, false);
    EXPECT_EQ(m.screens[0].state.hover, std::nullopt);
    drag(m, 0, {-50, -50}, {450, 350});
    EXPECT_EQ(m.screens[0].state.rect, (Rect{0, 0, 400, 300}));
}

TEST(Selection, HandlesResizeAndFlipAndKeepOnePointMoveStopsAtTheEdge) {
    auto m = two_screens();
    m.screens[0].state = SelectionState::selected({100, 100, 100, 50});
    // The left edge dragged 150 points right passes the right edge: width 50.
    m.press(0, {100, 120}, 1);
    EXPECT_EQ(m.screens[0].state.kind, Kind::Resizing);
    EXPECT_EQ(m.screens[0].state.handle, SelectionHandle::Left);
    m.pointer_moved(0, {250, 120}, true);
    EXPECT_EQ(m.screens[0].state.rect, (Rect{200, 100, 50, 50}));
    m.release(0, {250, 120});
    EXPECT_EQ(m.screens[0].state.kind, Kind::Selected);
    // Down to nothing: one point stays.
    m.press(0, {250, 125}, 1);  // the right edge of (200, 100, 50, 50)
    EXPECT_EQ(m.screens[0].state.handle, SelectionHandle::Right);
    m.pointer_moved(0, {200, 125}, true);
    EXPECT_EQ(m.screens[0].state.rect.width, 1);
    m.release(0, {200, 125});
    // Corners and edges by the 6-point zones.
    const Rect r{100, 100, 100, 50};
    EXPECT_EQ(handle_at(r, {95, 95}), SelectionHandle::TopLeft);
    EXPECT_EQ(handle_at(r, {205, 155}), SelectionHandle::BottomRight);
    EXPECT_EQ(handle_at(r, {204, 96}), SelectionHandle::TopRight);
    EXPECT_EQ(handle_at(r, {101, 154}), SelectionHandle::BottomLeft);
    EXPECT_EQ(handle_at(r, {150, 104}), SelectionHandle::Top);
    EXPECT_EQ(handle_at(r, {150, 152}), SelectionHandle::Bottom);
    EXPECT_EQ(handle_at(r, {150, 125}), std::nullopt);
    EXPECT_EQ(handle_at(r, {150, 170}), std::nullopt);
    // Moving against the edge keeps the size.
    m.screens[0].state = SelectionState::selected({100, 100, 100, 50});
    m.press(0, {150, 125}, 1);
    EXPECT_EQ(m.screens[0].state.kind, Kind::Moving);
    m.pointer_moved(0, {1000, -400}, true);
    EXPECT_EQ(m.screens[0].state.rect, (Rect{300, 0, 100, 50}));
    // A missed release finishes the move at the next plain move.
    EXPECT_EQ(m.pointer_moved(1, {10, 10}, false), POINTER_NOTHING);
    EXPECT_EQ(m.screens[0].state.kind, Kind::Selected);
}

TEST(Selection, DoubleClickInsideIsTheDefaultActionAndRightClicksClearThenCancel) {
    auto m = two_screens();
    m.screens[0].state = SelectionState::selected({100, 100, 100, 50});
    EXPECT_EQ(m.press(0, {150, 125}, 2), POINTER_DEFAULT);
    EXPECT_EQ(m.screens[0].state.kind, Kind::Selected);
    // Outside: a new selection starts.
    EXPECT_EQ(m.press(0, {20, 20}, 2), POINTER_NOTHING);
    EXPECT_EQ(m.screens[0].state.kind, Kind::Creating);
    m.release(0, {20, 20});
    m.screens[0].state = SelectionState::selected({100, 100, 100, 50});
    EXPECT_EQ(m.clear_or_cancel(), POINTER_NOTHING);
    EXPECT_EQ(m.screens[0].state.kind, Kind::Idle);
    EXPECT_EQ(m.clear_or_cancel(), POINTER_CANCEL);
    // Busy: presses change nothing.
    m.busy = true;
    EXPECT_EQ(m.press(0, {20, 20}, 1), POINTER_NOTHING);
    EXPECT_EQ(m.screens[0].state.kind, Kind::Idle);
}

TEST(Geometry, PixelRectanglesRoundHalvesAwayAndClampToTheImage) {
    EXPECT_EQ(pixel_rect({10.25, 10.25, 100.5, 50.5}, 2, 3024, 1964), (PixelRect{21, 21, 222, 122}));
    EXPECT_EQ(pixel_rect({1500, 10, 100, 10}, 2, 3024, 1964), (PixelRect{3000, 20, 3024, 40}));
    EXPECT_TRUE(pixel_rect({10, 10, 10, 0}, 2, 3024, 1964).empty());
    EXPECT_EQ(size_label_text({10.25, 10.25, 100.5, 50.5}, 2, 3024, 1964), "201 × 101 px");
    EXPECT_EQ(size_label_text({10, 10, 10, 0}, 2, 3024, 1964), std::nullopt);
    EXPECT_EQ(size_label_origin({10, 30, 5, 5}), (PointF{10, 6}));
    EXPECT_EQ(size_label_origin({10, 25, 5, 5}), (PointF{14, 29}));
}

TEST(Geometry, WhatEachStateShowsAndWhereTheToolbarGoes) {
    SelectionState creating;
    creating.kind = Kind::Creating;
    creating.start = {10, 10};
    creating.current = {12, 12};
    creating.hover = Rect{0, 0, 50, 50};
    EXPECT_EQ(overlay_look(creating, CaptureMode::Copy, false).shown, (Rect{10, 10, 2, 2}));
    creating.current = {13, 10};  // flat and small: the hovered window
    EXPECT_EQ(overlay_look(creating, CaptureMode::Copy, false).shown, (Rect{0, 0, 50, 50}));
    creating.current = {20, 10};  // flat and long: nothing
    EXPECT_EQ(overlay_look(creating, CaptureMode::Copy, false).shown, std::nullopt);
    const auto sel = SelectionState::selected({10, 10, 100, 100});
    auto look = overlay_look(sel, CaptureMode::Copy, false);
    EXPECT_TRUE(look.handles && look.toolbar && look.size_label && !look.hint);
    EXPECT_FALSE(overlay_look(sel, CaptureMode::Copy, true).toolbar);
    look = overlay_look(sel, CaptureMode::Ocr, false);
    EXPECT_FALSE(look.handles || look.toolbar);
    EXPECT_TRUE(overlay_look(SelectionState::idle(), CaptureMode::Save, false).hint);
    // Below the selection, right edges aligned; above when there is no room; else inside.
    EXPECT_EQ(toolbar_origin({200, 100, 300, 100}, 1280, 800), (PointF{324, 206}));
    EXPECT_EQ(toolbar_origin({200, 700, 300, 90}, 1280, 800), (PointF{324, 654}));
    EXPECT_EQ(toolbar_origin({0, 0, 100, 800}, 1280, 800), (PointF{0, 754}));
}

TEST(Geometry, TooltipsMarkTheDefaultActionAndShowKeyHints) {
    config::with_ui_language(1, [] {
        EXPECT_EQ(button_tooltip(OVERLAY_BUTTONS[1], CaptureAction::Copy), "Copy (↵)");
        EXPECT_EQ(button_tooltip(OVERLAY_BUTTONS[0], CaptureAction::Copy), "Save (Ctrl+S)");
        EXPECT_EQ(button_tooltip(OVERLAY_BUTTONS[4], CaptureAction::Copy), "Close (Esc)");
        EXPECT_EQ(button_tooltip(OVERLAY_BUTTONS[2], CaptureAction::Copy), "Pin to Screen");
        EXPECT_EQ(hint_text(CaptureMode::Ocr), "Select the text to recognize · Click a window to pick it · Esc to quit");
    });
    config::with_ui_language(0, [] {
        EXPECT_EQ(button_tooltip(OVERLAY_BUTTONS[1], CaptureAction::Copy), "复制（↵）");
        EXPECT_EQ(button_tooltip(OVERLAY_BUTTONS[0], CaptureAction::Save), "保存（↵）");
        EXPECT_EQ(button_tooltip(OVERLAY_BUTTONS[4], CaptureAction::Save), "关闭（Esc）");
    });
}

TEST(Geometry, SavedNamesUseThePosixDateAndPngExtensionRules) {
    tovra::test::EnvGuard env;
    env.set("TZ", "UTC");
    ::tzset();
    std::tm tm{};
    tm.tm_year = 125;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    const std::time_t t = ::timegm(&tm);
    EXPECT_EQ(config::with_ui_language(1, [&] { return saved_file_name(t); }), "Tovra Screenshot 2025-03-01 09.05.07.png");
    EXPECT_EQ(config::with_ui_language(0, [&] { return saved_file_name(t); }), "Tovra 截图 2025-03-01 09.05.07.png");
    EXPECT_EQ(with_png_extension("/a/Shot.PNG"), "/a/Shot.PNG");
    EXPECT_EQ(with_png_extension("/a/Shot.jpg"), "/a/Shot.jpg.png");
    EXPECT_EQ(with_png_extension("/a/.png"), "/a/.png.png");
    EXPECT_EQ(with_png_extension("/a.b/shot"), "/a.b/shot.png");
    env.set("TZ", nullptr);
    ::tzset();
}

TEST(Geometry, PinFramesAndVisibleFramesConvertBetweenTheTwoOrigins) {
    const Rect screen{0, 0, 1280, 800};
    EXPECT_EQ(pin_frame(screen, {100, 50, 320, 200}), (Rect{100, 550, 320, 200}));
    EXPECT_EQ(visible_relative(screen, {0, 0, 1280, 775}), (Rect{0, 25, 1280, 775}));
    const Rect second{1280, 0, 1024, 768};
    EXPECT_EQ(pin_frame(second, {10, 10, 20, 20}), (Rect{1290, 738, 20, 20}));
}
