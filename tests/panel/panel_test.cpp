/*
 * Checks where the panel is put on a screen, which screen is chosen, and which application gets
 * the focus back once the panel hides. No real display is needed: a simulated window system
 * supplies screens, mouse and front application, and logs what it is asked to do. The remembered
 * process ids are globals of the panel code, so the order of steps within the hand-back test
 * matters.
 */
#include <gtest/gtest.h>

#include "panel/panel.hpp"
#include "platform/sim/window_system.hpp"

using namespace tovra;
using platform::Rect;

TEST(Placement, NumbersOfTheLayout) {
    struct Case {
        Rect vf;
        // Here y grows upwards. The first case fits a gap of a quarter of the height above the
        // panel: 900 - 225 - 520 = 155. With 600 that gives -70, hence 0; with 400 the top edge
        // decides: 400 - 520 = -120.
        double x, y;
    } cases[] = {
        {{0, 0, 1440, 900}, 360, 155},
        {{0, 0, 1440, 600}, 360, 0},      // raised to the bottom of the visible area
        {{0, 0, 1440, 400}, 360, -120},   // taller than the area: the top edge wins
        {{100, 50, 1001, 900}, 241, 205}, // 240.5 rounds away from zero
    };
    for (const auto& c : cases) {
        auto p = panel::place(c.vf, 720, 520);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
}

TEST(Placement, ScreenUnderMouseOrPrimary) {
    std::vector<platform::ScreenFrames> s = {{{0, 0, 1440, 900}, {0, 0, 1440, 875}},
                                             {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}}};
    EXPECT_EQ(panel::choose_screen(s, config::PanelScreen::Mouse, {1440, 10}), 0u);  // shared edge: first
    EXPECT_EQ(panel::choose_screen(s, config::PanelScreen::Mouse, {2000, 10}), 1u);
    EXPECT_EQ(panel::choose_screen(s, config::PanelScreen::Mouse, {-5, -5}), 0u);
    EXPECT_EQ(panel::choose_screen(s, config::PanelScreen::Primary, {2000, 10}), 0u);
    platform::sim::SimWindowSystem ws;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(panel::placement(ws, config::PanelScreen::Mouse, 720, 520));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tovra: 没有可用的屏幕，面板不重新定位\n");
    ws.screen_list = s;
    ws.mouse = {2000, 10};
    auto p = panel::placement(ws, config::PanelScreen::Mouse, 720, 520);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->screen, 1u);
    // Centred on the second screen: 1440 + (1920 - 720) / 2 = 2040.
    EXPECT_EQ(p->origin.x, 2040);
}

TEST(HandBack, ActivatesRememberedAppOrHidesProgram) {
    platform::sim::SimWindowSystem ws;
    ws.running = {42};
    ws.front = 42;
    panel::pending_return_app_pid = 7;
    panel::remember_front_app(ws);
    EXPECT_EQ(panel::return_app_pid.load(), 42);
    EXPECT_EQ(panel::pending_return_app_pid.load(), 0);  // taken either way
    // With no front application, the pending id 7 is used instead.
    ws.front = 0;
    panel::pending_return_app_pid = 7;
    panel::remember_front_app(ws);
    EXPECT_EQ(panel::return_app_pid.load(), 7);

    ws.other_visible = true;  // the settings window stays open
    panel::after_hide(ws, 42);
    EXPECT_EQ(ws.log, std::vector<std::string>{"activate 42"});
    ws.other_visible = false;
    panel::after_hide(ws, 42);
    EXPECT_EQ(ws.log.back(), "hide app");
    ws.log.clear();
    // Neither a zero id nor an inactive program may cause any action.
    panel::after_hide(ws, 0);
    ws.active = false;
    panel::after_hide(ws, 42);
    EXPECT_TRUE(ws.log.empty());
}
