#pragma once
// The texts the settings pages and the shortcut recorder make from values:
// option tables and their labels, the clipboard statistics line, script
// folder counts, the extension catalogue, the recorder's keycaps and status
// messages. Pure; bilingual through config::is_english.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "hotkey/conflict.hpp"
#include "hotkey/registry.hpp"

namespace tovra::settings {

struct ResetAfterOption {
    uint64_t seconds;
    std::string_view zh, en;
};
extern const ResetAfterOption RESET_AFTER_OPTIONS[5];
// The row's label, or "隐藏 {} 秒后" / "After {} seconds" for a value in no row.
std::string reset_after_label(uint64_t seconds);

struct RetentionOption {
    std::optional<uint32_t> days;
    std::string_view zh, en;
};
extern const RetentionOption RETENTION_OPTIONS[5];
std::string retention_label(std::optional<uint32_t> days);

// 1,234 and 12,345,678.
std::string grouped_count(uint64_t n);
// "{} KB" rounded up below 1 MiB, else "{:.0} MB".
std::string size_text(uint64_t bytes);
// "共 {} 条 · 占用 {}" / "1 item · {}" / "{} items · {}".
std::string clipboard_stats_line(uint64_t count, uint64_t bytes);

// "1 个" / "1 script", "{} 个" / "{} scripts", or "目录不存在" / "Folder not found"
// when the folder cannot be listed; visible regular files only (links not followed).
std::string script_count_text(const std::string& folder);

struct ExtensionInfo {
    std::string name;  // empty for an unknown id
    std::string type;
    std::string_view icon;
    std::optional<std::string> description;
    Tint tint = Tint::Gray;
};
ExtensionInfo builtin_extension_rows(std::string_view id);

// The recorder's keycaps of a stored shortcut text (a single keycap with the
// raw text when it does not read as modifiers and a key).
std::vector<std::string> recorder_keycaps(std::string_view text);

// The text of a conflict.
std::string conflict_text(const hotkey::conflict::ShortcutConflict& c);

struct StatusMessage {
    enum class Kind { Recorder, Registration } kind;
    std::string text;
};
// The recorder's own message, else (when not recording) the registry's problem.
std::optional<StatusMessage> status_message(const hotkey::conflict::RecorderStatus& status, bool recording,
                                            const std::optional<hotkey::RegistrationState>& registration);

// The opacity of the recorder's waiting pulse at progress t (0..1) of a period.
double pulse_opacity(double t);

}  // namespace tovra::settings
