#pragma once
// Browser bookmark readers: the Chromium family's per-profile "Bookmarks"
// JSON files under ~/.config and Firefox's places.sqlite, read into one flat
// list with the problems met on the way. Nothing is written.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/matcher.hpp"

namespace tovra::providers::bookmarks {

struct Browser {
    std::string_view id;
    std::string_view name;
    // The desktop entry the browser is started from (its "bundle" here).
    std::string_view desktop_id;
    // The profiles' folder under ~/.config (Chromium family) or ~/.mozilla (Firefox).
    std::string_view folder;
    bool firefox = false;
};

std::span<const Browser> browsers();

struct Bookmark {
    std::string title;
    std::string url;
    std::string folder;
    matcher::SearchKeys title_keys;
    std::string url_lower;
    std::optional<std::string> profile;  // none for Chromium's "Default"
    const Browser* browser = nullptr;
};

struct LoadProblem {
    std::string label;  // "Chrome" or "Chrome · Profile 1"
    std::string error;
};

struct BookmarkSnapshot {
    std::vector<Bookmark> bookmarks;
    std::vector<LoadProblem> problems;
};

BookmarkSnapshot load_all(const std::filesystem::path& home);

std::string join_folder(std::string_view parent, std::string_view name);
bool url_allowed(std::string_view url);
Bookmark bookmark_candidate(const Browser& browser, const std::optional<std::string>& profile, std::string_view name,
                            std::string_view url, std::string_view folder);

}  // namespace tovra::providers::bookmarks
