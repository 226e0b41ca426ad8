// The Claude scan: registry files, desktop records and transcript tails.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <climits>

#include "providers/agents/helpers.hpp"
#include "providers/agents/session.hpp"
#include "util/fs.hpp"
#include "util/outside_file.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::agents {

namespace json = util::json;

namespace {

// Serves in read_tail both as the size above which a file counts as truncated and as the cap on
// the bytes read, so the two must stay one value.
constexpr size_t TAIL_BYTES = 65'536;
constexpr std::string_view DESKTOP_LINK_HOST = "claude.ai";

// With `follow` false a symbolic link reports its own time, not its target's. The registry scan
// asks that way, while the transcript lookup follows links. Any stat failure gives none.
std::optional<FileTime> mtime_of(const fs::path& path, bool follow) {
    struct stat sb {};
    int rc = follow ? ::stat(path.c_str(), &sb) : ::lstat(path.c_str(), &sb);
    if (rc != 0) return std::nullopt;
    return FileTime{sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec};
}

// Follows symbolic links, so a link to a regular file counts. A missing path or a failed status
// gives false instead of throwing.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec)) && !ec;
}

Result<std::string> read_utf8(const fs::path& path) {
    auto text = util::read_outside_file(path, util::outside_limit::MANIFEST);
    if (!text) return fail(text.error().error);
    if (!util::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

// Reads through 64 bits so that a number outside the 32-bit range is reported, not wrapped:
// 2147483648 fails here and leaves `out` untouched.
Status read_i32(const json::Value& v, int32_t& out) {
    int64_t x = 0;
    if (auto s = json::read_field(v, x); !s) return s;
    if (x < INT32_MIN || x > INT32_MAX) return fail(json::invalid_value(v, "i32"));
    out = static_cast<int32_t>(x);
    return {};
}

// The lines of a transcript tail: split at line feeds, the cut first line
// dropped, empty lines skipped.
std::vector<std::string_view> tail_lines(std::string_view bytes, bool truncated) {
    std::vector<std::string_view> out;
    // A cut tail starts somewhere inside a line, and half a JSON line would not parse. Without any
    // line feed there is no whole line at all, so the result is empty.
    if (truncated) {
        size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) return out;
        bytes.remove_prefix(nl + 1);
    }
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nl = bytes.find('\n', start);
        size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        if (end > start) out.push_back(bytes.substr(start, end - start));
        // For "a\n\nb" the starts are 0, 2 and 3: "a" is kept, the empty line at 2 is skipped, and
        // "b" runs to the end. Stepping one past the end is what stops the loop when the last line
        // has no line feed.
        start = end + 1;
    }
    return out;
}

// Picks the one piece of a tool's input worth showing in a prompt. None means the caller has just
// the tool name to go on, as approval_text handles.
std::optional<std::string> tool_summary(const std::string& name, const json::Value& item) {
    const json::Value* input = item.find("input");
    if (!input || !input->is_object()) return std::nullopt;
    if (name == "AskUserQuestion") {
        const json::Value* qs = input->find("questions");
        // The emptiness test guards the access to the first question below; further questions in
        // the same call are not shown.
        if (!qs || !qs->is_array() || qs->items.empty()) return std::nullopt;
        if (const std::string* q = string_member(qs->items[0], "question")) return compact_text(*q, 120);
        return std::nullopt;
    }
    // The order is the priority: an input with both "command" and "file_path" is summed up by its
    // command. A blank value is passed over for the next key.
    for (std::string_view key : {"command", "file_path", "notebook_path", "url", "pattern"})
        if (const std::string* s = string_member(*input, key); s && non_blank(*s)) return compact_text(*s, 120);
    return std::nullopt;
}

}  // namespace

// Makes the splitter reachable from the Codex scan. The returned views point into `bytes`, so the
// caller must keep that buffer alive while it uses them.
std::vector<std::string_view> split_tail_lines(std::string_view bytes, bool truncated) {
    return tail_lines(bytes, truncated);
}

