#include "shared/mcp_manager_hooks.hpp"

#include <mutex>

namespace tovra::shared::mcp::manager {

namespace {
std::mutex g_mutex;
Hooks g_hooks;

Hooks installed() {
    std::lock_guard lock(g_mutex);
    return g_hooks;
}
}  // namespace

void set_hooks(Hooks hooks) {
    std::lock_guard lock(g_mutex);
    g_hooks = std::move(hooks);
}

// The hooks run outside the lock: stopping a server may take a while.
void stop_server(const std::string& name) {
    if (auto h = installed(); h.stop_server) h.stop_server(name);
}

void forget_server(const std::string& name) {
    auto h = installed();
    if (h.forget_server) h.forget_server(name);
    else if (h.stop_server) h.stop_server(name);
}

}  // namespace tovra::shared::mcp::manager
