/*
 * Carries one JSON request and its reply over a Unix stream socket, and turns requests to act into
 * an approval the user decides in the panel. An accept loop gives each connection its own thread,
 * which checks the peer's user, reads one line and dispatches on "type". Run and approve requests
 * queue a page on a UiChannel polled from the UI side, then block on a Decision. The right to
 * answer is the single Sender in a PendingApproval: Allow, Deny, timeout, quitting and dropping
 * the page compete for it, and the first to take it decides.
 */
#include "mcp/ipc.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/outcome.hpp"
#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "engine/engine.hpp"
#include "mcp/operate.hpp"
#include "providers/plugins/plugins.hpp"
#include "shared/proc_stat.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::mcp::ipc {

namespace {

// Besides the control ranges, this matches direction marks (U+061C, U+200E, U+200F), embeddings
// and overrides (U+202A to U+202E), isolates (U+2066 to U+2069) and the line and paragraph
// separators. Left in, they could reorder or break up the text the user reads before approving.
// Newline and tab lie below 0x20, so they go too.
bool is_format_control(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    if (c >= 0x2066 && c <= 0x2069) return true;
    return c == 0x2028 || c == 0x2029;
}

// Text from a request without control and bidirectional formatting characters.
std::string clean_text(std::string_view text) {
    std::string clean;
    for (char32_t c : util::decode_utf8(text))
        if (!is_format_control(c)) util::append_utf8(clean, c);
    return clean;
}

// Builds the whole line first and hands it over in one fwrite. stdio locks the stream per call, so
// messages from several connection threads don't mix within a line.
void say(const std::string& line) {
    std::string l = "tovra: " + line + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
    std::fflush(stderr);
}

// The limit applies to each blocking read, not to a whole message, and 0 means no limit. When it
// runs out, read fails and read_message returns that error.
Status set_receive_timeout(int fd, unsigned secs) {
    timeval tv{};
    tv.tv_sec = secs;
    tv.tv_usec = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail(errno_error(errno));
    return {};
}

// An embedded null is refused because the kernel would take the path as ending there and use a
// different, shorter name.
Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    const std::string& p = path.native();
    if (p.find('\0') != std::string::npos) return fail("paths must not contain interior null bytes");
    // Zeroed, so the path copied in below without its terminator still ends in a null: at most 103
    // bytes plus that null make 104.
    sockaddr_un addr{};
    // The shortest sun_path among the systems the socket name is shared with.
    if (p.size() > 103) return fail("path must be shorter than SUN_LEN");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.data(), p.size());
    return addr;
}

Json error_reply(std::string text) {
    Json r = Json::object();
    r["ok"] = false;
    r["error"] = std::move(text);
    return r;
}

// Here "ok" means the request was processed, not that it was allowed: "denied" and "timeout" also
// come with ok = true, and a caller must look at "decision".
Json decision_reply(std::string_view decision) {
    Json r = Json::object();
    r["ok"] = true;
    r["decision"] = std::string(decision);
    return r;
}

std::string type_debug(const Json& request) {
    const std::string* t = string_member(request, "type");
    return t ? "Some(" + util::debug_quote(*t) + ")" : std::string("None");
}

// A link that can't be read, for example because the process has exited, gives "?" instead of an
// error, so the approval can still be shown with the pid. The conversion is lossy because a path
// may hold bytes that aren't UTF-8.
std::string executable_of(int pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    return ec ? std::string("?") : util::lossy_utf8(exe.string());
}

// Whether the process runs this same executable (compared by file, so a
// different path to it counts too).
bool runs_this_executable(int pid) {
    // stat follows the /proc link to the binary itself, and device plus inode identify that file.
    // If either stat fails the answer is false, and describe_peer then names the connecting
    // process rather than its parent.
    struct stat peer{}, self{};
    return ::stat(fmt::format("/proc/{}/exe", pid).c_str(), &peer) == 0 && ::stat("/proc/self/exe", &self) == 0 &&
           peer.st_dev == self.st_dev && peer.st_ino == self.st_ino;
}

}  // namespace

