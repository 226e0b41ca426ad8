#pragma once
// Small functions the session sources share: the git branch of a folder, the
// shortening of titles and messages, folder listings in the file system's
// order, and texts taken from JSON transcript records.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"

namespace tovra::providers::agents {

namespace fs = std::filesystem;

// The current branch of the git working tree that holds the folder;
// "detached 1234567" for a detached checkout.
std::optional<std::string> git_branch(const std::optional<fs::path>& folder);
// White-space runs become single spaces (nothing around); more than max
// characters keeps the first max and adds "…".
std::string compact_text(std::string_view text, size_t max);
// The sub-folders of a folder (symbolic links followed), in listing order.
std::vector<fs::path> list_dir(const fs::path& folder);
// Calls fn for every folder three levels below root, depth-first in listing
// order, until fn returns true.
void walk_three_levels(const fs::path& root, const std::function<bool(const fs::path&)>& fn);

std::optional<std::string> json_questions_text(const util::json::Value& value);
std::optional<std::string> question_text(const util::json::Value& value);
std::optional<std::string> json_content_text(const util::json::Value& value);

// Helpers of the sources: a member when it is a string.
const std::string* string_member(const util::json::Value& value, std::string_view key);
// Something other than white space.
bool non_blank(std::string_view text);

}  // namespace tovra::providers::agents
