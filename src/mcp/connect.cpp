#include "mcp/connect.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "util/outside_file.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::mcp::connect {

namespace fs = std::filesystem;

namespace {

Result<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (!h) return fail("HOME 未设置");
    return fs::path(h);
}

enum class ReadKind { Ok, Missing, Failed };

// Another program's settings file, read by the outside-file rules (a regular
// file of at most 16 MiB); `error` holds why it was not read.
ReadKind read_text(const fs::path& path, std::string& out, Error& error) {
    auto text = util::read_outside_file(path, util::outside_limit::SETTINGS);
    if (!text) {
        if (text.error().not_found) return ReadKind::Missing;
        error = std::move(text.error().error);
        return ReadKind::Failed;
    }
    out = std::move(*text);
    return ReadKind::Ok;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    if (!lines.empty() && lines.back().empty() && !text.empty() && text.back() == '\n') lines.pop_back();
    if (text.empty()) lines.clear();
    return lines;
}

Json json_entry(const ServerEntry& e, bool typed) {
    Json o = Json::object();
    if (typed) o["type"] = "stdio";
    o["command"] = e.command;
    o["args"] = Json(e.args);
    o["env"] = Json::object();
    return o;
}

std::string args_text(const ServerEntry& e) {
    std::string s = "[";
    for (size_t i = 0; i < e.args.size(); ++i) {
        if (i) s += ", ";
        s += toml_string(e.args[i]);
    }
    return s + "]";
}

std::string toml_entry(const ServerEntry& e) {
    return fmt::format("[mcp_servers.tovra]\ncommand = {}\nargs = {}\n", toml_string(e.command), args_text(e));
}

// The status check of a Codex file, line by line.
ConnectionStatus check_codex_text(std::string_view text, const ServerEntry& own) {
    bool inside = false, found = false;
    std::string command, args;
    for (const auto& line : split_lines(text)) {
        if (auto name = toml_table_header(line)) {
            inside = *name == "mcp_servers.tovra";
            found = found || inside;
            continue;
        }
        if (!inside) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = util::trim_copy(std::string_view(line).substr(0, eq));
        std::string value = util::trim_copy(std::string_view(line).substr(eq + 1));
        if (key == "command") {
            command = value;
            if (value.starts_with('"')) {
                auto j = parse_json(value);
                if (j && j->is_string()) command = j->get<std::string>();
            }
        } else if (key == "args") {
            args = value;
        }
    }
    if (!found) return {};
    if (command == own.command && args == args_text(own)) return {ConnectionStatus::Kind::Connected, {}};
    return {ConnectionStatus::Kind::ConnectedElsewhere, command};
}

Status check_toml(std::string_view text, const fs::path& path, bool edited) {
    try {
        (void)toml::parse(text);
    } catch (const toml::parse_error& e) {
        if (edited)
            return fail(Error(std::string(e.description()))
                            .context(fmt::format("{} would not be valid TOML after the change; not touching it",
                                                 path.string())));
        return fail(Error(std::string(e.description()))
                        .context(fmt::format("{} isn't valid TOML; not touching it", path.string())));
    }
    return {};
}

}  // namespace

std::string_view display_name(AgentKind kind) {
    switch (kind) {
        case AgentKind::ClaudeCode: return "Claude Code";
        case AgentKind::Codex: return "Codex";
        case AgentKind::Cursor: return "Cursor";
    }
    return "";
}

Result<fs::path> agent_config_path(AgentKind kind) {
    auto h = home();
    if (!h) return fail(h.error());
    switch (kind) {
        case AgentKind::ClaudeCode:
            if (const char* d = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(d) / ".claude.json";
            return *h / ".claude.json";
        case AgentKind::Codex:
            if (const char* d = std::getenv("CODEX_HOME")) return fs::path(d) / "config.toml";
            return *h / ".codex" / "config.toml";
        case AgentKind::Cursor: return *h / ".cursor" / "mcp.json";
    }
    return fail("unknown agent");
}

Result<ServerEntry> own_entry() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error(ec.message()).context("locate the tovra executable"));
    return ServerEntry{util::lossy_utf8(exe.string()), {"mcp"}};
}

Result<Json> read_config(const fs::path& path) {
    std::string text;
    Error err;
    switch (read_text(path, text, err)) {
        case ReadKind::Missing: return Json::object();
        case ReadKind::Failed: return fail(std::move(err).context(fmt::format("read {}", path.string())));
        case ReadKind::Ok: break;
    }
    if (util::trim(text).empty()) return Json::object();
    auto v = parse_json(text);
    if (!v) return fail(Error(v.error()).context(fmt::format("{} isn't valid JSON; not touching it", path.string())));
    return v;
}