// Falls back to the connecting process whenever a step fails. For example, if pid 500 runs this
// executable and its parent is 420, the result is 420; if the stat text can't be read or parsed,
// or the parent is 0, it is 500.
Peer describe_peer(int pid) {
    // `tovra mcp`, which the agent started, connects on its behalf: the
    // program that asks is its parent, read from the kernel.
    if (runs_this_executable(pid))
        if (auto text = util::read_file(fmt::format("/proc/{}/stat", pid)))
            if (auto st = shared::parse_proc_stat(*text); st && st->ppid > 0)
                return Peer{st->ppid, executable_of(st->ppid)};
    return Peer{pid, executable_of(pid)};
}

namespace {

// The credentials come from the kernel, not from the message. same_user is cleared before the
// call, so a failed lookup leaves it false and handle_connection refuses the connection.
std::optional<Peer> peer_of(int fd, bool& same_user) {
    ucred cred{};
    socklen_t len = sizeof cred;
    same_user = false;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    same_user = cred.uid == geteuid();
    return describe_peer(static_cast<int>(cred.pid));
}

// ---- the approval ------------------------------------------------------------

// Everything one approval page needs; shared by the page's handlers. When
// the last of them lets go the request is answered denied, unless someone
// answered it before.
struct ApprovalCtx {
    std::shared_ptr<PendingApproval> pending;
    std::string agent, query, label, target_title, target_subtitle;
    Icon target_icon;
    ItemHandler handler;
    // The page lists these same values and allow_request passes them to the handler, ignoring what
    // the launcher supplies, so what the user reads is what the action receives.
    FormValues values;
    std::optional<Peer> peer;

    // Covers a page that is closed, replaced or not opened at all. If another path already took
    // the sender, take() gives null and nothing is sent.
    ~ApprovalCtx() {
        if (auto s = pending->take()) s->send(decision_reply("denied"));
    }
};

// Takes the sender before running anything, so a second press, a Deny or the timeout finds it gone
// and the action can't run twice. The handler runs on the calling thread, and await_decision keeps
// waiting for its reply meanwhile.
Result<Outcome> allow_request(const std::shared_ptr<ApprovalCtx>& ctx) {
    auto sender = ctx->pending->take();
    const std::string expired = tr("这个请求已过期，没有执行。", "This request has expired; nothing was run.");
    if (!sender) return Outcome::make_text(expired);
    // A press just after the deadline can still win the sender. Returning here destroys it unsent,
    // which closes the Decision, and await_decision reports that as "timeout".
    if (std::chrono::steady_clock::now() > ctx->pending->deadline) return Outcome::make_text(expired);
    auto outcome = ctx->handler(ctx->values);
    Json r = Json::object();
    r["ok"] = true;
    r["decision"] = "allowed";
    if (outcome) {
        r["failed"] = false;
        r["output"] = cli::describe_outcome(*outcome);
        sender->send(std::move(r));
        return outcome;
    }
    // A failed action is still "allowed": consent and result are separate fields. The same outcome
    // also goes back to the launcher, so both the user and the agent learn of the error.
    r["failed"] = true;
    r["output"] = outcome.error().to_string();
    sender->send(std::move(r));
    return outcome;
}

// Dismisses the page even when the request was already answered; in that case nothing more is
// sent.
Result<Outcome> deny_request(const std::shared_ptr<ApprovalCtx>& ctx) {
    if (auto s = ctx->pending->take()) s->send(decision_reply("denied"));
    return Outcome::dismiss();
}

ItemDetail build_page(const std::shared_ptr<ApprovalCtx>& ctx) {
    ItemDetail page;
    page.heading = trf("{} 想执行：{}「{}」", "{} wants to run: {} “{}”", ctx->agent, ctx->label, ctx->target_title);
    if (!ctx->target_subtitle.empty()) page.blocks.push_back(DetailBlock::body(ctx->target_subtitle));
    if (!ctx->query.empty()) page.blocks.push_back(DetailBlock::field(tr("搜索", "Query"), ctx->query));
    if (!ctx->values.empty()) {
        std::string lines;
        // Each value becomes one "key = value" line, with the break placed before every line but
        // the first, so the block has no trailing newline.
        for (const auto& [k, v] : ctx->values) {
            if (!lines.empty()) lines += "\n";
            lines += fmt::format("{} = {}", k, v);
        }
        page.blocks.push_back(DetailBlock::code(std::move(lines)));
    }
    page.blocks.push_back(DetailBlock::body(tr("回车允许执行，Esc 拒绝。60 秒内不处理视为拒绝。",
                                               "Press Return to allow, Esc to deny. No answer within 60 seconds "
                                               "counts as denied.")));
    page.rows.emplace_back(tr("来自", "From"), ctx->agent);
    // This row comes from the socket's credentials, whereas the agent name in the row above is
    // what the client sent about itself. It is left out when the credentials couldn't be read.
    if (ctx->peer)
        page.rows.emplace_back(tr("进程", "Process"),
                               fmt::format("{} (pid {})", ctx->peer->executable, ctx->peer->pid));
    // Both actions capture ctx by shared pointer, and that is what keeps the ApprovalCtx alive.
    // Once the page and all copies of its handlers are gone, the destructor answers "denied".
    page.actions.emplace_back(tr("允许", "Allow"), std::nullopt,
                              ItemHandler([ctx](const FormValues&) { return allow_request(ctx); }, false));
    page.actions.emplace_back(tr("拒绝", "Deny"), std::string("Esc"),
                              ItemHandler([ctx](const FormValues&) { return deny_request(ctx); }, true));
    page.badge = std::make_pair(tr("需要你确认", "Needs your approval"), BadgeStyle::Warning);
    page.icon = ctx->target_icon;
    page.arming_ms = static_cast<uint32_t>(ARMING_INTERVAL.count());
    return page;
}

}  // namespace

