// The Codex scan: held writer locks, the state database and rollout tails.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "providers/agents/helpers.hpp"
#include "providers/agents/session.hpp"
#include "util/lang.hpp"
#include "util/outside_file.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::agents {

namespace json = util::json;

namespace {

// read_row picks the columns by position, 0 to 9, so a change of order or number here must be made
// there too. The parameter ?1 is the thread id.
constexpr std::string_view THREAD_QUERY =
    "SELECT rollout_path, cwd, coalesce(name, ''), title, first_user_message, git_branch, originator, source, "
    "thread_source, archived FROM threads WHERE id = ?1";

// Size and modification time together tell whether a rollout changed since it was cached; none
// when the file cannot be queried.
std::optional<std::pair<uint64_t, FileTime>> file_status(const fs::path& p) {
    struct stat sb {};
    if (::stat(p.c_str(), &sb) != 0) return std::nullopt;
    return std::pair{static_cast<uint64_t>(sb.st_size), FileTime{sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec}};
}

// Owns the connection and its statement, so the early returns in read_metas need no clean-up of
// their own. The statement goes first because SQLite refuses to close a connection that still has
// one.
struct Db {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    ~Db() {
        if (stmt) sqlite3_finalize(stmt);
        if (db) sqlite3_close(db);
    }
};

// Keeps what follows the first marker, or the whole text without one. The result may be empty,
// which read_row takes as a sign to try the next column.
std::string title_candidate(std::string_view text) {
    constexpr std::string_view marker = "## My request:";
    if (size_t at = text.find(marker); at != std::string_view::npos) text = text.substr(at + marker.size());
    return compact_text(text, 80);
}

// Separates a null that is allowed, returned as an empty optional, from one that makes the row
// unusable. An empty string is neither and comes back as a value.
Result<std::optional<std::string>> column_text(sqlite3_stmt* st, int col, bool required) {
    // The type is asked before the text, since reading the text may convert the value and make the
    // type meaningless afterwards.
    if (sqlite3_column_type(st, col) == SQLITE_NULL) {
        if (required) return fail(fmt::format("column {}: unexpected null", col));
        return std::optional<std::string>();
    }
    const unsigned char* t = sqlite3_column_text(st, col);
    // Must follow the call for the text, because the conversion settles the byte count. Using the
    // count also keeps text with a zero byte in it whole.
    int n = sqlite3_column_bytes(st, col);
    return std::optional<std::string>(std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)));
}

Result<ThreadMeta> read_row(sqlite3_stmt* st) {
    ThreadMeta m;
    std::optional<std::string> c[9];
    for (int i = 0; i < 9; ++i) {
        // Columns 2, 5, 6 and 8 (name, git_branch, originator, thread_source) may be null. The
        // others must hold a value, and the code below relies on it when it dereferences columns 0
        // and 7 without a test.
        bool required = i != 2 && i != 5 && i != 6 && i != 8;
        auto v = column_text(st, i, required);
        if (!v) return fail(v.error());
        c[i] = std::move(*v);
    }
    m.rollout_path = *c[0];
    m.cwd = c[1];
    // The name comes first, then the title, then the first user message. A null name arrives as ''
    // from the query and falls through like any other empty candidate.
    for (int i : {2, 3, 4}) {
        if (!c[i]) continue;
        auto t = title_candidate(*c[i]);
        if (!t.empty()) {
            m.title = std::move(t);
            break;
        }
    }
    if (c[5] && !c[5]->empty()) m.git_branch = c[5];
    m.originator = c[6];
    // The source column is text that may hold JSON, so the word is searched for with its quotes; a
    // plain value without quotes does not match.
    m.subagent = (c[8] && *c[8] == "subagent") || c[7]->find("\"subagent\"") != std::string::npos;
    m.archived = sqlite3_column_int64(st, 9) != 0;
    return m;
}

