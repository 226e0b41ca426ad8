/*
 * Gives agents the tools to scaffold, validate, list, install, test and submit plugins, each
 * answering with text and structured JSON. Plugins are read through plugins::load_plugin or
 * load_all, so the tools judge a plugin as the program does. Install stages a copy beside the
 * target and swaps it in by renames, after asking the user when an enabled plugin's files would
 * change. Dry-run tests and submissions start the program's own executable as a child, a test with
 * a throwaway data folder. Between calls only the sandbox counter and the executable override are
 * kept.
 */
#include "mcp/plugin_dev.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "mcp/ipc.hpp"
#include "mcp/plugin_guide.hpp"
#include "mcp/plugin_templates.hpp"
#include "platform/resources.hpp"
#include "providers/plugins/plugins.hpp"
#include "shared/plugin_validate.hpp"
#include "util/outside_file.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::mcp::plugin_dev {

namespace fs = std::filesystem;
namespace plugins = providers::plugins;

// Reads config.json from disk on each call, so a change saved by another process is seen. A
// missing data folder, a file that can't be opened or read, and text that doesn't deserialize all
// fall back to the settings in memory, so callers get a config and no error.
config::Config read_config() {
    auto fallback = [] { return *config::current(); };
    auto dir = config::data_dir();
    if (!dir) return fallback();
    std::ifstream in(*dir / "config.json", std::ios::binary);
    if (!in) return fallback();
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fallback();
    auto c = config::Config::deserialize(ss.str());
    if (!c) return fallback();
    return *c;
}

// ---- scaffold ------------------------------------------------------------------

namespace {

std::string text_of(const fs::path& p) { return util::path_text(p); }

// The system error of a failed std::filesystem call.
Error fs_error(const std::error_code& ec) { return errno_error(ec.value()); }

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fs_error(ec));
    return {};
}

Json with_enabled(bool on) {
    Json o = Json::object();
    o["enabled"] = on;
    return o;
}

bool is_bundled(std::string_view id) {
    return std::ranges::find(plugins::BUILTIN_IDS, id) != std::ranges::end(plugins::BUILTIN_IDS);
}

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// Walks depth first and appends files folder by folder. path_stack holds the device and inode of
// the folders from the root down to the current one, not of every folder seen: a folder reached
// through two separate links is listed under both, while a link back to an ancestor stops there. A
// folder that can't be opened adds nothing.
void list_into(const fs::path& folder, std::vector<std::pair<dev_t, ino_t>>& path_stack,
               std::vector<std::string>& out) {
    struct stat st {};
    // stat follows links, so a link to a folder gets the identity of the folder it points to and
    // can match an ancestor on the stack.
    if (::stat(folder.c_str(), &st) != 0) return;
    const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
    // A folder already on the current path is a link loop: list it once.
    if (std::ranges::find(path_stack, key) != path_stack.end()) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the listing the same on each run.
    std::ranges::sort(entries);
    path_stack.push_back(key);
    for (const auto& entry : entries) {
        std::error_code sec;
        const bool dir = fs::is_directory(entry, sec);  // follows links
        // An entry whose type can't be read, such as a dangling link, is listed like a file.
        if (!sec && dir) list_into(entry, path_stack, out);
        else out.push_back(text_of(entry));
    }
    path_stack.pop_back();
}

Json command_base(std::string_view id, std::string_view name, std::string_view keyword) {
    Json c = Json::object();
    c["id"] = std::string(id);
    c["title"] = std::string(name);
    c["keywords"] = Json::array({std::string(keyword)});
    return c;
}

}  // namespace

// The trimmed text is tested but the member is returned untouched, so " x " passes with its
// spaces. A non-object, a missing member, a non-string and a blank one all give the same error.
Result<std::string> required_str(const Json& args, std::string_view key) {
    const std::string* s = args.is_object() ? string_member(args, key) : nullptr;
    if (!s || util::trim(*s).empty()) return fail(fmt::format("{} is required", key));
    return *s;
}

// Looks at the text alone and doesn't check that the folder exists. A relative path is refused
// because it would be resolved against this process's working folder, which the agent doesn't
// know.
Result<fs::path> absolute_dir(std::string_view text) {
    if (!text.starts_with('/')) return fail(fmt::format("{} must be an absolute path", text));
    return fs::path(std::string(text));
}

// Creates the file or truncates it in place; the parent folder must exist. The mode given to open
// applies only to a new file and is cut by the umask, so an executable file gets its 0755 from
// chmod afterwards, which also covers a file that was already there. Without executable, an
// existing file keeps its mode.
Status write_file(const fs::path& path, std::string_view text, bool executable) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    auto write_error = [&](int e) {
        return fail(errno_error(e).context(trf("写入 {}", "Couldn't write {}", text_of(path))));
    };
    if (fd < 0) return write_error(errno);
    if (auto written = util::write_and_close(fd, text); !written)
        return fail(std::move(written.error()).context(trf("写入 {}", "Couldn't write {}", text_of(path))));
    if (executable && ::chmod(path.c_str(), 0755) != 0)
        return fail(errno_error(errno).context(trf("设置 {} 可执行", "Couldn't make {} executable", text_of(path))));
    return {};
}

std::vector<std::string> list_files(const fs::path& folder) {
    std::vector<std::pair<dev_t, ino_t>> stack;
    std::vector<std::string> out;
    list_into(folder, stack, out);
    return out;
}

// Writes the scripts first and plugin.json last, so a failure on the way leaves no new manifest
// behind. Making bin also makes the plugin folder itself.
Status scaffold_plugin(const fs::path& folder, std::string_view id) {
    const fs::path bin = folder / "bin";
    if (auto made = create_dirs(bin); !made)
        return fail(std::move(made.error()).context(trf("创建 {}", "Couldn't create {}", text_of(bin))));
    if (auto w = write_file(bin / "hello.sh", templates::STARTER_HELLO, true); !w) return w;
    if (auto w = write_file(bin / "list.sh", templates::STARTER_LIST, true); !w) return w;
    std::string manifest(templates::STARTER_MANIFEST);
    // The marker is 6 characters long. The search goes on after the inserted id, so inserted text
    // isn't scanned again and the loop ends whatever the id contains.
    for (size_t pos = 0; (pos = manifest.find("__ID__", pos)) != std::string::npos; pos += id.size())
        manifest.replace(pos, 6, id);
    return write_file(folder / "plugin.json", manifest, false);
}

// Keeps ASCII letters, digits and '-' of the part after the last dot: "com.me.my-plugin" gives
// "my-plugin", and an id without a dot is used whole. When nothing is left, as with "com.", the
// result is "myplugin", so the keyword is never empty.
std::string command_keyword(std::string_view id) {
    const size_t dot = id.rfind('.');
    std::string_view last = dot == std::string_view::npos ? id : id.substr(dot + 1);
    std::string out;
    for (char c : last)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') out += c;
    return out.empty() ? std::string("myplugin") : out;
}

Json manifest_json(std::string_view id, std::string_view name, Json commands, Json preferences) {
    Json m = Json::object();
    m["$schema"] = std::string(templates::SCHEMA_URL);
    m["schemaVersion"] = 1;
    m["id"] = std::string(id);
    m["name"] = std::string(name);
    m["description"] = fmt::format("{} for Tovra", name);
    m["version"] = "0.1.0";
    m["author"] = "You";
    m["icon"] = "puzzle";
    m["tint"] = "indigo";
    m["preferences"] = std::move(preferences);
    m["commands"] = std::move(commands);
    return m;
}