// Formatting characters are removed before matching, so an invisible one inside a known name
// doesn't hide it. Matching ignores ASCII case and the first hit wins: "cursor-claude" gives
// "Claude Code", because "claude" is tested first.
std::string agent_display_name(std::string_view client_name) {
    std::string clean;
    for (char32_t c : util::decode_utf8(client_name))
        if (!is_format_control(c)) util::append_utf8(clean, c);
    std::string lower = util::ascii_lower(clean);
    if (lower.find("claude") != std::string::npos) return "Claude Code";
    if (lower.find("codex") != std::string::npos) return "Codex";
    if (lower.find("cursor") != std::string::npos) return "Cursor";
    std::string_view t = util::trim(clean);
    if (t.empty()) return "Agent";
    std::string out;
    size_t i = 0, n = 0;
    // The limit of 40 counts decoded characters, not bytes, so a multi-byte character isn't cut in
    // half. A 41-character name loses its last one.
    while (i < t.size() && n < 40) {
        util::append_utf8(out, util::next_char(t, i));
        ++n;
    }
    return out;
}

// ---- framing -----------------------------------------------------------------

Result<Json> read_message(int fd) {
    std::string data;
    char buf[8192];
    bool line_end = false;
    // Ends on a newline, at end of stream or at MAX_MESSAGE bytes; the checks after the loop tell
    // these apart.
    while (!line_end && data.size() < MAX_MESSAGE) {
        // Caps each read at the room left, so data can't outgrow MAX_MESSAGE: with 1,048,000 of
        // 1,048,576 bytes already in, at most 576 more are asked for.
        size_t want = std::min(sizeof buf, MAX_MESSAGE - data.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno).context("read"));
        }
        if (n == 0) break;
        const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
        if (nl) {
            // Keeps the newline as proof that the message is complete, and drops whatever follows
            // it in the buffer, since a connection carries one message each way.
            data.append(buf, static_cast<size_t>(nl - buf) + 1);
            line_end = true;
        } else {
            data.append(buf, static_cast<size_t>(n));
        }
    }
    // Checked on the whole message rather than per read, because one character's bytes may be
    // split across two reads.
    if (!util::is_valid_utf8(data)) return fail(Error("stream did not contain valid UTF-8").context("read"));
    if (data.empty()) return fail("connection closed without a message");
    // Reached when the peer closed before sending a newline, or when MAX_MESSAGE bytes arrived
    // without one. A message of exactly MAX_MESSAGE bytes, newline included, still passes.
    if (data.back() != '\n') return fail("message too long or truncated");
    auto v = parse_json(data);
    if (!v) return fail(Error(v.error()).context("message isn't JSON"));
    return v;
}

