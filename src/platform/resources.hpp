#pragma once
// Where the app runs from and where its resource files are.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovra::resources {

// The running executable (/proc/self/exe).
std::filesystem::path executable_path();

// The bundle folder of an executable laid out as X.app/Contents/MacOS/<exe>,
// or none.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// True when the running executable lies in its ".app" bundle.
bool runs_from_bundle();
// The same question as the settings pages ask it: does the main bundle's
// path end with ".app"?
bool bundle_path();

// The resources folder of the source tree this program was built from.
std::filesystem::path development_resources();

// A resource file: <executable's folder>/../Resources/<name>, then the source
// tree's resources/<name>; only regular files count. None when neither exists.
std::optional<std::filesystem::path> resources_dir(std::string_view name);
// The same rule with the executable and the development folder given (an
// empty executable skips the first candidate).
std::optional<std::filesystem::path> resources_dir_in(const std::filesystem::path& executable,
                                                      const std::filesystem::path& development,
                                                      std::string_view name);

}  // namespace tovra::resources
