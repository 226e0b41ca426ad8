/*
 * Gets text into another application by putting it on the clipboard and posting the key chord that
 * application pastes with. paste_text handles dry runs, pauses clipboard capture and runs
 * paste_steps, which saves plain-text clipboard content, writes the new text, checks whether keys
 * may be posted, posts them and puts the saved text back. On that path each key press follows a
 * bounded wait for this process to leave the front. The capture deadline is shared by the whole
 * process under a mutex.
 */
#include "shared/paste.hpp"

#include <cerrno>
#include <ctime>

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "util/lang.hpp"

namespace tovra::shared::paste {

// Sleeps the full duration even when signals interrupt it: nanosleep writes the unslept time back
// into rest, and the loop continues with that. 1500 ms splits into 1 s and 500,000,000 ns, since
// the nanosecond field must stay below one second.
void sleep_fully(std::chrono::milliseconds d) {
    timespec rest{static_cast<time_t>(d.count() / 1000), static_cast<long>((d.count() % 1000) * 1000000)};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

Status post_key(platform::KeyEvents& keys, uint16_t key_code, uint64_t flags) {
    if (!keys.open_source()) return fail(tr("CGEventSourceCreate 失败", "CGEventSourceCreate failed"));
    // Press, then release; a failed press skips the release. The result is held in ok so that the
    // source is closed on both outcomes.
    bool ok = keys.post(key_code, flags, true) && keys.post(key_code, flags, false);
    keys.close_source();
    if (!ok) return fail(tr("CGEventCreateKeyboardEvent 失败", "CGEventCreateKeyboardEvent failed"));
    return {};
}

Status post_key(uint16_t key_code, uint64_t flags) {
    return post_key(*platform::default_key_events(), key_code, flags);
}

namespace {

// At most 30 checks 20 ms apart while this process is the frontmost one.
void wait_for_other_app(platform::FrontmostApp& workspace, const Sleeper& sleep) {
    const int64_t self = ::getpid();
    for (int check = 0; check < 30; ++check) {
        // An unknown or negative pid ends the wait at once. After 30 checks, about 600 ms, the
        // wait gives up without an error and the caller goes on to post its key anyway.
        auto front = workspace.frontmost_pid();
        if (!front || *front < 0 || *front != self) break;
        sleep(std::chrono::milliseconds(20));
    }
}

}  // namespace

Status post_key_to_other_app(platform::KeyEvents& keys, platform::FrontmostApp& workspace, uint16_t key_code,
                             uint64_t flags, const Sleeper& sleep) {
    wait_for_other_app(workspace, sleep);
    return post_key(keys, key_code, flags);
}

PasteKeys paste_keys_for(const std::optional<platform::WindowClass>& window_class) {
    if (!window_class) return PasteKeys::ControlV;
    // Terminals whose Ctrl+Shift+V pastes the clipboard (gnome-terminal's
    // windows belong to gnome-terminal-server; st names itself after its
    // TERM, st-256color).
    static constexpr std::string_view SHIFT_V[] = {
        "gnome-terminal", "gnome-terminal-server", "konsole", "xfce4-terminal", "tilix", "terminator", "kitty",
        "alacritty", "foot", "footclient", "org.wezfurlong.wezterm", "wezterm", "wezterm-gui", "st", "st-256color"};
    // Shift+Insert pastes PRIMARY.
    static constexpr std::string_view PRIMARY[] = {"xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode",
                                                   "urxvt-256color", "rxvt-unicode-256color"};
    auto lower = [](std::string_view t) {
        std::string out(t);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    // The instance name is tried against both lists before the class, so instance xterm with class
    // kitty gives ShiftInsertPrimary. Matches are exact after ASCII lowercasing, and unlisted
    // names fall through to ControlV.
    for (const std::string& name : {lower(window_class->instance), lower(window_class->klass)}) {
        if (name.empty()) continue;
        for (auto p : PRIMARY)
            if (name == p) return PasteKeys::ShiftInsertPrimary;
        for (auto t : SHIFT_V)
            if (name == t) return PasteKeys::ControlShiftV;
    }
    return PasteKeys::ControlV;
}

Status post_paste_key(const PasteServices& s, std::optional<std::string_view> text) {
    // The wait must come before the window class is read, or the chord could be chosen for this
    // process's own window.
    wait_for_other_app(*s.frontmost, s.sleep);
    switch (paste_keys_for(s.frontmost->frontmost_window_class())) {
        case PasteKeys::ControlV: return post_key(*s.keys, KEY_V, FLAG_COMMAND);
        case PasteKeys::ControlShiftV: return post_key(*s.keys, KEY_V, FLAG_COMMAND | FLAG_SHIFT);
        case PasteKeys::ShiftInsertPrimary: break;
    }
    if (!s.pasteboard) return fail(tr("剪贴板不可用", "The clipboard isn't available"));
    std::optional<std::string> t = text ? std::optional<std::string>(std::string(*text)) : s.pasteboard->read_string();
    if (!t) return {};  // an image or files: nothing a terminal takes
    // Shift+Insert takes its text from PRIMARY here, so the text has to be there before the key is
    // posted.
    if (auto w = s.pasteboard->copy_selection_text(*t); !w) return fail(w.error());
    return post_key(*s.keys, KEY_INSERT, FLAG_SHIFT);
}

Status post_key_to_other_app(uint16_t key_code, uint64_t flags) {
    return post_key_to_other_app(*platform::default_key_events(), *platform::default_frontmost_app(), key_code, flags);
}

namespace {
std::mutex g_pause_mu;
std::optional<SteadyTime> g_pause_until;
}  // namespace

void pause_capture_until(SteadyTime deadline) {
    std::lock_guard lock(g_pause_mu);
    // The latest call wins, even when its deadline is earlier; paste_text relies on this to
    // shorten its first pause.
    g_pause_until = deadline;
}

void pause_capture_briefly() { pause_capture_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(600)); }

bool capture_paused(SteadyTime now) {
    std::lock_guard lock(g_pause_mu);
    return g_pause_until && now < *g_pause_until;
}

void reset_capture_pause() {
    std::lock_guard lock(g_pause_mu);
    g_pause_until.reset();
}

PasteServices PasteServices::system() {
    PasteServices s;
    s.pasteboard = &platform::pasteboard();
    s.accessibility = platform::default_accessibility();
    s.keys = platform::default_key_events();
    s.frontmost = platform::default_frontmost_app();
    return s;
}

PasteBlock paste_block(platform::Accessibility& accessibility, bool auto_paste) {
    // TOVRA_CLIPBOARD_AUTOPASTE overrides the setting: 0 turns pasting off, 1 turns it on, and
    // other values leave auto_paste to decide. Even 1 does not skip the is_process_trusted check
    // below.
    const char* v = std::getenv("TOVRA_CLIPBOARD_AUTOPASTE");
    std::string_view forced = v ? std::string_view(v) : std::string_view();
    if (v && forced == "0") return PasteBlock::Setting;
    if (!(v && forced == "1") && !auto_paste) return PasteBlock::Setting;
    return accessibility.is_process_trusted() ? PasteBlock::None : PasteBlock::NoKeys;
}

bool auto_paste_allowed(platform::Accessibility& accessibility, bool auto_paste) {
    return paste_block(accessibility, auto_paste) == PasteBlock::None;
}

bool auto_paste_allowed(bool auto_paste) { return auto_paste_allowed(*platform::default_accessibility(), auto_paste); }

Status write_transient_text(platform::Pasteboard& pasteboard, std::string_view text) {
    if (auto w = pasteboard.copy_text(text, platform::CopyMark::Transient); !w)
        return fail(std::move(w.error()).context(tr("写入系统剪贴板失败", "Couldn’t write to the clipboard")));
    return {};
}

std::string not_pasted_text() {
    return tr("已复制到剪贴板（没有辅助功能权限或关闭了自动粘贴，没有自动粘贴）",
              "Copied to the clipboard (not pasted: Accessibility permission is missing or auto-paste is off)");
}

std::string no_key_posting_text() {
    return tr("已复制到剪贴板，请自己按 Ctrl+V 粘贴（这个桌面不允许 Tovra 向其他应用输入按键）",
              "Copied to the clipboard; paste it yourself with Ctrl+V (this desktop doesn't let Tovra type into "
              "other apps)");
}

namespace {

// Every type is a plain-text flavour (an empty list passes).
bool plain_text_only(const std::vector<std::string>& types) {
    for (const auto& t : types) {
        std::string_view v = t;
        bool plain = v.starts_with("public.utf8") || v.starts_with("public.utf16") || v == "NSStringPboardType";
        if (!plain) return false;
    }
    return true;
}

Result<Outcome> paste_steps(const PasteServices& s, std::string_view text, std::optional<uint64_t> cursor_back) {
    std::optional<std::string> previous;
    // Read before the write below replaces it. Content with other types, such as an image, leaves
    // previous empty and is not restored, because only text is put back.
    if (plain_text_only(s.pasteboard->types())) previous = s.pasteboard->read_string();
    if (auto w = write_transient_text(*s.pasteboard, text); !w) return fail(w.error());
    auto snapshot = config::current();
    switch (paste_block(*s.accessibility, snapshot->clipboard.auto_paste)) {
        // Both blocked cases return with the new text still on the clipboard, since the user has
        // to paste it by hand.
        case PasteBlock::Setting: return Outcome::make_text(not_pasted_text());
        case PasteBlock::NoKeys: return Outcome::make_text(no_key_posting_text());
        case PasteBlock::None: break;
    }
    s.sleep(std::chrono::milliseconds(80));
    if (auto k = post_paste_key(s, text); !k) return fail(k.error());
    uint64_t lefts = cursor_back.value_or(0);
    // Each Left press waits again for another app to be in front; a cursor_back of 3 sends three
    // presses, and an absent one sends none.
    for (uint64_t i = 0; i < lefts; ++i)
        if (auto k = post_key_to_other_app(*s.keys, *s.frontmost, KEY_LEFT, 0, s.sleep); !k) return fail(k.error());
    if (previous) {
        // The target reads the clipboard in its own time after the key arrives; restoring at once
        // could make it paste the previous text.
        s.sleep(std::chrono::milliseconds(300));
        if (auto w = write_transient_text(*s.pasteboard, *previous); !w) return fail(w.error());
    }
    return Outcome::done();
}

}  // namespace

Result<Outcome> paste_text(const PasteServices& s, std::string_view text, std::optional<uint64_t> cursor_back) {
    std::string description = cursor_back && *cursor_back > 0 ? fmt::format("{} [cursor ←{}]", text, *cursor_back)
                                                              : std::string(text);
    if (auto dry = dry_run::guard("paste", description)) return Outcome::make_text(std::move(*dry));
    // Capture is paused before the clipboard is first touched. The result is held until the
    // deadline has been reset to 600 ms after the steps finish, on success and on a returned error
    // alike, so the pause outlasts the restoring write.
    pause_capture_until(s.steady_now() + std::chrono::seconds(3));
    auto result = paste_steps(s, text, cursor_back);
    pause_capture_until(s.steady_now() + std::chrono::milliseconds(600));
    return result;
}

Result<Outcome> paste_text(std::string_view text, std::optional<uint64_t> cursor_back) {
    return paste_text(PasteServices::system(), text, cursor_back);
}

}  // namespace tovra::shared::paste

#include "config/dry_run.hpp"

namespace tovra::shared::paste {

Result<Outcome> copy_text(platform::Pasteboard& pasteboard, std::string_view text) {
    // Unlike paste_text, this neither pauses capture nor passes the Transient mark.
    if (auto dry = dry_run::guard("copy", text)) return Outcome::make_text(std::move(*dry));
    // The pasteboard's error already reads "写入剪贴板失败：…" / "Couldn't copy
    // to the clipboard: …"; it is passed on as it is.
    if (auto copied = pasteboard.copy_text(text); !copied) return fail(copied.error());
    return Outcome::done();
}

}  // namespace tovra::shared::paste
