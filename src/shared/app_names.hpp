#pragma once
// The Simplified Chinese name of an application: the entry's Name[<locale>]
// for the first of the Chinese locales that gives a non-blank one.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_entry.hpp"

namespace tovra::shared::apps {

inline constexpr std::array<std::string_view, 5> CHINESE_LOCALES = {"zh-Hans", "zh_CN", "zh-CN", "zh_Hans", "zh"};

// Never fails: an unreadable value is printed and gives no name.
std::optional<std::string> localized_name(const platform::desktop_entry::Entry& entry, std::string_view entry_path);

}  // namespace tovra::shared::apps

namespace tovra::providers::apps {
using shared::apps::CHINESE_LOCALES;
using shared::apps::localized_name;
}  // namespace tovra::providers::apps
