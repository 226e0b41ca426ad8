/*
 * Checks the arithmetic that turns a command code, a window frame and a list of screens into a
 * target frame. `target_frame` is called directly with y counted from the top, so no window or
 * simulator is involved. Command codes double as indexes into COMMANDS, which the first test pins
 * down for the bare numbers used in the others. The expected values mostly probe rounding, the
 * choice of screen and the move between displays.
 */
#include <gtest/gtest.h>

#include "providers/window/commands.hpp"
#include "util/lang.hpp"

namespace tovra::providers::window {
namespace {

// The full frame starts at y 0 and ends where the visible one does: a visible {0, 25, 1440, 875}
// gives a 1440 x 900 screen with 25 points taken at the top.
Screen screen(Rect visible) { return {{visible.x, 0, visible.width, visible.y + visible.height}, visible}; }

// Offers one screen and no remembered frame, so it suits neither restore (16) nor next display
// (17). On an error it records the failure and returns an empty rectangle.
Rect frame_for(uint8_t code, Rect visible, Rect window = {100, 100, 800, 600}) {
    auto r = target_frame(code, window, {screen(visible)}, std::nullopt);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Rect{});
}

TEST(WindowGeometry, CommandTableIsInCodeOrder) {
    for (size_t i = 0; i < COMMANDS.size(); ++i) EXPECT_EQ(COMMANDS[i].code, i);
    EXPECT_EQ(COMMANDS[13].id, "maximize");
    EXPECT_EQ(COMMANDS[17].keywords.back(), "next screen");
}

TEST(WindowGeometry, TilesOfTheVisibleFrame) {
    const Rect v{0, 25, 1440, 875};
    struct Case { uint8_t code; Rect want; };
    // Halves round their shared edge: 25 + 437.5 = 462.5 becomes 463, leaving 438 above and 437
    // below. Code 14 rounds the size itself: nine tenths of 875 is 787.5, so 788.
    const Case cases[] = {
        {0, {0, 25, 720, 875}},   {1, {720, 25, 720, 875}},  {2, {0, 25, 1440, 438}}, {3, {0, 463, 1440, 437}},
        {4, {0, 25, 720, 438}},   {7, {720, 463, 720, 437}}, {13, {0, 25, 1440, 875}},
        {14, {72, 69, 1296, 788}}, {15, {320, 163, 800, 600}},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_for(c.code, v), c.want) << int(c.code);
    // A window larger than the visible frame is fitted into it.
    EXPECT_EQ(frame_for(15, v, {0, 0, 2000, 1000}), (Rect{0, 25, 1440, 875}));
}

TEST(WindowGeometry, HalvesAndThirdsShareRoundedEdges) {
    EXPECT_EQ(frame_for(0, {0, 0, 1441, 900}).width, 721);
    EXPECT_EQ(frame_for(1, {0, 0, 1441, 900}), (Rect{721, 0, 720, 900}));
    // Left of the primary display: X(1/2) = nearest(-720.5) = -721.
    Screen left{{-1441, 0, 1441, 900}, {-1441, 0, 1441, 900}};
    auto lh = target_frame(0, {-1000, 100, 400, 400}, {left}, std::nullopt);
    auto rh = target_frame(1, {-1000, 100, 400, 400}, {left}, std::nullopt);
    EXPECT_EQ(lh->width, 720);
    EXPECT_EQ(rh->x, -721);
    EXPECT_EQ(rh->width, 721);

    const Rect v{0, 0, 1000, 800};
    // The edges are 333.33 and 666.67, rounded to 333 and 667, so the middle third gets 334 and
    // the tiles leave no gap.
    EXPECT_EQ(frame_for(8, v), (Rect{0, 0, 333, 800}));
    EXPECT_EQ(frame_for(9, v), (Rect{333, 0, 334, 800}));
    EXPECT_EQ(frame_for(10, v), (Rect{667, 0, 333, 800}));
    EXPECT_EQ(frame_for(11, v), (Rect{0, 0, 667, 800}));
    EXPECT_EQ(frame_for(12, v), (Rect{333, 0, 667, 800}));
}

TEST(WindowGeometry, ChoosesTheWindowsScreen) {
    std::vector<Screen> two = {{{0, 0, 1000, 800}, {0, 0, 1000, 800}}, {{1000, 0, 1000, 800}, {1000, 0, 1000, 800}}};
    // The window's centre decides first, here (1200, 200). Below, the centre (1100, 900) is on no
    // screen and the overlap decides: 100 x 100 against 300 x 100.
    EXPECT_EQ(window_screen({1100, 100, 200, 200}, two), 1u);
    // Centre off every display (below both); overlaps the second more.
    EXPECT_EQ(window_screen({900, 700, 400, 400}, two), 1u);
    // Off every display: the first.
    EXPECT_EQ(window_screen({5000, 5000, 10, 10}, two), 0u);
    // Equal overlap: the earlier screen wins.
    EXPECT_EQ(window_screen({900, 700, 200, 400}, two), 0u);
}

TEST(WindowGeometry, RestoreAndNextDisplay) {
    config::with_ui_language(1, [] {
        std::vector<Screen> one = {screen({0, 25, 1440, 875})};
        auto none = target_frame(16, {0, 0, 10, 10}, one, std::nullopt);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().to_string(), "Tovra hasn’t moved this window yet, so there’s nothing to restore");
        // A remembered frame comes back unchanged, neither rounded nor pulled onto a screen.
        EXPECT_EQ(*target_frame(16, {0, 0, 10, 10}, one, Rect{5000.5, 100, 500, 400}), (Rect{5000.5, 100, 500, 400}));
        EXPECT_EQ(target_frame(17, {0, 0, 10, 10}, one, std::nullopt).error().to_string(),
                  "Only one display is connected");
        EXPECT_EQ(target_frame(0, {0, 0, 10, 10}, {}, std::nullopt).error().to_string(), "Couldn’t find any display");
    });
    config::with_ui_language(0, [] {
        EXPECT_EQ(target_frame(0, {0, 0, 10, 10}, {}, std::nullopt).error().to_string(), "找不到任何显示器");
    });

    std::vector<Screen> two = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}}, {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}}};
    // Position and size scale with the visible frames: x = 1440 + 100 * 1920 / 1440 = 1573.3, y =
    // 100 * 1055 / 875 = 120.6.
    EXPECT_EQ(*target_frame(17, {100, 125, 720, 400}, two, std::nullopt), (Rect{1573, 121, 960, 482}));
    // Scaling would put the right edge at 3840, past 3360, so the window is pushed back: 3360 -
    // 1067 = 2293, and 1055 - 723 = 332.
    EXPECT_EQ(*target_frame(17, {1000, 500, 800, 600}, two, std::nullopt), (Rect{2293, 332, 1067, 723}));

    std::vector<Screen> three = {{{0, 0, 100, 100}, {0, 0, 100, 100}},
                                 {{100, 0, 100, 100}, {100, 0, 100, 100}},
                                 {{200, 0, 100, 100}, {200, 0, 100, 100}}};
    // After the last screen comes the first.
    EXPECT_EQ(*target_frame(17, {210, 10, 50, 50}, three, std::nullopt), (Rect{10, 10, 50, 50}));
}

TEST(WindowGeometry, NearestAndFrameText) {
    // Halves round away from zero on both sides.
    EXPECT_EQ(nearest(2.5), 3);
    EXPECT_EQ(nearest(-2.5), -3);
    EXPECT_EQ(frame_text({0, 25.4, 719.5, 875}), "0,25 720x875");
}

}  // namespace
}  // namespace tovra::providers::window