// The added newline is the end mark read_message looks for, so the dumped JSON must not contain a
// raw newline of its own.
Status write_message(int fd, const Json& value) {
    std::string text = dump(value) + "\n";
    size_t off = 0;
    while (off < text.size()) {
        // send may accept only part of the text, so off marks where the next round resumes.
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE would by
        // default end the process.
        ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        off += static_cast<size_t>(n);
    }
    return {};
}

// ---- client ------------------------------------------------------------------

Result<RequestResult> request_at(const std::filesystem::path& socket_path, const Json& req, unsigned timeout_secs) {
    auto addr = socket_address(socket_path);
    if (!addr) return fail(Error(addr.error()).context("connect to Tovra"));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_error(errno).context("connect to Tovra"));
    // Closes the descriptor on every return below, including the error paths.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    int rc;
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // No socket file, or one nobody listens on, is an ordinary answer and not an error, so
        // callers can tell an app that isn't running from a failed exchange.
        if (errno == ENOENT || errno == ECONNREFUSED) return RequestResult{NotRunning{}};
        return fail(errno_error(errno).context("connect to Tovra"));
    }
    // Bounds waiting for the reply, not sending the request. An approval may take 60 seconds plus
    // up to 150 for an action still running, so a shorter timeout can give up while the app is
    // still at work.
    if (auto s = set_receive_timeout(fd, timeout_secs); !s) return fail(Error(s.error()).context("talk to Tovra"));
    if (auto s = write_message(fd, req); !s) return fail(Error(s.error()).context("talk to Tovra"));
    auto reply = read_message(fd);
    if (!reply) return fail(Error(reply.error()).context("talk to Tovra"));
    return RequestResult{std::move(*reply)};
}

// The file name must match the one start() binds, or the client would report the app as not
// running.
Result<RequestResult> request(const Json& req, unsigned timeout_secs) {
    auto dir = config::data_dir();
    if (!dir) return fail(dir.error());
    return request_at(*dir / "agent.sock", req, timeout_secs);
}

// ---- channels ----------------------------------------------------------------

bool UiChannel::send(UiRequest r) {
    // closed_ is tested under the same lock close() uses to empty the queue, so nothing can slip
    // in after that and stay there unanswered.
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(r));
    return true;
}

// Doesn't wait for a request: an empty queue gives nullopt at once, which lets receive_loop poll
// from the UI side.
std::optional<UiRequest> UiChannel::try_receive() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    UiRequest r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

void UiChannel::close() {
    // Declared outside the locked block so the dropped requests are destroyed after mu_ is
    // released. Destroying an approval can run ~ApprovalCtx, which takes other locks and sends a
    // reply.
    std::deque<UiRequest> dropped;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        dropped.swap(queue_);
    }
}

// The first value stays and later ones are ignored. Notifying after the unlock lets the woken
// thread take the mutex straight away.
void Decision::Sender::send(Json value) const {
    {
        std::lock_guard lock(d->mu_);
        if (!d->value_) d->value_ = std::move(value);
    }
    d->cv_.notify_all();
}

// Wakes a waiter that would otherwise sit until its deadline when the sender goes away without a
// value. A value sent earlier survives, because wait_until looks for it before closed_.
Decision::Sender::~Sender() {
    if (!d) return;
    {
        std::lock_guard lock(d->mu_);
        d->closed_ = true;
    }
    d->cv_.notify_all();
}

// The predicate also covers an answer that arrived before the wait began. After a normal answer
// both value_ and closed_ may be set, so the value is tested first. It is moved out, so it can be
// received once, and out changes only when the result is Value.
Decision::Wait Decision::wait_until(std::chrono::steady_clock::time_point t, Json& out) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, t, [this] { return value_.has_value() || closed_; });
    if (value_) {
        out = std::move(*value_);
        value_.reset();
        return Wait::Value;
    }
    return closed_ ? Wait::Closed : Wait::Timeout;
}

// Moving the pointer out leaves null behind, so just one caller gets the sender. The lock matters
// because the UI side, a connection thread and the quit path may call this at the same moment.
std::unique_ptr<Decision::Sender> PendingApproval::take() {
    std::lock_guard lock(mu);
    return std::move(sender);
}

