// The permission checks and the guide panel's reading of a window list.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>

#include "onboarding/checks.hpp"

using namespace tovra;
using namespace tovra::onboarding;
using platform::WindowInfo;

namespace {

class FakePermissions : public platform::Permissions {
public:
    bool ax = false, preflight = false;
    std::optional<std::vector<WindowInfo>> windows = std::vector<WindowInfo>{};
    std::map<int32_t, std::string> apps;
    int lookups = 0;
    bool accessibility_granted() override { return ax; }
    bool screen_capture_preflight() override { return preflight; }
    std::optional<std::vector<WindowInfo>> window_list() override { return windows; }
    std::optional<std::string> bundle_id_of(int32_t pid) override {
        ++lookups;
        auto it = apps.find(pid);
        if (it == apps.end()) return std::nullopt;
        return it->second;
    }
    bool is_running(const std::string&) override { return false; }
    bool simulated() const override { return true; }
    std::vector<Frame> screens() override { return {}; }
};

WindowInfo win(std::optional<std::string> name, std::optional<double> layer, std::optional<double> owner,
               Rect b = {0, 0, 800, 600}, std::string owner_name = "") {
    WindowInfo w;
    w.name = std::move(name);
    w.layer = layer;
    w.owner_pid = owner;
    w.has_bounds = true;
    w.x = b.x;
    w.y = b.y;
    w.width = b.width;
    w.height = b.height;
    w.owner_name = std::move(owner_name);
    return w;
}

}  // namespace

TEST(PermissionChecks, ScreenRecordingHeuristic) {
    FakePermissions p;
    const double self = ::getpid();
    p.apps = {{10, "org.other"}, {11, "com.apple.dock"}, {12, "org.named"}};
    p.windows = std::vector<WindowInfo>{win(std::nullopt, 0, 10), win("", 0, 10), win("Dock", 0, 11), win("mine", 0, self),
                                        win("panel", 3, 12), win("unknown app", 0, 99)};
    EXPECT_FALSE(screen_recording_granted(p));
    p.windows->push_back(win("Editor", 0, 12));
    EXPECT_TRUE(screen_recording_granted(p));
    // Granted by the preflight: the list is not looked at.
    p.preflight = true;
    p.lookups = 0;
    EXPECT_TRUE(screen_recording_granted(p));
    EXPECT_EQ(p.lookups, 0);
    p.preflight = false;
    p.windows.reset();
    EXPECT_FALSE(screen_recording_granted(p));
    EXPECT_EQ(debug(current_states(p)), "[NotGranted, NotGranted, Unknown]");
    p.ax = true;
    EXPECT_EQ(debug(current_states(p)), "[Granted, NotGranted, Unknown]");
}

