#pragma once
// The data folder under which every store lives.

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace tovra::config {

// TOVRA_DATA_DIR when present, else $XDG_DATA_HOME/Tovra (by default
// ~/.local/share/Tovra). When that folder does not exist yet, the folder of
// earlier versions, ~/Library/Application Support/Tovra, else the former
// ~/Library/Application Support/Orvat, is moved there once. Created when
// missing. Resolved anew on every call.
Result<std::filesystem::path> data_dir();

// A path for display, with the home folder shown as "~".
std::string tilde_path(const std::filesystem::path& path);

}  // namespace tovra::config