// Builds the manifest and the script files in memory; scaffold_tool writes them. Each kind makes
// one command, http adds a preference, and script and list add a file. The kind "starter" isn't
// known here, because scaffold_tool sends it to scaffold_plugin before it gets this far.
Result<std::pair<Json, std::vector<ScaffoldFile>>> scaffold_files(std::string_view kind, std::string_view id,
                                                                  std::string_view name) {
    const std::string keyword = command_keyword(id);
    const std::string host(templates::EXAMPLE_HOST);
    Json prefs = Json::array();
    std::vector<ScaffoldFile> files;
    Json cmd;
    if (kind == "quicklink") {
        cmd = command_base("search", name, keyword);
        Json arg = Json::object();
        arg["placeholder"] = "Search terms";
        arg["required"] = true;
        cmd["argument"] = std::move(arg);
        Json action = Json::object();
        action["type"] = "open";
        action["url"] = "https://" + host + "/search?q={{query|url}}";
        cmd["action"] = std::move(action);
    } else if (kind == "http") {
        cmd = command_base("send", name, keyword);
        Json field = Json::object();
        field["id"] = "content";
        field["type"] = "textarea";
        field["label"] = "Content";
        field["required"] = true;
        field["default"] = "{{query}}";
        cmd["form"] = Json::array({field});
        Json action = Json::object();
        action["type"] = "http";
        action["method"] = "POST";
        // The names in the placeholders must equal the ids: pref.webhook refers to the preference
        // "webhook" added below, and form.content to the form field "content" above. Rename them
        // together.
        action["url"] = "{{pref.webhook}}";
        Json body = Json::object();
        body["text"] = "{{form.content}}";
        action["json"] = std::move(body);
        action["timeoutMs"] = 10000;
        action["message"] = "Sent";
        cmd["action"] = std::move(action);
        Json pref = Json::object();
        pref["id"] = "webhook";
        pref["type"] = "secret";
        pref["title"] = "Webhook URL";
        pref["required"] = true;
        pref["placeholder"] = "https://" + host + "/hooks/…";
        pref["allowedHosts"] = Json::array({host});
        prefs.push_back(std::move(pref));
    } else if (kind == "script") {
        cmd = command_base("run", name, keyword);
        Json arg = Json::object();
        arg["placeholder"] = "Input";
        cmd["argument"] = std::move(arg);
        Json action = Json::object();
        action["type"] = "script";
        action["path"] = "bin/run.sh";
        action["args"] = Json::array({"{{query}}"});
        action["output"] = "message";
        cmd["action"] = std::move(action);
        files.push_back({"bin/run.sh", templates::SCRIPT_RUN});
    } else if (kind == "list") {
        cmd = command_base("list", name, keyword);
        Json script = Json::object();
        script["path"] = "bin/list.sh";
        script["args"] = Json::array({"{{query}}"});
        Json action = Json::object();
        action["type"] = "copy";
        action["text"] = "{{item.arg}}";
        Json list = Json::object();
        list["script"] = std::move(script);
        list["action"] = std::move(action);
        cmd["list"] = std::move(list);
        files.push_back({"bin/list.sh", templates::LIST_SCRIPT});
    } else {
        return fail(fmt::format("Unknown kind {} (use starter, quicklink, http, script or list)",
                                util::debug_quote(kind)));
    }
    return std::make_pair(manifest_json(id, name, Json::array({cmd}), std::move(prefs)), std::move(files));
}

// Checks the id, the name and the target folder, writes the files, then loads the folder back with
// the program's loader. Problems found by that load don't fail the call, since the files exist by
// then: they go into the text and set valid to false.
Result<ToolOutcome> scaffold_tool(const Json& args) {
    auto id = required_str(args, "id");
    if (!id) return fail(id.error());
    auto name = required_str(args, "name");
    if (!name) return fail(name.error());
    std::string kind = "starter";
    if (const std::string* k = string_member(args, "kind"); k && !util::trim(*k).empty()) kind = *k;
    if (!plugins::manifest::is_valid_id(*id))
        return fail(fmt::format("Invalid id {}: use reverse-DNS, lowercase letters, digits and '-', e.g. "
                                "com.yourname.my-plugin",
                                util::debug_quote(*id)));
    if (is_bundled(*id)) return fail(fmt::format("{} is a bundled plugin id; pick another one", *id));
    fs::path folder;
    if (const std::string* d = string_member(args, "dir"); d && !util::trim(*d).empty()) {
        auto abs = absolute_dir(*d);
        if (!abs) return fail(abs.error());
        folder = *abs;
    } else {
        auto data = config::data_dir();
        if (!data) return fail(data.error());
        folder = *data / "plugins-dev" / *id;
    }
    {
        std::error_code ec;
        // A missing folder makes the iterator fail and passes this test, as does an existing empty
        // one. A single entry, even a hidden file, refuses the call, so earlier work isn't
        // overwritten.
        fs::directory_iterator it(folder, ec);
        if (!ec && it != fs::directory_iterator())
            return fail(fmt::format("{} already exists and isn't empty; pick another dir or edit the existing plugin",
                                    text_of(folder)));
    }
    if (auto made = create_dirs(folder); !made)
        return fail(std::move(made.error()).context("create " + text_of(folder)));
    const fs::path manifest_path = folder / "plugin.json";
    if (kind == "starter") {
        if (auto s = scaffold_plugin(folder, *id); !s) return fail(s.error());
        // The starter manifest comes from a text template, so the name is put in by parsing the
        // file and writing it back. That also escapes a quote or backslash in the name, which a
        // plain text replacement would not.
        auto text = util::read_file(manifest_path);
        if (!text) return fail(text.error().error);
        auto parsed = parse_json(*text);
        if (!parsed) return fail(parsed.error());
        (*parsed)["name"] = *name;
        if (auto w = write_file(manifest_path, pretty(*parsed), false); !w) return fail(w.error());
    } else {
        auto generated = scaffold_files(kind, *id, *name);
        if (!generated) return fail(generated.error());
        for (const auto& file : generated->second) {
            const fs::path path = folder / file.path;
            if (auto made = create_dirs(path.parent_path()); !made) return fail(made.error());
            if (auto w = write_file(path, file.content, true); !w) return fail(w.error());
        }
        if (auto w = write_file(manifest_path, pretty(generated->first), false); !w) return fail(w.error());
    }
    auto loaded = plugins::load_plugin(folder);
    const std::vector<std::string> problems = loaded.loaded() ? std::vector<std::string>{} : loaded.problems();
    auto files = list_files(folder);
    std::string joined;
    for (size_t i = 0; i < files.size(); ++i) joined += (i ? "\n  " : "") + files[i];
    std::string problem_text;
    if (!problems.empty()) {
        problem_text = "\nTemplate problems (please report): ";
        for (size_t i = 0; i < problems.size(); ++i) problem_text += (i ? "; " : "") + problems[i];
    }
    std::string text = fmt::format(
        "Created a {} plugin {} in {}\nFiles:\n  {}\nNext: edit plugin.json (and scripts), then tovra_plugin_validate "
        "with dir={}.{}",
        kind, *id, text_of(folder), joined, text_of(folder), problem_text);
    Json s = Json::object();
    s["id"] = *id;
    s["dir"] = text_of(folder);
    s["manifest"] = text_of(manifest_path);
    s["files"] = Json(files);
    s["valid"] = problems.empty();
    return ToolOutcome{std::move(text), std::move(s), false};
}