Result<ConnectionStatus> check_entry(AgentKind kind, const ServerEntry& own) {
    auto path = agent_config_path(kind);
    if (!path) return fail(path.error());
    if (kind == AgentKind::Codex) {
        std::string text;
        Error err;
        if (read_text(*path, text, err) != ReadKind::Ok) text.clear();
        return check_codex_text(text, own);
    }
    auto v = read_config(*path);
    if (!v) return fail(v.error());
    if (!v->is_object()) return ConnectionStatus{};
    auto servers = v->find("mcpServers");
    if (servers == v->end() || !servers->is_object()) return ConnectionStatus{};
    auto entry = servers->find("tovra");
    if (entry == servers->end()) return ConnectionStatus{};
    std::string command;
    std::vector<std::string> args;
    if (const std::string* c = string_member(*entry, "command")) command = *c;
    if (entry->is_object())
        if (auto a = entry->find("args"); a != entry->end() && a->is_array())
            for (const auto& x : *a)
                if (x.is_string()) args.push_back(x.get<std::string>());
    if (command == own.command && args == own.args) return ConnectionStatus{ConnectionStatus::Kind::Connected, {}};
    return ConnectionStatus{ConnectionStatus::Kind::ConnectedElsewhere, command};
}

Result<ConnectionStatus> status(AgentKind kind) {
    auto own = own_entry();
    if (!own) return fail(own.error());
    return check_entry(kind, *own);
}

std::string status_text(const ConnectionStatus& s) {
    switch (s.kind) {
        case ConnectionStatus::Kind::NotConnected: return tr("未连接", "Not connected");
        case ConnectionStatus::Kind::Connected: return tr("已连接", "Connected");
        case ConnectionStatus::Kind::ConnectedElsewhere:
            return trf("已连接（指向 {}）", "Connected (points to {})", s.command);
    }
    return {};
}

std::string outcome_text(AgentKind kind, const InstallOutcome& o) {
    std::string name(display_name(kind));
    if (!o.changed)
        return trf("{} 已经连接到 Tovra（{}），没有改动", "{} is already connected to Tovra ({}); nothing changed", name,
                   o.path.string());
    std::string backup = o.backup ? trf("，原文件备份在 {}", "; backup at {}", o.backup->string()) : std::string();
    return trf("已把 Tovra 连接到 {}{}：{}{}。重启 {} 后生效", "Connected Tovra to {}{}: {}{}. Restart {} to use it", name,
               o.via_cli ? std::string(" (claude mcp add)") : std::string(), o.path.string(), backup, name);
}

Result<Json> edit_json_config(Json value, const ServerEntry& entry, bool typed) {
    if (!value.is_object()) return fail("the config file isn't a JSON object");
    auto it = value.find("mcpServers");
    if (it == value.end()) value["mcpServers"] = Json::object();
    else if (!it->is_object()) return fail("mcpServers isn't an object");
    value["mcpServers"]["tovra"] = json_entry(entry, typed);
    return value;
}

Result<std::optional<fs::path>> backup_config(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return std::optional<fs::path>();
    if (!path.has_filename()) return fail("file name");
    fs::path backup = path;
    backup += ".tovra-backup";
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("back up {}", path.string())));
    return std::optional<fs::path>(backup);
}

Status write_config(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(Error(ec.message()).context(fmt::format("create {}", path.parent_path().string())));
    }
    fs::path tmp = path;
    tmp.replace_extension("tovra-tmp");
    // The file may hold account data: it is never readable by others, not even
    // for a moment.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_error(errno).context(fmt::format("write {}", tmp.string())));
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(errno_error(err).context(fmt::format("write {}", tmp.string())));
        }
        off += static_cast<size_t>(n);
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
    if (::close(fd) != 0) return fail(errno_error(errno).context(fmt::format("write {}", tmp.string())));
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail(errno_error(errno).context(fmt::format("save {}", path.string())));
    return {};
}

