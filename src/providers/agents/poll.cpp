// The poll state, one refresh pass and the poll thread.

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "config/store.hpp"
#include "providers/agents/session.hpp"
#include "util/error.hpp"

namespace tovra::providers::agents {

// HOME is required even when both override variables are set, because the desktop folder is always
// derived from it. The environment is read only here, so the paths stay fixed for the life of the
// state.
Result<AgentsPollState> make_poll_state(process::ProcessTable processes) {
    const char* home = std::getenv("HOME");
    if (!home) return fail("HOME 未设置");
    fs::path h(home);
    const char* claude_env = std::getenv("CLAUDE_CONFIG_DIR");
    fs::path claude = claude_env ? fs::path(claude_env) : h / ".claude";
    const char* codex_env = std::getenv("CODEX_HOME");
    AgentsPollState s{
        .registry_dir = claude / "sessions",
        .transcripts_dir = claude / "projects",
        .desktop_dir = h / "Library/Application Support/Claude/claude-code-sessions",
        .registry_cache = {},
        .codex_dir = codex_env ? fs::path(codex_env) : h / ".codex",
        .codex_cache = {},
        .previous_errors = {},
        .processes = std::move(processes),
    };
    return s;
}

static bool source_enabled(std::string_view id) {
    auto cfg = config::current();
    auto it = cfg->extensions.find(std::string(id));
    // A source with no entry in the configuration counts as enabled.
    return it == cfg->extensions.end() || it->second.enabled;
}

void refresh(AgentsPollState& state, AgentsCache& cache) {
    std::vector<AgentSession> sessions;
    ErrorList errors;
    if (source_enabled("agents.claude")) {
        auto c = claude_sessions(state, errors);
        sessions.insert(sessions.end(), std::make_move_iterator(c.begin()), std::make_move_iterator(c.end()));
    }
    if (source_enabled("agents.codex")) {
        auto c = codex_sessions(state, errors);
        sessions.insert(sessions.end(), std::make_move_iterator(c.begin()), std::make_move_iterator(c.end()));
    }
    {
        // The lists are gathered before the lock is taken, so readers wait only for the swap. The
        // old list is destroyed after the lock is released.
        std::unique_lock lock(cache.lock);
        cache.sessions.swap(sessions);
    }
    std::set<std::string> now(errors.begin(), errors.end());
    // Warns only about errors the previous pass didn't have. With A, then A and B, the second pass
    // logs just B; an error that goes away and returns is logged again.
    for (const auto& e : now)
        if (!state.previous_errors.contains(e)) util::warn(fmt::format("agents: {}", e));
    state.previous_errors = std::move(now);
}

// Never returns and owns its state. It sleeps before refreshing, so the first pass comes a second
// after the start.
void poll_loop(AgentsPollState state, AgentsCacheHandle cache) {
    for (;;) {
        timespec left{1, 0};
        // A signal can cut the sleep short; nanosleep then stores the remaining time in left, and
        // the retry sleeps only for that.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        refresh(state, *cache);
    }
}

}  // namespace tovra::providers::agents
