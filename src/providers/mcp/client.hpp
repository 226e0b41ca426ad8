#pragma once
// Connections to MCP servers: JSON-RPC 2.0 over a child's standard input and
// output (one message per line) or over Streamable HTTP (one POST per
// message, JSON or event-stream replies).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "providers/mcp/log.hpp"
#include "util/error.hpp"

namespace tovra::providers::mcp {

// MCP messages keep their members in the order received.
using Json = nlohmann::ordered_json;

// The largest stdout line or reply body read from a server.
inline constexpr size_t MAX_MESSAGE_BYTES = 10 * 1024 * 1024;

// The connection to one server, shared by every thread that uses it.
class McpTransport {
public:
    virtual ~McpTransport() = default;
    // The `result` of the reply, or an error (its JSON-RPC error, a time-out).
    virtual Result<Json> request(const std::string& method, const Json& params, std::chrono::milliseconds limit) = 0;
    virtual Status notify(const std::string& method, const Json& params) = 0;
    virtual bool is_alive() const = 0;
    // Ends the connection; never fails.
    virtual void close() = 0;
};
using TransportPtr = std::shared_ptr<McpTransport>;

// Called with false when the server's tool list changed, with true when its
// output ended (or its HTTP session was lost).
using EventHandler = std::function<void(bool exited)>;

namespace client {

// One waiting request's reply: the `result`, or the `error` value.
struct ReplySlot {
    std::mutex m;
    std::condition_variable cv;
    bool filled = false;
    bool is_error = false;
    Json value;
    void fill(bool error, Json v);
    // Waits until filled or the deadline passes; true when filled.
    bool wait_until(std::chrono::steady_clock::time_point deadline);
};

struct PendingMap {
    std::mutex m;
    std::map<uint64_t, std::shared_ptr<ReplySlot>> waiting;
};

// Handles one received message: answers the server's requests (ping gets an
// empty result, anything else -32601), passes tools/list_changed to the
// handler and fills the slot of a reply whose id is pending.
void dispatch_line(const Json& message, PendingMap& pending, const EventHandler& on_event,
                   const std::function<void(const Json&)>& reply);

// "服务器返回错误 {}：{}" / "The server returned error {}: {}".
Error error_text(const Json& error);

// The extended search path: PATH, then the usual tool folders that exist.
std::string search_path();
// The program of a stdio command on that path, or the not-found error.
Result<std::string> find_program(const std::string& command, const std::string& path);

// Starts the server (its own process group, every descriptor close-on-exec)
// and its two reader threads.
Result<TransportPtr> spawn_stdio(const config::StdioTransport& settings, manager::ServerLog log, EventHandler on_event);

// Sends SIGTERM to the process group of every stdio server this process
// started that has not been closed: for a process that is about to end
// without stopping its servers (a command whose query started one).
void terminate_all_servers();

// The Streamable HTTP connection: no request follows a redirect.
Result<TransportPtr> connect_http(const std::string& url, const std::map<std::string, std::string>& headers,
                                  manager::ServerLog log, EventHandler on_event);

// Reads one event stream's lines; exposed for tests and the benchmark.
class EventStreamParser {
public:
    // Feeds bytes; calls on_event with the data of every complete event.
    // Fails when a line is not UTF-8 or the stream passes MAX_MESSAGE_BYTES.
    Status feed(std::string_view bytes, const std::function<bool(const std::string&)>& on_event);
    // The end of the stream: a last event without its blank line.
    void finish(const std::function<bool(const std::string&)>& on_event);
    bool done() const { return done_; }

private:
    bool line(std::string_view l, const std::function<bool(const std::string&)>& on_event);
    std::string partial_;
    std::string data_;
    size_t total_ = 0;
    bool done_ = false;
};

// All pages of tools/list (30 s each, at most 50 pages).
Result<std::vector<Json>> list_tools(McpTransport& transport);

}  // namespace client
}  // namespace tovra::providers::mcp