// The metadata rows of the ids, or the failure of the database as a whole.
Result<std::unordered_map<std::string, ThreadMeta>> read_metas(const fs::path& db_path,
                                                              const std::vector<std::string>& ids) {
    Db db;
    // Another program's database: only a regular file of a sane size is opened.
    if (auto ok = util::check_outside_file(db_path, util::outside_limit::DATABASE); !ok)
        return fail(std::move(ok.error().error).context(fmt::format("只读打开 {}", db_path.string())));
    // The path has to be turned into a URI since the open below passes SQLITE_OPEN_URI, and then
    // characters such as '?' have a meaning of their own.
    std::string uri = sqlite_uri(db_path);
    if (sqlite3_open_v2(uri.c_str(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the message is read from
        // it. A null handle means that it could not even be allocated.
        Error e(db.db ? sqlite3_errmsg(db.db) : "out of memory");
        return fail(std::move(e).context(fmt::format("只读打开 {}", db_path.string())));
    }
    if (sqlite3_prepare_v2(db.db, THREAD_QUERY.data(), static_cast<int>(THREAD_QUERY.size()), &db.stmt, nullptr) !=
        SQLITE_OK)
        return fail(sqlite3_errmsg(db.db));
    std::unordered_map<std::string, ThreadMeta> out;
    for (const auto& id : ids) {
        // Parameters can't be bound on a statement that is still in the middle of a run, so it is
        // reset before each id. On the first round this does nothing.
        sqlite3_reset(db.stmt);
        sqlite3_bind_text(db.stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(db.stmt);
        // An id without a row is no error. It is just missing from the result, and codex_sessions
        // then falls back to its cached meta or the rollout itself.
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(db.db));
        auto m = read_row(db.stmt);
        // One unreadable row fails the whole batch, and the rows gathered before it are dropped as
        // well.
        if (!m) return fail(m.error());
        out.insert_or_assign(id, std::move(*m));
    }
    return out;
}

// The meta from the rollout's first line; an error text otherwise.
std::expected<ThreadMeta, std::string> read_rollout_meta(const fs::path& found);

// The rollout of the thread and the meta from its first line. A rollout whose
// first line failed is not read again until it changes.
std::expected<ThreadMeta, std::string> meta_from_rollout(const fs::path& codex_dir, const std::string& id,
                                                         util::FailedFiles& failed, std::set<std::string>& touched) {
    fs::path sessions = codex_dir / "sessions";
    // Rollout names end in the thread id, so for the id "abc" any file name ending in "-abc.jsonl"
    // matches, whatever stands before it.
    std::string suffix = "-" + id + ".jsonl";
    std::optional<fs::path> found;
    walk_three_levels(sessions, [&](const fs::path& day) {
        std::error_code ec;
        for (fs::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().ends_with(suffix)) {
                found = day / it->path().filename();
                return true;
            }
        }
        return false;
    });
    if (!found) return std::unexpected(fmt::format("sqlite 和 {} 里都找不到线程 {}", sessions.string(), id));
    // Recorded before the failure check, so that the clean-up at the end of codex_sessions keeps a
    // failure remembered for this file.
    touched.insert(found->native());
    if (auto known = failed.still_failing(*found)) return std::unexpected(*known);
    // The stamp belongs to the state before the read. If the file is written to meanwhile, the
    // failure is not tied to the newer content.
    const auto stamp = util::file_stamp(*found);
    auto meta = read_rollout_meta(*found);
    if (!meta) failed.remember(*found, stamp, meta.error());
    return meta;
}

std::expected<ThreadMeta, std::string> read_rollout_meta(const fs::path& found_path) {
    const std::optional<fs::path> found = found_path;
    auto opened = util::open_outside_file(*found);
    if (!opened)
        return std::unexpected(fmt::format("读取 {} 失败：{}", found->string(), opened.error().error.to_string()));
    const int fd = opened->fd;
    std::string line;
    bool ended = false;
    char buf[65536];
    // The line may run past the limit by part of one buffer before the loop notices, which is why
    // its length is checked again after the loop.
    while (line.size() <= util::outside_limit::FIRST_LINE) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected(errno_error(e).to_string());
        }
        if (n == 0) {
            // The end of the file closes the line too, so a rollout holding one line without a
            // line feed is accepted.
            ended = true;
            break;
        }
        std::string_view chunk(buf, static_cast<size_t>(n));
        size_t nl = chunk.find('\n');
        if (nl != std::string_view::npos) {
            line.append(chunk.substr(0, nl + 1));
            ended = true;
            break;
        }
        line.append(chunk);
    }
    ::close(fd);
    // Not ended means the limit was passed with no line feed in sight; the second test catches a
    // line feed found beyond it. The length counts the line feed.
    if (!ended || line.size() > util::outside_limit::FIRST_LINE)
        return std::unexpected(fmt::format("读取 {} 失败：{}", found->string(),
                                           trf("首行超过 {} 字节", "its first line is longer than {} bytes",
                                               util::outside_limit::FIRST_LINE)));
    if (!util::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    auto v = json::parse(line);
    const std::string* type = v ? string_member(*v, "type") : nullptr;
    if (!type || *type != "session_meta") return std::unexpected(fmt::format("{} 首行不是 session_meta", found->string()));
    // No title is set here, so thread_session falls back to the last user message found in the
    // tail.
    ThreadMeta m;
    m.rollout_path = *found;
    if (const json::Value* p = v->find("payload"); p && p->is_object()) {
        if (auto s = string_member(*p, "cwd")) m.cwd = *s;
        if (const json::Value* g = p->find("git"))
            if (auto b = string_member(*g, "branch")) m.git_branch = *b;
        if (auto s = string_member(*p, "originator")) m.originator = *s;
        auto ts = string_member(*p, "thread_source");
        const json::Value* src = p->find("source");
        // In the rollout the source is a JSON value, not text as in the database. An object marks
        // a subagent, a plain string does not.
        m.subagent = (ts && *ts == "subagent") || (src && src->is_object());
    }
    return m;
}

}  // namespace