// Returns at most the last TAIL_BYTES bytes, and whether anything before them was left out. The
// flag has to travel with the bytes to split_tail_lines or summarize_transcript, which need it to
// drop the cut first line.
Result<std::pair<std::string, bool>> read_tail(const fs::path& path) {
    auto opened = util::open_outside_file(path);
    if (!opened) return fail(std::move(opened.error().error));
    const int fd = opened->fd;
    const struct stat& sb = opened->st;
    uint64_t size = static_cast<uint64_t>(sb.st_size);
    // A file of 70,000 bytes is read from offset 4,464 and marked truncated; one of exactly 65,536
    // bytes is read whole and is not.
    bool truncated = size > TAIL_BYTES;
    off_t from = truncated ? static_cast<off_t>(size - TAIL_BYTES) : 0;
    if (::lseek(fd, from, SEEK_SET) < 0) {
        // errno is saved first because close may overwrite it. From here on this function owns the
        // descriptor and closes it on each way out.
        int e = errno;
        ::close(fd);
        return fail(errno_error(e));
    }
    std::string out;
    char buf[16384];
    // The cap holds even if the file grows while it is read, and the last request is shortened to
    // fit it. A file that shrank meanwhile ends the loop early with fewer bytes.
    while (out.size() < TAIL_BYTES) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, TAIL_BYTES - out.size()));
        if (n < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(errno_error(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::pair{std::move(out), truncated};
}

// Looks for the file directly inside each listed folder, no deeper. When several folders hold the
// name, the order of `listing` decides which one wins.
std::optional<fs::path> find_in_subfolders(const std::vector<fs::path>& listing, std::string_view file_name) {
    for (const auto& child : listing) {
        fs::path p = child / file_name;
        if (is_regular(p)) return p;
    }
    return std::nullopt;
}

Result<RegistryEntry> parse_registry(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return fail(v.error());
    RegistryEntry e;
    auto s = json::Record(*v, "RegistryEntry")
                 .field("pid", [&](const json::Value& x) { return read_i32(x, e.pid); }, true)
                 .required("sessionId", e.session_id)
                 .field("cwd", e.cwd)
                 .field("status", e.status)
                 .field("waitingFor", e.waiting_for)
                 .field("name", e.name)
                 .field("entrypoint", e.entrypoint)
                 .field("kind", e.kind)
                 .field("hostSessionId", e.host_session_id)
                 .field("startedAt", e.started_at)
                 .field("updatedAt", e.updated_at)
                 .field("statusUpdatedAt", e.status_updated_at)
                 .finish();
    // The fields are written straight into `e`, which may be half filled at this point, so it is
    // handed out only after the record finished without an error.
    if (!s) return fail(s.error());
    return e;
}

static Result<DesktopData> parse_desktop(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return fail(v.error());
    DesktopData d;
    auto s = json::Record(*v, "DesktopSession")
                 .required("sessionId", d.session_id)
                 .field("title", d.title)
                 .field("lastActivityAt", d.last_activity_at)
                 .finish();
    if (!s) return fail(s.error());
    return d;
}

// Replays the lines in file order, so later ones override earlier ones and what remains is the
// state at the end of the tail. A line that is not valid UTF-8 or JSON, or has no type, is skipped
// and does not fail the rest.
TranscriptSummary summarize_transcript(std::string_view bytes, bool truncated) {
    TranscriptSummary out;
    std::optional<std::string> custom_title, last_prompt;
    for (auto line : tail_lines(bytes, truncated)) {
        if (!util::is_valid_utf8(line)) continue;
        auto v = json::parse(line);
        if (!v) continue;
        const std::string* type = string_member(*v, "type");
        if (!type) continue;
        if (*type == "user" || *type == "assistant") {
            const json::Value* msg = v->find("message");
            const json::Value* content = msg && msg->is_object() ? msg->find("content") : nullptr;
            // Message content that is a plain string, not a list of items, carries no tool calls
            // to track and is passed over.
            if (!content || !content->is_array()) continue;
            for (const auto& item : content->items) {
                const std::string* it = string_member(item, "type");
                if (!it) continue;
                if (*it == "tool_use") {
                    PendingToolUse p;
                    if (const std::string* id = string_member(item, "id")) p.id = *id;
                    if (const std::string* n = string_member(item, "name")) p.name = *n;
                    p.summary = tool_summary(p.name, item);
                    // One call is remembered at a time, the latest. After calls A and B, a result
                    // for A leaves B pending, because the ids must match below to clear it.
                    out.pending = std::move(p);
                } else if (*it == "text" && *type == "assistant") {
                    if (const std::string* t = string_member(item, "text"); t && non_blank(*t))
                        out.last_text = compact_text(*t, 200);
                } else if (*it == "tool_result") {
                    const std::string* use = string_member(item, "tool_use_id");
                    if (out.pending && use && *use == out.pending->id) out.pending.reset();
                }
            }
        } else if (*type == "last-prompt") {
            const std::string* p = string_member(*v, "lastPrompt");
            // A later record without a usable prompt wipes the earlier one; the custom title below
            // follows the same rule.
            last_prompt = p ? std::optional<std::string>(*p) : std::nullopt;
        } else if (*type == "custom-title") {
            const std::string* t = string_member(*v, "customTitle");
            custom_title = t ? std::optional<std::string>(*t) : std::nullopt;
        }
    }
    // The custom title wins by being present, not by having text: a blank one leaves the summary
    // without a title and the last prompt is not used.
    const std::optional<std::string>& title = custom_title ? custom_title : last_prompt;
    if (title && non_blank(*title)) out.title = compact_text(*title, 60);
    return out;
}

// Fails only when the registry file itself cannot be read or parsed. Trouble with the desktop
// record or the transcript goes to `errors`, and the entry is still returned with those parts
// empty, so the session stays in the list.
Result<ClaudeCacheEntry> parse_session_files(const AgentsPollState& state, const fs::path& registry_file,
                                             FileTime mtime, ErrorList& errors) {
    auto text = read_utf8(registry_file);
    if (!text) return fail(text.error());
    auto reg = parse_registry(*text);
    if (!reg) return fail(reg.error());
    ClaudeCacheEntry entry;
    entry.registry = std::move(*reg);
    entry.mtime = mtime;

    if (entry.registry.host_session_id) {
        std::string wanted = *entry.registry.host_session_id + ".json";
        std::optional<fs::path> record;
        // The record sits two folder levels below desktop_dir, hence a listing of a listing:
        // desktop_dir/a/b/<hostSessionId>.json. The first match ends the search.
        for (const auto& a : list_dir(state.desktop_dir)) {
            record = find_in_subfolders(list_dir(a), wanted);
            if (record) break;
        }
        if (record) {
            auto r = read_utf8(*record);
            // Carries a read failure over into the parse result's type, so that one branch below
            // reports both kinds.
            auto d = r ? parse_desktop(*r) : Result<DesktopData>(std::unexpected(r.error()));
            if (d)
                entry.desktop = std::move(*d);
            else
                errors.push_back(fmt::format("解析 {} 失败：{}", record->string(), d.error().to_string()));
        }
    }

    // Transcripts lie one level down, under a folder whose name is not needed: the session id
    // alone identifies the file.
    entry.transcript = find_in_subfolders(list_dir(state.transcripts_dir), entry.registry.session_id + ".jsonl");
    if (entry.transcript) {
        auto tail = read_tail(*entry.transcript);
        if (!tail)
            errors.push_back(fmt::format("读取 {} 失败：{}", entry.transcript->string(), tail.error().to_string()));
        else
            entry.summary = summarize_transcript(tail->first, tail->second);
    }
    return entry;
}

// Builds the question for a pending call. Bash with the summary "ls -la" reads "Approval needed:
// run ls -la?", while other tools also show their name. A question to the user is already a full
// sentence and is shown as it is.
static std::string approval_text(const PendingToolUse& p) {
    std::string n = p.name.empty() ? tr("工具", "this tool") : p.name;
    if (!p.summary) return trf("需要你确认：是否允许 {}？", "Approval needed: allow {}?", n);
    if (p.name == "Bash") return trf("需要你确认：是否允许运行 {}？", "Approval needed: run {}?", *p.summary);
    if (p.name == "AskUserQuestion") return *p.summary;
    return trf("需要你确认：是否允许 {} {}？", "Approval needed: allow {} {}?", n, *p.summary);
}

// Turns a cached entry into a list row, or none when its process cannot be confirmed. It runs on
// each pass, for cached entries too, so a session whose process has ended drops out though its
// registry file is unchanged.
std::optional<AgentSession> registry_session(const ClaudeCacheEntry& entry, const process::ProcessTable& processes) {
    const RegistryEntry& r = entry.registry;
    if (r.kind && *r.kind == "bg") return std::nullopt;
    if (r.pid < 1) return std::nullopt;
    auto started = processes.start_time_secs(r.pid);
    if (!started) return std::nullopt;
    if (r.started_at) {
        // Guards against a pid that now belongs to another process. startedAt is in milliseconds:
        // with a process start at second 1,000, a value of 1,100,000 is 100 seconds off and
        // accepted, 1,121,000 is 121 off and rejected. Without startedAt the check is skipped.
        int64_t a = static_cast<int64_t>(*started), b = static_cast<int64_t>(*r.started_at / 1000);
        if (a - b > 120 || b - a > 120) return std::nullopt;
    }
    AgentSession s;
    // A missing status equals none of these strings and so ends as unknown.
    if (r.status == "busy")
        s.state = SessionState::running();
    else if (r.status == "idle")
        s.state = SessionState::idle();
    else if (r.status == "waiting") {
        if (r.waiting_for == "permission prompt")
            s.state = SessionState::waiting("等你确认权限");
        else if (!r.waiting_for || r.waiting_for->empty())
            s.state = SessionState::waiting("等你");
        else
            s.state = SessionState::waiting("等你：" + *r.waiting_for);
    } else
        s.state = SessionState::unknown();

    // The pending call matters only while the session waits. In other states an unanswered call is
    // simply a tool at work, so the last assistant text is shown.
    if (s.state.tag == SessionState::Tag::Waiting && entry.summary.pending)
        s.detail = approval_text(*entry.summary.pending);
    else
        s.detail = entry.summary.last_text;

    // Titles are tried from the desktop record, then the registry name, then the transcript; a
    // blank one falls through to the next.
    if (entry.desktop && entry.desktop->title && non_blank(*entry.desktop->title))
        s.title = compact_text(*entry.desktop->title, 80);
    else if (r.name && non_blank(*r.name))
        s.title = compact_text(*r.name, 80);
    else if (entry.summary.title)
        s.title = *entry.summary.title;
    else
        s.title = tr("（无标题会话）", "(Untitled session)");

    uint64_t last = 0;
    for (auto t : {r.updated_at, r.status_updated_at,
                   entry.desktop ? entry.desktop->last_activity_at : std::optional<uint64_t>()})
        if (t) last = std::max(last, *t);
    if (entry.transcript)
        if (auto m = mtime_of(*entry.transcript, true); m && m->sec >= 0)
            last = std::max(last, static_cast<uint64_t>(m->sec) * 1000 + static_cast<uint64_t>(m->nsec) / 1'000'000);
    s.last_activity_ms = last;

    s.project = r.cwd;
    s.branch = r.cwd ? git_branch(fs::path(*r.cwd)) : std::nullopt;

    std::optional<std::string> link_id;
    if (entry.desktop)
        link_id = entry.desktop->session_id;
    else
        link_id = r.host_session_id;
    // A link needs both the desktop entry point and an id. Otherwise the target is the process,
    // and the cast is lossless since pids below 1 were turned away above.
    if (r.entrypoint == "claude-desktop" && link_id)
        s.target = {SessionTarget::Tag::Link, 0, fmt::format("claude://{}/epitaxy/{}", DESKTOP_LINK_HOST, *link_id)};
    else
        s.target = {SessionTarget::Tag::Pid, static_cast<uint32_t>(r.pid), {}};
    s.id = r.session_id;
    s.agent = AgentSource::Claude;
    return s;
}

std::vector<AgentSession> claude_sessions(AgentsPollState& state, ErrorList& errors) {
    std::error_code ec;
    fs::directory_iterator it(state.registry_dir, ec);
    if (ec) {
        // No registry folder means there are no sessions, which is no error. Other failures are
        // reported and leave the cache as it was for the next pass.
        if (ec == std::errc::no_such_file_or_directory) {
            state.registry_cache.clear();
            return {};
        }
        errors.push_back(fmt::format("读取 {} 失败：{}", state.registry_dir.string(), errno_error(ec.value()).to_string()));
        return {};
    }
    std::set<std::string> seen;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        fs::path path = state.registry_dir / it->path().filename();
        auto name = path.filename().string();
        if (path.extension() != ".json" || name == ".json") continue;
        auto m = mtime_of(path, false);
        if (!m) continue;
        std::string key = path.string();
        // Marked before the cache check, so that unchanged and failing files also survive the
        // clean-up after the loop.
        seen.insert(key);
        auto cached = state.registry_cache.find(key);
        // An unchanged registry file reuses the whole entry, including its desktop record and
        // transcript summary.
        if (cached != state.registry_cache.end() && cached->second.mtime == *m) continue;
        // A file that failed is not read again until it changes; its text
        // stays in the list, so it is printed once while it persists.
        if (auto known = state.failed_registry->still_failing(path)) {
            // Drops the entry parsed from an earlier content, so a file that is broken now does
            // not go on showing its old session.
            state.registry_cache.erase(key);
            errors.push_back(*known);
            continue;
        }
        // Taken before parsing, so a file rewritten during the parse is not remembered as failed
        // under its new stamp.
        const auto stamp = util::file_stamp(path);
        auto parsed = parse_session_files(state, path, *m, errors);
        if (parsed) {
            state.registry_cache.insert_or_assign(key, std::move(*parsed));
        } else {
            state.registry_cache.erase(key);
            std::string text = fmt::format("解析 {} 失败：{}", key, parsed.error().to_string());
            state.failed_registry->remember(path, stamp, text);
            errors.push_back(std::move(text));
        }
    }
    // Entries and remembered failures of files that are gone leave together, which keeps both from
    // growing.
    std::erase_if(state.registry_cache, [&](const auto& kv) { return !seen.contains(kv.first); });
    state.failed_registry->retain([&](const std::string& p) { return seen.contains(p); });
    std::vector<AgentSession> out;
    for (const auto& [path, entry] : state.registry_cache)
        if (auto s = registry_session(entry, state.processes)) out.push_back(std::move(*s));
    return out;
}

}  // namespace tovra::providers::agents