// ---- validate, list, install ---------------------------------------------------

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep, std::string_view prefix = "") {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += prefix;
        out += parts[i];
    }
    return out;
}

std::string resolved(const plugins::manifest::Text& t) { return std::string(t.resolve()); }

// A command with a list is reported as "list" even if it also has an action.
std::string command_kind(const plugins::manifest::Command& c) {
    if (c.list) return "list";
    if (c.action) return std::string(shared::plugins::manifest::action_type_name(c.action->type));
    return "none";
}

// Only the exact value "1" counts; "0", "true" and an unset variable mean a normal run. test_tool
// sets the same variable for its child.
bool dry_run_env() {
    const char* d = std::getenv("TOVRA_DRY_RUN");
    return d && std::string_view(d) == "1";
}

std::string_view state_text(plugins::PluginState s) {
    switch (s) {
    case plugins::PluginState::Enabled: return "enabled";
    case plugins::PluginState::Disabled: return "disabled";
    case plugins::PluginState::NeedsConsent: return "needs-consent";
    case plugins::PluginState::Error: break;
    }
    return "error";
}

// Removes a tree without following symbolic links inside it.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    // Errors are dropped, since a missing tree is the normal case. When a leftover folder can't be
    // cleared, the later rename onto it fails and is reported there.
    fs::remove_all(p, ec);
}

// Two folder paths compared component by component ("/a/b/" equals "/a/b").
bool same_path(const fs::path& a, const fs::path& b) {
    // lexically_normal() keeps a trailing slash as an empty last component, so "/a/b/" has no file
    // name and its parent_path() is "/a/b". Nothing is looked up on disk: a link and its target
    // differ here, and install_tool compares canonical paths separately.
    auto norm = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        return n.has_filename() ? n : n.parent_path();
    };
    return norm(a) == norm(b);
}

// The relative paths where two copied plugin trees differ (content, type or
// permission bits), sorted; both trees hold only folders and regular files.
void tree_diff(const fs::path& a, const fs::path& b, const fs::path& rel, std::set<std::string>& out) {
    std::map<std::string, fs::file_status> left, right;
    auto read = [](const fs::path& dir, std::map<std::string, fs::file_status>& m) {
        std::error_code ec;
        // symlink_status describes a link itself, so a link in the installed tree can't pass for
        // the file or folder in the staged copy, and the walk doesn't leave the tree through it.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            m[it->path().filename().string()] = it->symlink_status(ec);
    };
    read(a, left);
    read(b, right);
    std::set<std::string> names;
    for (auto& [n, _] : left) names.insert(n);
    for (auto& [n, _] : right) names.insert(n);
    for (const auto& n : names) {
        const std::string r = (rel / n).string();
        auto l = left.find(n), g = right.find(n);
        // A name found on one side only, or with another type, is recorded by its own path and not
        // entered: a new folder bin with three files adds just "bin".
        if (l == left.end() || g == right.end() || l->second.type() != g->second.type()) {
            out.insert(r);
            continue;
        }
        if (l->second.type() == fs::file_type::directory) {
            tree_diff(a / n, b / n, rel / n, out);
            continue;
        }
        // Permission bits are compared too, so a script that merely became executable is a change,
        // found without reading it.
        if (l->second.permissions() != g->second.permissions()) {
            out.insert(r);
            continue;
        }
        // Plugin files are the plugin's: a pipe or a huge file counts as a difference.
        auto x = util::read_outside_file(a / n, util::outside_limit::BOOKMARKS),
             y = util::read_outside_file(b / n, util::outside_limit::BOOKMARKS);
        // A file that can't be read on either side counts as changed, so doubt leads to asking the
        // user and not to skipping the question.
        if (!x || !y || *x != *y) out.insert(r);
    }
}

enum class Answer { Allowed, Denied, Timeout, NotRunning };

// Asks the user in the running app's panel; the reply of an approval request.
Result<Answer> ask_user(const std::string& agent, std::string_view action, std::string_view plugin,
                        const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& details) {
    // A failed request and a reply without ok: true become errors. An Answer therefore means
    // either that the app gave a decision or, with NotRunning, that there was no app to ask. Both
    // callers stop on everything but Allowed.
    Json req = Json::object();
    req["v"] = 1;
    req["type"] = "approve";
    req["agent"] = agent;
    req["action"] = std::string(action);
    req["plugin"] = std::string(plugin);
    req["dir"] = text_of(dir);
    Json d = Json::object();
    for (const auto& [k, v] : details) d[k] = v;
    req["details"] = std::move(d);
    auto reply = ipc::request(req, 220);
    if (!reply) return fail(reply.error());
    if (std::holds_alternative<ipc::NotRunning>(*reply)) return Answer::NotRunning;
    const Json& r = std::get<Json>(*reply);
    auto ok = r.is_object() ? r.find("ok") : r.end();
    if (!r.is_object() || ok == r.end() || !ok->is_boolean() || !ok->get<bool>()) {
        const std::string* e = string_member(r, "error");
        return fail(fmt::format("Tovra refused the request: {}", e ? *e : std::string("unknown error")));
    }
    const std::string* decision = string_member(r, "decision");
    if (decision && *decision == "allowed") return Answer::Allowed;
    if (decision && *decision == "timeout") return Answer::Timeout;
    // A missing or unknown decision counts as denied; only the exact word "allowed" lets the
    // caller go on.
    return Answer::Denied;
}

}  // namespace

// The common part of several tools' structured results. Callers add their own members, such as
// valid, state or dir, to the object returned here.
Json plugin_summary(const plugins::Plugin& plugin) {
    const auto& m = plugin.manifest;
    Json s = Json::object();
    s["id"] = m.id;
    s["name"] = resolved(m.name);
    s["version"] = m.version;
    Json commands = Json::array();
    for (const auto& c : m.commands) {
        Json o = Json::object();
        o["id"] = c.id;
        o["title"] = resolved(c.title);
        o["keywords"] = Json(c.keywords);
        o["kind"] = command_kind(c);
        o["result_id"] = fmt::format("plugins:{}/{}", m.id, c.id);
        Json form = Json::array();
        for (const auto& f : c.form) form.push_back(f.id);
        o["form"] = std::move(form);
        commands.push_back(std::move(o));
    }
    s["commands"] = std::move(commands);
    s["permissions"] = Json(plugin.permissions.describe());
    s["permission_keys"] = Json(plugin.permissions.keys());
    Json prefs = Json::array();
    for (const auto& p : m.preferences) prefs.push_back(p.id);
    s["preferences"] = std::move(prefs);
    return s;
}

