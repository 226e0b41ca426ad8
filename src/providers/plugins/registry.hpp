#pragma once
// The plugin center: the registry's base address, capped downloads from it,
// the checked index `index.json`, the status of each listing against the
// local plugins, and installing or updating a plugin with every file checked
// for its size and SHA-256 before anything is put in place.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "shared/plugin_manifest.hpp"
#include "shared/plugin_state.hpp"
#include "util/error.hpp"

namespace tovra::providers::plugins::registry {

inline constexpr uint64_t INDEX_LIMIT = 4194304;
inline constexpr uint64_t FILE_LIMIT = 524288;
inline constexpr uint64_t TOTAL_LIMIT = 2097152;
inline constexpr size_t MAX_FILES = 64;
inline constexpr uint32_t SCHEMA = 1;
inline constexpr std::string_view MARKER_FILE = ".tovra-registry.json";
// The public CDN that serves the registry repository; downloads from a base
// under it are pinned to the index's commit.
inline constexpr std::string_view CDN_PREFIX = "https://cdn.jsdelivr.net/gh/";
inline constexpr std::string_view DEFAULT_BASE_URL = "https://cdn.jsdelivr.net/gh/tovra-app/tovra-plugins@main/";

using manifest::Text;

struct FileEntry {
    std::string path;  // inside the plugin folder, "/" between parts
    std::string sha256;
    uint64_t size = 0;
    bool executable = false;
};

struct Listing {
    std::string id;
    Text name;
    std::string version;
    std::string author;
    std::optional<Text> description;
    std::vector<FileEntry> files;
    std::vector<std::string> permissions;
    std::map<std::string, std::vector<std::string>> permissions_text;
};

struct Index {
    uint32_t schema = 0;
    std::optional<std::string> commit;
    std::vector<Listing> plugins;
};

// TOVRA_REGISTRY_URL, else `plugins_registry_url`, else the built-in
// address; trimmed, always ending in "/".
std::string base_url(const config::Config& config);
// GET with a byte cap and a 20 s limit. Plain http:// only to localhost,
// 127.0.0.1 and [::1] (redirects only to https); in dry run no other host
// at all, on any hop.
Result<std::string> http_get(const std::string& url, uint64_t cap);
// Reads and checks an index text (UTF-8, strict JSON, schema, every listing).
Result<Index> parse_index(std::string_view body);
// Downloads "{base}index.json" and parse_index.
Result<Index> fetch_index(const std::string& base);
// The limits of one listing; the first fault.
Status check_file_list(const Listing& listing);
std::string sha256_hex(std::string_view bytes);

// ---- status ----

struct ListingStatus {
    enum class Kind { BuiltIn, NotInstalled, Installed, UpdateAvailable, LocalConflict };
    Kind kind = Kind::NotInstalled;
    std::string installed_version;  // UpdateAvailable: the version that is installed
    // "bundled", "not-installed", "installed", "update-available(…)", "local-conflict".
    std::string text() const;
    bool operator==(const ListingStatus&) const = default;
};

bool is_builtin_id(std::string_view id);
std::vector<std::string> version_parts(std::string_view version);
bool is_newer_version(std::string_view candidate, std::string_view reference);
// The configuration's record, else the folder's readable marker file.
std::optional<config::RegistryInstall> installed_record(std::string_view id,
                                                        const std::map<std::string, config::PluginSettings>& plugins,
                                                        const std::optional<std::filesystem::path>& folder);
ListingStatus listing_status(const Listing& listing, const std::map<std::string, config::PluginSettings>& plugins,
                             const std::vector<LoadedPlugin>& loaded);

// ---- install ----

// What an install or update from the plugin center did (not the agent
// install of the MCP tools, mcp::connect::InstallOutcome).
struct PluginInstallOutcome {
    std::string id;
    std::string version;
    std::filesystem::path folder;
    std::optional<std::string> previous;
    bool up_to_date = false;
};

// The base that plugin files are fetched from: the base pinned to the
// index's commit under the CDN, else the base itself.
std::string download_base(const std::string& base, const std::optional<std::string>& commit);

// Installs or updates the plugin `id` into the plugins folder. Blocking.
Result<PluginInstallOutcome> install(std::string_view id);

}  // namespace tovra::providers::plugins::registry
