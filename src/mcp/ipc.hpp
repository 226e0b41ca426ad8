#pragma once
// The agent socket `agent.sock` in the data folder: one JSON request and at
// most one JSON reply per connection, between short-lived command-line
// processes (the MCP server) and the running app, and the app side of a run
// request: the approval page in the launcher panel.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/json.hpp"
#include "shared/result.hpp"
#include "util/error.hpp"
#include "util/executor.hpp"

namespace tovra::engine {
class Engine;
}

namespace tovra::mcp::ipc {

inline constexpr size_t MAX_MESSAGE = 1024 * 1024;

// The name under which the user sees an agent; control and bidirectional
// formatting characters are removed before it is shown.
std::string agent_display_name(std::string_view client_name);

// ---- framing -----------------------------------------------------------------

Result<Json> read_message(int fd);
Status write_message(int fd, const Json& value);

// ---- client side -------------------------------------------------------------

struct NotRunning {};
using RequestResult = std::variant<Json, NotRunning>;
// One exchange with the running app; `timeout_secs` bounds the wait for the reply.
Result<RequestResult> request(const Json& request, unsigned timeout_secs);
Result<RequestResult> request_at(const std::filesystem::path& socket, const Json& request, unsigned timeout_secs);

// ---- the request channel to the UI thread --------------------------------------

struct UiRequest {
    enum class Kind { OpenPlugin, ShowApproval };
    Kind kind = Kind::OpenPlugin;
    std::string plugin;
    std::shared_ptr<ResultItem> item;
};

class UiChannel {
public:
    // False when the receiving side is gone.
    bool send(UiRequest r);
    std::optional<UiRequest> try_receive();
    void close();

private:
    std::mutex mu_;
    std::deque<UiRequest> queue_;
    bool closed_ = false;
};

// ---- one run's decision ------------------------------------------------------

// A one-shot channel for the reply of one run request.
class Decision {
public:
    struct Sender {
        std::shared_ptr<Decision> d;
        void send(Json value) const;
        ~Sender();
    };
    // Waits until a value arrives, the sender is gone or the instant passes.
    enum class Wait { Value, Closed, Timeout };
    Wait wait_until(std::chrono::steady_clock::time_point t, Json& out);

private:
    friend struct Sender;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Json> value_;
    bool closed_ = false;
};

struct PendingApproval {
    std::mutex mu;
    std::unique_ptr<Decision::Sender> sender;  // taken once
    std::chrono::steady_clock::time_point deadline;
    std::unique_ptr<Decision::Sender> take();
};

// Return on the page is ignored for this long after it shows (the page's
// arming time, kept by the launcher), so a keystroke meant for another
// window does not approve a request.
inline constexpr std::chrono::milliseconds ARMING_INTERVAL{600};

// Who asked, from the socket's credentials.
struct Peer {
    int pid = 0;
    std::string executable;
};
// The program behind the process that connected: the process itself, or,
// when it runs this same executable (`tovra mcp`, started by an agent), its
// direct parent.
Peer describe_peer(int pid);

// Quitting: answers every run request still waiting "denied" and waits at
// most `wait` for their connections to write the replies. The number denied.
size_t deny_waiting_requests(std::chrono::milliseconds wait);

ResultItem show_approval(const std::string& agent, const std::string& query, const ResultItem& target,
                         const std::string& label, const ItemHandler& handler, const FormValues& values,
                         std::shared_ptr<PendingApproval> pending, const std::optional<Peer>& peer = std::nullopt);

Json unfinished_reply();

// The app side of a run request; blocks until it is decided.
Json handle_run(const Json& request, const engine::Engine& engine, UiChannel& ui,
                const std::optional<Peer>& peer = std::nullopt);

// The app side of an approval request {"type":"approve","agent","action",
// "plugin","dir","details"} for work the MCP server does itself once the user
// allows it: "install" (a plugin into the live plugins folder) or "publish"
// (a plugin to the public plugin center). Blocks until it is decided; the
// reply is a run's decision reply.
Json handle_approve(const Json& request, UiChannel& ui, const std::optional<Peer>& peer = std::nullopt);

// ---- app side ----------------------------------------------------------------

// Serves one accepted connection.
void handle_connection(int fd, const engine::Engine& engine, std::shared_ptr<UiChannel> ui);

// What the UI task does with the requests (set by the app).
struct UiHooks {
    // Runs the item through the launcher with its primary handler, recording
    // nothing; false when there is no launcher window.
    std::function<bool(const ResultItem&)> execute;
    std::function<void(const std::string&)> open_plugin;
};
void apply_ui_request(UiRequest request, const UiHooks& hooks);

// The plugin an agent asked to open, left for the Plugins pane to expand at
// its next draw: one slot, a later request replacing an earlier one.
class PendingPluginSelection {
public:
    void set(std::string id);
    // The id (leaving the slot empty), or none.
    std::optional<std::string> take();

private:
    std::mutex mu_;
    std::optional<std::string> id_;
};
extern PendingPluginSelection PENDING_PLUGIN_SELECTION;

// An agent's request to open a plugin: reloads the plugin set, leaves the
// id in PENDING_PLUGIN_SELECTION and then shows the Plugins page (the app's
// hook, run on the UI loop).
void open_plugin_in_launcher(const std::string& id, const std::function<void()>& show_plugins_page);
// Drains the channel every 100 ms on the executor, for as long as the app runs.
void receive_loop(std::shared_ptr<UiChannel> channel, util::Executor& fg, UiHooks hooks);

// The start-up: removes a stale socket (only when no live instance answers on
// it), binds 0600, starts the accept thread "tovra-agent-ipc". The channel
// returned is the UI task's.
Result<std::shared_ptr<UiChannel>> start(const engine::Engine& engine);
Result<std::shared_ptr<UiChannel>> start_at(const std::filesystem::path& socket, const engine::Engine& engine);

}  // namespace tovra::mcp::ipc
