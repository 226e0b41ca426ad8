/*
 * Decides whether an action may really run or is only described, and holds the table of the
 * program's environment variables. guard asks is_active, which combines the process-wide flag
 * FORCED with TOVRA_DRY_RUN; a caller acts only when guard returns nothing. is_test_mode looks at
 * the environment alone, so forcing dry run does not switch test mode on. Nothing is cached, so
 * each call sees the state of that moment. The table is descriptive: the lookups here name their
 * variables themselves and do not consult it.
 */
#include "config/dry_run.hpp"

#include <cstdlib>
#include <cstring>

namespace tovra::dry_run {

// Starts false, which leaves the decision to the environment. The release store pairs with the
// acquire load in is_active: a thread that sees true also sees what the setting thread wrote
// before it.
std::atomic<bool> FORCED{false};

namespace {
// Only the exact text "1" counts; "true", "01" and an empty value are all off. The null test has
// to come first, since strcmp must not be given a null pointer.
bool env_is_one(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, "1") == 0;
}
}  // namespace

// The flag is tested first, so a forced dry run cannot be undone by the environment, whatever
// TOVRA_DRY_RUN holds.
bool is_active() { return FORCED.load(std::memory_order_acquire) || env_is_one("TOVRA_DRY_RUN"); }

// An empty result means go ahead; a text means the action must not happen. For example,
// guard("open", "a.txt") gives "[dry-run] open a.txt" while dry run is active. With an empty
// detail the space after `what` remains.
std::optional<std::string> guard(std::string_view what, std::string_view detail) {
    if (!is_active()) return std::nullopt;
    std::string text = "[dry-run] ";
    text += what;
    text += ' ';
    text += detail;
    return text;
}

}  // namespace tovra::dry_run

namespace tovra::config {

// Both variables are needed: dry run alone still works on the user's normal data folder. For
// TOVRA_DATA_DIR mere presence is enough, even with an empty value. is_active is not used here
// because it would let FORCED count.
bool is_test_mode() {
    return std::getenv("TOVRA_DATA_DIR") != nullptr && [] {
        const char* v = std::getenv("TOVRA_DRY_RUN");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
}

namespace {
// Each row gives the name, the effect and the subsystem number. The table is kept by hand, so a
// variable added elsewhere in the program needs its own row here to be listed.
constexpr EnvVar ENV_VARS[] = {
    {"TOVRA_DATA_DIR", "the data folder; with TOVRA_DRY_RUN \"1\" the test mode", 1},
    {"TOVRA_DRY_RUN", "\"1\" turns dry run on", 1},
    {"TOVRA_TEST_SECRETS", "JSON object of secrets used in test mode", 1},
    {"TOVRA_TRACE", "any value turns on the trace lines on standard error", 4},
    {"TOVRA_RESET_AFTER_SECS", "overrides general.reset_after_secs", 3},
    {"TOVRA_NO_LIQUID_GLASS", "the panel does not use the system's glass effect", 3},
    {"TOVRA_RENDER_MARKS", "any value but \"0\": the panel's X window says which search each render shows, for the key-press benchmark", 3},
    {"TOVRA_NO_WELCOME", "skips the welcome window and the initial panel at start-up", 4},
    {"TOVRA_ONBOARDING_GUIDE", "opens the permissions guide for \"screen\" or \"accessibility\" at start-up", 14},
    {"TOVRA_SETTINGS_PAGE", "the settings page shown first", 14},
    {"TOVRA_MENU_SELF_TEST", "menu self-test: dumps the status-item menu and clicks the named item", 4},
    {"TOVRA_SELF_TEST", "runs the self-test task after start-up", 4},
    {"TOVRA_SELF_TEST_EXEC", "self-test: also runs the results of the typed query", 4},
    {"TOVRA_SELF_TEST_HOTKEY", "self-test: shortcut id whose action is run", 4},
    {"TOVRA_SELF_TEST_LINK", "self-test: a deep link to dispatch", 4},
    {"TOVRA_SELF_TEST_AGENT_CONFIRM", "self-test: fields of a fake agent request to confirm", 4},
    {"TOVRA_SELF_TEST_KEYS", "self-test: key and mouse script", 4},
    {"TOVRA_SELF_TEST_KEY_WINDOW", "self-test: panel placed off screen and ordered front", 4},
    {"TOVRA_SELF_TEST_RESHOW", "self-test: shows the panel again after hiding it", 4},
    {"TOVRA_SELF_TEST_SETTINGS", "self-test: settings page to open", 4},
    {"TOVRA_SNAPSHOT_DIR", "folder for self-test and debug-link snapshots", 4},
    {"TOVRA_FILES_BACKEND", "\"walk\" selects the directory walker for file search, anything else the index", 5},
    {"TOVRA_FILES_WAIT_MS", "how long a file query waits for results, in milliseconds", 5},
    {"TOVRA_FILES_ROOTS", "search roots of file search, colon-separated (overrides files.roots)", 5},
    {"TOVRA_WINDOW_FIXTURE", "JSON fixture of screens and window for the window provider", 5},
    {"TOVRA_NOW", "fixed current time for the time provider and the snippet templates", 6},
    {"TOVRA_FX_URL", "exchange-rate feed address", 6},
    {"TOVRA_PUBLIC_IP_URL", "public-IP lookup address (overrides devtools.public_ip_url)", 6},
    {"TOVRA_COLOR_FIXTURE", "colour returned instead of opening the colour sampler", 6},
    {"TOVRA_CLIPBOARD_AUTOPASTE", "\"0\" or \"1\" forces automatic pasting off or on", 7},
    {"TOVRA_CLIPBOARD_FIXTURE", "clipboard text used by the snippet templates instead of the real clipboard", 7},
    {"TOVRA_SCRIPT_DIRS", "extra script folders", 8},
    {"TOVRA_PLUGIN_DIR", "set by the program for plugin scripts: the plugin's folder", 8},
    {"TOVRA_PLUGIN_ID", "set by the program for plugin scripts: the plugin's id", 8},
    {"TOVRA_REGISTRY_URL", "plugin center index address (overrides plugins_registry_url)", 9},
    {"TOVRA_REGISTRY_REPO", "owner and name of the registry repository for plugin submission", 9},
    {"TOVRA_CLAUDE_CLI", "the Claude Code command-line tool used by mcp install", 11},
    {"TOVRA_CAPTURE_FIXTURE", "image used instead of a real screen capture", 13},
    {"TOVRA_CAPTURE_FIXTURE_SCALE", "scale of the capture fixture image", 13},
    {"TOVRA_UPDATE_FEED", "update feed addresses", 15},
    {"TOVRA_UPDATE_TARGET", "app bundle to replace, honoured only in dry run", 15},
    {"TOVRA_PLATFORM", "\"sim\" selects the simulated platform backends", 0},
    {"TOVRA_SIM_SYSTEM_VERSION", "simulated platform: the system version the updater compares with a release's minimum", 15},
    {"TOVRA_SIM_AX_TRUSTED", "simulated platform: \"1\" starts with the accessibility permission granted", 0},
    {"TOVRA_SIM_PERMISSIONS", "simulated platform: the permissions, windows and applications fixture read on every check", 0},
};
}  // namespace

// The span refers to the static table, so it stays valid for the whole run and its length follows
// the number of rows.
std::span<const EnvVar> env_vars() { return ENV_VARS; }

}  // namespace tovra::config
