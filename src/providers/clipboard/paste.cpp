/*
 * Puts text on the clipboard and, for a paste, types it into another application by posting
 * Command-V. paste_text ties the parts together: dry-run guard, saving the earlier text, transient
 * write, permission check, key presses, then putting the earlier text back. The order matters,
 * because the clipboard is the channel to the other application and must hold the new text until
 * that application has read it. The overloads without a context or backends pass in the process's
 * own, so the logic itself runs against whatever it is handed.
 */
#include "providers/clipboard/paste.hpp"

#include <cerrno>
#include <ctime>

#include <unistd.h>

#include "util/lang.hpp"

namespace tovra::providers::clipboard {

void sleep_fully(std::chrono::milliseconds d) {
    // Split into whole seconds and a nanosecond remainder: 1500 ms becomes 1 s and 500,000,000 ns.
    // An interrupted nanosleep writes the time left back into rest, so the loop goes on from
    // there; any other error ends it.
    timespec rest{static_cast<time_t>(d.count() / 1000), static_cast<long>((d.count() % 1000) * 1000000)};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

Status post_key(platform::KeyEvents& keys, uint16_t key_code, uint64_t flags) {
    if (!keys.open_source()) return fail(tr("CGEventSourceCreate 失败", "CGEventSourceCreate failed"));
    // If the key-down can't be posted, the key-up is not tried. The source is closed before the
    // result is looked at, so the error path releases it as well.
    bool ok = keys.post(key_code, flags, true) && keys.post(key_code, flags, false);
    keys.close_source();
    if (!ok) return fail(tr("CGEventCreateKeyboardEvent 失败", "CGEventCreateKeyboardEvent failed"));
    return {};
}

Status post_key(uint16_t key_code, uint64_t flags) {
    return post_key(*platform::default_key_events(), key_code, flags);
}

Status post_key_to_other_app(platform::KeyEvents& keys, platform::FrontmostApp& workspace, uint16_t key_code,
                             uint64_t flags, const Sleeper& sleep) {
    const int64_t self = ::getpid();
    // At most 30 × 20 ms = 600 ms of waiting. An unknown or negative frontmost pid ends the wait
    // at once, and when the time runs out the key is posted all the same.
    for (int check = 0; check < 30; ++check) {
        auto front = workspace.frontmost_pid();
        if (!front || *front < 0 || *front != self) break;
        sleep(std::chrono::milliseconds(20));
    }
    return post_key(keys, key_code, flags);
}

Status post_key_to_other_app(uint16_t key_code, uint64_t flags) {
    return post_key_to_other_app(*platform::default_key_events(), *platform::default_frontmost_app(), key_code, flags);
}

}  // namespace tovra::providers::clipboard

#include "config/dry_run.hpp"

namespace tovra::providers::clipboard {

Result<Outcome> copy_text(platform::Pasteboard& pasteboard, std::string_view text) {
    if (auto dry = dry_run::guard("copy", text)) return Outcome::make_text(std::move(*dry));
    // The pasteboard's error already reads "写入剪贴板失败：…" / "Couldn't copy
    // to the clipboard: …"; it is passed on as it is.
    if (auto copied = pasteboard.copy_text(text); !copied) return fail(copied.error());
    return Outcome::done();
}

// The handler runs after this call has returned, so it owns its copy of the text. The pasteboard
// is looked up when the handler runs, not when it is made.
ItemHandler copy_text_handler(std::string text) {
    return ItemHandler([text = std::move(text)](const FormValues&) -> Result<Outcome> {
        return copy_text(platform::pasteboard(), text);
    });
}

}  // namespace tovra::providers::clipboard

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "config/store.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::clipboard {

// sleep and auto_paste keep their defaults; the empty auto_paste is what makes paste_text turn to
// the current configuration.
PasteContext PasteContext::system() {
    PasteContext c;
    c.pasteboard = &platform::pasteboard();
    c.accessibility = platform::default_accessibility();
    c.keys = platform::default_key_events();
    c.frontmost = platform::default_frontmost_app();
    return c;
}

Status write_transient_text(platform::Pasteboard& pasteboard, std::string_view text) {
    if (auto r = pasteboard.copy_text(text, platform::CopyMark::Transient); !r) {
        Error e = r.error();
        return fail(std::move(e).context(tr("写入系统剪贴板失败", "Couldn’t write to the clipboard")));
    }
    return {};
}

// Any other value of the variable, such as "yes", counts as unset. With the setting off, the trust
// is not even asked for.
bool auto_paste_allowed(bool auto_paste, platform::Accessibility& accessibility) {
    const char* v = std::getenv("TOVRA_CLIPBOARD_AUTOPASTE");
    if (v && std::strcmp(v, "0") == 0) return false;
    if (v && std::strcmp(v, "1") == 0) return accessibility.is_process_trusted();
    return auto_paste && accessibility.is_process_trusted();
}

Result<Outcome> paste_text(std::string_view text, std::optional<uint64_t> cursor_back, const PasteContext& c) {
    uint64_t lefts = cursor_back.value_or(0);
    // Only for the dry run: "()" with a cursor_back of 1 reads "() [cursor ←1]".
    std::string description =
        lefts > 0 ? fmt::format("{} [cursor ←{}]", text, lefts) : std::string(text);
    if (auto dry = dry_run::guard("paste", description)) return Outcome::make_text(std::move(*dry));

    // The earlier text is put back only when the clipboard held text.
    std::optional<std::string> previous = c.pasteboard->read_text();
    if (auto w = write_transient_text(*c.pasteboard, text); !w) return fail(w.error());

    bool setting = c.auto_paste ? *c.auto_paste : config::current()->clipboard.auto_paste;
    if (!auto_paste_allowed(setting, *c.accessibility))
        return Outcome::make_text(tr("已复制到剪贴板（没有辅助功能权限或关闭了自动粘贴，没有自动粘贴）",
                                     "Copied to the clipboard (not pasted: Accessibility permission is missing or "
                                     "auto-paste is off)"));
    // Nothing is pressed until 80 ms after the clipboard write.
    c.sleep(std::chrono::milliseconds(80));
    if (auto p = post_key_to_other_app(*c.keys, *c.frontmost, KEY_V, FLAG_COMMAND, c.sleep); !p) return fail(p.error());
    // Each press waits for the other application anew and carries no Command flag, so the cursor
    // goes back one step per press.
    for (uint64_t i = 0; i < lefts; ++i)
        if (auto p = post_key_to_other_app(*c.keys, *c.frontmost, KEY_LEFT, 0, c.sleep); !p) return fail(p.error());
    if (previous) {
        // Posting a key doesn't wait for the application to act on it. Putting the earlier text
        // back at once could make Command-V paste that instead.
        c.sleep(std::chrono::milliseconds(300));
        // Marked transient too, so the restored text is not recorded as a new clip.
        if (auto w = write_transient_text(*c.pasteboard, *previous); !w) return fail(w.error());
    }
    return Outcome::done();
}

Result<Outcome> paste_text(std::string_view text, std::optional<uint64_t> cursor_back) {
    return paste_text(text, cursor_back, PasteContext::system());
}

}  // namespace tovra::providers::clipboard