// ---- approval ----------------------------------------------------------------

ResultItem show_approval(const std::string& agent, const std::string& query, const ResultItem& target,
                         const std::string& label, const ItemHandler& handler, const FormValues& values,
                         std::shared_ptr<PendingApproval> pending, const std::optional<Peer>& peer) {
    // Copies what the page needs from the arguments, because the page outlives this call and the
    // target may be gone by the time the user answers.
    auto ctx = std::make_shared<ApprovalCtx>();
    ctx->pending = std::move(pending);
    ctx->agent = agent;
    ctx->query = query;
    ctx->label = label;
    ctx->target_title = target.title;
    ctx->target_subtitle = target.subtitle;
    ctx->target_icon = target.icon;
    ctx->handler = handler;
    ctx->values = values;
    ctx->peer = peer;

    struct Slot {
        std::mutex mu;
        std::optional<ItemDetail> page;
    };
    // Copies of the item's handler share this slot, so the page can be opened once. Until then the
    // slot keeps the page and its ApprovalCtx alive; when the last copy goes unopened, the request
    // is answered "denied".
    auto slot = std::make_shared<Slot>();
    slot->page = build_page(ctx);
    ctx.reset();  // from here on the page's handlers hold it

    ResultItem item("mcp:confirm", trf("{} 的请求", "Request from {}", agent));
    item.subtitle = fmt::format("{} · {}", label, target.title);
    item.section = "Agent";
    item.action_label = tr("查看", "Review");
    item.icon = Icon::symbol("sparkles", Tint::Purple);
    item.no_history = true;
    item.handler = ItemHandler(
        [slot](const FormValues&) -> Result<Outcome> {
            std::optional<ItemDetail> page;
            {
                std::lock_guard lock(slot->mu);
                page.swap(slot->page);
            }
            if (!page) return Outcome::make_text(tr("这个请求已经处理过了。", "This request was already handled."));
            return Outcome::make_detail(std::move(*page));
        },
        true);
    return item;
}

// Differs from a "timeout" decision: someone took the answer in time, but no reply came within the
// extra 150 seconds, so the action may still take effect.
Json unfinished_reply() { return error_reply("the action didn't finish in time"); }

namespace {

// The run requests not answered yet, and the connections that still have a
// reply to write: what quitting answers and waits for.
struct Waiting {
    std::mutex mu;
    std::condition_variable cv;
    // Weak, so this list doesn't keep an approval alive after its page and its connection have let
    // go of it.
    std::vector<std::weak_ptr<PendingApproval>> pending;
    size_t replying = 0;
};
Waiting& waiting() {
    static Waiting* w = new Waiting;  // never destroyed: connection threads outlive main's return
    return *w;
}

// Expired entries are swept on each registration, which keeps the list from growing for as long as
// the app runs.
void register_pending(const std::shared_ptr<PendingApproval>& p) {
    auto& w = waiting();
    std::lock_guard lock(w.mu);
    std::erase_if(w.pending, [](const auto& e) { return e.expired(); });
    w.pending.push_back(p);
}

// Held by a connection from its request until its reply is written.
struct Replying {
    Replying() {
        auto& w = waiting();
        std::lock_guard lock(w.mu);
        ++w.replying;
    }
    // The count changes under the lock, so deny_waiting_requests can't check it, miss the change
    // and then sleep through the notification.
    ~Replying() {
        auto& w = waiting();
        {
            std::lock_guard lock(w.mu);
            --w.replying;
        }
        w.cv.notify_all();
    }
    // A copy would lower the count a second time for a single increment.
    Replying(const Replying&) = delete;
    Replying& operator=(const Replying&) = delete;
};

}  // namespace

// Collects strong references first and answers after releasing the lock. Requests whose sender is
// already taken aren't counted, but their connections are still waited for: with three pending and
// one of them already allowed, it returns 2 and waits for all three replies, or until wait runs
// out.
size_t deny_waiting_requests(std::chrono::milliseconds wait) {
    auto& w = waiting();
    std::vector<std::shared_ptr<PendingApproval>> alive;
    {
        std::lock_guard lock(w.mu);
        for (auto& e : w.pending)
            if (auto p = e.lock()) alive.push_back(std::move(p));
        w.pending.clear();
    }
    size_t denied = 0;
    for (auto& p : alive)
        if (auto s = p->take()) {
            s->send(decision_reply("denied"));
            ++denied;
        }
    std::unique_lock lock(w.mu);
    w.cv.wait_for(lock, wait, [&w] { return w.replying == 0; });
    return denied;
}

