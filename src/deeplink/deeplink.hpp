#pragma once
// tovra:// links: the grammar, the query decoding, the channel the running
// instance receives them on, and the local socket through which a second
// start of the program hands its links (or a reopen) to the running one.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "util/executor.hpp"

namespace tovra::deeplink {

struct DeepLink {
    enum class Kind : uint8_t { Show, Scope, Settings, Hide, Plugin, InstallPlugin, Snapshot };
    Kind kind = Kind::Show;
    std::string id;       // Scope: scope id (the path's first segment); Plugin, InstallPlugin: plugin id
    std::string path;     // Scope: the whole path after "scope/" when it holds further segments
    std::string command;  // Plugin: command id
    std::optional<std::string> q;
    std::optional<settings::Page> page;
    std::string prefix;   // Snapshot
    bool operator==(const DeepLink&) const = default;
};

std::optional<DeepLink> parse(std::string_view url);
// The scope a Scope link opens: the whole path after "scope/" when
// `is_scope` knows it as a scope id (a scope id may hold slashes: the form
// scope of an MCP tool is "mcp:<server>/<tool>", and the name of a server a
// plugin declares holds one too), otherwise the first segment.
std::string scope_to_open(const DeepLink& link, const std::function<bool(std::string_view)>& is_scope);
std::optional<std::string> query_param(std::string_view query, std::string_view name);
inline std::string default_snapshot_name() { return "snapshot"; }
// A plugin id: dot-separated parts of lower-case letters, digits and hyphens,
// at least two, none empty or starting with a hyphen.
bool is_valid_plugin_id(std::string_view id);
// Every character that is not alphanumeric or a hyphen becomes "_".
std::string safe_prefix(std::string_view prefix);

// The opened-URL channel: batches of URLs, any thread sends.
class UrlChannel {
public:
    void send(std::vector<std::string> urls);
    std::vector<std::vector<std::string>> take_all();

private:
    std::mutex mu_;
    std::deque<std::vector<std::string>> batches_;
};

// One pass of the receiving task: every waiting URL in order, each traced,
// parsed and dispatched; an unknown one is reported on standard error.
void receive_step(UrlChannel& channel, const std::function<void(const DeepLink&)>& dispatch);
// receive_step every 100 ms on the executor while `alive` says so.
void start_receive_task(std::shared_ptr<UrlChannel> channel, util::Executor& foreground,
                        std::function<void(const DeepLink&)> dispatch, std::function<bool()> alive);

// ---- single instance ----

class InstanceServer;

// What a start of the program found: it is the only instance (and listens
// for the others), another one runs and took the message, or no instance
// socket could be made (the start runs on without forwarding, `warning` says
// why, and its own links went to the channel).
struct InstanceClaim {
    std::unique_ptr<InstanceServer> server;  // set when this is the first instance
    bool forwarded = false;                  // the running instance took the message
    std::optional<Error> warning;
};

// An argument that names a tovra link: the scheme compared without regard to
// ASCII case, so a mistyped "TOVRA://show" reaches the parser (and its
// unknown-link line) like any other link.
bool is_link_argument(std::string_view arg);

// `urls` empty asks the running instance to reopen. The socket lives in
// `dir` (the data folder) as "instance.sock", guarded by "instance.lock".
// Forwarded messages land in `channel` (URLs) or call `reopen`. Fails when
// another instance holds the lock but does not answer within 2 s.
Result<InstanceClaim> claim_instance(const std::string& dir, const std::vector<std::string>& urls,
                                     std::shared_ptr<UrlChannel> channel);

class InstanceServer {
public:
    ~InstanceServer();
    // Called on the listening thread for a forwarded start without links.
    void on_reopen(std::function<void()> fn);
    const std::string& path() const { return path_; }
    struct Shared;

private:
    friend Result<InstanceClaim> claim_instance(const std::string&, const std::vector<std::string>&,
                                                std::shared_ptr<UrlChannel>);
    std::shared_ptr<Shared> shared_;
    std::string path_;
    int lock_fd_ = -1;
};

}  // namespace tovra::deeplink
