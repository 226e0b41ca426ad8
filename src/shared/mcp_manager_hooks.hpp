#pragma once
// The parts of the MCP server manager that settings changes call. The MCP
// client installs the hooks when it starts; until then no server can be
// running, so both calls have nothing to stop and do nothing.

#include <functional>
#include <string>
#include <vector>

namespace tovra::shared::mcp::manager {

struct Hooks {
    // Ends the server's live connection, if any, and marks it not running.
    std::function<void(const std::string& name)> stop_server;
    // stop_server, then drops the server's cached tools and status.
    std::function<void(const std::string& name)> forget_server;
};

// Installs (or, with empty hooks, removes) the running client's hooks.
void set_hooks(Hooks hooks);

void stop_server(const std::string& name);
void forget_server(const std::string& name);

// While one lives on a thread, the stop_server and forget_server calls made
// on that thread are recorded instead of run, so that a caller on the UI
// thread can run them on a background thread after a settings change.
class DeferredCalls {
public:
    struct Call {
        bool forget = false;
        std::string name;
        bool operator==(const Call&) const = default;
    };
    DeferredCalls();
    ~DeferredCalls();
    DeferredCalls(const DeferredCalls&) = delete;
    DeferredCalls& operator=(const DeferredCalls&) = delete;
    // The calls recorded so far, in order.
    std::vector<Call> take();
    void record(Call call) { calls_.push_back(std::move(call)); }

private:
    DeferredCalls* outer_;
    std::vector<Call> calls_;
};

}  // namespace tovra::shared::mcp::manager
