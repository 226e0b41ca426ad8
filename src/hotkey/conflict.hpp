#pragma once
// Recording a new global shortcut: the counted suspension of every hot key
// (with the desktop's own shortcuts switched off), the recorder's handlers,
// the conflict probe with its fixed tables, and the reader of the system's
// symbolic hot key preferences.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hotkey/registry.hpp"

namespace tovra::hotkey::conflict {

using Names = std::pair<std::string, std::string>;  // Chinese, English

struct SystemShortcut {
    std::optional<Names> names;
    ParsedShortcut shortcut;
    bool operator==(const SystemShortcut&) const = default;
};

struct ShortcutConflict {
    enum class Kind : uint8_t { None, Command, System, AppShortcut, OtherApp };
    Kind kind = Kind::None;
    GlobalCommand command;        // Command
    std::optional<Names> names;   // System, AppShortcut
    bool operator==(const ShortcutConflict&) const = default;
};

struct ReservedShortcut {
    std::string_view text, zh, en;
    bool system;  // System rather than AppShortcut
};
const std::array<ReservedShortcut, 25>& reserved_shortcuts();
const std::array<std::pair<int, std::string_view>, 27>& symbolic_defaults();
std::optional<Names> symbolic_hotkey_name(int id);

// The enabled symbolic hot keys of <home>/Library/Preferences/com.apple.symbolichotkeys.plist,
// with the defaults for ids the file does not mention. HOME when `home` is none.
std::vector<SystemShortcut> system_shortcuts(std::optional<std::filesystem::path> home = std::nullopt);

// The text for a shortcut another application holds, naming the known
// launchers among the running applications' bundle identifiers.
std::string running_launchers(const std::vector<std::string>& running_bundle_ids);
// With this session's running applications (none carry bundle identifiers on Linux).
std::string running_launchers();

ShortcutConflict probe(const GlobalCommand& own, const ParsedShortcut& candidate,
                       const std::vector<SystemShortcut>& system, const config::Config& config,
                       platform::Hotkeys* service);

// ---- the recorder ----

struct ModifierFlags {
    bool control = false, alt = false, shift = false, cmd = false, function = false;
    bool any() const { return control || alt || shift || cmd || function; }
    bool operator==(const ModifierFlags&) const = default;
};

struct RecorderStatus {
    enum class Kind : uint8_t { None, Conflict, NeedsModifier, UnsupportedKey, LauncherCannotBeCleared };
    Kind kind = Kind::None;
    ShortcutConflict conflict;
    std::string display;
    bool from_default = false;
    uint16_t key_code = 0;
};

struct RecorderChange {
    enum class Kind : uint8_t { Set, Clear, RestoreDefault };
    Kind kind = Kind::Set;
    std::string text;
    bool operator==(const RecorderChange&) const = default;
};

// The key-down the recorder receives: the view's key name and held flags,
// and the native event behind it when there is one.
struct RecorderKey {
    std::string key;  // "a", "escape", "backspace", "shift" ...
    ModifierFlags flags;
    struct Native {
        uint16_t key_code = 0;
        uint64_t modifier_flags = 0;
    };
    std::optional<Native> native;
};

struct Recorder {
    GlobalCommand command;
    RecorderStatus status;
    std::vector<SystemShortcut> system_shortcuts;
    std::function<std::optional<std::string>()> configured;  // the configured shortcut text
    bool recording = false;
    ModifierFlags live;
    bool clearable = true;
    std::function<void(const RecorderChange&)> emit_change = [](const RecorderChange&) {};
    std::function<void()> focus = [] {};
    std::function<void()> remove_focus = [] {};
    std::function<void()> repaint = [] {};
};

// The process's hot key service, for the symbolic mode and trial registrations.
void set_service(platform::Hotkeys* service);

void suspend_hotkeys(Recorder& r);
void resume_hotkeys(Recorder& r);
void record_event(Recorder& r, const RecorderKey& key);
void track_modifiers(Recorder& r, const ModifierFlags& flags);
void clear_shortcut(Recorder& r);
void reset_to_default(Recorder& r);
void blur(Recorder& r);

}  // namespace tovra::hotkey::conflict
