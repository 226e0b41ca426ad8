#pragma once
// The settings window's pages: names, element ids, icons, tints and search
// keywords, choosing a page by name and matching the sidebar search. Pure.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"

namespace tovra::settings {

inline constexpr size_t PAGE_COUNT = 11;

struct PageInfo {
    Page page;
    std::string_view en, zh;
    std::string_view id;    // "nav-{id}"
    std::string_view icon;  // "icons/{icon}.svg"
    Tint tint;
};

const std::array<PageInfo, PAGE_COUNT>& all_pages();
const PageInfo& page_info(Page p);
// The page's name in the UI language.
std::string page_name(Page p);
// Lower-case keywords, in order.
const std::vector<std::string_view>& page_keywords(Page p);

// A page by its Chinese name or its English name in any ASCII case, after
// trimming white space at both ends.
std::optional<Page> parse_page(std::string_view text);
// Whether the sidebar search text shows the page.
bool page_matches(Page p, std::string_view text);
// The page the search switches to: the current one when it matches, else the
// first matching page in sidebar order, else the current one.
Page page_for_search(Page current, std::string_view text);
// TOVRA_SETTINGS_PAGE through parse_page, else General.
Page initial_page();

}  // namespace tovra::settings