std::optional<std::string> toml_table_header(std::string_view line) {
    std::string_view t = util::trim(line);
    std::string_view name;
    if (t.starts_with("[[")) {
        t.remove_prefix(2);
        size_t end = t.find("]]");
        name = t.substr(0, end);
    } else if (t.starts_with("[")) {
        t.remove_prefix(1);
        size_t end = t.find(']');
        name = t.substr(0, end);
    } else {
        return std::nullopt;
    }
    std::string out;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        part = util::trim(part);
        while (!part.empty() && part.front() == '"') part.remove_prefix(1);
        while (!part.empty() && part.back() == '"') part.remove_suffix(1);
        while (!part.empty() && part.front() == '\'') part.remove_prefix(1);
        while (!part.empty() && part.back() == '\'') part.remove_suffix(1);
        if (!out.empty() || start > 0) out += '.';
        out += part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string toml_string(std::string_view text) { return dump(Json(std::string(text))); }

namespace {

std::optional<fs::path> find_claude_cli() {
    if (const char* v = std::getenv("TOVRA_CLAUDE_CLI")) {
        if (*v == '\0') return std::nullopt;
        return fs::path(v);
    }
    std::error_code ec;
    auto regular = [&ec](const fs::path& p) { return fs::is_regular_file(p, ec); };
    if (const char* path = std::getenv("PATH")) {
        std::string_view list(path);
        size_t start = 0;
        while (start <= list.size()) {
            size_t colon = list.find(':', start);
            std::string_view dir = list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            fs::path candidate = fs::path(std::string(dir)) / "claude";
            if (regular(candidate)) return candidate;
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
    }
    if (const char* h = std::getenv("HOME")) {
        for (const char* rel : {".claude/local/claude", ".local/bin/claude"})
            if (regular(fs::path(h) / rel)) return fs::path(h) / rel;
    }
    for (const char* p : {"/opt/homebrew/bin/claude", "/usr/local/bin/claude"})
        if (regular(p)) return fs::path(p);
    return std::nullopt;
}

Result<InstallOutcome> json_route(const fs::path& path, const ServerEntry& entry, bool typed) {
    auto v = read_config(path);
    if (!v) return fail(v.error());
    auto edited = edit_json_config(std::move(*v), entry, typed);
    if (!edited) return fail(edited.error());
    auto backup = backup_config(path);
    if (!backup) return fail(backup.error());
    std::string text = edited->dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto s = write_config(path, text); !s) return fail(s.error());
    return InstallOutcome{path, *backup, true, false};
}

}  // namespace

Result<InstallOutcome> install(AgentKind kind) {
    auto own = own_entry();
    if (!own) return fail(own.error());
    auto path = agent_config_path(kind);
    if (!path) return fail(path.error());
    auto st = check_entry(kind, *own);
    if (!st) return fail(st.error());
    if (st->kind == ConnectionStatus::Kind::Connected) return InstallOutcome{*path, std::nullopt, false, false};

    if (kind == AgentKind::ClaudeCode) {
        if (auto tool = find_claude_cli()) {
            auto backup = backup_config(*path);
            if (!backup) return fail(backup.error());
            util::SpawnOptions rm;
            rm.argv = {tool->string(), "mcp", "remove", "--scope", "user", "tovra"};
            rm.null_stdin = true;
            rm.pipe_stdout = true;
            rm.pipe_stderr = true;
            (void)util::run(rm);
            util::SpawnOptions add;
            add.argv = {tool->string(), "mcp", "add", "--scope", "user", "tovra", "--", own->command};
            for (const auto& a : own->args) add.argv.push_back(a);
            add.null_stdin = true;
            add.pipe_stdout = true;
            add.pipe_stderr = true;
            auto out = util::run(add);
            if (!out) return fail(Error(out.error()).context(fmt::format("run {}", tool->string())));
            if (!out->status.success())
                return fail(fmt::format("`claude mcp add` failed: {}",
                                        util::trim_copy(util::lossy_utf8(out->stderr_text))));
            return InstallOutcome{*path, *backup, true, true};
        }
        return json_route(*path, *own, true);
    }
    if (kind == AgentKind::Cursor) return json_route(*path, *own, false);

    // Codex: a line edit that keeps the user's formatting, checked with a TOML
    // parser before and after so that it never leaves an unreadable file.
    std::string text;
    Error err;
    if (read_text(*path, text, err) == ReadKind::Failed)
        return fail(std::move(err).context(fmt::format("read {}", path->string())));
    if (auto s = check_toml(text, *path, false); !s) return fail(s.error());
    std::vector<std::string> kept;
    bool inside = false;
    for (auto& line : split_lines(text)) {
        if (auto name = toml_table_header(line))
            inside = *name == "mcp_servers.tovra" || name->starts_with("mcp_servers.tovra.");
        if (!inside) kept.push_back(std::move(line));
    }
    while (!kept.empty() && util::trim(kept.back()).empty()) kept.pop_back();
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += "\n";
        out += kept[i];
    }
    if (!out.empty()) out += "\n\n";
    out += toml_entry(*own);
    if (auto s = check_toml(out, *path, true); !s) return fail(s.error());
    auto backup = backup_config(*path);
    if (!backup) return fail(backup.error());
    if (auto s = write_config(*path, out); !s) return fail(s.error());
    return InstallOutcome{*path, *backup, true, false};
}

}  // namespace tovra::mcp::connect
