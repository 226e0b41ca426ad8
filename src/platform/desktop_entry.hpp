#pragma once
// XDG desktop entry files: the [Desktop Entry] group read through GLib's key
// file parser, the Exec= line turned into an argument vector by the field-code
// rules, and the OnlyShowIn / NotShowIn test.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tovra::platform::desktop_entry {

// The [Desktop Entry] group of one file. Copies share the parsed file.
class Entry {
public:
    // Fails with the parser's text, or when the file has no [Desktop Entry] group.
    static Result<Entry> load(const std::filesystem::path& file);
    static Result<Entry> parse(std::string_view text);

    bool has(std::string_view key) const;
    // The value with the key file escapes (\s \n \t \r \\) decoded; none when
    // the key is missing; an error when the value is not valid UTF-8.
    Result<std::optional<std::string>> string(std::string_view key) const;
    // The value, or none when missing or unreadable.
    std::optional<std::string> get(std::string_view key) const;
    // True only for the value "true".
    bool flag(std::string_view key) const;
    // A list value (entries separated by ';').
    std::vector<std::string> list(std::string_view key) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The argument vector of the Exec= value: quoting by the Desktop Entry rules
// (double quotes; \" \` \$ \\ inside them), no file arguments (%f %F %u %U
// removed), %i as "--icon" and the Icon value, %c the name, %k the entry's
// location, %% a percent sign; deprecated codes removed. Errors for an
// unclosed quote, an unknown field code or an empty command.
Result<std::vector<std::string>> exec_argv(std::string_view exec, std::string_view icon, std::string_view name,
                                           std::string_view entry_path);

// Whether an entry with these OnlyShowIn / NotShowIn lists is shown in the
// desktops of $XDG_CURRENT_DESKTOP (colon-separated, given here).
bool shown_in(std::string_view current_desktops, const std::vector<std::string>& only_show_in,
              const std::vector<std::string>& not_show_in);

// Whether a TryExec= value names an executable file (a path, or a name on PATH).
bool try_exec_found(std::string_view try_exec);

}  // namespace tovra::platform::desktop_entry
