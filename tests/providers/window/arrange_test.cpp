/*
 * Runs window commands against a simulated desktop and compares the resulting frame, set calls,
 * remembered frame and error text. The Desk fixture resets the window memory and the simulator
 * before its tests, and `run` passes a command from the table through `apply`. The simulator
 * counts y upwards from the bottom of a 900-point screen, while commands count from the top, so
 * `frame` and `drag_to` flip between the two. The last test leaves the simulator out and drives
 * `apply` through the TOVRA_WINDOW_FIXTURE variable.
 */
#include <gtest/gtest.h>

#include "platform/window_access.hpp"
#include "providers/window/arrange.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

namespace tovra::providers::window {
namespace {

using platform::sim::SimWindowAccess;

// Throws on an unknown id, so a mistyped command fails the test instead of running another one.
const WindowCommand& cmd(std::string_view id) {
    for (const auto& c : COMMANDS)
        if (c.id == id) return c;
    throw std::runtime_error("no command");
}

// One 1440 x 900 screen whose top 25 points are taken (bottom-left convention);
// the window sits at (100, 100) from the top left, 800 x 600.
struct Desk : ::testing::Test {
    SimWindowAccess sim;
    test::EnvGuard env;
    void SetUp() override {
        env.set("TOVRA_WINDOW_FIXTURE", nullptr);
        env.set("TOVRA_DRY_RUN", nullptr);
        // The memory is reached through free functions, not through the fixture, so an entry for
        // pid 42 would otherwise carry over into the next test.
        memory_clear();
        sim.with([](SimWindowAccess::State& s) {
            // Differs from the front app's pid 42; Failures later sets the front pid to 1 to put
            // Tovra itself in front.
            s.own_pid = 1;
            s.front = platform::FrontApplication{"Editor", 42};
            s.screens = {{{0, 0, 1440, 900}, {0, 0, 1440, 875}}};
            // y is the bottom edge counted from below: 900 - 100 - 600 = 200, which `frame` turns
            // back into 900 - (200 + 600) = 100.
            s.window = platform::sim::SimWindow{{100, 900 - 100 - 600, 800, 600}};
        });
    }
    Result<Outcome> run(std::string_view id) {
        return config::with_ui_language(1, [&] { return apply(cmd(id), sim); });
    }
    // The window's frame in top-left coordinates.
    Rect frame() {
        return sim.with([](SimWindowAccess::State& s) {
            auto f = s.window->frame;
            return Rect{f.x, 900 - (f.y + f.height), f.width, f.height};
        });
    }
    // Writes the frame straight into the simulator, so the window memory doesn't learn of the
    // move, just as with a drag by hand.
    void drag_to(Rect r) {
        sim.with([&](SimWindowAccess::State& s) { s.window->frame = {r.x, 900 - (r.y + r.height), r.width, r.height}; });
    }
    // An unexpected success becomes a text that matches no message, so the comparison fails and
    // shows it.
    std::string error_of(std::string_view id) {
        auto r = run(id);
        return r ? std::string("(success)") : r.error().to_string();
    }
};

TEST_F(Desk, LeftHalfThenRestoreAndTheMemoryChain) {
    ASSERT_TRUE(run("left-half"));
    EXPECT_EQ(frame(), (Rect{0, 25, 720, 875}));
    // Size, position, size again, then the element is released.
    auto log = sim.with([](SimWindowAccess::State& s) { return s.log; });
    // Must stop the test: with fewer than four entries, `log.size() - 4` would wrap round to a
    // huge index.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4], "size 720x875");
    // The position is the window's top edge counted from below: 900 - 25 = 875.
    EXPECT_EQ(log[log.size() - 3], "position 0,875");
    EXPECT_EQ(log[log.size() - 2], "size 720x875");
    EXPECT_EQ(log.back(), "release");

    // The window still sits where left-half put it, so the chain goes on and restore goes back
    // past both commands to the first frame. It also drops the entry, which is why a second
    // restore fails.
    ASSERT_TRUE(run("maximize"));
    ASSERT_TRUE(run("restore"));
    EXPECT_EQ(frame(), (Rect{100, 100, 800, 600}));
    EXPECT_FALSE(memory_lookup(42));
    EXPECT_EQ(error_of("restore"), "Tovra hasn’t moved this window yet, so there’s nothing to restore");

    // A drag of more than 2 points in between starts a new chain.
    ASSERT_TRUE(run("left-half"));
    drag_to({300, 200, 720, 875});
    ASSERT_TRUE(run("maximize"));
    ASSERT_TRUE(run("restore"));
    EXPECT_EQ(frame(), (Rect{300, 200, 720, 875}));
}

TEST(WindowMemory, WithinTwoPointsKeepsTheChain) {
    // The first rectangle is the frame to restore, the second the one last placed. 12, 8, 102 and
    // 98 are each exactly 2 away from the placed values, which still counts as unmoved; 12.5 is
    // 2.5 away and starts a new chain.
    WindowMemoryEntry e{{1, 1, 1, 1}, {10, 10, 100, 100}};
    EXPECT_EQ(remember(e, {12, 8, 102, 98}, {0, 0, 5, 5}).initial, (Rect{1, 1, 1, 1}));
    EXPECT_EQ(remember(e, {12.5, 10, 100, 100}, {0, 0, 5, 5}).initial, (Rect{12.5, 10, 100, 100}));
    EXPECT_EQ(remember(std::nullopt, {3, 3, 3, 3}, {0, 0, 5, 5}).initial, (Rect{3, 3, 3, 3}));
    EXPECT_EQ(remember(e, {12, 8, 102, 98}, {0, 0, 5, 5}).placed, (Rect{0, 0, 5, 5}));
}

TEST_F(Desk, CentreOfAFittingWindowOnlyMoves) {
    // Centring keeps 800 x 600, so it needs no size change: x = (1440 - 800) / 2 = 320, y = 25 +
    // (875 - 600) / 2 = 162.5, rounded to 163.
    sim.with([](SimWindowAccess::State& s) { s.window->size_settable = false; });
    ASSERT_TRUE(run("center"));
    EXPECT_EQ(frame(), (Rect{320, 163, 800, 600}));
    EXPECT_EQ(error_of("maximize"), "“Editor”’s window can’t be resized");
}

TEST_F(Desk, Failures) {
    // Settings pile up through this test. From the read error on, each new failure is met earlier
    // in `apply` than those already set, so its message wins; the order of the steps matters.
    sim.with([](SimWindowAccess::State& s) { s.window->position_settable = false; });
    EXPECT_EQ(error_of("left-half"), "“Editor”’s window can’t be moved (it may be in full screen)");
    sim.with([](SimWindowAccess::State& s) {
        // Has to be settable again, or the "can’t be moved" message would hide the refused set.
        s.window->position_settable = true;
        s.window->position_result = -25200;
    });
    EXPECT_EQ(error_of("left-half"), "“Editor” refused to change its window (AXPosition, error -25200)");
    EXPECT_FALSE(memory_lookup(42));  // a failed set updates no memory
    sim.with([](SimWindowAccess::State& s) { s.window->position_result = platform::ACCESS_DISABLED; });
    EXPECT_EQ(error_of("left-half"), "Accessibility permission is missing, so other apps’ windows can’t be arranged");
    sim.with([](SimWindowAccess::State& s) { s.read_error = -25204; });
    EXPECT_EQ(error_of("left-half"), "AXPosition: AX error -25204");
    // Both lookups have to fail, since the main window stands in when just the focused one is
    // missing.
    sim.with([](SimWindowAccess::State& s) { s.focused_error = -25212; s.main_error = -25212; });
    EXPECT_EQ(error_of("left-half"), "“Editor” has no open window");
    sim.with([](SimWindowAccess::State& s) { s.application_opens = false; });
    EXPECT_EQ(error_of("left-half"), "Couldn’t access “Editor”");
    sim.with([](SimWindowAccess::State& s) { s.front->pid = 1; });
    EXPECT_EQ(error_of("left-half"), "Tovra itself is in front, so there’s no window to arrange");
    sim.with([](SimWindowAccess::State& s) { s.front.reset(); });
    EXPECT_EQ(error_of("left-half"), "Couldn’t find the frontmost app");
    sim.with([](SimWindowAccess::State& s) { s.unavailable = "Other apps’ windows can’t be moved or resized under Wayland"; });
    EXPECT_EQ(error_of("left-half"), "Other apps’ windows can’t be moved or resized under Wayland");
}

TEST_F(Desk, FocusedWindowFallsBackToTheMainWindow) {
    sim.with([](SimWindowAccess::State& s) { s.focused_error = -25212; });
    ASSERT_TRUE(run("right-half"));
    EXPECT_EQ(frame(), (Rect{720, 25, 720, 875}));
}

TEST_F(Desk, UntrustedShowsThePermissionPage) {
    sim.with([](SimWindowAccess::State& s) { s.trusted = false; });
    // A missing permission comes back as a successful outcome holding a page, not as an error.
    auto out = run("left-half");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Outcome::Kind::Detail);
    EXPECT_EQ(frame(), (Rect{100, 100, 800, 600}));
}

TEST_F(Desk, DryRunMovesNothing) {
    env.set("TOVRA_DRY_RUN", "1");
    auto out = run("left-half");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Outcome::Kind::Text);
    EXPECT_NE(out->text.find("[dry-run] window left-half 0,25 720x875"), std::string::npos) << out->text;
    EXPECT_EQ(frame(), (Rect{100, 100, 800, 600}));
    EXPECT_FALSE(memory_lookup(42));
}

