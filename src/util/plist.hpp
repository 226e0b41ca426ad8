#pragma once
// Property lists (XML or binary), as application bundles carry them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace tovra::util {

// The string values at the top level of a property list file's root
// dictionary; none when the root is not a dictionary. A file that cannot be
// read or parsed is an error (the platform's cause, or "not a property list").
Result<std::optional<std::map<std::string, std::string>>> read_plist_strings(const std::filesystem::path& file);

}  // namespace tovra::util
