#pragma once
// The three permissions the welcome window knows, their states and checks,
// and the guide panel's reading of the window list: which window to follow,
// whether a prompt or another app is in front, and where the panel goes.
// Plain C++ over the platform's permission service.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "platform/permissions.hpp"

namespace tovra::onboarding {

enum class Permission : uint8_t { Accessibility = 0, ScreenRecording = 1, Automation = 2 };
enum class PermissionState : uint8_t { Granted = 0, NotGranted = 1, Unknown = 2 };

struct PermissionInfo {
    Permission permission;
    std::string_view name;  // "Accessibility"
    std::string_view title_zh, title_en, desc_zh, desc_en;
    std::string_view icon;
    Tint tint;
    std::string_view link;  // the system settings pane
};
const std::array<PermissionInfo, 3>& permission_table();
const PermissionInfo& info(Permission p);
std::string title(Permission p);
std::string description(Permission p);

using States = std::array<PermissionState, 3>;
// "[NotGranted, Granted, Unknown]"
std::string debug(const States& s);

// A double converted towards zero into the integer type, saturating (NaN gives 0).
int64_t saturate_i64(double v);
int32_t saturate_i32(double v);

bool accessibility_granted(platform::Permissions& p);
// The preflight answer, else a named layer-0 window of another application
// that is not the Dock.
bool screen_recording_granted(platform::Permissions& p);
States current_states(platform::Permissions& p);
bool granted(Permission k, platform::Permissions& p);

// ---- the guide panel ----

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// "Rect { x: 640.0, y: 700.0, width: 560.0, height: 124.0 }"
std::string debug(const Rect& r);

struct WindowEntry {
    std::string owner_name;
    int64_t layer = -1;
    Rect bounds;
    int32_t owner = 0;
    bool is_settings = false;
};

enum class Frontmost : uint8_t { Settings = 0, SelfApp = 1, Other = 2, Unknown = 3 };

struct SettingsState {
    std::optional<Rect> settings;
    bool auth_prompt = false;
    Frontmost frontmost = Frontmost::Unknown;
    bool settings_running = false;
};
std::string debug(const SettingsState& s);

struct GuideAction {
    enum class Kind : uint8_t { Show, Hide, Close } kind = Kind::Hide;
    std::optional<Rect> at;  // Show
    bool operator==(const GuideAction&) const = default;
};
std::string debug(const GuideAction& a);

inline constexpr std::string_view SETTINGS_BUNDLE = "com.apple.systempreferences";

// The entries of a window list; none when a bounds dictionary lacks one of its numbers.
std::optional<std::vector<WindowEntry>> window_entries(const std::vector<platform::WindowInfo>& list,
                                                       platform::Permissions& p);
SettingsState observe(const std::vector<WindowEntry>& entries, int32_t self_pid, bool settings_running);
GuideAction decide(const SettingsState& s, bool saw_settings);
// The panel's frame by a followed window (or at the default place) inside a visible frame.
Rect place(const std::optional<Rect>& followed, const Rect& visible);
// The visible frame of the screen holding the rectangle's centre, else the first.
std::optional<Rect> screen_visible_frame(const std::optional<Rect>& r, const std::vector<platform::Permissions::Frame>& screens);

}  // namespace tovra::onboarding
