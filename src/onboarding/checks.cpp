/*
 * Turns the platform's answers about permissions and windows into plain values for the welcome
 * window and the guide panel. One half gives each permission its texts and its state. The other
 * half is a pipeline: window_entries filters the raw window list, observe reduces it to a
 * SettingsState, decide picks show, hide or close, and screen_visible_frame with place computes
 * the panel's rectangle. Nothing is remembered between calls, so the caller passes in what it has
 * learned, such as whether a settings window was seen.
 */
#include "onboarding/checks.hpp"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "util/lang.hpp"

namespace tovra::onboarding {

// The rows must stand in the order of the Permission values, because info uses the value as an
// index. A new permission needs a row here, a larger array and a slot in States.
const std::array<PermissionInfo, 3>& permission_table() {
    static const std::array<PermissionInfo, 3> t = {{
        {Permission::Accessibility, "Accessibility", "辅助功能", "Accessibility", "选中剪贴板记录后自动粘贴到前台应用",
         "Paste a clipboard item straight into the app you're using", "accessibility", Tint::Blue,
         "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
        {Permission::ScreenRecording, "ScreenRecording", "录屏与系统录音", "Screen & System Audio Recording", "区域截图与识别文字",
         "Capture part of the screen and recognize its text", "scan", Tint::Indigo,
         "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
        {Permission::Automation, "Automation", "自动化", "Automation", "跳转到终端里正在运行的 Agent 会话",
         "Jump to Agent sessions running in a terminal window.", "terminal", Tint::Graphite,
         "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation"},
    }};
    return t;
}

const PermissionInfo& info(Permission p) { return permission_table()[static_cast<size_t>(p)]; }
std::string title(Permission p) { return tr(info(p).title_zh, info(p).title_en); }
std::string description(Permission p) { return tr(info(p).desc_zh, info(p).desc_en); }

std::string debug(const States& s) {
    static constexpr std::string_view names[] = {"Granted", "NotGranted", "Unknown"};
    return fmt::format("[{}, {}, {}]", names[static_cast<size_t>(s[0])], names[static_cast<size_t>(s[1])],
                       names[static_cast<size_t>(s[2])]);
}

// The limits are tested before the cast, since converting a double that does not fit is undefined
// behaviour. 2.9 gives 2 and -2.9 gives -2.
int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    // The literal rounds to 2^63, the first double above the int64_t range, so >= is needed to
    // catch it.
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

bool accessibility_granted(platform::Permissions& p) { return p.accessibility_granted(); }

// When the preflight says no, the window list serves as evidence: macOS withholds the names of
// other applications' windows without this permission.
bool screen_recording_granted(platform::Permissions& p) {
    if (p.screen_capture_preflight()) return true;
    auto list = p.window_list();
    if (!list) return false;
    const int32_t self = static_cast<int32_t>(::getpid());
    for (const auto& w : *list) {
        int32_t owner = w.owner_pid ? saturate_i32(*w.owner_pid) : 0;
        // Our own windows prove nothing, as their names are readable anyway. A window without a
        // layer is skipped too.
        if (!w.layer || saturate_i64(*w.layer) != 0 || owner == self) continue;
        if (!w.name || w.name->empty()) continue;
        auto bundle = p.bundle_id_of(owner);
        if (!bundle) continue;
        if (*bundle != "com.apple.dock") return true;
    }
    return false;
}

// Follows the order of the Permission values. Automation is not checked, so its slot stays
// Unknown.
States current_states(platform::Permissions& p) {
    return {accessibility_granted(p) ? PermissionState::Granted : PermissionState::NotGranted,
            screen_recording_granted(p) ? PermissionState::Granted : PermissionState::NotGranted, PermissionState::Unknown};
}

// Automation gives false here while current_states reports Unknown, so false does not always mean
// refused.
bool granted(Permission k, platform::Permissions& p) {
    switch (k) {
        case Permission::Accessibility: return accessibility_granted(p);
        case Permission::ScreenRecording: return screen_recording_granted(p);
        case Permission::Automation: return false;
    }
    return false;
}

namespace {
// Whole numbers keep one decimal: 640 prints as "640.0", while 640.25 stays "640.25".
std::string f1(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{:.1f}", v);
    return fmt::format("{}", v);
}
}  // namespace

std::string debug(const Rect& r) {
    return fmt::format("Rect {{ x: {}, y: {}, width: {}, height: {} }}", f1(r.x), f1(r.y), f1(r.width), f1(r.height));
}

std::string debug(const SettingsState& s) {
    static constexpr std::string_view names[] = {"Settings", "SelfApp", "Other", "Unknown"};
    return fmt::format("SettingsState {{ settings: {}, auth_prompt: {}, frontmost: {}, settings_running: {} }}",
                       s.settings ? "Some(" + debug(*s.settings) + ")" : std::string("None"), s.auth_prompt,
                       names[static_cast<size_t>(s.frontmost)], s.settings_running);
}

std::string debug(const GuideAction& a) {
    switch (a.kind) {
        case GuideAction::Kind::Show: return "Show(" + (a.at ? "Some(" + debug(*a.at) + ")" : std::string("None")) + ")";
        case GuideAction::Kind::Hide: return "Hide";
        case GuideAction::Kind::Close: return "Close";
    }
    return "Hide";
}

std::optional<std::vector<WindowEntry>> window_entries(const std::vector<platform::WindowInfo>& list,
                                                       platform::Permissions& p) {
    std::vector<WindowEntry> out;
    std::map<int32_t, bool> settings_pid;
    for (const auto& w : list) {
        // An entry without bounds is only skipped, whereas one with incomplete bounds rejects the
        // whole list.
        if (!w.has_bounds) continue;
        if (!w.x || !w.y || !w.width || !w.height) return std::nullopt;
        if (!std::isfinite(*w.x) || !std::isfinite(*w.y) || !std::isfinite(*w.width) || !std::isfinite(*w.height)) continue;
        WindowEntry e;
        e.bounds = {*w.x, *w.y, *w.width, *w.height};
        e.owner = w.owner_pid ? saturate_i32(*w.owner_pid) : 0;
        // A missing layer becomes -1, which fails both the layer 0 tests and the 0 to 8 range in
        // observe.
        e.layer = w.layer ? saturate_i64(*w.layer) : -1;
        e.owner_name = w.owner_name.value_or("");
        auto it = settings_pid.find(e.owner);
        // The bundle is looked up once per process and call. An owner without a bundle id compares
        // unequal and counts as not settings.
        if (it == settings_pid.end()) it = settings_pid.emplace(e.owner, p.bundle_id_of(e.owner) == std::string(SETTINGS_BUNDLE)).first;
        e.is_settings = it->second;
        out.push_back(std::move(e));
    }
    return out;
}

// Relies on the entries running from front to back: a lower index means nearer to the user.
SettingsState observe(const std::vector<WindowEntry>& entries, int32_t self_pid, bool settings_running) {
    SettingsState s;
    s.settings_running = settings_running;
    auto big = [](const WindowEntry& e) { return e.bounds.width >= 100 && e.bounds.height >= 100; };
    std::optional<size_t> followed;
    for (size_t i = 0; i < entries.size(); ++i) {
        const WindowEntry& e = entries[i];
        if (e.layer != 0 || !big(e) || !e.is_settings) continue;
        // The largest settings window is followed, and on equal areas the one further back. With a
        // 400x200 sheet at index 0 and a 700x500 window at index 1, index 1 is followed and the
        // sheet then counts as a prompt.
        if (!followed || e.bounds.width * e.bounds.height >= entries[*followed].bounds.width * entries[*followed].bounds.height)
            followed = i;
    }
    if (followed) {
        s.settings = entries[*followed].bounds;
        for (size_t i = 0; i < *followed; ++i)
            if (entries[i].layer == 0 && big(entries[i]) && entries[i].is_settings) s.auth_prompt = true;
    }
    for (const WindowEntry& e : entries)
        if ((e.owner_name == "loginwindow" || e.owner_name == "UserNotificationCenter" || e.owner_name == "SecurityAgent") &&
            big(e) && e.layer >= 0 && e.layer <= 8)
            s.auth_prompt = true;
    for (const WindowEntry& e : entries)
        if (e.layer == 0 && big(e)) {
            // Missing owners are stored as 0, so a self_pid of 0 must not match them.
            s.frontmost = e.is_settings ? Frontmost::Settings : (self_pid != 0 && e.owner == self_pid) ? Frontmost::SelfApp : Frontmost::Other;
            break;
        }
    return s;
}

// The order of the tests matters. A running settings app without a window only hides the panel;
// closing needs the app gone after its window was seen. With no window ever seen, the panel may
// still show, at its default place.
GuideAction decide(const SettingsState& s, bool saw_settings) {
    if (!s.settings && s.settings_running) return {GuideAction::Kind::Hide, std::nullopt};
    if (!s.settings && saw_settings) return {GuideAction::Kind::Close, std::nullopt};
    if (s.auth_prompt || s.frontmost == Frontmost::Other) return {GuideAction::Kind::Hide, std::nullopt};
    return {GuideAction::Kind::Show, s.settings};
}

// With y growing downwards, the panel sits 20 above the followed window's bottom edge. A window at
// 400,200 of 720x600 on a 1440x900 screen gives x = 400 + 160 / 2 = 480 and y = 800 - 124 - 20 =
// 656.
Rect place(const std::optional<Rect>& s, const Rect& vf) {
    double w = std::min(vf.width, 560.0), h = std::min(vf.height, 124.0);
    double x, y;
    if (s) {
        x = s->x + (s->width - w) / 2;
        y = s->y + s->height - h - 20;
    } else {
        x = vf.x + (vf.width - w) / 2;
        y = vf.y + vf.height - h - 24;
    }
    x = std::min(std::max(x, vf.x), std::max(vf.x + vf.width - w, vf.x));
    // The inner max keeps the upper limit from passing above the screen's top: at a height of 130
    // it would be 130 - 124 - 24 = -18.
    y = std::min(std::max(y, vf.y), std::max(vf.y + vf.height - h - 24, vf.y));
    return {std::round(x), std::round(y), w, h};
}

std::optional<Rect> screen_visible_frame(const std::optional<Rect>& r, const std::vector<platform::Permissions::Frame>& screens) {
    if (screens.empty()) return std::nullopt;
    // Each screen's frame is taken as its visible frame here.
    const platform::Permissions::Frame* pick = &screens.front();
    if (r) {
        double cx = r->x + r->width / 2, cy = r->y + r->height / 2;
        // The far edges are excluded, so a centre at x = 1440 between two adjoining screens
        // belongs to the right one only.
        for (const auto& s : screens)
            if (s.x <= cx && cx < s.x + s.width && s.y <= cy && cy < s.y + s.height) {
                pick = &s;
                break;
            }
    }
    return Rect{pick->x, pick->y, pick->width, pick->height};
}

}  // namespace tovra::onboarding