TEST(PermissionChecks, SaturatingConversions) {
    EXPECT_EQ(saturate_i32(std::nan("")), 0);
    EXPECT_EQ(saturate_i32(1e20), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturate_i32(-1e20), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturate_i32(-3.9), -3);
    EXPECT_EQ(saturate_i64(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(saturate_i64(std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::max());
}

TEST(GuideLogic, DebugForms) {
    EXPECT_EQ(debug(Rect{640, 700, 560, 124}), "Rect { x: 640.0, y: 700.0, width: 560.0, height: 124.0 }");
    EXPECT_EQ(debug(GuideAction{GuideAction::Kind::Show, std::nullopt}), "Show(None)");
    SettingsState s;
    EXPECT_EQ(debug(s), "SettingsState { settings: None, auth_prompt: false, frontmost: Unknown, settings_running: false }");
}

TEST(GuideLogic, EntriesFollowTheLargestSettingsWindowAndSeePrompts) {
    FakePermissions p;
    p.apps = {{50, std::string(SETTINGS_BUNDLE)}, {60, "org.other"}};
    const int32_t self = 4242;
    // A smaller settings window (a sheet) in front of the larger one: a prompt.
    std::vector<WindowInfo> list{win("sheet", 0, 50, {100, 100, 300, 200}), win("main", 0, 50, {0, 0, 900, 700})};
    auto e = window_entries(list, p);
    ASSERT_TRUE(e);
    EXPECT_EQ(p.lookups, 1);  // one lookup per owner and tick
    SettingsState s = observe(*e, self, true);
    ASSERT_TRUE(s.settings);
    EXPECT_EQ(*s.settings, (Rect{0, 0, 900, 700}));
    EXPECT_TRUE(s.auth_prompt);
    EXPECT_EQ(s.frontmost, Frontmost::Settings);
    EXPECT_EQ(decide(s, true).kind, GuideAction::Kind::Hide);
    // SecurityAgent on layer 9 does not count, on layer 8 it does.
    list = {win("main", 0, 50), win("", 9, 70, {0, 0, 200, 200}, "SecurityAgent")};
    s = observe(*window_entries(list, p), self, true);
    EXPECT_FALSE(s.auth_prompt);
    EXPECT_EQ(decide(s, true), (GuideAction{GuideAction::Kind::Show, Rect{0, 0, 800, 600}}));
    list[1].layer = 8;
    EXPECT_TRUE(observe(*window_entries(list, p), self, true).auth_prompt);
    // Another program in front hides; this program in front does not.
    list = {win("x", 0, 60), win("main", 0, 50)};
    EXPECT_EQ(decide(observe(*window_entries(list, p), self, true), true).kind, GuideAction::Kind::Hide);
    list = {win("welcome", 0, self), win("main", 0, 50)};
    s = observe(*window_entries(list, p), self, true);
    EXPECT_EQ(s.frontmost, Frontmost::SelfApp);
    EXPECT_EQ(decide(s, true).kind, GuideAction::Kind::Show);
    // Settings quit after it was seen: close; running without a window: hide.
    SettingsState none;
    EXPECT_EQ(decide(none, true).kind, GuideAction::Kind::Close);
    none.settings_running = true;
    EXPECT_EQ(decide(none, true).kind, GuideAction::Kind::Hide);
    EXPECT_EQ(decide(SettingsState{}, false).kind, GuideAction::Kind::Show);
    // A bounds dictionary without one of its numbers discards the list; a non-finite value skips the window.
    list = {win("main", 0, 50)};
    list[0].height.reset();
    EXPECT_FALSE(window_entries(list, p));
    list = {win("main", 0, 50), win("main", 0, 50)};
    list[0].width = std::numeric_limits<double>::infinity();
    EXPECT_EQ(window_entries(list, p)->size(), 1u);
}

TEST(GuideLogic, Placement) {
    const Rect vf{0, 25, 1440, 875};
    // Centred on the followed window, bottom edge 20 above its bottom.
    EXPECT_EQ(place(Rect{200, 100, 1000, 600}, vf), (Rect{420, 556, 560, 124}));
    // A window reaching the bottom: 24 above the visible frame's bottom instead.
    EXPECT_EQ(place(Rect{200, 300, 1000, 600}, vf), (Rect{420, 752, 560, 124}));
    // Without a window: bottom centre.
    EXPECT_EQ(place(std::nullopt, vf), (Rect{440, 752, 560, 124}));
    // A small screen shrinks the panel.
    EXPECT_EQ(place(std::nullopt, Rect{0, 0, 500, 100}), (Rect{0, 0, 500, 100}));
    std::vector<platform::Permissions::Frame> screens{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    EXPECT_EQ(screen_visible_frame(Rect{1500, 10, 100, 100}, screens), (Rect{1440, 0, 1920, 1080}));
    EXPECT_EQ(screen_visible_frame(Rect{-900, 10, 100, 100}, screens), (Rect{0, 0, 1440, 900}));
    EXPECT_FALSE(screen_visible_frame(std::nullopt, {}));
}
