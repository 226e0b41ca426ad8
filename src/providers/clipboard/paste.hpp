#pragma once
// Synthesized key presses into the application in front: one key press, and
// one key press once this process is no longer frontmost.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/input.hpp"
#include "util/error.hpp"

namespace tovra::providers::clipboard {

inline constexpr uint16_t KEY_V = 9;
inline constexpr uint16_t KEY_C = 8;
inline constexpr uint16_t KEY_LEFT = 123;
inline constexpr uint64_t FLAG_COMMAND = 0x100000;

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

}  // namespace tovra::providers::clipboard

#include <string_view>

#include "engine/result.hpp"
#include "platform/pasteboard.hpp"

namespace tovra::providers::clipboard {

// The copy step of a paste and of the copy actions: after the dry-run guard
// ("copy", the text) writes the text to the pasteboard. Outcome nothing, or
// the guard's text; a failure is the pasteboard's own error ("写入剪贴板失败：{}" /
// "Couldn't copy to the clipboard: {}").
Result<Outcome> copy_text(platform::Pasteboard& pasteboard, std::string_view text);
// A handler that copies the text to the process's pasteboard; the panel is not kept open.
ItemHandler copy_text_handler(std::string text);

}  // namespace tovra::providers::clipboard

#include <memory>
#include <optional>

namespace tovra::providers::clipboard {

// What a paste reaches: the pasteboard, the Accessibility trust, the key
// events, the frontmost application, the auto-paste setting and how it sleeps.
struct PasteContext {
    platform::Pasteboard* pasteboard = nullptr;
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::KeyEvents> keys;
    std::shared_ptr<platform::FrontmostApp> frontmost;
    Sleeper sleep = sleep_fully;
    // The `auto_paste` setting; nothing reads config::current at paste time.
    std::optional<bool> auto_paste;

    // The process's own backends; the setting is read when the paste runs.
    static PasteContext system();
};

// Writes the text to the clipboard marked transient, so that the clipboard
// history leaves it out. "写入系统剪贴板失败" / "Couldn’t write to the clipboard"
// with the pasteboard's error as the cause.
Status write_transient_text(platform::Pasteboard& pasteboard, std::string_view text);

// TOVRA_CLIPBOARD_AUTOPASTE "0": never; "1": when trusted for Accessibility,
// whatever the setting; otherwise the setting and the trust.
bool auto_paste_allowed(bool auto_paste, platform::Accessibility& accessibility);

// Pastes the text into the frontmost application: writes it to the clipboard
// (transient), presses Command-V once another application is in front, then
// Left `cursor_back` times, and puts the clipboard's earlier text back 300 ms
// later. When pasting is not allowed the text stays on the clipboard and the
// outcome says so; in dry run nothing is touched.
Result<Outcome> paste_text(std::string_view text, std::optional<uint64_t> cursor_back, const PasteContext& context);
Result<Outcome> paste_text(std::string_view text, std::optional<uint64_t> cursor_back);

}  // namespace tovra::providers::clipboard
