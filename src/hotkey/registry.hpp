#pragma once
// The six global shortcuts: their commands and defaults, the wanted bindings
// from the configuration, bringing the hot key service in line with them, and
// the process-wide registry that the menu bar, the settings and result hints read.

#include <array>
#include <atomic>
#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.hpp"
#include "shared/result.hpp"
#include "hotkey/shortcut.hpp"
#include "platform/hotkeys.hpp"

namespace tovra::hotkey {

struct GlobalCommand {
    enum class Kind : uint8_t { Toggle, Scope, RunItem };
    Kind kind = Kind::Toggle;
    std::string id;     // Scope: provider id; RunItem: item id
    std::string query;  // RunItem

    static GlobalCommand toggle() { return {}; }
    static GlobalCommand scope(std::string provider) { return {Kind::Scope, std::move(provider), {}}; }
    static GlobalCommand run_item(std::string id, std::string query) {
        return {Kind::RunItem, std::move(id), std::move(query)};
    }
    bool operator==(const GlobalCommand&) const = default;
    std::strong_ordering operator<=>(const GlobalCommand&) const = default;
    // Toggle, Scope("clipboard"), RunItem { id: "screenshot:clipboard", query: "截图" }
    std::string debug() const;
};

struct QuickCommand {
    GlobalCommand command;
    std::string_view provider;
    std::string_view shortcut_id;
    std::string_view label_zh, label_en;
    std::string_view default_shortcut;
};
const std::array<QuickCommand, 5>& quick_commands();

struct HotkeyBinding {
    GlobalCommand command;
    std::optional<std::string> shortcut;
    std::string label;  // Chinese
};

struct RegistrationState {
    enum class Kind : uint8_t { Conflict, Invalid, Failed };
    Kind kind = Kind::Invalid;
    GlobalCommand with;                 // Conflict: the earlier binding's command
    ParsedShortcut shortcut;            // Conflict: the disputed shortcut
    std::string text;                   // Invalid: the configured text
    ParsedShortcut wanted;              // Failed
    std::optional<ParsedShortcut> kept; // Failed
    bool operator==(const RegistrationState&) const = default;
};

struct RegistryState {
    std::map<GlobalCommand, ParsedShortcut> active;
    std::map<GlobalCommand, RegistrationState> states;
    bool operator==(const RegistryState&) const = default;
};

std::optional<std::string_view> default_shortcut(const GlobalCommand& c);
std::string command_label(const GlobalCommand& c);
std::optional<GlobalCommand> command_for_id(std::string_view shortcut_id);

std::vector<HotkeyBinding> configured_bindings(const config::Config& c);
std::vector<HotkeyBinding> bindings(const config::Config& c);
std::optional<std::string> configured_shortcut(const config::Config& c, const GlobalCommand& command);

// The service's view of a parsed shortcut.
platform::HotkeyCombo combo_of(const ParsedShortcut& s);

std::vector<std::string> register_all(RegistryState& state, platform::Hotkeys& service,
                                      const std::vector<HotkeyBinding>& bindings);
// "tovra: {}" on standard error, one per message.
void report(const std::vector<std::string>& messages);

// ---- the published registry ----
void commit(const RegistryState& state);
uint64_t registry_generation();
bool registry_initialized();
RegistryState registry_snapshot();
std::optional<RegistrationState> registration_state(const GlobalCommand& c);
std::optional<ParsedShortcut> active_shortcut(const GlobalCommand& c);
// The shortcut that brings the command up now: the registered one once the
// hot keys are registered (none when every attempt failed), the configured
// one before that.
std::optional<ParsedShortcut> shortcut_in_force(const GlobalCommand& c, const config::Config& cfg);
std::vector<Accessory> shortcut_hint(std::string_view shortcut_id);

// ---- rebuild requests ----
// Sets the ping sender once (a later call is ignored); any thread.
void set_recheck(std::function<void()> ping);
void request_recheck();

// Recorders that are recording; while above zero every registration is released.
extern std::atomic<uint32_t> SUSPEND_COUNT;
bool suspended();

}  // namespace tovra::hotkey
