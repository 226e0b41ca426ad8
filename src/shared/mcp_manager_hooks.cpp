/*
 * Forwards stop and forget calls to the installed hooks, or to the current thread's DeferredCalls
 * recorder when one is active.
 */
#include "shared/mcp_manager_hooks.hpp"

#include <mutex>
#include <utility>

namespace tovra::shared::mcp::manager {

namespace {
std::mutex g_mutex;
Hooks g_hooks;

thread_local DeferredCalls* t_deferred = nullptr;

// Returns a copy so that the lock is released before a hook is called.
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
    if (t_deferred) return t_deferred->record({false, name});
    if (auto h = installed(); h.stop_server) h.stop_server(name);
}

void forget_server(const std::string& name) {
    if (t_deferred) return t_deferred->record({true, name});
    auto h = installed();
    if (h.forget_server) h.forget_server(name);
    else if (h.stop_server) h.stop_server(name);
}

// Recorders nest: the newest one gets the calls, and its destructor hands the thread back to the
// outer one, so they must be destroyed in reverse order.
DeferredCalls::DeferredCalls() : outer_(t_deferred) { t_deferred = this; }

DeferredCalls::~DeferredCalls() { t_deferred = outer_; }

std::vector<DeferredCalls::Call> DeferredCalls::take() { return std::exchange(calls_, {}); }

}  // namespace tovra::shared::mcp::manager
