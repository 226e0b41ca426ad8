#pragma once
// The MCP client's connection manager: one live connection per server, the
// run status of every server, the tools cache, the lifecycle (bulk starts,
// the idle reaper, resident restarts, stops) and running a tool.
//
// Every use of a server goes through connect(), which starts it when it has
// no live connection. Lock order: the slot table, one server's slot (held
// for a whole start), the status table (short reads and updates only); the
// tools cache has its own lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/mcp/client.hpp"
#include "providers/mcp/log.hpp"
#include "providers/mcp/servers.hpp"
#include "providers/mcp/tools.hpp"
#include "shared/result.hpp"
#include "util/error.hpp"

namespace tovra::providers::mcp::manager {

using Clock = std::chrono::steady_clock;

// The protocol version asked for, and every version the client knows.
inline constexpr const char* PROTOCOL_VERSION = "2025-11-25";
bool is_known_protocol(std::string_view version);

struct ServerState {
    enum class Kind { Stopped, Starting, Running, Error };
    Kind kind = Kind::Stopped;
    std::string error;  // Error only
    // "stopped", "starting", "running" or "error".
    std::string_view word() const;
    bool operator==(const ServerState&) const = default;
};

struct ServerStatus {
    std::optional<std::string> last_error;
    std::optional<std::string> protocol_version;
    ServerState state;
    Clock::time_point last_used = Clock::now();
    std::optional<Clock::time_point> retry_at;
    uint64_t generation = 0;
    uint32_t failures = 0;
    bool resident = false;
    // Requests under way (tool calls); a server with any is never idle.
    uint32_t in_flight = 0;
};

struct ServerSlot {
    std::mutex lock;  // held for a whole connect()
    TransportPtr transport;
    // The connection a connect() is starting (its handshake under way), so
    // that shut_down() can end it without waiting for the slot; `abandoned`
    // tells that connect() its start was given up. Held only to read or set.
    std::mutex starting_m;
    TransportPtr starting;
    bool abandoned = false;
};

// ---- connections (the manager's tables are made at the first call) --------

// The server's live connection, starting the server when it has none. A
// refusal of the dry run carries the tag is_dry_run_blocked() recognises.
Result<TransportPtr> connect(const McpServer& server);
// "[dry-run] server not started".
bool is_dry_run_blocked(const Error& error);

std::shared_ptr<ServerSlot> server_slot(const std::string& name);
// A copy; a fresh default record for a name without an entry.
ServerStatus server_status(const std::string& name);
// Every (name, status) pair, by name.
std::vector<std::pair<std::string, ServerStatus>> all_statuses();
// Counts a failed start: back-off 2, 4, 8, 16, 32, then 60 s; state Error.
void record_failure(const std::string& name, const std::string& text);
// A request to the server begins (+1) or ends (-1); either counts as use.
void adjust_in_flight(const std::string& name, int delta);
// Sets last_used to now.
void touch_last_used(const std::string& name);
// Forgets the failures, retry time and last error (the pane's restart).
void clear_failures(const std::string& name);
// Whether the dry run lets this resolved transport start.
bool resolve_launch(const config::Transport& resolved);
// The error's whole text with every secret value replaced by "••••".
Error mask_secrets(const Error& error, const std::vector<std::string>& secrets);
// The event handler of one launch.
void on_server_event(const std::string& name, uint64_t generation, bool exited);
void reload_tools_thread(const std::string& name);

// ---- tools cache (`mcp/tools.json`) ------------------------------------------

// The server's tools while its fingerprint is unchanged; none otherwise.
std::optional<std::vector<McpTool>> cached_tools(const McpServer& server);
// The same list shared rather than copied (null for none); it stays as it is
// while the entry does, and a store or delete makes a new one.
std::shared_ptr<const std::vector<McpTool>> cached_tools_shared(const McpServer& server);
void store_tools(const McpServer& server, std::vector<Json> tools);
void delete_cached_tools(const std::string& name);
void write_tools_file(const std::string& bytes);
// Drops the in-memory cache so the next use reads tools.json again (tests).
void reload_cache_for_tests();

// ---- lifecycle ------------------------------------------------------------------

// Starts, each on its own thread, the enabled servers that are resident or
// have no cached tools, and waits for all.
void start_servers(const std::vector<McpServer>& servers);
void start_thread(const McpServer& server);
void start_one_thread(const McpServer& server);
// One periodic pass: stop idle, removed and disabled servers, restart resident ones.
void reconcile(Clock::time_point now);
void reconcile_thread();
void restart_thread(const McpServer& server);
[[noreturn]] void reaper_loop();
// Ends the server's connection, if any; the state becomes Stopped (Error stays).
void stop_server(const std::string& name);
// The idle stop: under the server's slot lock, stops a running server that
// has no requests in flight and was last used at least `threshold` before
// now. A request counted before its connect() is thus never cut off. Returns
// whether it stopped the server.
bool stop_if_idle(const std::string& name, Clock::time_point now, std::chrono::seconds threshold);
// stop_server, then its cached tools and status are dropped.
void forget_server(const std::string& name);
// Stops every server that has a slot.
void stop_all();
// The end of the process (the app quitting, an update about to replace it):
// from now on no server starts; every server stops, a start under way
// included, which is given up without waiting for its handshake; then
// every stdio server still running is told to end.
void shut_down();

// ---- running a tool ---------------------------------------------------------------

// Builds and checks the arguments from the form values, asks for a
// confirmation when the tool may change data, calls the tool and renders its
// reply as a result page.
Result<Outcome> call_tool(const std::string& server_name, const std::string& tool_name, const FormValues& values,
                          bool confirmed);
// The item handler that runs the tool (confirmed false).
ItemHandler run_tool(const std::string& server_name, const std::string& tool_name, bool keep_open);
// The tool from the cache, or (with no cached list) after starting the server.
Result<McpTool> refresh_tools(const McpServer& server, const std::string& tool_name);
// Decodes strict base64 into `mcp/images/<uuid v7>.<ext>`; prunes week-old files.
Result<std::string> save_media(std::string_view data, std::string_view mime_type);
// The JSON arguments from the form values, or the problems found (in order).
struct BuiltArguments {
    Json arguments = Json::object();
    std::vector<std::string> problems;
};
BuiltArguments build_arguments(const McpTool& tool, const FormValues& values);
// The result page of a tools/call reply.
ItemDetail render_reply(const McpServer& server, const McpTool& tool, const Json& result, double elapsed_secs);

// ---- test points ------------------------------------------------------------------

// Moments between two steps where a test may step in.
enum class TestPoint {
    IdleChosen,     // reconcile found the server idle and is about to stop it
    CallConnected,  // call_tool has its connection and is about to send tools/call
};
// Tests only: the hook is called at each point with the server's name (an
// empty hook removes it).
void set_test_hook_for_tests(std::function<void(TestPoint, const std::string&)> hook);
void reach_test_point(TestPoint point, const std::string& name);

}  // namespace tovra::providers::mcp::manager
