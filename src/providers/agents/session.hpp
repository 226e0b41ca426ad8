#pragma once
// The live coding-agent sessions: the shared record, its display labels, the
// state a poll pass keeps, the two scanners and one refresh pass.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/outside_file.hpp"
#include "providers/agents/process.hpp"
#include "util/error.hpp"

namespace tovra::providers::agents {

namespace fs = std::filesystem;

struct SessionState {
    enum class Tag : uint8_t { Running = 0, Waiting = 1, Idle = 2, Done = 3, Interrupted = 4, Unknown = 5 };
    Tag tag = Tag::Unknown;
    std::string reason;  // Waiting, Interrupted

    static SessionState running() { return {Tag::Running, {}}; }
    static SessionState waiting(std::string r) { return {Tag::Waiting, std::move(r)}; }
    static SessionState idle() { return {Tag::Idle, {}}; }
    static SessionState done() { return {Tag::Done, {}}; }
    static SessionState interrupted(std::string r) { return {Tag::Interrupted, std::move(r)}; }
    static SessionState unknown() { return {Tag::Unknown, {}}; }
    bool operator==(const SessionState&) const = default;
};

struct SessionTarget {
    enum class Tag : uint32_t { Link = 0, Pid = 1, File = 2 };
    Tag tag = Tag::Pid;
    uint32_t pid = 0;   // Pid
    std::string text;   // Link: the URL; File: the path
    bool operator==(const SessionTarget&) const = default;
};

enum class AgentSource : uint8_t { Claude = 0, Codex = 1 };

struct AgentSession {
    SessionState state;
    std::string id;
    std::string title;
    std::optional<std::string> project;
    std::optional<std::string> branch;
    std::optional<std::string> detail;
    SessionTarget target;
    uint64_t last_activity_ms = 0;
    AgentSource agent = AgentSource::Claude;
    bool operator==(const AgentSession&) const = default;
};

// The shared list: replaced whole by each refresh pass, read under the lock.
struct AgentsCache {
    mutable std::shared_mutex lock;
    std::vector<AgentSession> sessions;
};
using AgentsCacheHandle = std::shared_ptr<AgentsCache>;

// Labels (the current UI language).
std::string state_label(const SessionState& state);
std::pair<std::string, uint8_t> state_badge(const SessionState& state);
std::string waiting_text(std::string_view reason);
std::string relative_time(uint64_t now_ms, uint64_t then_ms);

struct FileTime {
    int64_t sec = 0;
    int64_t nsec = 0;
    bool operator==(const FileTime&) const = default;
};

// ---- Claude Code and the Claude desktop app --------------------------------

struct RegistryEntry {
    int32_t pid = 0;
    std::string session_id;
    std::optional<std::string> cwd, status, waiting_for, name, entrypoint, kind, host_session_id;
    std::optional<uint64_t> started_at, updated_at, status_updated_at;
};

struct DesktopData {
    std::string session_id;
    std::optional<std::string> title;
    std::optional<uint64_t> last_activity_at;
};

struct PendingToolUse {
    std::string id;
    std::string name;
    std::optional<std::string> summary;
};

struct TranscriptSummary {
    std::optional<std::string> title;
    std::optional<std::string> last_text;
    std::optional<PendingToolUse> pending;
};

struct ClaudeCacheEntry {
    RegistryEntry registry;
    std::optional<DesktopData> desktop;
    std::optional<fs::path> transcript;
    TranscriptSummary summary;
    FileTime mtime;
};

using RegistryCache = std::unordered_map<std::string, ClaudeCacheEntry>;

// ---- Codex -----------------------------------------------------------------

struct ThreadMeta {
    fs::path rollout_path;
    std::optional<std::string> cwd, title, git_branch, originator;
    bool subagent = false;
    bool archived = false;
};

struct CodexThread {
    std::string id;
    SessionState state;
    std::optional<std::string> last_user, last_agent, pending;
    ThreadMeta meta;
    uint64_t rollout_size = 0;
    std::optional<FileTime> rollout_mtime;
};

using CodexThreadCache = std::unordered_map<std::string, CodexThread>;

// ---- the poll state --------------------------------------------------------

struct AgentsPollState {
    fs::path registry_dir;
    fs::path transcripts_dir;
    fs::path desktop_dir;
    RegistryCache registry_cache;
    fs::path codex_dir;
    CodexThreadCache codex_cache;
    std::set<std::string> previous_errors;
    process::ProcessTable processes;
    // Registry files, rollouts and desktop records that failed to read or
    // parse: read again only once their size or modification time changes.
    std::shared_ptr<util::FailedFiles> failed_registry = std::make_shared<util::FailedFiles>();
    std::shared_ptr<util::FailedFiles> failed_rollouts = std::make_shared<util::FailedFiles>();
};

using ErrorList = std::vector<std::string>;

// The folders from HOME, CLAUDE_CONFIG_DIR and CODEX_HOME; "HOME 未设置" without HOME.
Result<AgentsPollState> make_poll_state(process::ProcessTable processes = process::ProcessTable());

// Reads a file's last 64 KiB: (bytes, whether the file was longer).
Result<std::pair<std::string, bool>> read_tail(const fs::path& path);
// The lines of a tail: split at line feeds, the cut first line dropped, empty lines skipped.
std::vector<std::string_view> split_tail_lines(std::string_view bytes, bool truncated);
std::optional<fs::path> find_in_subfolders(const std::vector<fs::path>& listing, std::string_view file_name);
Result<RegistryEntry> parse_registry(std::string_view text);
TranscriptSummary summarize_transcript(std::string_view bytes, bool truncated);
Result<ClaudeCacheEntry> parse_session_files(const AgentsPollState& state, const fs::path& registry_file,
                                             FileTime mtime, ErrorList& errors);
std::optional<AgentSession> registry_session(const ClaudeCacheEntry& entry, const process::ProcessTable& processes);
std::vector<AgentSession> claude_sessions(AgentsPollState& state, ErrorList& errors);

// The tail scan of a rollout: state and texts.
CodexThread scan_rollout_tail(std::string_view bytes, bool truncated);
std::string sqlite_uri(const fs::path& db);
std::optional<AgentSession> thread_session(const CodexThread& thread, const fs::path& codex_dir);
std::vector<AgentSession> codex_sessions(AgentsPollState& state, ErrorList& errors);

// One pass: scan, replace the list, report new error texts on standard error.
void refresh(AgentsPollState& state, AgentsCache& cache);
// The body of the thread tovra-agents-poll: sleep a second, refresh, forever.
[[noreturn]] void poll_loop(AgentsPollState state, AgentsCacheHandle cache);

// Whole milliseconds since the epoch.
uint64_t now_ms();

}  // namespace tovra::providers::agents