// Loads the plugins anew on each call and moves the first match out of that temporary list. A
// plugin that failed to load has no manifest, so the entry's own id is compared instead; the
// result can be an invalid plugin, and callers must test loaded() before using it.
std::optional<plugins::LoadedPlugin> find_plugin(std::string_view id) {
    for (auto& p : plugins::load_all()) {
        const std::string& pid = p.loaded() ? p.loaded()->id() : p.id;
        if (pid == id) return std::move(p);
    }
    return std::nullopt;
}

// Copies recursively and stops at the first problem, leaving what was copied so far. Callers
// therefore aim it at a staging folder or the test sandbox, not at the installed plugin. Files
// already in the destination are overwritten, and others there are kept.
Status copy_dir(const fs::path& from, const fs::path& to) {
    if (auto made = create_dirs(to); !made)
        return fail(std::move(made.error()).context("create " + text_of(to)));
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return fail(fs_error(ec).context("read " + text_of(from)));
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(fs_error(ec));
        entries.push_back(*it);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // entering its body again. Without this check a folder read only in part would be copied as if
    // it were complete.
    if (ec) return fail(fs_error(ec));
    for (const auto& entry : entries) {
        const std::string name = util::path_text(entry.path().filename());
        // Skipped at every depth and before the type tests, so a node_modules that is a link is
        // left out and not refused.
        if (name == "node_modules" || name == ".DS_Store" || name == ".git") continue;
        const fs::path src = entry.path();
        auto st = entry.symlink_status(ec);
        if (ec) return fail(fs_error(ec));
        if (st.type() == fs::file_type::directory) {
            if (auto c = copy_dir(src, to / entry.path().filename()); !c) return c;
        } else if (st.type() == fs::file_type::symlink) {
            return fail(fmt::format("{} is a symbolic link; plugins can't contain links", text_of(src)));
        } else if (st.type() == fs::file_type::regular) {
            fs::copy_file(src, to / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
            if (ec) return fail(fs_error(ec).context("copy " + text_of(src)));
        } else {
            // A FIFO would block the copy for ever and a device never ends.
            return fail(fmt::format("{} is not a regular file; plugins can only contain files and folders",
                                    text_of(src)));
        }
    }
    return {};
}

// An invalid plugin is a result with is_error set, not a failed Result, so the agent gets the
// problems as structured data. validate_tool keeps failures for bad arguments.
ToolOutcome validate_tool_dir(const fs::path& folder) {
    auto loaded = plugins::load_plugin(folder);
    const plugins::Plugin* p = loaded.loaded();
    if (!p) {
        const auto& problems = loaded.problems();
        Json s = Json::object();
        s["valid"] = false;
        s["errors"] = Json(problems);
        return ToolOutcome{fmt::format("INVALID: {} problem(s)\n{}", problems.size(), join(problems, "\n", "  - ")),
                           std::move(s), true};
    }
    // Tested after loading, because the id comes from the manifest. A manifest can be valid in
    // itself and still be refused for an id that belongs to a bundled plugin.
    if (is_bundled(p->id())) {
        Json s = Json::object();
        s["valid"] = false;
        s["errors"] = Json::array({"id: reuses a bundled plugin id"});
        return ToolOutcome{fmt::format("INVALID: {} is a bundled plugin id; user plugins can't reuse it", p->id()),
                           std::move(s), true};
    }
    auto perms = p->permissions.describe();
    std::string perm_lines = perms.empty() ? std::string("  - none") : join(perms, "\n", "  - ");
    Json s = plugin_summary(*p);
    s["valid"] = true;
    return ToolOutcome{fmt::format("VALID: {} {} ({} command(s))\nPermissions the user will approve:\n{}", p->id(),
                                   p->manifest.version, p->manifest.commands.size(), perm_lines),
                       std::move(s), false};
}

Result<ToolOutcome> validate_tool(const Json& args) {
    auto dir = required_str(args, "dir");
    if (!dir) return fail(dir.error());
    auto folder = absolute_dir(*dir);
    if (!folder) return fail(folder.error());
    return validate_tool_dir(*folder);
}

Result<ToolOutcome> list_tool() {
    const config::Config settings = read_config();
    std::string text;
    Json list = Json::array();
    for (const auto& entry : plugins::load_all()) {
        const std::string state(state_text(plugins::plugin_state(entry, settings.plugins)));
        const std::string source = entry.user_plugin ? "user" : "bundled";
        Json o;
        if (const plugins::Plugin* p = entry.loaded()) {
            o = plugin_summary(*p);
        } else {
            o = Json::object();
            o["id"] = entry.id;
            o["errors"] = Json(entry.problems());
        }
        o["state"] = state;
        o["source"] = source;
        o["dir"] = entry.dir ? Json(text_of(*entry.dir)) : Json(nullptr);
        // The name exists only for a loaded plugin, and [] would add a null member when it is
        // missing, hence the contains test. The id is read as a string without a test, so both
        // branches above must set it.
        const std::string name = o.contains("name") ? o["name"].get<std::string>() : std::string("-");
        text += fmt::format("{}\t{}\t{}\t{}\n", state, o["id"].get<std::string>(), source, name);
        if (!entry.loaded())
            for (const auto& problem : entry.problems()) text += fmt::format("  - {}\n", problem);
        list.push_back(std::move(o));
    }
    Json s = Json::object();
    s["plugins"] = std::move(list);
    return ToolOutcome{std::move(text), std::move(s), false};
}

// Loads the source, settles whether the target may be used, stages a copy, asks the user when an
// enabled plugin would change, swaps the folders and reports the state of the result. Until the
// swap the installed files aren't altered, so a refusal, a denial or a failed copy leaves the
// installed version as it was.
Result<ToolOutcome> install_tool(const Json& args, const std::string& agent) {
    auto dir = required_str(args, "dir");
    if (!dir) return fail(dir.error());
    auto source = absolute_dir(*dir);
    if (!source) return fail(source.error());
    auto loaded = plugins::load_plugin(*source);
    const plugins::Plugin* plugin = loaded.loaded();
    if (!plugin) {
        Json s = Json::object();
        s["installed"] = false;
        s["errors"] = Json(loaded.problems());
        return ToolOutcome{"Not installed: the plugin is invalid.\n" + join(loaded.problems(), "\n", "  - "),
                           std::move(s), true};
    }
    const std::string id = plugin->id();
    auto plugins_dir = plugins::plugins_dir();
    if (!plugins_dir) return fail(plugins_dir.error());
    const fs::path target = *plugins_dir / id;
    auto existing = find_plugin(id);
    if (existing && !existing->user_plugin) return fail(fmt::format("{} is a bundled plugin id; pick another id", id));
    // The same id in a second folder would leave two copies, of which find_plugin returns the
    // first. Installing again over the target folder passes.
    if (existing && existing->dir && !same_path(*existing->dir, target))
        return fail(fmt::format("A plugin with id {} is already installed in {}; remove that folder or install from it",
                                id, text_of(*existing->dir)));
    // The target folder may hold a plugin of another id (a folder renamed by
    // hand): replacing it would delete that plugin.
    if (!existing || !existing->dir || !same_path(*existing->dir, target)) {
        const auto there = plugins::load_plugin(target);
        if (const plugins::Plugin* other = there.loaded(); other && other->id() != id)
            return fail(fmt::format("{} holds another plugin ({}); move it away first so it isn't overwritten",
                                    text_of(target), other->id()));
    }
    const config::Config before = read_config();
    // Worked out before any folder moves, from the files that are installed now. The state
    // computed after the swap describes the new version and couldn't tell whether the old one was
    // enabled.
    const bool was_enabled = existing && plugins::plugin_state(*existing, before.plugins) == plugins::PluginState::Enabled;

    std::error_code ec;
    // ec is reused, so source_ok keeps the outcome for the source. A target that doesn't exist yet
    // makes the second canonical() fail, so in_place is false and the copy goes ahead. Links are
    // resolved on both sides: a source that leads to the installed folder counts as in place, and
    // no copy or swap is made.
    const fs::path canon_source = fs::canonical(*source, ec);
    const bool source_ok = !ec;
    const fs::path canon_target = fs::canonical(target, ec);
    const bool in_place = source_ok && !ec && canon_source == canon_target;
    if (!in_place) {
        // A source folder that holds the plugins folder would copy into itself without end.
        const fs::path canon_plugins = fs::weakly_canonical(*plugins_dir, ec);
        if (source_ok && !ec) {
            // This is the plugins folder as seen from the source. Source /s with plugins folder
            // /s/p gives "p" and equal folders give ".", both refused. Source /s/p/x gives "..",
            // and a sibling /s/a gives "../p"; both pass.
            auto rel = canon_plugins.lexically_relative(canon_source);
            if (!rel.empty() && *rel.begin() != "..")
                return fail(fmt::format("{} contains Tovra's plugins folder; install from the plugin's own folder",
                                        text_of(*source)));
        }
        // Both helper folders lie beside the target, so a rename can move a whole tree in one step
        // without copying. Their names are fixed for each id, which lets a later install find what
        // an interrupted one left.
        const fs::path installing = *plugins_dir / fmt::format(".{}.installing", id);
        const fs::path old = *plugins_dir / fmt::format(".{}.old", id);
        // A previous install that stopped after moving the target aside left it here: restore it.
        if (!fs::exists(fs::symlink_status(target, ec)) && fs::is_directory(fs::symlink_status(old, ec)))
            fs::rename(old, target, ec);
        // Only now may .old go: the restore above has already put it back if the target was
        // missing. Removing it earlier would delete the only version an interrupted install left.
        remove_tree(installing);
        remove_tree(old);
        // From here on the staged copy is what gets compared and moved in, so an edit to the
        // source folder while the user decides doesn't reach the installed plugin.
        if (auto c = copy_dir(*source, installing); !c) return fail(c.error());
        const bool target_exists = fs::exists(fs::symlink_status(target, ec));
        // The enabled plugin's code would change without the user seeing it: ask first.
        std::set<std::string> changed;
        // Comparing with the staged copy and not the source leaves out the names copy_dir skips.
        // Installing identical files again yields an empty set and asks nothing.
        if (target_exists) tree_diff(target, installing, {}, changed);
        if (was_enabled && !changed.empty()) {
            std::vector<std::string> files(changed.begin(), changed.end());
            const auto perms = plugin->permissions.describe();
            std::optional<Answer> answer;
            // The dry-run variable stops the install only in this case, where an answer would be
            // needed. A new, disabled or unchanged plugin is still put in place, and the variable
            // just skips opening it in the app.
            if (dry_run_env()) {
                remove_tree(installing);
                Json s = plugin_summary(*plugin);
                s["installed"] = false;
                s["dir"] = text_of(target);
                return ToolOutcome{fmt::format("Not installed: {} is enabled and its files would change ({}), which "
                                               "the user must approve in Tovra; a dry run doesn't ask them.",
                                               id, join(files, ", ")),
                                   std::move(s), true};
            }
            auto asked = ask_user(agent, "install", id, target,
                                  {{"changed", join(files, ", ")},
                                   {"permissions", perms.empty() ? std::string("none") : join(perms, "; ")},
                                   {"version", plugin->manifest.version}});
            if (!asked) {
                remove_tree(installing);
                return fail(asked.error());
            }
            // Everything but Allowed clears the staged copy. NotRunning is returned as a failure,
            // since the user never saw the question; a denial or timeout is a result whose
            // decision the agent can read.
            if (*asked != Answer::Allowed) {
                remove_tree(installing);
                if (*asked == Answer::NotRunning)
                    return fail(fmt::format("{} is enabled and its files would change, so the user must approve the "
                                            "install in Tovra, but Tovra isn't running. Ask the user to start Tovra, "
                                            "then try again.",
                                            id));
                Json s = plugin_summary(*plugin);
                s["installed"] = false;
                s["decision"] = *asked == Answer::Timeout ? "timeout" : "denied";
                return ToolOutcome{*asked == Answer::Timeout
                                       ? "Not installed: the user didn't answer within 60 seconds (counts as denied)."
                                       : "Not installed: the user denied it in Tovra. Don't retry unless they ask.",
                                   std::move(s), true};
            }
        }
        if (target_exists) {
            // With two renames the target is either the whole old tree or the whole new one, never
            // a mix. It is missing only between them, and if the process ends there, .old holds
            // the earlier version for the next install to restore.
            fs::rename(target, old, ec);
            if (ec) return fail(fs_error(ec).context("move " + text_of(target) + " aside"));
        }
        fs::rename(installing, target, ec);
        if (ec) {
            Error e = fs_error(ec).context("install into " + text_of(target));
            // Put the earlier version back so it isn't lost.
            if (target_exists) {
                std::error_code back;
                fs::rename(old, target, back);
            }
            return fail(std::move(e));
        }
        remove_tree(old);
    }
    auto now = plugins::load_plugin(target);
    now.user_plugin = true;
    // Read again, because the user may have changed settings in the app while the question above
    // was open.
    const config::Config settings = read_config();
    const plugins::PluginState state = plugins::plugin_state(now, settings.plugins);
    std::string opened;
    if (dry_run_env()) {
        opened = "skipped (dry-run)";
    } else {
        Json req = Json::object();
        req["v"] = 1;
        req["type"] = "open_plugin";
        req["plugin"] = id;
        auto reply = ipc::request(req, 5);
        // The plugin is in place by now, so a failed request changes only the settings member and
        // the hint in the message, not the outcome of the install.
        if (!reply) opened = "failed";
        else if (std::holds_alternative<ipc::NotRunning>(*reply)) opened = "tovra-not-running";
        else {
            const Json& r = std::get<Json>(*reply);
            auto ok = r.is_object() ? r.find("ok") : r.end();
            opened = (r.is_object() && ok != r.end() && ok->is_boolean() && ok->get<bool>()) ? "opened" : "failed";
        }
    }
    std::string message;
    if (state == plugins::PluginState::Enabled) {
        message = "The user had already enabled this plugin with the same permissions, so the new version is active now.";
    } else if (state == plugins::PluginState::NeedsConsent) {
        message = "Its permissions changed since the user enabled it, so it is paused until the user reviews and "
                  "confirms them in Tovra › Settings › Plugins. Ask the user to do that.";
    } else {
        std::string where = opened == "opened"              ? " (opened for them)"
                            : opened == "tovra-not-running" ? " (Tovra isn't running; ask them to start it first)"
                                                            : "";
        message = fmt::format("It is DISABLED until the user reviews its permissions and turns it on in Tovra › "
                              "Settings › Plugins{}. Ask the user to do that now, and don't claim it is enabled.",
                              where);
    }
    const auto perms = plugin->permissions.describe();
    std::string text = fmt::format("Installed {} {} into {}.\nState: {}.\nPermissions: {}\n{}", id,
                                   plugin->manifest.version, text_of(target), state_text(state),
                                   perms.empty() ? std::string("none") : join(perms, "; "), message);
    Json s = plugin_summary(*plugin);
    s["installed"] = true;
    s["dir"] = text_of(target);
    s["state"] = std::string(state_text(state));
    s["settings"] = opened;
    return ToolOutcome{std::move(text), std::move(s), false};
}

// ---- test sandbox --------------------------------------------------------------

namespace {

std::mutex executable_mu;
std::optional<fs::path> executable_override;

// Shared by the whole process, so tests that run at the same time get different numbers; the
// process id in the folder name separates other processes.
std::atomic<uint64_t> sandbox_counter{0};

// A private sandbox folder in the system's temporary folder: created
// exclusively with mode 0700, taking the next number when the name is taken,
// so nobody else's folder (or link) is ever used.
Result<fs::path> make_sandbox() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return fail(fs_error(ec));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint64_t n = sandbox_counter.fetch_add(1);
        fs::path dir = tmp / fmt::format("tovra-mcp-test-{}-{}", ::getpid(), n);
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        // Only a taken name moves on to the next number. Another error, such as no write
        // permission, ends the search at once, since a different name wouldn't help.
        if (errno != EEXIST) return fail(errno_error(errno).context("create " + text_of(dir)));
    }
    return fail("create a test sandbox: every name is taken");
}

