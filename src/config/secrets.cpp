/*
 * Reads and writes the secrets of MCP servers and plugins, each under an account joined from two
 * names. Normally the calls go on to the keychain, with a separate service for either group. In
 * test mode MCP secrets sit in a JSON file that is read and rewritten whole, and plugin secrets
 * come from an environment variable. A secret that isn't there reads as nullopt, not as an error.
 */
#include "config/secrets.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "config/data_dir.hpp"
#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::secrets {

namespace fs = std::filesystem;
namespace json = util::json;

namespace {

// Keeps threads of this process apart while one reads, changes and rewrites the file; without it
// two could start from the same map, and the later write would drop the other's secret.
std::mutex g_test_keychain_mutex;

fs::path test_keychain_path(const fs::path& dir) { return dir / "test-keychain.json"; }

// An object whose values are all texts, else nullopt.
std::optional<std::map<std::string, std::string>> as_text_map(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& m : v.members) {
        // One value that is not a text rejects the whole object; entries are not picked out
        // singly.
        if (!m.value.is_string()) return std::nullopt;
        out.insert_or_assign(m.key, m.value.text);
    }
    return out;
}

Result<std::map<std::string, std::string>> read_test_keychain_at(const fs::path& dir) {
    const fs::path path = test_keychain_path(dir);
    auto text = util::read_file(path);
    if (!text) {
        // A file that doesn't exist yet is an empty store; other read failures go to the caller.
        if (text.error().not_found) return std::map<std::string, std::string>();
        return fail(text.error().error);
    }
    if (!util::is_valid_utf8(*text)) return fail(Error("stream did not contain valid UTF-8"));
    auto parsed = json::parse(*text);
    if (!parsed) return std::map<std::string, std::string>();
    return as_text_map(*parsed).value_or(std::map<std::string, std::string>());
}

// For example, "files" and "API_KEY" give "files/API_KEY". Reading and storing both build the
// account here, so a change of form would leave stored secrets unfound.
std::string account(const std::string& a, const std::string& b) { return a + "/" + b; }

}  // namespace

Result<std::map<std::string, std::string>> read_test_keychain() {
    auto dir = config::data_dir();
    if (!dir) return fail(dir.error());
    return read_test_keychain_at(*dir);
}

Result<std::optional<std::string>> get_mcp_secret(const std::string& server, const std::string& name) {
    const std::string acct = account(server, name);
    if (config::is_test_mode()) {
        // Takes no lock: the writer puts the new file in place by a rename, so a reader gets the
        // old contents or the new.
        auto map = read_test_keychain();
        if (!map) return fail(map.error());
        auto it = map->find(acct);
        if (it == map->end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    return keychain::get(std::string(keychain::SERVICE_MCP), acct);
}

Status store_mcp_secret(const std::string& server, const std::string& name, const std::string& value) {
    const std::string acct = account(server, name);
    const std::string trimmed = util::trim_copy(value);
    if (config::is_test_mode()) {
        std::lock_guard lock(g_test_keychain_mutex);
        auto dir = config::data_dir();
        if (!dir) return fail(dir.error());
        // The store's cross-process lock, held from the read to the rename,
        // so that an app and a command-line process never lose each other's
        // secret (its own lock: a config update may be under way meanwhile).
        auto file_lock = util::FileLock::acquire(util::lock_path_for(test_keychain_path(*dir)));
        if (!file_lock) return fail(file_lock.error());
        // Read only after both locks are held, and from the folder already resolved, so that the
        // file read, locked and written is the same one.
        auto map = read_test_keychain_at(*dir);
        if (!map) return fail(map.error());
        if (trimmed.empty()) map->erase(acct);
        else (*map)[acct] = trimmed;
        nlohmann::json j = nlohmann::json::object();
        for (const auto& [k, v] : *map) j[k] = v;
        // With the replace handler, dump puts U+FFFD in place of invalid UTF-8, where the default
        // handler would throw.
        const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        // The file lock is already held above, so save_atomic is told not to take one itself.
        return util::save_atomic(test_keychain_path(*dir), text, {.mode = 0600, .lock = false});
    }
    if (trimmed.empty()) return keychain::remove(std::string(keychain::SERVICE_MCP), acct);
    return keychain::set(std::string(keychain::SERVICE_MCP), acct, trimmed);
}

Result<std::optional<std::string>> get_plugin_secret(const std::string& plugin, const std::string& pref) {
    const std::string acct = account(plugin, pref);
    if (config::is_test_mode()) {
        const char* raw = std::getenv("TOVRA_TEST_SECRETS");
        // An unset variable means no secret and brings no warning; text that isn't the expected
        // JSON is warned about below. The variable is read afresh on each call.
        if (!raw || !util::is_valid_utf8(raw)) return std::optional<std::string>();
        auto parsed = json::parse(raw);
        std::optional<std::map<std::string, std::string>> map;
        std::string problem;
        if (!parsed) problem = parsed.error().to_string();
        else if (!(map = as_text_map(*parsed)))
            problem = json::error_at("invalid type: expected a map of strings", parsed->begin).to_string();
        // Both problems, a syntax error and a wrong shape, leave the map unset and end here: a
        // warning, then the same answer as for a missing secret.
        if (!map) {
            util::warn("TOVRA_TEST_SECRETS 不是 {\"键\": \"值\"} 形式的 JSON，忽略：" + problem);
            return std::optional<std::string>();
        }
        auto it = map->find(acct);
        if (it == map->end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    return keychain::get(std::string(keychain::SERVICE_PLUGINS), acct);
}

Status set_plugin_secret(const std::string& plugin, const std::string& pref, const std::string& value) {
    // Comes before the value is looked at, so deleting with a blank value fails in test mode too.
    if (config::is_test_mode())
        return fail(tr("测试模式（TOVRA_DATA_DIR + TOVRA_DRY_RUN=1）下不写密钥环",
                       "Test mode (TOVRA_DATA_DIR + TOVRA_DRY_RUN=1) never writes to the keyring"));
    const std::string acct = account(plugin, pref);
    const std::string trimmed = util::trim_copy(value);
    // The test is on the trimmed text, so a value of spaces alone deletes the secret instead of
    // storing blanks.
    if (trimmed.empty()) return keychain::remove(std::string(keychain::SERVICE_PLUGINS), acct);
    return keychain::set(std::string(keychain::SERVICE_PLUGINS), acct, trimmed);
}

}  // namespace tovra::secrets
