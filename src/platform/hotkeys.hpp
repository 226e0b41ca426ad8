#pragma once
// The global hot key service: system-wide key combinations registered by
// this program, a queue of their presses polled without blocking, an
// exclusive trial registration, and the switch that turns the desktop's own
// shortcuts off while a new shortcut is recorded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tovra::platform {

// One combination. `mods` uses the shortcut bits: alt 0x1, ctrl 0x8, cmd 0x40,
// shift 0x200 ("cmd" is Control, "ctrl" is Super, "alt" is Alt on Linux).
// `code` is the key's W3C "code" name ("KeyA", "Digit1", "Space", "F5").
struct HotkeyCombo {
    uint32_t id = 0;
    uint32_t mods = 0;
    std::string code;
    bool operator==(const HotkeyCombo&) const = default;
};

struct HotkeyEvent {
    uint32_t id = 0;
    bool pressed = true;
    bool operator==(const HotkeyEvent&) const = default;
};

// A key typed while the service held the keyboard for the panel.
struct TypedKey {
    std::string key;        // "a", "enter", "escape", "backspace", "tab", "up", "down", "left", "right", ...
    std::string text;       // what the key types ("" for keys that type nothing)
    bool control = false, alt = false, shift = false, super = false;
    bool operator==(const TypedKey&) const = default;
};

struct HotkeyTrial {
    enum class Kind { Free, Exists, OtherError };
    Kind kind = Kind::Free;
    int status = 0;                             // OtherError: the backend's code
    std::optional<std::string> unregister_error;  // Free: releasing the trial failed
};

// The error text of a combination someone else holds.
inline constexpr const char* HELD_ELSEWHERE = "已被其他程序占用（held by another registrant）";

class Hotkeys {
public:
    virtual ~Hotkeys() = default;
    // A failed register leaves nothing registered.
    virtual Status register_combo(const HotkeyCombo& combo) = 0;
    virtual Status unregister_combo(const HotkeyCombo& combo) = 0;
    // Everything that arrived since the last call, oldest first.
    virtual std::vector<HotkeyEvent> poll_events() = 0;
    virtual HotkeyTrial try_exclusive(const HotkeyCombo& combo) = 0;
    // The desktop's own shortcuts off / on again; a token per push.
    virtual uint64_t push_symbolic_mode() = 0;
    virtual void pop_symbolic_mode(uint64_t token) = 0;
    // False for a service that cannot see key presses (simulated, Wayland).
    virtual bool receives_presses() const = 0;
    // A descriptor that turns readable when presses may have arrived (the
    // X connection), so they can be taken at once instead of at the next
    // poll; -1 when there is none.
    virtual int event_fd() const { return -1; }

    // Keys typed right after a hot key. A press that poll_events returned
    // keeps the keyboard on hold (X11: the server queues what is typed) until
    // one of these: hold_keys() takes the keyboard, so that everything typed
    // from then on is kept for the panel until release_keys() hands it over;
    // pass_keys() lets the queued keys go on to the window that has the focus.
    virtual void hold_keys() {}
    virtual void pass_keys() {}
    virtual std::vector<TypedKey> release_keys() { return {}; }
    virtual bool holding_keys() const { return false; }
};

// The real service of this session: X11 root-window grabs when an X display
// is reachable and the session is not Wayland; otherwise the simulated one.
Result<std::unique_ptr<Hotkeys>> create_hotkeys();

}  // namespace tovra::platform
