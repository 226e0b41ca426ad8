#include "mcp/plugin_dev.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "mcp/plugin_templates.hpp"
#include "providers/plugins/plugins.hpp"
#include "shared/plugin_validate.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::mcp::plugin_dev {

namespace fs = std::filesystem;
namespace plugins = providers::plugins;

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

bool is_bundled(std::string_view id) {
    return std::ranges::find(plugins::BUILTIN_IDS, id) != std::ranges::end(plugins::BUILTIN_IDS);
}

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

void list_into(const fs::path& folder, std::vector<std::pair<dev_t, ino_t>>& path_stack,
               std::vector<std::string>& out) {
    struct stat st {};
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
    std::ranges::sort(entries);
    path_stack.push_back(key);
    for (const auto& entry : entries) {
        std::error_code sec;
        const bool dir = fs::is_directory(entry, sec);  // follows links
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

Result<std::string> required_str(const Json& args, std::string_view key) {
    const std::string* s = args.is_object() ? string_member(args, key) : nullptr;
    if (!s || util::trim(*s).empty()) return fail(fmt::format("{} is required", key));
    return *s;
}

Result<fs::path> absolute_dir(std::string_view text) {
    if (!text.starts_with('/')) return fail(fmt::format("{} must be an absolute path", text));
    return fs::path(std::string(text));
}

Status write_file(const fs::path& path, std::string_view text, bool executable) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    auto write_error = [&](int e) {
        return fail(errno_error(e).context(trf("写入 {}", "Couldn't write {}", text_of(path))));
    };
    if (fd < 0) return write_error(errno);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return write_error(e);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return write_error(errno);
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

Status scaffold_plugin(const fs::path& folder, std::string_view id) {
    const fs::path bin = folder / "bin";
    if (auto made = create_dirs(bin); !made)
        return fail(std::move(made.error()).context(trf("创建 {}", "Couldn't create {}", text_of(bin))));
    if (auto w = write_file(bin / "hello.sh", templates::STARTER_HELLO, true); !w) return w;
    if (auto w = write_file(bin / "list.sh", templates::STARTER_LIST, true); !w) return w;
    std::string manifest(templates::STARTER_MANIFEST);
    for (size_t pos = 0; (pos = manifest.find("__ID__", pos)) != std::string::npos; pos += id.size())
        manifest.replace(pos, 6, id);
    return write_file(folder / "plugin.json", manifest, false);
}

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

// ---- documentation -------------------------------------------------------------

Json resource_list() { return Json::array(); }

std::expected<Json, std::pair<int64_t, std::string>> read_resource(const Json& params) {
    const std::string* uri = string_member(params, "uri");
    return std::unexpected(std::make_pair(int64_t{-32002}, "Resource not found: " + (uri ? *uri : std::string())));
}

}  // namespace tovra::mcp::plugin_dev