namespace {
Json await_decision(const std::string& agent, const std::string& query, const ResultItem& target,
                    const std::string& label, const ItemHandler& handler, const FormValues& values, UiChannel& ui,
                    const std::optional<Peer>& peer);
}  // namespace

// Runs every check that can fail before the user is bothered: privacy, finding the result, then
// resolving the action. Each failure goes straight back as an error reply; only a resolved action
// reaches the approval page.
Json handle_run(const Json& req, const engine::Engine& engine, UiChannel& ui, const std::optional<Peer>& peer) {
    auto text_of = [&](std::string_view key) {
        const std::string* s = string_member(req, key);
        return s ? *s : std::string();
    };
    std::string agent = agent_display_name(text_of("agent"));
    std::string query = text_of("query");
    std::string id = text_of("id");
    const Json* form = nullptr;
    if (req.is_object())
        if (auto it = req.find("form"); it != req.end()) form = &*it;
    FormValues pairs = operate::form_fields(form);
    std::optional<std::string> action;
    if (const std::string* a = string_member(req, "action")) action = *a;

    // Decided from the id before the engine searches, so the refusal doesn't tell the caller
    // whether such a result exists.
    if (operate::is_private(id) && !config::current()->mcp_server.expose_private)
        return error_reply("this result is private (clipboard history, agent sessions or recently used items)");
    std::optional<std::string> scope;
    // An empty scope counts as no scope at all.
    if (const std::string* s = string_member(req, "scope"); s && !s->empty()) scope = *s;
    auto target = engine.find_result(id, query, scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    if (!target) return error_reply(fmt::format("no result {} for query {} in Tovra", id, util::debug_quote(query)));
    auto chosen = operate::resolve_action(*target, action);
    if (!chosen) return error_reply(chosen.error().to_string());
    FormValues values = operate::form_values(*target, std::move(pairs));

    return await_decision(agent, query, *target, chosen->label, chosen->handler, values, ui, peer);
}

namespace {

// Puts the approval page into the panel and waits for the user's answer.
Json await_decision(const std::string& agent, const std::string& query, const ResultItem& target,
                    const std::string& label, const ItemHandler& handler, const FormValues& values, UiChannel& ui,
                    const std::optional<Peer>& peer) {
    auto decision = std::make_shared<Decision>();
    auto pending = std::make_shared<PendingApproval>();
    // The sender shares ownership of the Decision with this thread, so a late answer still has a
    // valid object to write to after this function returns.
    pending->sender = std::make_unique<Decision::Sender>();
    pending->sender->d = decision;
    // These 60 seconds must match the text in build_page. The deadline is stored in pending as
    // well because allow_request checks it on its own.
    pending->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto deadline = pending->deadline;
    // Registered before the page is queued, so quitting can already deny the request while it
    // waits for the UI side.
    register_pending(pending);

    UiRequest r;
    r.kind = UiRequest::Kind::ShowApproval;
    r.item = std::make_shared<ResultItem>(show_approval(agent, query, target, label, handler, values, pending, peer));
    // On failure the request and its page are destroyed here; the denial that triggers goes to a
    // Decision nobody waits on, and the caller gets this error.
    if (!ui.send(std::move(r))) return error_reply("Tovra's window isn't available");

    Json reply;
    if (decision->wait_until(deadline, reply) == Decision::Wait::Value) return reply;
    // Getting the sender settles the race: a later Allow finds none and runs nothing. Getting null
    // means someone is already answering. For example, Allow at 59 s starts a 20 s action; the
    // first wait ends at 60 s, take() gives null, and the second wait receives the result at about
    // 79 s.
    if (auto s = pending->take()) return decision_reply("timeout");
    // An answer got in first; its action may still be running.
    auto w = decision->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(150), reply);
    if (w == Decision::Wait::Value) return reply;
    // The sender went away without a value, as when allow_request found the deadline passed.
    if (w == Decision::Wait::Closed) return decision_reply("timeout");
    return unfinished_reply();
}

}  // namespace

