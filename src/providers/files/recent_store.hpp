#pragma once
// The recent files list kept in the data folder for processes that search
// once and end (the command line). The app keeps its list in memory and
// walks again when it is older than its refresh interval; such a process
// would walk every time. It reads the list a previous one wrote instead,
// while that list is younger than the app's interval and was made for the
// same roots and exclusions, and otherwise walks and writes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "providers/files/service.hpp"

namespace tovra::providers::files::recent_store {

inline constexpr std::string_view FILE_NAME = "recent-files.cache";

// The candidates of the stored list, in its order, with their matcher keys
// made again; none when the file is missing, damaged, of another format,
// made for other settings, or not between 0 and `fresh_ms` old at
// `now_wall_ns` (nanoseconds since 1970). `age_ms` gets its age.
std::optional<std::vector<FileCandidate>> read(const std::filesystem::path& dir, const FileSearchSettings& settings,
                                               int64_t now_wall_ns, int64_t fresh_ms, int64_t* age_ms = nullptr);

// Replaces the stored list with `list`, made at `made_wall_ns` for
// `settings`; false when it could not be written.
bool write(const std::filesystem::path& dir, const FileSearchSettings& settings, int64_t made_wall_ns,
           const std::vector<FileCandidate>& list);

}  // namespace tovra::providers::files::recent_store
