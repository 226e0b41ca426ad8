#pragma once
// The data folder under which every store lives.

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace tovra::config {

// TOVRA_DATA_DIR when present, else $HOME/Library/Application Support/Tovra
// (moving the former folder "Orvat" there once). Created when missing.
// Resolved anew on every call.
Result<std::filesystem::path> data_dir();

// A path for display, with the home folder shown as "~".
std::string tilde_path(const std::filesystem::path& path);

}  // namespace tovra::config
