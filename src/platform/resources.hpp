#pragma once
// Where the app runs from.

#include <filesystem>
#include <optional>

namespace tovra::resources {

// The running executable (/proc/self/exe).
std::filesystem::path executable_path();

// The bundle folder of an executable laid out as X.app/Contents/MacOS/<exe>,
// or none.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// True when the running executable lies in its ".app" bundle.
bool runs_from_bundle();

}  // namespace tovra::resources
