#pragma once
// Dry run and test mode.
//
// With TOVRA_DRY_RUN exactly "1", or once the MCP server has set FORCED,
// every action with a side effect calls dry_run::guard first and shows the
// returned text instead of acting.

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovra::dry_run {

// Set (release) by the command line before it serves MCP; never cleared.
extern std::atomic<bool> FORCED;

// FORCED, or TOVRA_DRY_RUN present and exactly "1". Read at every call.
bool is_active();

// When dry run is active: "[dry-run] {what} {detail}", the text the caller
// returns as its outcome (Outcome::Text) instead of acting. Otherwise none.
std::optional<std::string> guard(std::string_view what, std::string_view detail);

}  // namespace tovra::dry_run

namespace tovra::config {

// TOVRA_DATA_DIR present (any value) and TOVRA_DRY_RUN exactly "1".
// dry_run::FORCED does not count.
bool is_test_mode();

// One environment variable of the program.
struct EnvVar {
    std::string_view name;
    std::string_view effect;
    int subsystem;
};

// Every TOVRA_ variable the program reads, with its effect.
std::span<const EnvVar> env_vars();

}  // namespace tovra::config