// Follows the same approval path as a run, but the title, folder and details shown come from the
// request instead of an engine result, so each string is cleaned before use.
Json handle_approve(const Json& req, UiChannel& ui, const std::optional<Peer>& peer) {
    auto text_of = [&](std::string_view key) {
        const std::string* s = string_member(req, key);
        return s ? clean_text(*s) : std::string();
    };
    const std::string agent = agent_display_name(text_of("agent"));
    const std::string action = text_of("action");
    std::string label;
    if (action == "install") label = tr("安装插件", "Install plugin");
    else if (action == "publish") label = tr("公开发布插件", "Publish plugin publicly");
    else return error_reply("unknown approval " + util::debug_quote(action));
    const std::string plugin = text_of("plugin");
    // Tested after cleaning, so a name made up solely of control characters also counts as
    // missing.
    if (plugin.empty()) return error_reply("missing plugin");
    const Json* details = nullptr;
    if (req.is_object())
        if (auto it = req.find("details"); it != req.end()) details = &*it;
    FormValues values;
    for (auto& [k, v] : operate::form_fields(details)) values.emplace(clean_text(k), clean_text(v));

    ResultItem target(std::string("mcp:") + action, plugin);
    target.subtitle = text_of("dir");
    target.icon = Icon::symbol("puzzle", Tint::Purple);
    // Allowing only answers the request: the MCP server does the work itself.
    ItemHandler allowed([](const FormValues&) -> Result<Outcome> {
        return Outcome::make_text(tr("已允许", "Allowed"));
    });
    return await_decision(agent, "", target, label, allowed, values, ui, peer);
}

PendingPluginSelection PENDING_PLUGIN_SELECTION;

void PendingPluginSelection::set(std::string id) {
    std::lock_guard lock(mu_);
    id_ = std::move(id);
}

std::optional<std::string> PendingPluginSelection::take() {
    std::lock_guard lock(mu_);
    // exchange also resets the slot; merely moving from the optional would leave it engaged, with
    // a moved-from string inside.
    return std::exchange(id_, std::nullopt);
}

void open_plugin_in_launcher(const std::string& id, const std::function<void()>& show_plugins_page) {
    // The order matters: the reload comes first so a newly added plugin is in the set, and the id
    // is stored before the page is shown so its first draw can find it.
    providers::plugins::reload();
    PENDING_PLUGIN_SELECTION.set(id);
    if (show_plugins_page) show_plugins_page();
}

// ---- app side ----------------------------------------------------------------

void handle_connection(int fd, const engine::Engine& engine, std::shared_ptr<UiChannel> ui) {
    // Closes the descriptor and logs without replying, so the client sees a connection that ended
    // without a message.
    auto failed = [fd](const Error& e) {
        ::close(fd);
        say("agent 请求处理失败：" + e.to_string());
    };
    bool same_user = false;
    auto peer = peer_of(fd, same_user);
    // The user check comes before any byte of the request is read.
    if (!same_user) return failed(Error("rejected a connection from another user"));
    // Keeps a client that connects and stays silent from holding this thread: after 10 seconds
    // without data the read fails.
    if (auto s = set_receive_timeout(fd, 10); !s) return failed(s.error());
    auto req = read_message(fd);
    if (!req) return failed(req.error());
    Json reply;
    const std::string* type = string_member(*req, "type");
    if (type && *type == "open_plugin") {
        if (const std::string* plugin = string_member(*req, "plugin")) {
            UiRequest r;
            r.kind = UiRequest::Kind::OpenPlugin;
            r.plugin = *plugin;
            ui->send(std::move(r));
            reply = Json::object();
            reply["ok"] = true;
        } else {
            reply = error_reply("missing plugin");
        }
    }
    // Lives until the function returns, past write_message, so quitting waits for the reply to be
    // written and not merely decided. Requests that don't involve the user aren't counted.
    std::optional<Replying> replying;
    if (type && (*type == "run" || *type == "approve")) replying.emplace();
    if (type && *type == "run") {
        reply = handle_run(*req, engine, *ui, peer);
    } else if (type && *type == "approve") {
        reply = handle_approve(*req, *ui, peer);
    } else if (!(type && *type == "open_plugin")) {
        // An open_plugin request already has its reply from above; the condition keeps it from
        // being overwritten.
        reply = error_reply("unknown request type " + type_debug(*req));
    }
    if (auto s = write_message(fd, reply); !s) return failed(s.error());
    ::close(fd);
}

