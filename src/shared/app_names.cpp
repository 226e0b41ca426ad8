/*
 * Looks up the Chinese name by trying the keys in the order of CHINESE_LOCALES and returning the
 * first value that is not blank after trimming.
 */
#include "shared/app_names.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/unicode.hpp"

namespace tovra::shared::apps {

std::optional<std::string> localized_name(const platform::desktop_entry::Entry& entry, std::string_view entry_path) {
    for (std::string_view locale : CHINESE_LOCALES) {
        std::string key = fmt::format("Name[{}]", locale);
        auto value = entry.string(key);
        if (!value) {
            Error e = value.error();
            e.context(fmt::format("解析 {}", util::lossy_utf8(entry_path)));
            util::warn("apps 读取中文名失败：" + e.to_string());
            // A read error ends the whole search, so later locales are not tried.
            return std::nullopt;
        }
        if (!*value) continue;
        std::string name = util::trim_copy(**value);
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

}  // namespace tovra::shared::apps