// Escapes the characters that would change how SQLite reads the URI: '?' starts the parameters,
// '#' a fragment and '%' an escape. "/a b/c#1" becomes "file:/a%20b/c%231" before the parameters
// are added.
std::string sqlite_uri(const fs::path& db) {
    std::string path = util::lossy_utf8(db.string());
    std::string out = "file:";
    for (char c : path) {
        switch (c) {
        case '%': out += "%25"; break;
        case '?': out += "%3f"; break;
        case ' ': out += "%20"; break;
        case '#': out += "%23"; break;
        default: out += c;
        }
    }
    return out + "?mode=ro&immutable=1";
}

// Replays the events of the tail to learn how the latest turn stands and whether a question is
// open. With no turn event and no open question in the tail the state is unknown. The id and meta
// are left for the caller to fill in.
CodexThread scan_rollout_tail(std::string_view bytes, bool truncated) {
    enum class Turn { None, Started, Completed, Aborted } turn = Turn::None;
    std::string abort_reason;
    CodexThread t;
    for (auto line : split_tail_lines(bytes, truncated)) {
        // A cheap text search that spares parsing the many lines that can't matter. 11 is the
        // length of "event_msg" with its quotes, so a shorter line can't contain it.
        if (line.size() < 11 || line.find("\"event_msg\"") == std::string_view::npos) continue;
        if (!util::is_valid_utf8(line)) continue;
        auto v = json::parse(line);
        if (!v) continue;
        const json::Value* p = v->find("payload");
        if (!p) continue;
        const std::string* type = string_member(*p, "type");
        if (!type) continue;
        if (*type == "task_started") {
            turn = Turn::Started;
            // A new turn makes a question from an earlier one obsolete. Completion below does not
            // clear it, since a turn may end while its question still waits for the user.
            t.pending.reset();
        } else if (*type == "task_complete") {
            turn = Turn::Completed;
            if (auto m = string_member(*p, "last_agent_message"); m && non_blank(*m)) t.last_agent = compact_text(*m, 200);
        } else if (*type == "turn_aborted") {
            turn = Turn::Aborted;
            auto r = string_member(*p, "reason");
            abort_reason = r ? *r : std::string();
        } else if (*type == "item_completed") {
            const json::Value* i = p->find("item");
            if (!i) continue;
            const std::string* it = string_member(*i, "type");
            if (!it) continue;
            if (*it == "UserMessage") {
                // Whatever the user writes counts as the answer to an open question.
                t.pending.reset();
                auto c = json_content_text(*i);
                t.last_user = c ? std::optional<std::string>(compact_text(*c, 60)) : std::nullopt;
            } else if (*it == "AgentMessage") {
                auto d = string_member(*i, "delivery");
                if (d && *d == "async") {
                    auto q = json_questions_text(*i);
                    if (!q) q = json_content_text(*i);
                    // Prefers the question texts, then the plain content. An empty string still
                    // means that a question is open, only without text to show, so it must not be
                    // treated like none.
                    t.pending = q ? compact_text(*q, 200) : std::string();
                } else if (auto c = json_content_text(*i)) {
                    t.last_agent = compact_text(*c, 200);
                }
            }
        }
    }
    // An abort outranks an open question, and an open question outranks the turn. Started, async
    // question, completed gives waiting; with a user message after that, done.
    if (turn == Turn::Aborted) {
        t.state = SessionState::interrupted(abort_reason);
        t.pending.reset();
    } else if (t.pending)
        t.state = SessionState::waiting("等你回答");
    else if (turn == Turn::Completed)
        t.state = SessionState::done();
    else if (turn == Turn::Started)
        t.state = SessionState::running();
    else
        t.state = SessionState::unknown();
    return t;
}

