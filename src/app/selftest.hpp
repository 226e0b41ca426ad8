#pragma once
// The self-test mode: the running application drives its own launcher from
// environment settings and prints one line per step on standard output.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deeplink/deeplink.hpp"
#include "hotkey/registry.hpp"
#include "launcher/launcher.hpp"
#include "util/executor.hpp"

namespace tovra::app::selftest {

// One synthetic pointer event for the target window, in its coordinates.
struct PointerEvent {
    enum class Kind : uint8_t { Move, Press, Release, Scroll };
    enum class Button : uint8_t { None, Left, Right };
    Kind kind = Kind::Move;
    Button button = Button::None;  // Press, Release; Move: the button held
    float x = 0, y = 0;
    int clicks = 1;
    float dy = 0;  // Scroll, in pixels
    bool operator==(const PointerEvent&) const = default;
};

// What the capture windows show: the session's overlays and selection, the
// text-recognition panel, the pins and the capture events.
struct CaptureView {
    size_t overlays = 0;
    std::optional<std::array<double, 4>> selection;
    bool busy = false;
    std::optional<std::string> result;  // the result panel's text, when one is open
    size_t pins = 0;
    std::vector<std::string> log;
};
// "overlays=0 selection=None busy=false result=None pins=0 log=[]"
std::string capture_state(const CaptureView& c);

struct Hooks {
    std::shared_ptr<launcher::Launcher> launcher;
    std::function<bool()> window_active;
    std::function<void(const hotkey::GlobalCommand&)> dispatch_hotkey;
    std::function<void(const deeplink::DeepLink&)> dispatch_link;
    std::function<void()> quit;
    std::function<void()> after_update = [] {};
    // Opens the settings window at the page; false when no settings window opened.
    std::function<bool(settings::Page)> open_settings = [](settings::Page) { return false; };
    // Sends one pointer event to the launcher window and redraws it at once.
    std::function<void(const PointerEvent&)> pointer = [](const PointerEvent&) {};
    // One character typed into the launcher window (its focused input).
    std::function<void(const std::string&)> type_char = [](const std::string&) {};
    // Whether the panel's native window exists and is the key (active) window.
    std::function<bool()> panel_exists = [] { return true; };
    // Posts a real key press (macOS virtual key code, no modifiers).
    std::function<Status(uint16_t)> post_key = [](uint16_t) -> Status { return fail("no key posting"); };
    // Renders the launcher window into a PNG at the path; an error text when it cannot.
    std::function<Status(const std::string&)> save_snapshot = [](const std::string&) -> Status {
        return fail("这个版本不能给窗口截图");
    };
    std::function<CaptureView()> captures = [] { return CaptureView{}; };
    // Whether a capture window is open (the first overlay, else the result
    // panel, else the newest pin): key-script tokens then go to it.
    std::function<bool()> capture_target = [] { return false; };
    // One pointer event, one keystroke and a snapshot for that window.
    std::function<void(const PointerEvent&)> capture_pointer = [](const PointerEvent&) {};
    std::function<void(const launcher::KeyPress&)> capture_key = [](const launcher::KeyPress&) {};
    std::function<Status(const std::string&)> save_capture_snapshot = [](const std::string&) -> Status {
        return fail("no capture window");
    };
    // The settings window, the key script's default target once the settings
    // step opened it: one pointer event (redrawn at once), one keystroke to
    // its focused control, one typed character, and a snapshot. Input for a
    // window that has closed meanwhile is dropped.
    std::function<void(const PointerEvent&)> settings_pointer = [](const PointerEvent&) {};
    std::function<void(const launcher::KeyPress&)> settings_key = [](const launcher::KeyPress&) {};
    std::function<void(const std::string&)> settings_type_char = [](const std::string&) {};
    std::function<Status(const std::string&)> save_settings_snapshot = [](const std::string&) -> Status {
        return fail("window not found");
    };
    // Puts an agent's approval item up in the panel as the agent socket does.
    std::function<bool(const ResultItem&)> show_approval = [](const ResultItem&) { return false; };
    // What the panel's form column draws (LauncherView::drawn_form); empty without one.
    std::function<std::string()> drawn_form = [] { return std::string(); };
};

// Pointer token numbers: split at commas, trimmed, 32-bit floats; pieces that
// are no number are skipped.
std::vector<float> parse_numbers(std::string_view text);
// The pointer events of a "click:", "dclick:", "rclick:", "drag:" or
// "scroll:" token; none when the token is not of that form.
std::optional<std::vector<PointerEvent>> pointer_events(std::string_view token);
// The virtual key code of a native token's character (a-z, 1, 2, ^ Return, _ Space).
std::optional<uint16_t> native_key_code(char32_t c);
// A decimal u64 with an optional leading '+' ("TOVRA_SELF_TEST_RESHOW", "wait:N").
std::optional<uint64_t> parse_u64(std::string_view text);

// A keystroke of the key script ("enter", "shift-tab", "cmd-k", "a"); an
// error text when it is none.
Result<launcher::KeyPress> parse_keystroke(std::string_view token);
// "wait:N" with N a decimal u64, optional leading '+'.
std::optional<uint64_t> parse_wait(std::string_view token);

// The capture states an "until:KIND" token of the key script waits for:
// "capture" (a session shows its overlays), "copied", "saved", "pinned",
// "recognized" (the capture log holds such an event). Any other text is an
// item id whose page the panel must show. Whether the view is in the state:
// none when the kind is not a capture state.
std::optional<bool> capture_state_reached(std::string_view kind, const CaptureView& view);
// The state line and the first three results.
std::string snapshot(const launcher::Launcher& l, bool window_active, std::string_view label);

void start(util::Executor& foreground, Hooks hooks);

}  // namespace tovra::app::selftest
