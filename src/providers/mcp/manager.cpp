/*
 * Keeps at most one published connection per MCP server name, starts servers on demand and stops
 * idle ones. connect() reuses the live transport in the server's slot, or launches one, shakes
 * hands, stores the tool list in the cache and publishes the transport. Each launch and stop
 * raises a generation number, so late events from an earlier connection are ignored. A reaper
 * thread runs reconcile() with 15 s pauses, and shut_down() bars further launches. Locks nest in
 * one order: slot lock, `launch_m`, then `status_m` or `starting_m`.
 */
#include "providers/mcp/manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "config/dry_run.hpp"
#include "config/data_dir.hpp"
#include "config/keychain.hpp"
#include "config/store.hpp"
#include "shared/mcp_manager_hooks.hpp"
#include "util/fs.hpp"
#include "util/http.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"

namespace tovra::providers::mcp::manager {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The version this client reports in its handshake.
constexpr const char* CLIENT_VERSION = "0.4.1";
// Errors are tagged with a domain so that callers can tell a refusal from a real failure without
// comparing translated text.
constexpr std::string_view DRY_RUN_DOMAIN = "mcp.dry_run";
// A start refused or given up because the process is ending.
constexpr std::string_view ENDING_DOMAIN = "mcp.ending";

// `slots_m` guards the map of slots, not what is in a slot; `status_m` guards the status map and
// its entries; `launch_m` guards `ending`.
struct Tables {
    std::mutex slots_m;
    std::map<std::string, std::shared_ptr<ServerSlot>> slots;
    std::mutex status_m;
    std::map<std::string, ServerStatus> status;
    // Held while a start launches its server and publishes the connection
    // in its slot, so shut_down() either sees that connection or the start
    // sees `ending` and launches nothing.
    std::mutex launch_m;
    bool ending = false;
};

// This error is returned without record_failure(), so quitting leaves no retry wait and no error
// state behind.
Error ending_error() {
    return Error(tr("Tovra 正在退出，服务器没有启动", "Tovra is quitting; the server was not started")).tag(ENDING_DOMAIN, 1);
}
bool is_ending(const Error& e) { return e.tag(ENDING_DOMAIN).has_value(); }

Tables& tables();

// Runs on the first call that goes through ready(). The hooks let shared code stop or forget a
// server by name. If the reaper thread can't be created, everything else still works, but idle
// servers are stopped only by other calls of reconcile().
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        shared::mcp::manager::set_hooks({[](const std::string& n) { stop_server(n); },
                                         [](const std::string& n) { forget_server(n); }});
        try {
            util::spawn_named("tovra-mcp-reaper", [] { reaper_loop(); }).detach();
        } catch (const std::system_error&) {
            // no reaper in this process
        }
    });
}

Tables& tables() {
    static Tables t;
    return t;
}

// Entry point for functions that need the hooks and the reaper in place; tables() alone gives the
// same data without starting either.
Tables& ready() {
    init_once();
    return tables();
}

// Call with `status_m` held, and use the reference only while it is. An unknown name gets a
// default status, so a lookup that must not add one uses find() instead.
ServerStatus& entry(Tables& t, const std::string& name) { return t.status[name]; }

// The handle is made for this one line and has an empty secrets list, so the text is written as
// given: mask it before calling.
void log_line(const std::string& name, std::string_view text) {
    if (auto log = server_log(name)) append_log(*log, text);
}

}  // namespace

bool is_known_protocol(std::string_view v) {
    return v == "2025-11-25" || v == "2025-06-18" || v == "2025-03-26" || v == "2024-11-05";
}

std::string_view ServerState::word() const {
    switch (kind) {
    case Kind::Stopped: return "stopped";
    case Kind::Starting: return "starting";
    case Kind::Running: return "running";
    case Kind::Error: return "error";
    }
    return "stopped";
}

bool is_dry_run_blocked(const Error& error) { return error.tag(DRY_RUN_DOMAIN).has_value(); }

// Creates the slot on first use. Nothing here removes one again, so all threads working on a name
// meet at the same slot lock, even after forget_server().
std::shared_ptr<ServerSlot> server_slot(const std::string& name) {
    auto& t = ready();
    std::lock_guard lock(t.slots_m);
    auto& s = t.slots[name];
    if (!s) s = std::make_shared<ServerSlot>();
    return s;
}

// Returns a copy, which may be out of date at once. A decision that must hold while acting on it
// has to be made under the locks, as stop_if_idle() does.
ServerStatus server_status(const std::string& name) {
    auto& t = ready();
    std::lock_guard lock(t.status_m);
    auto it = t.status.find(name);
    if (it == t.status.end()) return ServerStatus{};
    return it->second;
}