TEST(WindowFixture, ApplyWithTheFixture) {
    test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", nullptr);
    // Here y counts from the top, unlike in Desk, so the visible frame starts at 25.
    env.set("TOVRA_WINDOW_FIXTURE",
            R"({"screens":[{"frame":[0,0,1440,900],"visible":[0,25,1440,875]}],"window":[100,100,800,600]})");
    config::with_ui_language(1, [&] {
        auto out = apply(cmd("left-half"));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->text, "[fixture] window left-half 0,25 720x875");
        // Fails even after the left-half above: applying to a fixture leaves nothing to restore,
        // which comes from the fixture's own restore value.
        EXPECT_EQ(apply(cmd("restore")).error().to_string(),
                  "Tovra hasn’t moved this window yet, so there’s nothing to restore");
        EXPECT_EQ(apply(cmd("next-display")).error().to_string(), "Only one display is connected");
    });
    // The array form, with a remembered frame.
    env.set("TOVRA_WINDOW_FIXTURE", R"([[[[0,0,1440,900],[0,25,1440,875]]],[1,2,3,4],true,[5,6,7,8]])");
    auto restored = apply(cmd("restore"));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->text, "[fixture] window restore 5,6 7x8");
    // A rectangle with three numbers makes the load fail.
    env.set("TOVRA_WINDOW_FIXTURE", R"({"screens":[],"window":[1,2,3]})");
    EXPECT_FALSE(load_fixture());
    env.set("TOVRA_WINDOW_FIXTURE", R"({"screens":[],"window":[1,2,3,4],"restore":null})");
    auto fx = load_fixture();
    // Two layers: the outer says whether loading worked, the inner whether there is a fixture. A
    // missing "trusted" counts as true, and a null "restore" as none.
    ASSERT_TRUE(fx && *fx);
    EXPECT_TRUE((*fx)->trusted);
    EXPECT_FALSE((*fx)->restore);
}

}  // namespace
}  // namespace tovra::providers::window
