#pragma once
// Script commands: executable files (or scripts naming their interpreter on a
// "#!" line) in script folders, whose comment lines near the top carry
// "@raycast.<key> <value>" or "@tovra.<key> <value>" metadata.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "shared/query_text.hpp"
#include "util/error.hpp"

namespace tovra::providers::scripts {

enum class ScriptMode : uint8_t { Silent, Compact, FullOutput, Inline };
// "silent", "compact", "fullOutput", "inline".
std::string_view mode_name(ScriptMode m);

struct ArgumentKind {
    enum class Kind : uint8_t { Text, Password, Dropdown };
    Kind kind = Kind::Text;
    std::vector<args::DropdownChoice> choices;  // Dropdown only, never empty
};

struct ScriptArgument {
    std::string placeholder;
    ArgumentKind kind;
    bool optional = false;
    bool percent_encoded = false;
};

struct ScriptCommand {
    std::filesystem::path path;
    std::string title;
    ScriptMode mode = ScriptMode::Compact;
    std::vector<ScriptArgument> arguments;
    std::optional<std::string> package_name;
    std::optional<std::string> icon;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> current_directory_path;
    std::optional<std::string> refresh_time;
    bool needs_confirmation = false;
    bool own_header = false;
};
using ScriptPtr = std::shared_ptr<const ScriptCommand>;

struct FileStamp {
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    uint64_t size = 0;
    bool executable = false;
    bool operator==(const FileStamp&) const = default;
};

struct NotAScript {};
// A file's outcome: no header key at all, a command, or a problem text.
using ScanOutcome = std::variant<NotAScript, ScriptPtr, std::string>;

struct ScanEntry {
    FileStamp stamp;
    ScanOutcome outcome;
};

struct ScriptScan {
    mutable std::shared_mutex mu;
    std::vector<ScriptPtr> scripts;  // sorted by path
    std::vector<std::filesystem::path> folders;
    std::map<std::filesystem::path, ScanEntry> cache;
    std::set<std::string> reported;
};

// The header of one file's text (already cut at 65,536 bytes), checked.
// `executable` is whether the file has an execute bit.
ScanOutcome parse_script(const std::filesystem::path& path, std::string_view text, bool executable);
// Reads at most the first 65,536 bytes of the file and parses them.
ScanOutcome read_script(const std::filesystem::path& path, bool executable);

// Equal by path components ("/a/b", "/a/b/", "/a//b", "/a/./b").
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The folders to scan: the data folder's "scripts" (created), the configured
// script_dirs ("~" expanded), then TOVRA_SCRIPT_DIRS; duplicates dropped.
Result<std::vector<std::filesystem::path>> script_dirs();
// The canonical form, or the absolute form (with a note on standard error)
// when the folder cannot be resolved yet.
std::filesystem::path resolve_dir(const std::filesystem::path& folder);

inline constexpr int MAX_DEPTH = 16;
inline constexpr size_t HEADER_BYTES = 65536;

// Walks one folder recursively into the file map and the warning list.
void walk_dir(const std::filesystem::path& folder, std::map<std::filesystem::path, FileStamp>& files,
              std::vector<std::string>& warnings);

// Walks the folders, re-reads changed files, installs the result.
void scan(ScriptScan& state, const std::vector<std::filesystem::path>& folders, bool force);

// Body of the watcher thread: every `interval`, folders again and a scan.
// Runs until `stop` is set.
void watch_loop(ScriptScan& state, std::vector<std::filesystem::path> folders,
                std::vector<std::filesystem::path> resolved, const std::atomic<bool>& stop,
                std::chrono::milliseconds interval);

}  // namespace tovra::providers::scripts
