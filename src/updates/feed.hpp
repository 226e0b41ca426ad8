#pragma once
// The update feed: where its addresses come from, how feed files and update
// archives are fetched, and the manifest `latest.json` with its rules.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/version.hpp"
#include "util/error.hpp"

namespace tovra::updates {

enum class AssetKind { Zip, Dmg, Other };

struct UpdateAsset {
    std::string name;  // trimmed; never empty, no slash, no "..", no control characters
    AssetKind kind = AssetKind::Other;
    uint64_t size = 0;  // 1 to 512 MiB
    std::string sha256;  // 64 lower-case hex digits
    std::vector<std::string> urls;  // each http:// or https://
};

struct Notes {
    std::optional<std::string> zh_hans;
    std::optional<std::string> en;
};

// A manifest that passed every rule.
struct UpdateInfo {
    version::Version version;
    std::string published_at;  // trimmed, never empty
    std::optional<Notes> notes;
    std::optional<std::string> minimum_macos;
    std::vector<UpdateAsset> assets;  // at least one Zip
};

struct CheckResult {
    std::shared_ptr<const UpdateInfo> info;
    std::string feed;  // the address that produced it
};

// Tries the feed addresses in order; blocking.
Result<CheckResult> check();

}  // namespace tovra::updates

namespace tovra::updates::feed {

inline constexpr uint64_t FEED_LIMIT = 1048576;
inline constexpr uint64_t MAX_ASSET_SIZE = 536870912;
inline constexpr std::string_view USER_AGENT = "Tovra/0.4.1 (macOS updater)";
// The built-in feeds, tried in this order.
inline constexpr std::string_view BUILTIN_SITE_FEED = "https://tovra.app/tovra/releases/latest.json";
inline constexpr std::string_view BUILTIN_GITHUB_FEED =
    "https://github.com/tovra-app/tovra/releases/latest/download/latest.json";

// (bytes received so far, declared total when known)
using Progress = std::function<void(uint64_t, std::optional<uint64_t>)>;

// GET of one feed file or archive. `overall` none means no overall limit.
Result<std::string> fetch(const std::string& address, uint64_t limit, std::optional<std::chrono::seconds> overall,
                          const Progress& progress = {});

Result<UpdateInfo> parse_manifest(std::string_view text);

// The address list: TOVRA_UPDATE_FEED, else `updates.feed_url`, else the built-in feeds.
std::vector<std::string> feed_addresses();

// The host of an address as the dry-run rule reads it (after "://" up to
// the first / ? #, after the last @; a bracketed host keeps its brackets,
// another ends before its first colon).
std::string address_host(std::string_view address);

// A `content-length` value: visible ASCII, an optional plus sign, then
// decimal digits that fit in 64 bits; none otherwise.
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace tovra::updates::feed

namespace tovra::text {

// One step over a text split at commas, spaces, newlines and tabs: the next
// piece, trimmed, skipping empty pieces; none at the end. `pos` advances.
std::optional<std::string> split_list_next(std::string_view text, size_t& pos);

}  // namespace tovra::text