// Removes the sandbox when the call ends, whatever the outcome.
struct SandboxGuard {
    fs::path dir;
    // Runs at each return of test_tool after the guard is made, including a failed copy or a child
    // that couldn't start. Results must therefore not refer to files in the sandbox.
    ~SandboxGuard() {
        if (!dir.empty()) remove_tree(dir);
    }
};

// Decides whether the agent's input becomes the query. A command with none of the three gets its
// own keyword or title as the query and no scope.
bool takes_input(const plugins::manifest::Command& c) { return c.argument || !c.form.empty() || c.list; }

std::string utf8(std::string_view s) { return util::lossy_utf8(s); }

}  // namespace

void set_executable_for_tests(fs::path path) {
    std::lock_guard lock(executable_mu);
    executable_override = std::move(path);
}

// /proc/self/exe is the kernel's link to the running binary, so the child is this same program
// whatever PATH says. An override, when set, wins and is copied while the lock is held.
Result<fs::path> tovra_executable() {
    {
        std::lock_guard lock(executable_mu);
        if (executable_override) return *executable_override;
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fs_error(ec).context("locate the tovra executable"));
    return exe;
}

// Turns off the given providers except the plugins one, so their rows don't mix into the child's
// search. A provider missing from provider_ids gets no entry, so the caller must pass the complete
// list.
Json sandbox_extensions(const std::vector<std::string>& provider_ids) {
    Json e = Json::object();
    for (const auto& id : provider_ids) {
        if (id == "plugins") continue;
        e[id] = with_enabled(false);
    }
    return e;
}

