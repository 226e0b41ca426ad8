#pragma once
// The plugin set: the three built-in plugins and every folder of
// <data>/plugins, loaded into one shared list that every user of plugins
// reads, reloaded whole when the plugins folder changes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/plugin_state.hpp"
#include "shared/result.hpp"
#include "util/error.hpp"

namespace tovra::providers::plugins {

// A shared, immutable list of entries in load order.
using PluginSet = std::shared_ptr<const std::vector<LoadedPlugin>>;

// The built-in plugin ids, in load order.
inline constexpr std::string_view BUILTIN_IDS[] = {"dev.tovra.flomo", "dev.tovra.quicklinks", "dev.tovra.obsidian"};

// <data>/plugins, created (with its parents) when absent.
Result<std::filesystem::path> plugins_dir();

// A new list from scratch: the built-in plugins, then the plugins folder's
// sub-folders in path order; a later plugin whose id is already taken is
// broken. Never fails: problems end up inside the entries.
std::vector<LoadedPlugin> load_all();
// One plugin folder (its plugin.json). Never fails.
LoadedPlugin load_plugin(const std::filesystem::path& folder);
// load_plugin, and what loading it among the others refuses: the id of a
// bundled plugin. What `tovra plugins validate` reports.
LoadedPlugin validate_folder(const std::filesystem::path& folder);

// The current set, loading it first when there is none yet.
PluginSet plugin_set();
// Loads everything again, prints the load summary and installs the new set,
// unless a reload that started later has already installed its own. Returns
// the current (newest) set.
PluginSet reload();
// The same with another loader in place of load_all.
PluginSet reload_with(const std::function<std::vector<LoadedPlugin>()>& load);
// The first entry with this id (broken entries included).
std::optional<LoadedPlugin> find_plugin(std::string_view id);

// "tovra: 插件 … 无法加载：…" per broken entry, then the count line, on standard error.
void log_load_summary(const std::vector<LoadedPlugin>& plugins);

// File path -> modification time (seconds, nanoseconds), at most 2000 files.
using FolderSnapshot = std::map<std::filesystem::path, std::optional<std::pair<int64_t, int64_t>>>;
inline constexpr size_t SNAPSHOT_LIMIT = 2000;
// Adds the files of the folder tree (down to depth 3 below the first call) to the snapshot.
void folder_snapshot(const std::filesystem::path& folder, unsigned depth, FolderSnapshot& snapshot);

// Body of the watcher thread: every `interval` (sooner when the system
// watcher reports a change) a new snapshot, and a reload when it differs.
// Runs until `stop` is set.
void watch_loop(std::filesystem::path folder, FolderSnapshot last, std::chrono::milliseconds interval,
                const std::atomic<bool>& stop);

// The start of the `plugins` provider: the first call in the process prints
// the load summary of the current set and starts the watcher thread
// "tovra-plugins-watch"; later calls succeed at once.
Status start();

// The icon of a command: the command's icon or else the plugin's (a .png of
// the plugin folder as an image, else a symbol; "puzzle" when there is none
// or for a .png of a built-in plugin), on the command's tint or else the
// plugin's (gray when neither names one).
Icon command_icon(const Plugin& plugin, const std::optional<std::string>& icon,
                  const std::optional<std::string>& tint);

// The last normal component of a path as UTF-8 ("" when there is none):
// "/a/b/" gives "b", "/a/.." gives "".
std::string folder_id(const std::filesystem::path& folder);

}  // namespace tovra::providers::plugins
