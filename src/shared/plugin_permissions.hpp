#pragma once
// What a plugin may do, derived from its manifest: the hosts it reaches, the
// links it opens, clipboard, keystrokes, scripts and programs. The sorted
// permission keys are what the user's consent stores and is compared with.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/plugin_manifest.hpp"

namespace tovra::shared::plugins::manifest {

struct Permissions {
    // (host, preference id): ordered by host, then none before a preference id.
    std::set<std::pair<std::string, std::optional<std::string>>> network;
    std::set<std::string> open_schemes;  // lower case
    bool open_any = false;
    bool clipboard_read = false;
    bool clipboard_write = false;
    bool keystrokes = false;
    bool exec = false;
    std::set<std::string> processes;  // MCP server commands as written

    // The permissions of a validated manifest.
    static Permissions derive(const Manifest& m);
    // Adds what one action needs.
    static void add_action(Permissions& p, const ActionSpec& action, const std::vector<Preference>& prefs);

    // The permission keys ("network:<host>", "open:<scheme>", "open:*",
    // "clipboard:read", "clipboard:write", "keystrokes", "exec",
    // "process:<command>"), sorted bytewise, without duplicates.
    std::vector<std::string> keys() const;
    // One sentence per permission, in the UI language of the moment.
    std::vector<std::string> describe() const;

    bool operator==(const Permissions&) const = default;
};

}  // namespace tovra::shared::plugins::manifest

namespace tovra::providers::plugins::manifest {
using shared::plugins::manifest::Permissions;
}  // namespace tovra::providers::plugins::manifest