std::vector<std::pair<std::string, ServerStatus>> all_statuses() {
    auto& t = ready();
    std::lock_guard lock(t.status_m);
    return {t.status.begin(), t.status.end()};
}

void record_failure(const std::string& name, const std::string& text) {
    auto& t = ready();
    {
        std::lock_guard lock(t.status_m);
        auto& s = entry(t, name);
        s.failures += 1;
        // The wait doubles with each failure in a row: 2, 4, 8, 16, 32 s, then 60 s, since 64 is
        // over the cap. Limiting the exponent to 16 keeps the shift within 64 bits however high
        // the count goes.
        const uint32_t exp = std::min<uint32_t>(s.failures, 16);
        const auto delay = std::chrono::seconds(std::min<uint64_t>(uint64_t(1) << exp, 60));
        s.retry_at = Clock::now() + delay;
        s.state = ServerState{ServerState::Kind::Error, text};
        s.last_error = text;
    }
    // Logged after `status_m` is released, so file access does not hold up other threads reading a
    // status.
    log_line(name, "error " + text);
}

// A positive delta counts one request in, anything else counts one out, whatever its size. The
// count stops at zero, so a surplus decrement can't wrap around.
void adjust_in_flight(const std::string& name, int delta) {
    auto& t = ready();
    std::lock_guard lock(t.status_m);
    auto& s = entry(t, name);
    if (delta > 0) s.in_flight += 1;
    else if (s.in_flight > 0) s.in_flight -= 1;
    // Set at the end of a request as well as at its start, so idle time runs from the end of a
    // long call.
    s.last_used = Clock::now();
}

void touch_last_used(const std::string& name) {
    auto& t = ready();
    std::lock_guard lock(t.status_m);
    entry(t, name).last_used = Clock::now();
}

void clear_failures(const std::string& name) {
    auto& t = ready();
    std::lock_guard lock(t.status_m);
    auto& s = entry(t, name);
    s.failures = 0;
    s.retry_at.reset();
    s.last_error.reset();
}

