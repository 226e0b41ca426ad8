#pragma once
// Synthesized key presses into the application in front: one key press, and
// one key press once this process is no longer frontmost.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/result.hpp"

#include "platform/input.hpp"
#include "platform/pasteboard.hpp"
#include "util/error.hpp"

namespace tovra::shared::paste {

inline constexpr uint16_t KEY_V = 9;
inline constexpr uint16_t KEY_C = 8;
inline constexpr uint16_t KEY_LEFT = 123;
inline constexpr uint16_t KEY_INSERT = 114;
inline constexpr uint64_t FLAG_COMMAND = 0x100000;
inline constexpr uint64_t FLAG_SHIFT = 0x020000;

// Sleeps for the whole duration (a sleep cut short is resumed).
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_fully(std::chrono::milliseconds d);

// Posts one key press (down, then up) with exactly these flags.
// Errors "CGEventSourceCreate 失败" / "CGEventSourceCreate failed" and
// "CGEventCreateKeyboardEvent 失败" / "CGEventCreateKeyboardEvent failed".
Status post_key(platform::KeyEvents& keys, uint16_t key_code, uint64_t flags);
Status post_key(uint16_t key_code, uint64_t flags);

// Waits until this process is not the frontmost application (at most 30
// checks 20 ms apart), then posts the key press.
Status post_key_to_other_app(platform::KeyEvents& keys, platform::FrontmostApp& workspace, uint16_t key_code,
                             uint64_t flags, const Sleeper& sleep = sleep_fully);
Status post_key_to_other_app(uint16_t key_code, uint64_t flags);

// ---- the paste key -------------------------------------------------------------

// How the window in front takes a paste of the clipboard: Ctrl+V; Ctrl+Shift+V
// in a terminal, where Ctrl+V is a key of its own (literal next); Shift+Insert
// with the text on the PRIMARY selection in xterm and URxvt, which paste
// PRIMARY with it and the clipboard with no key at all.
enum class PasteKeys { ControlV, ControlShiftV, ShiftInsertPrimary };
// By the window's WM_CLASS (instance or class name, any case); no class: Ctrl+V.
PasteKeys paste_keys_for(const std::optional<platform::WindowClass>& window_class);

struct PasteServices;
// Waits as post_key_to_other_app does, then presses the paste key of the
// window in front. For xterm and URxvt the text (none: the clipboard's plain
// text) goes to PRIMARY first; with no text at all nothing is pressed there.
Status post_paste_key(const PasteServices& services, std::optional<std::string_view> text);

// ---- the capture pause ------------------------------------------------------
// The clipboard watcher records nothing while the pause deadline lies ahead.

using SteadyTime = std::chrono::steady_clock::time_point;
// Replaces the deadline (earlier or later than the current one).
void pause_capture_until(SteadyTime deadline);
// pause_capture_until(now + 600 ms).
void pause_capture_briefly();
// Whether the watcher is paused at `now`.
bool capture_paused(SteadyTime now);
// Tests: no deadline.
void reset_capture_pause();

// ---- pasting a text -----------------------------------------------------------

// What a paste reaches, and how it sleeps and tells the time.
struct PasteServices {
    platform::Pasteboard* pasteboard = nullptr;
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::KeyEvents> keys;
    std::shared_ptr<platform::FrontmostApp> frontmost;
    Sleeper sleep = sleep_fully;
    std::function<SteadyTime()> steady_now = [] { return std::chrono::steady_clock::now(); };

    // The process's own backends.
    static PasteServices system();
};

// Why a paste only copies: nothing stops it, the auto-paste choice (the
// setting or TOVRA_CLIPBOARD_AUTOPASTE "0"), or no key can be posted here
// (the Accessibility answer is false).
enum class PasteBlock { None, Setting, NoKeys };
PasteBlock paste_block(platform::Accessibility& accessibility, bool auto_paste);

// Whether a paste may post Command-V: TOVRA_CLIPBOARD_AUTOPASTE "0" never
// (Accessibility not asked), "1" when trusted whatever the setting, anything
// else: the setting and the trust.
bool auto_paste_allowed(platform::Accessibility& accessibility, bool auto_paste);
// The same with the process's Accessibility backend.
bool auto_paste_allowed(bool auto_paste);

// Writes the text with the transient mark, so the clipboard history leaves it
// out. Error "写入系统剪贴板失败" / "Couldn’t write to the clipboard" with the
// pasteboard's cause.
Status write_transient_text(platform::Pasteboard& pasteboard, std::string_view text);

// The text of a paste that could only copy because auto-paste is off.
std::string not_pasted_text();
// The text of every paste that could only copy because this desktop lets no
// key be posted into other applications (Wayland, an X server without XTest).
std::string no_key_posting_text();

// Pastes the text into the frontmost application: capture paused, the
// previous plain text remembered, the text written (transient), Command-V and
// `cursor_back` Left presses when allowed, the previous text put back 300 ms
// later. Outcome nothing when pasted; when only copied, the not-pasted text
// (auto-paste off) or the no-key-posting text;
// the dry-run text in dry run (nothing touched).
Result<Outcome> paste_text(const PasteServices& services, std::string_view text,
                           std::optional<uint64_t> cursor_back = std::nullopt);
Result<Outcome> paste_text(std::string_view text, std::optional<uint64_t> cursor_back = std::nullopt);

}  // namespace tovra::shared::paste

#include <string_view>

#include "shared/result.hpp"
#include "platform/pasteboard.hpp"

namespace tovra::shared::paste {

// The copy step of a paste and of the copy actions: after the dry-run guard
// ("copy", the text) writes the text to the pasteboard. Outcome nothing, or
// the guard's text; a failure is the pasteboard's own error ("写入剪贴板失败：{}" /
// "Couldn't copy to the clipboard: {}").
Result<Outcome> copy_text(platform::Pasteboard& pasteboard, std::string_view text);

}  // namespace tovra::shared::paste

// The clipboard provider's names for the paste service.
namespace tovra::providers::clipboard {
using shared::paste::KEY_V;
using shared::paste::KEY_C;
using shared::paste::KEY_LEFT;
using shared::paste::KEY_INSERT;
using shared::paste::FLAG_SHIFT;
using shared::paste::FLAG_COMMAND;
using shared::paste::post_paste_key;
using shared::paste::Sleeper;
using shared::paste::sleep_fully;
using shared::paste::post_key;
using shared::paste::post_key_to_other_app;
using shared::paste::SteadyTime;
using shared::paste::pause_capture_until;
using shared::paste::pause_capture_briefly;
using shared::paste::capture_paused;
using shared::paste::reset_capture_pause;
using shared::paste::PasteServices;
using shared::paste::auto_paste_allowed;
using shared::paste::PasteBlock;
using shared::paste::paste_block;
using shared::paste::write_transient_text;
using shared::paste::not_pasted_text;
using shared::paste::no_key_posting_text;
using shared::paste::paste_text;
using shared::paste::copy_text;
}  // namespace tovra::providers::clipboard