// A key joins the plugin id and the secret's name: plugin com.me.post with secret webhook gives
// "com.me.post/webhook". test_tool passes the result in the child's environment and doesn't write
// it to the sandbox's config.
Json test_secrets_json(std::string_view plugin_id, const FormValues& secrets) {
    Json s = Json::object();
    for (const auto& [k, v] : secrets) s[fmt::format("{}/{}", plugin_id, k)] = v;
    return s;
}

std::vector<std::string> stderr_lines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // With <= the loop also takes the empty piece after a final newline, where find gives npos and
    // the loop ends. Blank lines are dropped, so that piece adds nothing: "a", an empty line and
    // "b" give "a" and "b".
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The child's load summaries, and the settings panes' note that this
        // machine has no settings program, are not problems of the command.
        if (!util::trim(line).empty() && line.find("plugins 已加载") == std::string_view::npos &&
            line.find("scripts 已加载") == std::string_view::npos &&
            line.find("没有找到系统设置程序") == std::string_view::npos)
            out.emplace_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Reads the child's query output, one row a line: the second tab-separated field is the title, the
// third the subtitle, the fourth the id. Rows of other commands and the command's own row fail the
// prefix test. For result_id "plugins:p/c", the id "plugins:p/c#42" gives uid "42", which a later
// test can pass as item.
Json list_items(std::string_view result_id, std::string_view stdout_text) {
    Json items = Json::array();
    const std::string prefix = std::string(result_id) + "#";
    size_t start = 0;
    while (start < stdout_text.size()) {
        size_t nl = stdout_text.find('\n', start);
        std::string_view line =
            stdout_text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? stdout_text.size() : nl + 1;
        std::vector<std::string_view> fields;
        for (size_t f = 0;;) {
            size_t tab = line.find('\t', f);
            // Empty fields are kept, so a row without a subtitle still has its id in the fourth
            // place.
            fields.push_back(line.substr(f, tab == std::string_view::npos ? std::string_view::npos : tab - f));
            if (tab == std::string_view::npos) break;
            f = tab + 1;
        }
        if (fields.size() < 4 || !fields[3].starts_with(prefix)) continue;
        Json item = Json::object();
        item["uid"] = std::string(fields[3].substr(prefix.size()));
        item["title"] = std::string(fields[1]);
        item["subtitle"] = std::string(fields[2]);
        item["id"] = std::string(fields[3]);
        items.push_back(std::move(item));
    }
    return items;
}