// Decides whether a launch may go ahead; outside dry-run mode it always may. In dry-run an HTTP
// server must be on a loopback host, and a stdio server needs test mode plus a command or argument
// that is a file inside the data folder.
bool resolve_launch(const config::Transport& resolved) {
    if (!dry_run::is_active()) return true;
    if (const auto* h = std::get_if<config::HttpTransport>(&resolved)) {
        auto host = servers::check_url(h->url);
        if (!host) return false;
        if (*host != "localhost" && *host != "127.0.0.1" && *host != "[::1]") return false;
        // The host libcurl itself will contact must agree.
        auto target = util::http::parse_target(h->url);
        return target && util::http::is_loopback_host(target->host);
    }
    if (!config::is_test_mode()) return false;
    const auto& s = std::get<config::StdioTransport>(resolved);
    std::error_code ec;
    auto data = config::data_dir();
    if (!data) return false;
    // Both sides are made canonical before they are compared; otherwise a symlink in either path
    // would make a file look inside or outside the folder wrongly.
    const fs::path root = fs::canonical(*data, ec);
    if (ec) return false;
    std::vector<std::string> names{s.command};
    names.insert(names.end(), s.args.begin(), s.args.end());
    for (const auto& n : names) {
        if (n.empty()) continue;
        fs::path p(n);
        if (p.is_relative() && s.cwd && !s.cwd->empty()) p = fs::path(*s.cwd) / p;
        // Most words of a command line are not files, so a miss only moves on to the next one.
        // With command "sh" and argument "srv.sh", the first is normally skipped and the second
        // decides.
        if (!fs::is_regular_file(p, ec) || ec) {
            ec.clear();
            continue;
        }
        const fs::path real = fs::canonical(p, ec);
        if (ec) {
            ec.clear();
            continue;
        }
        // With root /d, the file /d/a/srv gives "a/srv" and passes, while /x/srv gives "../x/srv"
        // and does not.
        auto rel = real.lexically_relative(root);
        if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
}

// Flattens the error to text, replaces each secret and builds a new Error from the result. Tags of
// the original are not carried over, so check them before masking.
Error mask_secrets(const Error& error, const std::vector<std::string>& secrets) {
    std::string text = error.to_string();
    for (const auto& s : secrets) {
        if (s.empty()) continue;
        size_t pos = 0;
        while ((pos = text.find(s, pos)) != std::string::npos) {
            text.replace(pos, s.size(), "••••");
            pos += std::string_view("••••").size();
        }
    }
    return Error(text);
}

// Handles an event from the connection that was launched with `generation`. If the status has
// moved on to another generation, or is gone, the event belongs to an old connection and is
// dropped.
void on_server_event(const std::string& name, uint64_t generation, bool exited) {
    auto& t = ready();
    {
        std::lock_guard lock(t.status_m);
        auto it = t.status.find(name);
        if (it == t.status.end() || it->second.generation != generation) return;
        if (exited) {
            // An exit counts as a failure only while the server was starting or running; after a
            // recorded error or a stop it is expected.
            const auto k = it->second.state.kind;
            if (k != ServerState::Kind::Starting && k != ServerState::Kind::Running) return;
        }
    }
    if (!exited) {
        // The tool list has changed, so the cached one is dropped first: until the reload
        // succeeds, lookups find nothing rather than the old list.
        delete_cached_tools(name);
        std::thread([name] { reload_tools_thread(name); }).detach();
        return;
    }
    // Called after the block above has released `status_m`, because record_failure() locks that
    // same non-recursive mutex.
    record_failure(name, tr("服务器意外退出（详见日志）", "The server exited unexpectedly (see the log)"));
}

void reload_tools_thread(const std::string& name) {
    const auto snap = config::current();
    auto server = servers::find_server(*snap, name);
    if (!server) return;
    TransportPtr transport;
    {
        // connect() holds this lock for a whole start, so a change announced during the handshake
        // is read once that start has ended. The lock is released before the request below; the
        // copied pointer keeps the transport alive meanwhile.
        auto slot = server_slot(name);
        std::lock_guard lock(slot->lock);
        transport = slot->transport;
    }
    if (!transport || !transport->is_alive()) return;
    auto tools = client::list_tools(*transport);
    if (!tools) {
        util::warn(fmt::format("MCP {} 刷新工具列表失败：{}", name, tools.error().to_string()));
        return;
    }
    log_line(name, fmt::format("tools/list_changed: {} tools", tools->size()));
    store_tools(*server, std::move(*tools));
}

// Returns the live connection or makes a new one, blocking for the whole start. The slot lock is
// held throughout, so callers asking for the same server at once wait and then share one process.
// Real failures go through record_failure(); a dry-run refusal or a shutdown does not.
Result<TransportPtr> connect(const McpServer& server) {
    auto& t = ready();
    auto slot = server_slot(server.name);
    std::lock_guard slot_lock(slot->lock);
    std::optional<Clock::time_point> retry_at;
    std::optional<std::string> last_error;
    {
        std::lock_guard lock(t.status_m);
        auto& s = entry(t, server.name);
        // Marked as used before anything else, so an idle check that follows sees a fresh time.
        s.last_used = Clock::now();
        s.resident = server.resident;
        retry_at = s.retry_at;
        last_error = s.last_error;
    }
    // Checked before the retry wait: a connection that works is handed out even if an earlier
    // failure is still noted.
    if (slot->transport && slot->transport->is_alive()) return slot->transport;
    const auto now = Clock::now();
    if (retry_at && now < *retry_at) {
        // The cast drops fractions, so one is added: 3.4 s left is shown as 4, and the message
        // never says 0.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(*retry_at - now).count() + 1;
        return fail(trf("「{}」刚出错，{} 秒后再试（上次的错误：{}）", "“{}” just failed; try again in {} s (last error: {})",
                        server.display_name, left, last_error.value_or("")));
    }

    auto failed = [&](Error e) -> Result<TransportPtr> {
        record_failure(server.name, e.to_string());
        return fail(std::move(e));
    };

    auto resolved = servers::resolve_templates(server);
    if (!resolved) return failed(resolved.error());
    if (!resolve_launch(*resolved))
        return fail(Error("[dry-run] server not started").tag(DRY_RUN_DOMAIN, 1));
    auto path = log_path(server.name);
    if (!path) return failed(path.error());
    ServerLog log{*path};

    // A dead connection still in the slot is closed (its process reaped,
    // its group signalled) before another process replaces it.
    if (slot->transport) {
        auto dead = std::move(slot->transport);
        slot->transport.reset();
        dead->close();
    }

    std::vector<std::string> secret_values;
    // HTTP servers carry their values in headers, stdio servers in the environment. `filled` holds
    // them after template substitution, `unfilled` as configured, which shows which values came
    // from a template.
    const auto& filled = std::holds_alternative<config::HttpTransport>(*resolved)
                             ? std::get<config::HttpTransport>(*resolved).headers
                             : std::get<config::StdioTransport>(*resolved).env;
    const auto& unfilled = std::holds_alternative<config::HttpTransport>(server.transport)
                               ? std::get<config::HttpTransport>(server.transport).headers
                               : std::get<config::StdioTransport>(server.transport).env;
    for (const auto& [k, v] : filled) {
        // A very short value such as "1" would be masked wherever that text occurs and make the
        // log unreadable.
        if (v.size() <= 3) continue;
        bool secret = false;
        // With a manifest, a value is secret by its key's name or because its template contains
        // "{{". Without one, the server's own list decides: an entry ending in ":TOKEN" marks the
        // key TOKEN.
        if (server.manifest) {
            auto u = unfilled.find(k);
            secret = secrets::is_secret_name(k) || (u != unfilled.end() && u->second.find("{{") != std::string::npos);
        } else {
            secret = std::any_of(server.secrets.begin(), server.secrets.end(),
                                 [&](const std::string& e) { return e.ends_with(":" + k); });
        }
        if (secret) secret_values.push_back(v);
    }

    // What the server writes to standard error (or anything else logged for
    // it) is masked like its error texts before it reaches the log.
    *log.secrets = secret_values;

    uint64_t generation = 0;
    Result<TransportPtr> transport = fail(Error());
    {
        // Held from the check of `ending` until the transport is in `starting`, so shut_down()
        // can't slip in between and miss a new process.
        std::lock_guard launch(t.launch_m);
        if (t.ending) return fail(ending_error());
        {
            std::lock_guard lock(t.status_m);
            auto& s = entry(t, server.name);
            // Raised before the launch, so the handler carries the new number and an event that
            // arrives during the launch already matches the status.
            s.generation += 1;
            s.state = ServerState{ServerState::Kind::Starting, {}};
            generation = s.generation;
        }
        // Captures the name and number by value, since the handler can outlive this call and the
        // caller's `server`.
        EventHandler handler = [name = server.name, generation](bool exited) { on_server_event(name, generation, exited); };
        if (const auto* h = std::get_if<config::HttpTransport>(&*resolved)) {
            append_log(log, "connect " + h->url);
            transport = client::connect_http(h->url, h->headers, log, handler);
        } else {
            transport = client::spawn_stdio(std::get<config::StdioTransport>(*resolved), log, handler);
        }
        // Makes the half-started connection reachable without the slot lock, which this thread
        // keeps through the handshake; shut_down() uses it to end a start that is still waiting
        // for an answer.
        if (transport) {
            std::lock_guard lock(slot->starting_m);
            slot->starting = *transport;
            slot->abandoned = false;
        }
    }
    if (!transport) return failed(transport.error());
    // Ends the start's stay in the slot; true when shut_down() gave it up
    // (it has already stopped the server and set its status).
    auto given_up = [&] {
        std::lock_guard lock(slot->starting_m);
        slot->starting.reset();
        // Reads and clears the flag in one step under `starting_m`. Once `starting` is empty,
        // shut_down() can no longer give up this start and has to wait for the slot lock.
        return std::exchange(slot->abandoned, false);
    };

    Json params = Json::object();
    params["protocolVersion"] = PROTOCOL_VERSION;
    params["capabilities"] = Json::object();
    Json info = Json::object();
    info["name"] = "tovra";
    info["title"] = "Tovra";
    info["version"] = CLIENT_VERSION;
    params["clientInfo"] = std::move(info);
    // The protocol's order matters: the initialize request, then the initialized notice, and only
    // then other requests such as the tool list. The 90 s limit bounds how long a silent server
    // can hold the slot in this step.
    auto init = (*transport)->request("initialize", params, 90s);
    Status notified = init ? (*transport)->notify("notifications/initialized", Json::object()) : Status();
    // A failed handshake is recorded before the process is closed, so its
    // exit is not counted as a second failure.
    auto failed_closing = [&](Error e) -> Result<TransportPtr> {
        // When shut_down() closed the connection, the request fails as a result. That is reported
        // as quitting, so it does not count as a failure of the server.
        if (given_up()) {
            (*transport)->close();
            return fail(ending_error());
        }
        record_failure(server.name, e.to_string());
        (*transport)->close();
        return fail(std::move(e));
    };
    if (!init || !notified) {
        Error e = !init ? init.error() : notified.error();
        return failed_closing(mask_secrets(std::move(e).context(tr("握手失败", "Handshake failed")), secret_values));
    }
    // An answer without a version string is treated as agreeing to the version that was asked for.
    std::string version = PROTOCOL_VERSION;
    std::string server_name;
    if (init->is_object()) {
        if (auto v = init->find("protocolVersion"); v != init->end() && v->is_string()) version = v->get<std::string>();
        // The server's name is used only in the log line below, so an oddly shaped answer leaves
        // it empty and does not end the start.
        try {
            const auto ptr = Json::json_pointer("/serverInfo/name");
            if (init->contains(ptr) && init->at(ptr).is_string()) server_name = init->at(ptr).get<std::string>();
        } catch (const std::exception&) {
        }
    }
    append_log(log, fmt::format("initialized server={} protocol={}{}", server_name, version,
                                is_known_protocol(version) ? "" : " (newer than Tovra knows; continuing)"));
    auto tools = client::list_tools(**transport);
    if (!tools) return failed_closing(mask_secrets(tools.error(), secret_values));
    // Asked before the tools are stored and the state is set to running; otherwise a start given
    // up during quitting would overwrite the stopped state.
    if (given_up()) {
        (*transport)->close();
        return fail(ending_error());
    }
    append_log(log, fmt::format("tools/list: {} tools", tools->size()));
    store_tools(server, std::move(*tools));
    {
        std::lock_guard lock(t.status_m);
        auto& s = entry(t, server.name);
        s.state = ServerState{ServerState::Kind::Running, {}};
        // Only a complete start, tool list included, clears the failure count. A server that
        // launches but fails its handshake therefore keeps backing off.
        s.failures = 0;
        s.retry_at.reset();
        s.last_error.reset();
        s.protocol_version = version;
    }
    // Published last. The slot lock is still held, so nobody can find the state running and take
    // the slot while it is empty.
    slot->transport = *transport;
    return *transport;
}

// ---- tools cache -------------------------------------------------------------------

namespace {

// `fingerprint` ties the descriptors to the server configuration they were read with; a changed
// configuration makes the entry unusable.
struct CachedTools {
    std::string fingerprint;
    std::vector<Json> tools;
    // The tools read from the descriptors, made at the first lookup.
    std::shared_ptr<const std::vector<McpTool>> parsed;
};

// `m` guards `entries` and `serial`, `write_m` guards the file and `written_serial`. They are
// never held together, so lookups don't wait for the disk.
struct Cache {
    std::mutex m;
    // Empty until the file has been read once, which is different from a map with no entries.
    std::optional<std::map<std::string, CachedTools>> entries;
    std::mutex write_m;
    uint64_t serial = 0;          // snapshots taken
    uint64_t written_serial = 0;  // the newest snapshot on disk
};

Cache& cache() {
    static Cache c;
    return c;
}

// Accepts two shapes per server, {"fingerprint": ..., "tools": [...]} or the pair [fingerprint,
// tools]. One entry of another shape rejects the whole text. Because the shape is checked first,
// the typed reads in the second half can rely on it.
std::optional<std::map<std::string, CachedTools>> read_cache_text(const std::string& text) {
    // The strict reader checks the shape (a repeated key is an error);
    // the descriptors are then taken with their member order.
    auto strict = util::json::parse(text);
    if (!strict || !strict->is_object()) return std::nullopt;
    for (const auto& m : strict->members) {
        const auto& v = m.value;
        if (v.is_object()) {
            int fp = 0, tools = 0;
            for (const auto& f : v.members) {
                if (f.key == "fingerprint") {
                    if (!f.value.is_string()) return std::nullopt;
                    ++fp;
                }
                if (f.key == "tools") {
                    if (!f.value.is_array()) return std::nullopt;
                    ++tools;
                }
            }
            if (fp != 1 || tools != 1) return std::nullopt;
        } else if (v.is_array()) {
            if (v.items.size() != 2 || !v.items[0].is_string() || !v.items[1].is_array()) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    Json j;
    try {
        j = Json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::map<std::string, CachedTools> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        CachedTools c;
        const auto& v = it.value();
        if (v.is_object()) {
            c.fingerprint = v.at("fingerprint").get<std::string>();
            for (const auto& d : v.at("tools")) c.tools.push_back(d);
        } else {
            c.fingerprint = v.at(0).get<std::string>();
            for (const auto& d : v.at(1)) c.tools.push_back(d);
        }
        out[it.key()] = std::move(c);
    }
    return out;
}

// Call with `c.m` held; the reference is good only under that lock. The map is created before the
// file is read, so a missing or unreadable file means an empty cache and is not tried again on
// each lookup.
std::map<std::string, CachedTools>& loaded(Cache& c) {
    if (c.entries) return *c.entries;
    c.entries.emplace();
    auto dir = mcp_dir();
    if (!dir) return *c.entries;
    auto text = util::read_file(*dir / "tools.json");
    if (!text) return *c.entries;
    if (auto parsed = read_cache_text(*text)) *c.entries = std::move(*parsed);
    return *c.entries;
}

std::string serialise(const std::map<std::string, CachedTools>& entries) {
    Json j = Json::object();
    for (const auto& [name, c] : entries) {
        Json e = Json::object();
        e["fingerprint"] = c.fingerprint;
        e["tools"] = Json::array();
        for (const auto& d : c.tools) e["tools"].push_back(d);
        j[name] = std::move(e);
    }
    // Bytes that are not valid UTF-8 are written as the replacement character; the default handler
    // would throw because of one bad descriptor.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Writes the snapshot unless a newer one is already on disk.
void write_snapshot(uint64_t serial, const std::string& bytes) {
    auto& c = cache();
    std::lock_guard lock(c.write_m);
    // Snapshots are written outside `c.m`, so they can arrive out of order. If a store took number
    // 4 and a delete 5, and 5 was written first, 4 is dropped and the deleted entry does not come
    // back.
    if (serial < c.written_serial) return;
    write_tools_file(bytes);
    c.written_serial = serial;
}

}  // namespace

// Null means nothing usable is cached, which differs from a list with no tools. The list is shared
// and const, so a caller can keep it after the entry is replaced or deleted.
std::shared_ptr<const std::vector<McpTool>> cached_tools_shared(const McpServer& server) {
    auto& c = cache();
    std::lock_guard lock(c.m);
    auto& entries = loaded(c);
    auto it = entries.find(server.name);
    if (it == entries.end()) return nullptr;
    if (it->second.fingerprint != servers::fingerprint(server)) return nullptr;
    if (!it->second.parsed) {
        auto parsed = std::make_shared<std::vector<McpTool>>();
        parsed->reserve(it->second.tools.size());
        // Descriptors that parse_tool() can't read are left out; the others remain available.
        for (const auto& d : it->second.tools)
            if (auto t = parse_tool(d)) parsed->push_back(std::move(*t));
        it->second.parsed = std::move(parsed);
    }
    return it->second.parsed;
}

std::optional<std::vector<McpTool>> cached_tools(const McpServer& server) {
    auto shared = cached_tools_shared(server);
    if (!shared) return std::nullopt;
    return *shared;
}

void store_tools(const McpServer& server, std::vector<Json> tools) {
    auto& c = cache();
    std::string bytes;
    uint64_t serial = 0;
    {
        std::lock_guard lock(c.m);
        auto& entries = loaded(c);
        // Replaces the whole entry; the null pointer makes the next lookup parse the new
        // descriptors.
        entries[server.name] = CachedTools{servers::fingerprint(server), std::move(tools), nullptr};
        // The text and its number are taken under one lock, so a higher number always stands for a
        // later state of the map.
        bytes = serialise(entries);
        serial = ++c.serial;
    }
    write_snapshot(serial, bytes);
}

void delete_cached_tools(const std::string& name) {
    auto& c = cache();
    std::string bytes;
    uint64_t serial = 0;
    {
        std::lock_guard lock(c.m);
        auto& entries = loaded(c);
        entries.erase(name);
        bytes = serialise(entries);
        serial = ++c.serial;
    }
    write_snapshot(serial, bytes);
}

// Writes a temporary file and renames it over the target, so a reader sees either the old list or
// the new one, never part of it. On failure the temporary is removed and the old file stays.
void write_tools_file(const std::string& bytes) {
    auto dir = mcp_dir();
    if (!dir) return;
    const fs::path target = *dir / "tools.json";
    // A temporary of this write's own beside the file: the app and an
    // mcp-client process may write at the same moment, and a shared name
    // would let their bytes mix before the rename.
    std::string tmp = (*dir / "tools.json.XXXXXX").string();
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return;
    std::string_view rest = bytes;
    bool ok = true;
    while (ok && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure too; otherwise the loop could spin without
        // progress.
        if (n <= 0) ok = false;
        else rest.remove_prefix(static_cast<size_t>(n));
    }
    // close() can report an error left over from earlier writes, so it is checked before the
    // rename puts the file in place.
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) ::unlink(tmp.c_str());
}

void reload_cache_for_tests() {
    auto& c = cache();
    std::lock_guard lock(c.m);
    c.entries.reset();
}

// ---- lifecycle ----------------------------------------------------------------------

void start_thread(const McpServer& server) {
    auto r = connect(server);
    if (r) {
        // A server that is not resident was started only so that connect() could fill the tools
        // cache; it is stopped again until a call needs it.
        if (!server.resident) stop_server(server.name);
        return;
    }
    if (is_dry_run_blocked(r.error()) || is_ending(r.error())) return;
    util::warn(fmt::format("MCP {} 启动失败：{}", server.name, r.error().to_string()));
}

void restart_thread(const McpServer& server) {
    auto r = connect(server);
    if (!r && !is_dry_run_blocked(r.error()) && !is_ending(r.error()))
        util::warn(fmt::format("MCP {} 启动失败：{}", server.name, r.error().to_string()));
}

// Starts the enabled servers side by side and returns when all of them have finished, so the
// slowest start sets the time this takes. Don't call it where blocking is not acceptable.
void start_servers(const std::vector<McpServer>& list) {
    std::vector<std::thread> threads;
    for (const auto& s : list) {
        if (!s.enabled) continue;
        // A matching cached list already says what the server offers, so there is no need to
        // launch it now.
        if (!s.resident && cached_tools(s)) continue;
        try {
            threads.emplace_back([s] {
                // An exception that leaves a thread's function ends the whole process, so nothing
                // may pass this point.
                try {
                    start_thread(s);
                } catch (...) {
                }
            });
        } catch (const std::system_error&) {
        }
    }
    for (auto& t : threads) t.join();
}

void start_one_thread(const McpServer& server) { start_servers({server}); }

// One pass that brings the running servers in line with the configuration: it stops those removed,
// disabled or idle, then restarts resident ones that are down.
void reconcile(Clock::time_point now) {
    auto& t = ready();
    const auto snap = config::current();
    // Idle times under 30 s are raised to 30: a setting of 10 acts as 30, one of 300 stays.
    const uint64_t threshold = std::max<uint64_t>(snap->mcp.idle_secs, 30);
    const auto servers = servers::effective_servers(*snap);
    std::vector<std::pair<std::string, ServerStatus>> copied;
    {
        std::lock_guard lock(t.status_m);
        // Works on a copy because stop_server() and stop_if_idle() lock `status_m` themselves.
        copied.assign(t.status.begin(), t.status.end());
    }
    for (const auto& [name, status] : copied) {
        if (status.state.kind != ServerState::Kind::Running) continue;
        auto it = std::find_if(servers.begin(), servers.end(), [&](const McpServer& s) { return s.name == name; });
        // A removed or disabled server is stopped even while it is answering a request; only the
        // idle rule below spares busy ones.
        if (it == servers.end() || !it->enabled) {
            stop_server(name);
            continue;
        }
        if (it->resident) continue;
        // A server that is answering a request is in use.
        if (server_status(name).in_flight > 0) continue;
        // The server may have been used after `now` was taken. The difference would be negative
        // and turn into a huge number in the unsigned comparison below.
        if (status.last_used > now) continue;
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - status.last_used).count();
        if (uint64_t(idle) < threshold) continue;
        // A call may connect right now: the stop decides again under the slot lock.
        reach_test_point(TestPoint::IdleChosen, name);
        stop_if_idle(name, now, std::chrono::seconds(threshold));
    }
    for (const auto& s : servers) {
        if (!s.enabled || !s.resident) continue;
        const auto st = server_status(s.name);
        if (st.state.kind != ServerState::Kind::Stopped && st.state.kind != ServerState::Kind::Error) continue;
        // Waits out the delay set by record_failure(), so a resident server that keeps failing is
        // not relaunched on every pass.
        if (st.retry_at && now < *st.retry_at) continue;
        try {
            // Detached, because a handshake can take long and must not hold up the pass. If
            // another pass picks the same server, its connect() waits for the slot lock and then
            // finds the live connection or the retry wait.
            std::thread([s] { restart_thread(s); }).detach();
        } catch (const std::system_error&) {
        }
    }
}

void reconcile_thread() {
    // One pass at a time from the idle items; the reaper's own passes go on.
    static std::atomic<bool> running{false};
    // A caller that finds a pass running returns at once and does not queue another.
    if (running.exchange(true)) return;
    reconcile(Clock::now());
    running = false;
}

void reaper_loop() {
    for (;;) {
        std::this_thread::sleep_for(15s);
        reconcile(Clock::now());
    }
}

namespace {

// Marks a server stopped (an error stays shown) and closes the connection
// taken out of its slot, if there was one.
void finish_stop(Tables& t, const std::string& name, const TransportPtr& taken) {
    {
        std::lock_guard lock(t.status_m);
        auto& s = entry(t, name);
        // Raised before close(), so the exit that close() causes carries an old number and
        // on_server_event() does not report it as a crash.
        s.generation += 1;
        if (s.state.kind != ServerState::Kind::Error) s.state = ServerState{ServerState::Kind::Stopped, {}};
    }
    if (taken) {
        taken->close();
        log_line(name, "stopped");
    }
}

}  // namespace

// Waits for the slot lock, so a start in progress finishes first and its connection is then the
// one taken out. The close happens after the lock is released.
void stop_server(const std::string& name) {
    auto& t = ready();
    TransportPtr taken;
    {
        auto slot = server_slot(name);
        std::lock_guard lock(slot->lock);
        taken = std::move(slot->transport);
        slot->transport.reset();
    }
    finish_stop(t, name, taken);
}

bool stop_if_idle(const std::string& name, Clock::time_point now, std::chrono::seconds threshold) {
    auto& t = ready();
    TransportPtr taken;
    {
        // connect() takes this lock, and call_tool counts its request before
        // connecting: a call either is counted here, or finds no connection
        // and starts the server again.
        auto slot = server_slot(name);
        // Both locks are held while the conditions are checked and the transport is taken, so no
        // request can be counted between the check and the stop.
        std::lock_guard slot_lock(slot->lock);
        std::lock_guard lock(t.status_m);
        auto it = t.status.find(name);
        if (it == t.status.end()) return false;
        auto& s = it->second;
        if (s.in_flight > 0 || s.state.kind != ServerState::Kind::Running) return false;
        // Whole seconds are compared: at 29.9 s idle with a threshold of 30 the cast gives 29 and
        // the server stays up.
        if (s.last_used > now || std::chrono::duration_cast<std::chrono::seconds>(now - s.last_used) < threshold)
            return false;
        taken = std::move(slot->transport);
        slot->transport.reset();
        // The same order as in finish_stop(): new number and state first, close after the locks
        // are released.
        s.generation += 1;
        s.state = ServerState{ServerState::Kind::Stopped, {}};
    }
    if (taken) {
        taken->close();
        log_line(name, "stopped");
    }
    return true;
}

// The order matters: stopping goes through entry(), which would create the status again if it were
// erased first.
void forget_server(const std::string& name) {
    stop_server(name);
    delete_cached_tools(name);
    auto& t = ready();
    std::lock_guard lock(t.status_m);
    t.status.erase(name);
}

namespace {

struct TestHook {
    std::mutex m;
    std::function<void(TestPoint, const std::string&)> hook;
};

TestHook& test_hook() {
    static TestHook h;
    return h;
}

}  // namespace

void set_test_hook_for_tests(std::function<void(TestPoint, const std::string&)> hook) {
    auto& h = test_hook();
    std::lock_guard lock(h.m);
    h.hook = std::move(hook);
}

void reach_test_point(TestPoint point, const std::string& name) {
    std::function<void(TestPoint, const std::string&)> hook;
    {
        auto& h = test_hook();
        std::lock_guard lock(h.m);
        // The hook is copied and called without the lock, so it may itself set another hook or
        // reach a test point without a deadlock.
        hook = h.hook;
    }
    if (hook) hook(point, name);
}

void stop_all() {
    // Uses tables(), not ready(), so stopping everything does not start a reaper in a process that
    // never used a server.
    auto& t = tables();
    std::vector<std::string> names;
    {
        std::lock_guard lock(t.slots_m);
        // Only the names are collected under `slots_m`, because stop_server() locks it again
        // through server_slot().
        for (const auto& [n, s] : t.slots) names.push_back(n);
    }
    for (const auto& n : names) stop_server(n);
}

// Ends everything without waiting for slow handshakes. First it bars new launches, then it goes
// through the slots and takes either the published connection or the one still starting. Each slot
// is waited for at most about 500 ms, besides the time close() takes.
void shut_down() {
    auto& t = ready();
    {
        // Waits for a launch under way to reach its slot's `starting`; a start that gets this lock
        // later sees `ending` and stops there.
        std::lock_guard launch(t.launch_m);
        t.ending = true;
    }
    std::vector<std::pair<std::string, std::shared_ptr<ServerSlot>>> slots;
    {
        std::lock_guard lock(t.slots_m);
        slots.assign(t.slots.begin(), t.slots.end());
    }
    for (const auto& [name, slot] : slots) {
        // The slot's lock is held for a whole start, or for a moment by a
        // stop or a connect that finds its live connection: wait out only
        // the moment. A start past its launch is given up; one before it
        // launches nothing now.
        TransportPtr taken;
        const auto give_up_at = Clock::now() + 500ms;
        for (;;) {
            if (slot->lock.try_lock()) {
                // try_lock() already owns the mutex; adopt_lock makes the guard release it without
                // locking it a second time.
                std::lock_guard held(slot->lock, std::adopt_lock);
                taken = std::move(slot->transport);
                slot->transport.reset();
                break;
            }
            {
                std::lock_guard lock(slot->starting_m);
                if (slot->starting) {
                    // Copied, not moved: connect() clears `starting` itself and learns from
                    // `abandoned` that its connection was closed on purpose.
                    taken = slot->starting;
                    slot->abandoned = true;
                    break;
                }
            }
            if (Clock::now() >= give_up_at) break;
            std::this_thread::sleep_for(5ms);
        }
        // Also runs when nothing was taken, so the status leaves the starting or running state in
        // any case.
        finish_stop(t, name, taken);
    }
    // A stdio server still running (its slot stayed busy past the wait) is
    // told to end; a start that held its slot before launching launches
    // nothing now.
    client::terminate_all_servers();
}

}  // namespace tovra::providers::mcp::manager
