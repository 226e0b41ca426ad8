#pragma once
// Version numbers of the updater: the app's own semantic versions (with
// their precedence order) and the system's dotted numeric versions.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace tovra::updates {
struct UpdateInfo;
}

namespace tovra::updates::version {

// The running app's version; the same text is in the user agent.
inline constexpr std::string_view CURRENT = "0.4.1";

// One pre-release identifier: numeric or alphanumeric text.
using Identifier = std::variant<uint64_t, std::string>;

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<Identifier> pre;
    std::string text;  // trimmed, without the leading v and the build metadata

    // Precedence: build metadata and `text` never take part.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// "不是有效的版本号：{}" / "Not a valid version: {}" on any error.
Result<Version> parse(std::string_view text);
// One core number (ASCII digits, fits in 64 bits); the error names `whole`.
Result<uint64_t> parse_number(std::string_view part, std::string_view whole);

// The current version, parsed.
const Version& current();

// The manifest when its version is strictly greater than the current one.
std::shared_ptr<const UpdateInfo> newer_than_current(const std::shared_ptr<const UpdateInfo>& info);

// a >= b for dotted numeric versions (a missing part counts as 0); nothing
// when either text is not one.
std::optional<bool> at_least(std::string_view a, std::string_view b);

}  // namespace tovra::updates::version

namespace tovra::updates {

// The running system's version, asked once per process; none when unknown.
std::optional<std::string> macos_version();

// The minimum system version of the offered update when it blocks the update
// on this system, else none.
std::optional<std::string> offered_update(const std::shared_ptr<const UpdateInfo>& info);
// The same decision with the running version given.
std::optional<std::string> offered_update_on(const std::shared_ptr<const UpdateInfo>& info,
                                             const std::optional<std::string>& running);

}  // namespace tovra::updates