// Finds the plugin and the command, derives the ids and the query, then goes one of two ways: a
// real run is sent to the running app for the user to approve, a dry run starts a child in a
// sandbox. plugin and cmd point into entry, so entry must not be moved or reassigned once they are
// set.
Result<ToolOutcome> test_tool(const Json& args, const std::string& agent, const std::vector<std::string>& provider_ids) {
    auto plugin_arg = required_str(args, "plugin");
    if (!plugin_arg) return fail(plugin_arg.error());
    auto command_arg = required_str(args, "command");
    if (!command_arg) return fail(command_arg.error());
    const std::string* input_p = string_member(args, "input");
    const std::string input = input_p ? *input_p : std::string();
    auto member = [&args](std::string_view key) -> const Json* {
        if (!args.is_object()) return nullptr;
        auto it = args.find(key);
        return it == args.end() ? nullptr : &*it;
    };
    FormValues form = operate::form_fields(member("form"));
    std::optional<std::string> item;
    if (const std::string* i = string_member(args, "item"); i && !util::trim(*i).empty()) item = *i;
    const Json* dry_p = member("dry_run");
    // A dry run is the default: only a boolean false turns it off. A missing member, null or the
    // text "false" keeps it on.
    const bool dry = !(dry_p && dry_p->is_boolean() && !dry_p->get<bool>());

    plugins::LoadedPlugin entry;
    // A leading slash means a plugin folder; other text is looked up as the id of an installed
    // plugin, so a relative path ends in the "No installed plugin" error.
    if (plugin_arg->starts_with('/')) {
        entry = plugins::load_plugin(fs::path(*plugin_arg));
        entry.user_plugin = true;
    } else {
        auto found = find_plugin(*plugin_arg);
        if (!found) return fail(fmt::format("No installed plugin {}; pass the plugin folder instead", *plugin_arg));
        entry = std::move(*found);
    }
    const plugins::Plugin* plugin = entry.loaded();
    if (!plugin) return fail("The plugin is invalid; fix it first:\n" + join(entry.problems(), "\n"));
    const plugins::manifest::Command* cmd = nullptr;
    for (const auto& c : plugin->manifest.commands)
        if (c.id == *command_arg) {
            cmd = &c;
            break;
        }
    if (!cmd) {
        std::vector<std::string> ids;
        for (const auto& c : plugin->manifest.commands) ids.push_back(c.id);
        return fail(fmt::format("Plugin {} has no command {} (commands: {})", plugin->id(),
                                util::debug_quote(*command_arg), join(ids, ", ")));
    }
    const std::string result_id = fmt::format("plugins:{}/{}", plugin->id(), cmd->id);
    const std::string run_id = item ? fmt::format("{}#{}", result_id, *item) : result_id;
    const bool input_taken = takes_input(*cmd);
    const std::optional<std::string> scope = input_taken ? std::optional<std::string>(result_id) : std::nullopt;
    std::string query;
    // Input given to a command that takes none is dropped. Its first keyword, or its title when it
    // has no keywords, serves as the query instead.
    if (input_taken) query = util::trim_copy(input);
    else if (!cmd->keywords.empty()) query = cmd->keywords.front();
    else query = resolved(cmd->title);
    // Without an item, a list command is only searched and its rows are returned; with an item,
    // that row is run like any other command.
    const bool list_mode = !item && cmd->list.has_value();

    // Both switches must allow a real run: TOVRA_DRY_RUN=1 wins over dry_run: false. The request
    // carries the form but not the prefs and secrets arguments, which apply to the sandbox alone.
    if (!dry && !dry_run_env()) {
        Json form_json = Json::object();
        for (const auto& [k, v] : form) form_json[k] = v;
        Json req = Json::object();
        req["v"] = 1;
        req["type"] = "run";
        req["agent"] = agent;
        req["query"] = query;
        req["scope"] = scope ? Json(*scope) : Json(nullptr);
        req["id"] = run_id;
        req["action"] = nullptr;
        req["form"] = std::move(form_json);
        auto reply = ipc::request(req, 220);
        if (!reply) return fail(reply.error());
        if (std::holds_alternative<ipc::NotRunning>(*reply))
            return fail("Tovra isn't running, so the user can't approve a real run. Ask them to start Tovra.");
        return operate::run_outcome(run_id, "Run", std::get<Json>(*reply));
    }

    auto sandbox = make_sandbox();
    if (!sandbox) return fail(sandbox.error());
    SandboxGuard guard{*sandbox};
    const fs::path data = *sandbox / "data";
    if (::mkdir(data.c_str(), 0700) != 0) return fail(errno_error(errno).context("create " + text_of(data)));
    // An empty script folder: none of the user's script commands, and no
    // notice from the child that the folder is missing.
    if (::mkdir((*sandbox / "scripts").c_str(), 0700) != 0)
        return fail(errno_error(errno).context("create " + text_of(*sandbox / "scripts")));
    // The copy goes under the plugin's id, whatever its source folder is called. copy_dir's rules
    // apply here as in an install, so a plugin that contains a link fails in the test already. A
    // bundled plugin isn't copied.
    if (entry.user_plugin && plugin->dir)
        if (auto c = copy_dir(*plugin->dir, data / "plugins" / plugin->id()); !c) return fail(c.error());
    const config::Config user = read_config();
    Json general = Json::object();
    // The language and, below, the plugin's saved preferences are all that is taken over from the
    // user's settings, so the test behaves as it would for them without their other data.
    general["language"] = std::string(config::to_text(user.general.language));
    general["launch_at_login"] = false;
    general["auto_check_updates"] = false;
    Json clipboard = Json::object();
    clipboard["enabled"] = false;
    clipboard["record_images"] = false;
    Json prefs = Json::object();
    if (auto it = user.plugins.find(plugin->id()); it != user.plugins.end())
        for (const auto& [k, v] : it->second.prefs) prefs[k] = v;
    // Written after the saved preferences, so the agent's values win for the same key. They last
    // for this run only, as the user's own config isn't touched.
    for (const auto& [k, v] : operate::form_fields(member("prefs"))) prefs[k] = v;
    Json settings = Json::object();
    settings["enabled"] = true;
    // The consent lists exactly the permissions the plugin has now, so the child finds them
    // confirmed and needs no review. It is written to the sandbox's config alone and enables
    // nothing for the user.
    settings["consent"] = Json(plugin->permissions.keys());
    settings["prefs"] = std::move(prefs);
    Json plugin_map = Json::object();
    plugin_map[plugin->id()] = std::move(settings);
    Json cfg = Json::object();
    cfg["general"] = std::move(general);
    cfg["clipboard"] = std::move(clipboard);
    cfg["onboarding_done"] = true;
    cfg["extensions"] = sandbox_extensions(provider_ids);
    cfg["plugins"] = std::move(plugin_map);
    if (auto w = write_file(data / "config.json", pretty(cfg), false); !w) return fail(w.error());

    auto exe = tovra_executable();
    if (!exe) return fail(exe.error());
    util::SpawnOptions opts;
    opts.argv.push_back(exe->string());
    if (list_mode) {
        opts.argv.insert(opts.argv.end(), {"query", "--scope", result_id, query});
    } else {
        opts.argv.insert(opts.argv.end(), {"run", run_id});
        for (const auto& [k, v] : form) opts.argv.insert(opts.argv.end(), {"--form", fmt::format("{}={}", k, v)});
        if (scope) opts.argv.insert(opts.argv.end(), {"--scope", *scope});
        opts.argv.push_back(query);
    }
    // These variables point the child at the sandbox's data and script folders. The dry-run mark
    // and the secrets travel here as well, since the command line is that of a normal query or
    // run.
    opts.env["TOVRA_DATA_DIR"] = data.string();
    opts.env["TOVRA_DRY_RUN"] = "1";
    opts.env["TOVRA_TEST_SECRETS"] = dump(test_secrets_json(plugin->id(), operate::form_fields(member("secrets"))));
    opts.env["TOVRA_SCRIPT_DIRS"] = (*sandbox / "scripts").string();
    opts.env_remove.push_back("TOVRA_TRACE");
    opts.null_stdin = true;
    opts.pipe_stdout = true;
    opts.pipe_stderr = true;
    opts.new_process_group = true;
    auto out = util::run(opts);
    if (!out) return fail(std::move(out.error()).context("run tovra"));
    const std::string stdout_text = utf8(out->stdout_text);
    const auto errors = stderr_lines(utf8(out->stderr_text));

    if (list_mode) {
        Json items = list_items(result_id, stdout_text);
        std::string lines;
        for (const auto& i : items)
            lines += fmt::format("  {}\t{}\t{}\n", i["uid"].get<std::string>(), i["title"].get<std::string>(),
                                 i["subtitle"].get<std::string>());
        // Stderr is added only when no row came back, where it may tell why the list is empty.
        std::string tail = items.empty() && !errors.empty() ? "stderr:\n" + join(errors, "\n") : std::string();
        std::string text = fmt::format("[dry-run] list {} for {}: {} item(s)\n{}{}", result_id,
                                       util::debug_quote(query), items.size(), lines, tail);
        Json s = Json::object();
        s["query"] = query;
        s["items"] = std::move(items);
        s["dry_run"] = true;
        return ToolOutcome{std::move(text), std::move(s), false};
    }
    const bool success = out->status.success();
    // std::isspace is undefined for negative values, which bytes of non-ASCII text can be as plain
    // char, hence the casts in the trimming loops here.
    std::string output = stdout_text;
    while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
    std::string text;
    if (success) {
        text = fmt::format("Ran {} with query {} (dry run):\n{}", run_id, util::debug_quote(query), output);
    } else {
        text = fmt::format("{} failed (dry run):\n{}\n{}", run_id, output, join(errors, "\n"));
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    }
    Json s = Json::object();
    s["query"] = query;
    s["id"] = run_id;
    s["dry_run"] = true;
    s["success"] = success;
    s["output"] = output;
    // The stderr lines are returned for a successful run too, although the text shows them only on
    // failure.
    s["errors"] = Json(errors);
    return ToolOutcome{std::move(text), std::move(s), !success};
}