// Builds the list row, or none for subagent and archived threads. Those still stay in the cache,
// so their rollouts are not read again on each pass.
std::optional<AgentSession> thread_session(const CodexThread& thread, const fs::path& codex_dir) {
    if (thread.meta.subagent || thread.meta.archived) return std::nullopt;
    AgentSession s;
    if (thread.meta.title)
        s.title = *thread.meta.title;
    else if (thread.last_user)
        s.title = *thread.last_user;
    else
        s.title = tr("（无标题会话）", "(Untitled session)");
    s.project = thread.meta.cwd;
    auto b = thread.meta.cwd ? git_branch(fs::path(*thread.meta.cwd)) : std::nullopt;
    // The branch checked out in the folder now goes before the one recorded with the thread, which
    // may be out of date.
    s.branch = b ? b : thread.meta.git_branch;
    // Three cases: an open question with text shows it, one without text shows nothing, and with
    // no question the last agent message is shown.
    if (thread.pending && !thread.pending->empty())
        s.detail = thread.pending;
    else if (thread.pending)
        s.detail = std::nullopt;
    else
        s.detail = thread.last_agent;
    // Desktop threads are opened by link. For the rest the target is the thread's lock file, the
    // same file whose held lock marked the thread as live.
    if (thread.meta.originator == "Codex Desktop")
        s.target = {SessionTarget::Tag::Link, 0, "codex://threads/" + thread.id};
    else
        s.target = {SessionTarget::Tag::File, 0, (codex_dir / "thread-writer-locks" / (thread.id + ".lock")).string()};
    if (thread.rollout_mtime && thread.rollout_mtime->sec >= 0)
        s.last_activity_ms = static_cast<uint64_t>(thread.rollout_mtime->sec) * 1000 +
                             static_cast<uint64_t>(thread.rollout_mtime->nsec) / 1'000'000;
    s.state = thread.state;
    s.id = thread.id;
    s.agent = AgentSource::Codex;
    return s;
}

