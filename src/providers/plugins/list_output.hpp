#pragma once
// What a list command's script prints: one JSON object whose `items` array
// holds the rows (title, subtitle, arg, uid, quicklookurl, icon, valid,
// text.copy). At most the first 200 items are used.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tovra::providers::plugins {

inline constexpr size_t MAX_LIST_ITEMS = 200;

struct ListItemIcon {
    enum class Kind : uint8_t { Image, FileIcon };
    Kind kind = Kind::Image;
    std::filesystem::path path;
};

// One row as the cache keeps it.
struct ListItem {
    // `title`, `subtitle`, `arg`, `uid` and `url` (from quicklookurl): only the present ones.
    std::map<std::string, std::string> fields;
    std::optional<ListItemIcon> icon;
    bool valid = true;
    std::optional<std::string> copy_text;  // text.copy

    const std::string* field(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    }
};

// Parses the script's standard output. `plugin_dir` is the folder relative
// icon paths are joined to (none for a built-in plugin). Errors are the
// bilingual texts shown on the list's error row.
Result<std::vector<ListItem>> parse_list_output(std::string_view output,
                                                const std::optional<std::filesystem::path>& plugin_dir);

}  // namespace tovra::providers::plugins