// ---- submit --------------------------------------------------------------------

std::optional<std::string> find_link(std::string_view text) {
    // Goes word by word and returns the first link from its scheme to the end of the word. Text
    // before the scheme, such as an opening bracket, is cut off, while punctuation after the link
    // stays part of it.
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        std::string_view word = text.substr(i, end - i);
        // 8 is the length of the scheme with its slashes, so a bare scheme is no link and the
        // search moves on to the next word.
        if (size_t at = word.find("https://"); at != std::string_view::npos && word.size() > at + 8)
            return std::string(word.substr(at));
        i = end;
    }
    return std::nullopt;
}

// Two consents are needed: user_confirmed from the agent, then the user's own answer in the app.
// The plugin is loaded between them, so the user isn't asked about an invalid one, and the child
// that publishes starts only after both.
Result<ToolOutcome> submit_tool(const Json& args, const std::string& agent) {
    auto dir = required_str(args, "dir");
    if (!dir) return fail(dir.error());
    auto folder = absolute_dir(*dir);
    if (!folder) return fail(folder.error());
    const Json* confirmed = nullptr;
    if (args.is_object())
        if (auto it = args.find("user_confirmed"); it != args.end()) confirmed = &*it;
    // Only a JSON true counts; the text "true" or the number 1 is refused like a missing member.
    if (!confirmed || !confirmed->is_boolean() || !confirmed->get<bool>()) {
        Json s = Json::object();
        s["submitted"] = false;
        s["reason"] = "user_confirmed must be true";
        return ToolOutcome{"Not submitted. Publishing makes the plugin public in the Tovra plugin center. Ask the user "
                           "explicitly whether they want to upload it, and call again with user_confirmed: true only "
                           "after they clearly say yes.",
                           std::move(s), true};
    }
    auto loaded = plugins::load_plugin(*folder);
    const plugins::Plugin* plugin = loaded.loaded();
    if (!plugin) return fail("The plugin is invalid; fix it before publishing:\n" + join(loaded.problems(), "\n"));
    // The agent's word is not the user's: the user allows publishing in the
    // panel, in a dry run too (the submission itself isn't a dry-run step).
    {
        auto answer = ask_user(agent, "publish", plugin->id(), *folder,
                               {{"name", resolved(plugin->manifest.name)}, {"version", plugin->manifest.version}});
        if (!answer) return fail(answer.error());
        if (*answer == Answer::NotRunning)
            return fail("Tovra isn't running, so the user can't approve publishing this plugin. Ask the user to start "
                        "Tovra, then try again.");
        if (*answer != Answer::Allowed) {
            Json s = Json::object();
            s["submitted"] = false;
            s["reason"] = *answer == Answer::Timeout ? "timeout" : "denied";
            return ToolOutcome{*answer == Answer::Timeout
                                   ? "Not submitted: the user didn't answer in Tovra within 60 seconds (counts as "
                                     "denied)."
                                   : "Not submitted: the user denied publishing in Tovra. Don't retry unless they ask.",
                               std::move(s), true};
        }
    }
    auto exe = tovra_executable();
    if (!exe) return fail(exe.error());
    util::SpawnOptions opts;
    opts.argv = {exe->string(), "plugins", "submit", folder->string(), "--yes"};
    opts.null_stdin = true;
    opts.pipe_stdout = true;
    opts.pipe_stderr = true;
    opts.new_process_group = true;
    auto out = util::run(opts);
    if (!out) return fail(std::move(out.error()).context("run tovra plugins submit"));
    const std::string stdout_text = util::lossy_utf8(out->stdout_text);
    const std::string stderr_text = util::lossy_utf8(out->stderr_text);
    // The child's exit status alone decides success. When its output holds no link, url is null
    // and the submission still counts.
    if (out->status.success()) {
        std::string output = stdout_text;
        while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
        auto url = find_link(stdout_text);
        Json s = Json::object();
        s["submitted"] = true;
        s["url"] = url ? Json(*url) : Json(nullptr);
        s["output"] = output;
        return ToolOutcome{"Submitted.\n" + output, std::move(s), false};
    }
    // Recognizes a program that doesn't know the subcommand by its own complaint, in English or
    // Chinese. If that wording changes, this case falls through to the general failure below.
    if (stderr_text.find("\"submit\"") != std::string::npos &&
        (stderr_text.find("Unknown subcommand") != std::string::npos ||
         stderr_text.find("不认识的子命令") != std::string::npos))
        return fail("This version of Tovra can't publish plugins yet (`tovra plugins submit` is missing). Tell the "
                    "user to update Tovra.");
    return fail(fmt::format("Publishing failed:\n{}{}", stdout_text, stderr_text));
}

// ---- documentation -------------------------------------------------------------

std::string guide_text(bool chinese) {
    std::string text(guide::AGENT_GUIDE);
    text += "\n---\n\n";
    text += chinese ? guide::DOCS_ZH : guide::DOCS_EN;
    text += "\n---\n\n# Bundled plugins (complete, working examples)\n\n";
    // The manifests are read from the resources on each call. One that can't be found or read
    // leaves an empty code block under its heading, and the guide is returned all the same.
    for (std::string_view id : {"dev.tovra.flomo", "dev.tovra.quicklinks", "dev.tovra.obsidian"}) {
        std::string manifest;
        if (auto path = resources::resources_dir(fmt::format("plugins/{}.json", id)))
            if (auto t = util::read_file(*path)) manifest = *t;
        text += fmt::format("\n## {}\n\n```json\n{}\n```\n", id, util::trim(manifest));
    }
    return text;
}

Result<ToolOutcome> guide_tool(const Json& args) {
    const std::string* language = string_member(args, "language");
    // Only the exact value "zh" selects Chinese; "zh-CN", another value or a missing member gives
    // English.
    const bool chinese = language && *language == "zh";
    Json s = Json::object();
    s["resource"] = chinese ? "tovra://docs/plugins.zh-CN" : "tovra://docs/plugins";
    return ToolOutcome{guide_text(chinese), std::move(s), false};
}

}  // namespace tovra::mcp::plugin_dev