std::vector<AgentSession> codex_sessions(AgentsPollState& state, ErrorList& errors) {
    fs::path locks = state.codex_dir / "thread-writer-locks";
    std::vector<std::string> live;
    std::error_code ec;
    fs::directory_iterator it(locks, ec);
    // A missing lock folder is normal and gives no error. In both cases no thread counts as live,
    // so the cache is emptied below.
    if (ec && ec != std::errc::no_such_file_or_directory)
        errors.push_back(fmt::format("读取 {} 失败：{}", locks.string(), errno_error(ec.value()).to_string()));
    if (!ec) {
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::string name = util::lossy_utf8(it->path().filename().string());
            if (!name.ends_with(".lock")) continue;
            fs::path file = locks / it->path().filename();
            // Opened without blocking and only as a regular file: a pipe in
            // its place must not stall the scan.
            auto opened = util::open_outside_file(file);
            if (!opened) {
                errors.push_back(fmt::format("试锁 {} 失败：{}", file.string(), opened.error().error.to_string()));
                continue;
            }
            const int fd = opened->fd;
            // Used as a probe. Getting the shared lock proves that no writer holds the file, so
            // the thread is not running and the lock is let go at once. EWOULDBLOCK means that an
            // exclusive lock is held, so the thread is live. Without LOCK_NB the scan would wait
            // for the writer.
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
                ::flock(fd, LOCK_UN);
            } else if (errno == EWOULDBLOCK) {
                // Cuts the five characters of ".lock", so "abc.lock" gives the thread id "abc".
                live.push_back(name.substr(0, name.size() - 5));
            } else {
                errors.push_back(fmt::format("试锁 {} 失败：{}", file.string(), errno_error(errno).to_string()));
            }
            ::close(fd);
        }
    }
    std::set<std::string> live_set(live.begin(), live.end());
    std::erase_if(state.codex_cache, [&](const auto& kv) { return !live_set.contains(kv.first); });

    std::vector<std::string> reload;
    for (const auto& id : live) {
        auto c = state.codex_cache.find(id);
        if (c != state.codex_cache.end()) {
            auto st = file_status(c->second.meta.rollout_path);
            // Fresh means that the rollout is missing now as it was then, or that size and time
            // both match. A file grown from 4,000 to 4,100 bytes is loaded again.
            bool fresh = (!c->second.rollout_mtime && !st) ||
                         (st && c->second.rollout_mtime && st->first == c->second.rollout_size &&
                          st->second == *c->second.rollout_mtime);
            if (fresh) continue;
        }
        reload.push_back(id);
    }

    std::unordered_map<std::string, ThreadMeta> rows;
    // The database is opened only when a thread needs loading, and once for all of them. If that
    // fails, one error is listed and the threads go on with the fallbacks below.
    if (!reload.empty()) {
        auto r = read_metas(state.codex_dir / "state_5.sqlite", reload);
        if (r)
            rows = std::move(*r);
        else
            errors.push_back(fmt::format("读取 Codex 线程元数据失败：{}", r.error().to_string()));
    }

    std::set<std::string> touched;  // the rollouts this pass looked at
    for (const auto& id : reload) {
        ThreadMeta meta;
        auto old = state.codex_cache.find(id);
        // The meta comes from the database row, else from the cached thread, else from the
        // rollout's first line, which takes a search through the session folders and so comes
        // last.
        if (auto row = rows.find(id); row != rows.end()) {
            meta = row->second;
        } else if (old != state.codex_cache.end()) {
            meta = old->second.meta;
        } else {
            auto m = meta_from_rollout(state.codex_dir, id, *state.failed_rollouts, touched);
            if (!m) {
                errors.push_back(m.error());
                continue;
            }
            meta = std::move(*m);
        }
        // Needed for all three sources, so that the clean-up after the loop does not forget a
        // failure of a rollout still in use.
        touched.insert(meta.rollout_path.native());
        if (auto known = state.failed_rollouts->still_failing(meta.rollout_path)) {
            errors.push_back(*known);
            // A thread cached by an earlier pass keeps its old entry here and is still listed; the
            // same holds when reading the tail fails below.
            continue;
        }
        // Queried before the tail is read. Lines appended during the read then make the stored
        // size or time differ from the file, and the next pass loads it again; queried afterwards,
        // they could go unnoticed.
        auto st = file_status(meta.rollout_path);
        const auto stamp = util::file_stamp(meta.rollout_path);
        auto tail = read_tail(meta.rollout_path);
        if (!tail) {
            std::string text = fmt::format("读取 {} 失败：{}", meta.rollout_path.string(), tail.error().to_string());
            state.failed_rollouts->remember(meta.rollout_path, stamp, text);
            errors.push_back(std::move(text));
            continue;
        }
        CodexThread t = scan_rollout_tail(tail->first, tail->second);
        t.id = id;
        t.meta = std::move(meta);
        t.rollout_size = st ? st->first : 0;
        // None when the file could not be queried, which the freshness test above matches against
        // a file that is still missing.
        t.rollout_mtime = st ? std::optional<FileTime>(st->second) : std::nullopt;
        state.codex_cache.insert_or_assign(id, std::move(t));
    }

    // A failed rollout no live thread needs any more is forgotten; one the
    // cache holds now was read fine.
    state.failed_rollouts->retain([&](const std::string& p) { return touched.contains(p); });

    std::vector<AgentSession> out;
    // Rows are built anew on each pass, from unchanged threads too, so a switch of git branch
    // shows without the rollout changing.
    for (const auto& [id, thread] : state.codex_cache)
        if (auto s = thread_session(thread, state.codex_dir)) out.push_back(std::move(*s));
    return out;
}

}  // namespace tovra::providers::agents