// Takes the request by value so that the item's last reference can end here when the hook didn't
// keep a copy.
void apply_ui_request(UiRequest request, const UiHooks& hooks) {
    if (request.kind == UiRequest::Kind::OpenPlugin) {
        if (hooks.open_plugin) hooks.open_plugin(request.plugin);
        return;
    }
    if (!request.item) return;
    // The hook reports a missing launcher window itself.
    if (!hooks.execute) say("启动器还没创建");
    else hooks.execute(*request.item);
    // Dropping the item here answers a request that was not shown: denied.
}

void receive_loop(std::shared_ptr<UiChannel> channel, util::Executor& fg, UiHooks hooks) {
    while (auto r = channel->try_receive()) apply_ui_request(std::move(*r), hooks);
    // Schedules the next poll instead of sleeping, so the executor is free in between. The
    // executor is captured by reference and must outlive the loop.
    fg.post_after(std::chrono::milliseconds(100),
                  [channel, &fg, hooks = std::move(hooks)]() mutable { receive_loop(channel, fg, std::move(hooks)); });
}

Result<std::shared_ptr<UiChannel>> start_at(const std::filesystem::path& path, const engine::Engine& engine) {
    auto addr = socket_address(path);
    if (!addr) return fail(Error(addr.error()).context(fmt::format("bind {}", path.string())));
    // A socket file left by an earlier run is removed; one a live app answers on is not.
    struct stat st{};
    // lstat also finds a dangling symlink, which stat would report as missing although bind would
    // still fail on it.
    if (::lstat(path.c_str(), &st) == 0) {
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
            // Saved at once, because close may overwrite errno.
            int err = errno;
            ::close(probe);
            if (rc == 0)
                return fail(Error("another Tovra is answering on this socket")
                                .context(fmt::format("bind {}", path.string())));
            // A refused connection means the file has no listener, and ENOENT that its target is
            // gone; both lead to removal. Any other error leaves the file in place, since a live
            // app may still own it.
            if (err != ECONNREFUSED && err != ENOENT)
                return fail(errno_error(err).context(fmt::format("bind {}", path.string())));
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_error(errno).context(fmt::format("bind {}", path.string())));
    // bind creates the file with mode 0777 less the umask, so 0177 gives 0600 from the first
    // moment, before chmod runs. The umask is shared by the whole process, hence it is restored
    // right after.
    mode_t old = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    int err = errno;
    ::umask(old);
    if (rc != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // When bind succeeded, the failure is listen's and its errno replaces the one saved
        // earlier.
        if (rc == 0) err = errno;
        ::close(fd);
        return fail(errno_error(err).context(fmt::format("bind {}", path.string())));
    }
    if (::chmod(path.c_str(), 0600) != 0) {
        err = errno;
        ::close(fd);
        return fail(errno_error(err).context(fmt::format("chmod {}", path.string())));
    }
    auto channel = std::make_shared<UiChannel>();
    // The thread is detached and its loop has no exit, so it holds its own copies of the engine
    // and channel, and the listening socket stays open until the process ends.
    util::spawn_named("tovra-agent-ipc", [fd, engine, channel] {
        while (true) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                // A lasting failure (out of descriptors) must not spin a core.
                if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // One thread per connection, because a run can block for minutes on the user's answer
            // and would otherwise hold up the other clients.
            util::spawn_named("tovra-agent-conn", [c, engine, channel] { handle_connection(c, engine, channel); })
                .detach();
        }
    }).detach();
    return channel;
}

Result<std::shared_ptr<UiChannel>> start(const engine::Engine& engine) {
    auto dir = config::data_dir();
    if (!dir) return fail(dir.error());
    return start_at(*dir / "agent.sock", engine);
}

}  // namespace tovra::mcp::ipc
