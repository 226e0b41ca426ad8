/*
 * Carries JSON-RPC messages to MCP servers over two transports with one interface: a child process
 * that exchanges one JSON message per line, and HTTP POSTs answered with plain JSON or an event
 * stream. A request gets a numeric id and a ReplySlot stored under it in a PendingMap;
 * dispatch_line matches incoming messages to slots by that id and also handles what the server
 * sends unasked. For a child process, detached threads read stdout, read stderr and watch for the
 * exit, sharing state that can outlive the transport. Over HTTP the calling thread reads the reply
 * itself, with a map made for that one POST. Both transports report their end through the event
 * handler with true, and a changed tool list with false.
 */
#include "providers/mcp/client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "config/dry_run.hpp"
#include "util/http.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp::client {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- replies and dispatch ------------------------------------------------------

void ReplySlot::fill(bool error, Json v) {
    {
        // The first fill wins and later ones are dropped, so a value that a waiter has seen does
        // not change under it. The lock is released before the notify, so a woken waiter does not
        // block on it straight away.
        std::lock_guard lock(m);
        if (filled) return;
        filled = true;
        is_error = error;
        value = std::move(v);
    }
    cv.notify_all();
}

bool ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline) {
    // The predicate covers both a spurious wakeup and a fill that came before the wait began.
    // False means the deadline passed with the slot still empty.
    std::unique_lock lock(m);
    return cv.wait_until(lock, deadline, [this] { return filled; });
}

void dispatch_line(const Json& message, PendingMap& pending, const EventHandler& on_event,
                   const std::function<void(const Json&)>& reply) {
    // Sorts one message from the server: with a method and an id it is a request to answer, with a
    // method alone a notification, and with neither method nor known id it is dropped. `reply` is
    // called on the calling thread, so it must not wait for something that thread still has to
    // read.
    if (!message.is_object()) return;
    auto method = message.find("method");
    // The method is looked at before the id because both sides number their own requests. A
    // server's ping with id 1 must not be taken for the reply to our request 1.
    if (method != message.end() && method->is_string()) {
        const std::string m = method->get<std::string>();
        auto id = message.find("id");
        // An id means the server waits for an answer, so even an unknown method gets one. Without
        // an id nothing is sent back.
        if (id != message.end()) {
            Json out = Json::object();
            out["jsonrpc"] = "2.0";
            out["id"] = *id;
            if (m == "ping") {
                out["result"] = Json::object();
            } else {
                Json err = Json::object();
                // JSON-RPC's code for "method not found".
                err["code"] = -32601;
                err["message"] = "Method not found: " + m;
                out["error"] = std::move(err);
            }
            reply(out);
        } else if (m == "notifications/tools/list_changed") {
            if (on_event) on_event(false);
        }
        return;
    }
    auto id = message.find("id");
    // Our ids are unsigned counters, so a reply whose id is the string "1", null or a negative
    // number belongs to no request and is ignored.
    if (id == message.end() || !id->is_number_unsigned()) return;
    std::shared_ptr<ReplySlot> slot;
    {
        std::lock_guard lock(pending.m);
        auto it = pending.waiting.find(id->get<uint64_t>());
        if (it == pending.waiting.end()) return;
        // The slot leaves the map before it is filled, so a second reply with the same id finds
        // nothing. Filling happens after the map's lock is released, which keeps the two locks
        // from being held together.
        slot = std::move(it->second);
        pending.waiting.erase(it);
    }
    // An error takes precedence over a result. A reply with neither still fills the slot, with
    // null, so the caller returns at once instead of waiting for its deadline.
    if (auto e = message.find("error"); e != message.end()) slot->fill(true, *e);
    else if (auto r = message.find("result"); r != message.end()) slot->fill(false, *r);
    else slot->fill(false, nullptr);
}

Error error_text(const Json& error) {
    // A missing or unusable code is shown as 0, and a missing message as empty text, so any JSON
    // value can be passed in.
    int64_t code = 0;
    std::string message;
    if (error.is_object()) {
        if (auto c = error.find("code"); c != error.end()) {
            // The JSON library counts unsigned numbers as integers too, hence the double test. A
            // parsed -32601 takes this branch, a parsed 404 the next one, and a value above
            // INT64_MAX neither, which leaves 0.
            if (c->is_number_integer() && !c->is_number_unsigned()) code = c->get<int64_t>();
            else if (c->is_number_unsigned() && c->get<uint64_t>() <= uint64_t(INT64_MAX)) code = int64_t(c->get<uint64_t>());
        }
        if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
    }
    return Error(trf("服务器返回错误 {}：{}", "The server returned error {}: {}", code, message));
}

namespace {

// The output is a single line, since line feeds inside strings are escaped; the stdio framing
// depends on that. Invalid UTF-8 becomes the replacement character, where the default handler
// would throw.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json request_message(uint64_t id, const std::string& method, const Json& params) {
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j["method"] = method;
    j["params"] = params;
    return j;
}

// Without an id, which in JSON-RPC tells the server that no reply is expected; hence no slot is
// registered for it.
Json notification_message(const std::string& method, const Json& params) {
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["method"] = method;
    j["params"] = params;
    return j;
}

Error timed_out(const std::string& method, std::chrono::milliseconds limit) {
    // The cast drops fractions: 30 s is shown as 30, 1500 ms as 1.
    return Error(trf("{} 超时（{} 秒没有回应）", "{} timed out (no answer in {} s)", method,
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

std::string env_text(const char* name) {
    // An unset variable and one that isn't valid UTF-8 both come back as empty text, so callers
    // test only for empty.
    const char* v = std::getenv(name);
    if (!v || !util::is_valid_utf8(v)) return {};
    return v;
}

bool is_dir(const std::string& p) {
    // The error_code overload doesn't throw; a path that can't be examined counts as not a
    // directory.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_regular(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Splits bytes into lines (line feed, a carriage return before it dropped),
// holding at most MAX_MESSAGE_BYTES of one line; a longer line is reported
// cut (its first bytes) and the rest of it skipped.
class LineReader {
public:
    // Calls on_line(line, cut) for every complete line in `bytes`.
    template <class F>
    void feed(std::string_view bytes, F&& on_line) {
        // A line may be spread over several calls: after "ab" and then "c\r\nd", on_line has been
        // given "abc" and "d" waits in partial_. With no line feed left, substr takes all the
        // remaining bytes.
        while (!bytes.empty()) {
            auto nl = bytes.find('\n');
            std::string_view piece = bytes.substr(0, nl);
            if (!skipping_) {
                // This can't wrap below zero, because partial_ never grows past the limit: a piece
                // that doesn't fit is cut to exactly the room left. A line of exactly
                // MAX_MESSAGE_BYTES is therefore still whole.
                const size_t room = MAX_MESSAGE_BYTES - partial_.size();
                if (piece.size() > room) {
                    partial_.append(piece.substr(0, room));
                    skipping_ = true;
                } else {
                    partial_.append(piece);
                }
            }
            if (nl == std::string_view::npos) return;
            bytes.remove_prefix(nl + 1);
            // Checked only once the line feed is there, so it also works when the two characters
            // arrive in separate reads.
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            const bool cut = skipping_;
            skipping_ = false;
            // The state is reset before the callback runs. The clear() is needed since a
            // moved-from string has unspecified contents.
            std::string line = std::move(partial_);
            partial_.clear();
            // A false from the callback ends the feed, and the bytes after that line are dropped.
            if (!on_line(line, cut)) return;
        }
    }
    // The last line without a line feed, if any.
    std::optional<std::string> rest() {
        // What remains after the end of the input. A lone carriage return gives an empty line, not
        // nullopt.
        if (partial_.empty()) return std::nullopt;
        if (partial_.back() == '\r') partial_.pop_back();
        return std::move(partial_);
    }

private:
    // The unfinished line so far, at most MAX_MESSAGE_BYTES.
    std::string partial_;
    // Set when the current line outgrows the limit, until its line feed is found.
    bool skipping_ = false;
};

// Counts characters, not bytes, so that a multi-byte character isn't split: the first 2 characters
// of "héllo" are "hé", which is 3 bytes.
std::string excerpt(std::string_view s, size_t chars) {
    std::string out;
    size_t i = 0, n = 0;
    while (i < s.size() && n < chars) {
        const size_t start = i;
        util::next_char(s, i);
        out.append(s.substr(start, i - start));
        ++n;
    }
    return out;
}

// ---- stdio -------------------------------------------------------------------------

// Process groups of the servers not closed yet.
std::mutex g_groups_m;
// A group is entered when its StdioTransport is built and removed once close() or process_exited()
// has dealt with the process. Guarded by g_groups_m, which those two take while holding child_m_;
// taking child_m_ under it would risk a deadlock.
std::set<pid_t> g_groups;

// Held by shared_ptr from the transport and from both reading threads. The threads hold this and
// not the transport, so the transport can be destroyed while one of them is still blocked in a
// read.
struct StdioShared {
    std::mutex stdin_m;
    // -1 once closed; guarded by stdin_m.
    int stdin_fd = -1;
    PendingMap pending;
    std::atomic<bool> alive{true};
    manager::ServerLog log;
    EventHandler on_event;

    Status write_line(const Json& value) {
        // Held for the whole message: callers' requests and the stdout thread's answers go through
        // the same pipe, and a long write can take several rounds, so without it two messages
        // could mix within a line.
        std::lock_guard lock(stdin_m);
        // Once the connection is over nothing is written, whether or not the
        // input is closed yet.
        if (stdin_fd < 0 || ended) return fail(tr("服务器已关闭", "The server is closed"));
        std::string line = compact(value);
        line += '\n';
        std::string_view rest = line;
        while (!rest.empty()) {
            // A write may accept only part of the data; the loop goes on with the rest.
            ssize_t n = ::write(stdin_fd, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno_error(errno));
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    void close_stdin() {
        // The lock keeps the descriptor from being closed, and its number reused, halfway through
        // a message. The -1 makes a repeated call harmless.
        std::lock_guard lock(stdin_m);
        if (stdin_fd >= 0) ::close(stdin_fd);
        stdin_fd = -1;
    }

    // The output has been read to its end.
    std::mutex output_m;
    std::condition_variable output_cv;
    // Guarded by output_m; set when the stdout thread finishes, or by spawn_stdio if that thread
    // could not be started.
    bool output_done = false;
    void mark_output_done() {
        {
            std::lock_guard lock(output_m);
            output_done = true;
        }
        output_cv.notify_all();
    }
    // Returns false if the limit passes first.
    bool wait_output_done(std::chrono::milliseconds limit) {
        std::unique_lock lock(output_m);
        return output_cv.wait_for(lock, limit, [this] { return output_done; });
    }

    // The connection is over (its output ended or its process exited):
    // the handler hears of it, once, and then waiting requests fail, so that
    // a request that failed this way finds the end already reported.
    std::atomic<bool> ended{false};
    void end_connection() {
        alive = false;
        // The stdout thread and the exit watcher can both get here; the exchange lets just one go
        // on. Setting `ended` before the map is drained also closes a gap: a request registers its
        // slot before write_line checks `ended`, so it either fails to write or its slot is among
        // those drained below. None is left to wait out its deadline.
        if (ended.exchange(true)) return;
        if (on_event) on_event(true);
        std::map<uint64_t, std::shared_ptr<ReplySlot>> drained;
        {
            std::lock_guard lock(pending.m);
            // Taking the whole map under the lock lets the slots be filled without it.
            drained.swap(pending.waiting);
        }
        Json err = Json::object();
        // Made up here, not sent by the server, in the shape of a JSON-RPC error so that request()
        // can pass it to error_text like any other.
        err["code"] = -32000;
        err["message"] = "server exited";
        for (auto& [id, slot] : drained) slot->fill(true, err);
    }
};

void read_stderr_loop(std::shared_ptr<StdioShared> sh, int fd) {
    // Owns `fd` and closes it at the end. Draining this pipe also keeps the server from blocking
    // on a full one.
    LineReader lines;
    char buf[8192];
    auto emit = [&](const std::string& line, bool) {
        manager::append_log(sh->log, "stderr " + util::lossy_utf8(line));
        return true;
    };
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<size_t>(n)), emit);
    }
    if (auto last = lines.rest()) emit(*last, false);
    ::close(fd);
}

void read_stdout_loop(std::shared_ptr<StdioShared> sh, int fd) {
    // Owns `fd` and closes it at the end. A line that is too long, blank or not JSON is passed
    // over and reading goes on; a line that isn't UTF-8 ends the connection.
    LineReader lines;
    char buf[8192];
    bool stop = false;
    auto reply = [&](const Json& j) { (void)sh->write_line(j); };
    auto handle = [&](const std::string& line, bool cut) {
        if (cut) {
            manager::append_log(sh->log, "stdout (not JSON) " + util::lossy_utf8(excerpt(line, 200)) + "…");
            return true;
        }
        if (!util::is_valid_utf8(line)) {
            // Two steps are needed: `stop` ends the read loop, and the false return makes feed()
            // drop the lines left in this buffer.
            stop = true;
            return false;
        }
        if (util::trim(line).empty()) return true;
        Json j;
        try {
            j = Json::parse(line);
        } catch (const std::exception&) {
            manager::append_log(sh->log, "stdout (not JSON) " + line);
            return true;
        }
        // A batch: its elements are handled one by one, and dispatch_line ignores those that
        // aren't objects.
        if (j.is_array()) {
            for (const auto& e : j) dispatch_line(e, sh->pending, sh->on_event, reply);
        } else {
            dispatch_line(j, sh->pending, sh->on_event, reply);
        }
        return true;
    };
    while (!stop) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<size_t>(n)), handle);
    }
    // A last message without a line feed still counts, unless reading was stopped on purpose.
    if (!stop)
        if (auto last = lines.rest()) handle(*last, false);
    ::close(fd);
    // The order matters from here on. The last log entry comes before the mark, because close()
    // waits for the mark so that the log is quiet afterwards. The mark comes before
    // end_connection(), so that a slow event handler doesn't hold up that wait.
    sh->alive = false;
    manager::append_log(sh->log, "stdout closed");
    sh->mark_output_done();
    sh->end_connection();
}

// Owns the server process. Requests may come from several threads at once, each waiting on its own
// slot, while the stdout thread fills the slots. close() and process_exited() compete to reap the
// process; child_m_ and reaped_ let just one of them do it.
class StdioTransport final : public McpTransport {
public:
    StdioTransport(std::shared_ptr<StdioShared> sh, util::Child child)
        : sh_(std::move(sh)), child_(std::move(child)), pgid_(child_.pid()) {
        std::lock_guard lock(g_groups_m);
        g_groups.insert(pgid_);
    }
    ~StdioTransport() override { close(); }

    Result<Json> request(const std::string& method, const Json& params, std::chrono::milliseconds limit) override {
        if (!sh_->alive) return fail(tr("服务器已退出", "The server has exited"));
        const uint64_t id = next_id_.fetch_add(1);
        auto slot = std::make_shared<ReplySlot>();
        {
            std::lock_guard lock(sh_->pending.m);
            // Registered before the message is written: a quick server could otherwise answer
            // before the slot exists, and dispatch_line would drop that reply.
            sh_->pending.waiting[id] = slot;
        }
        if (auto w = sh_->write_line(request_message(id, method, params)); !w) {
            std::lock_guard lock(sh_->pending.m);
            // No reply can be expected, so the slot must not stay behind. If end_connection() has
            // already emptied the map, this does nothing.
            sh_->pending.waiting.erase(id);
            return fail(std::move(w.error()).context(tr("写入服务器失败", "Couldn't write to the server")));
        }
        if (slot->wait_until(std::chrono::steady_clock::now() + limit)) {
            std::lock_guard lock(slot->m);
            if (slot->is_error) return fail(error_text(slot->value));
            return slot->value;
        }
        {
            std::lock_guard lock(sh_->pending.m);
            // From here on a late reply finds no slot and is dropped.
            sh_->pending.waiting.erase(id);
        }
        // Tells the server that it can give up the work. The result is ignored, since the caller
        // gets the timeout either way.
        Json p = Json::object();
        p["requestId"] = id;
        p["reason"] = "timeout";
        (void)notify("notifications/cancelled", p);
        return fail(timed_out(method, limit));
    }

    Status notify(const std::string& method, const Json& params) override {
        return sh_->write_line(notification_message(method, params));
    }

    bool is_alive() const override { return sh_->alive; }
    pid_t pid() const { return pgid_; }

    void close() override {
        // Closing the input comes first, as the end of input is the server's cue to exit by
        // itself. The steps then get harsher: about 1 s of polling, SIGTERM to the group, about 1
        // s more, then SIGKILL and a blocking wait.
        sh_->close_stdin();
        std::lock_guard lock(child_m_);
        // Skipped when the process is already dealt with, so the destructor can run after an
        // explicit close() or after process_exited().
        if (!reaped_) {
            auto poll_exit = [this] {
                // 20 tries 50 ms apart, about 1 s in all.
                for (int i = 0; i < 20; ++i) {
                    auto r = child_.try_wait();
                    if (!r || *r) return true;  // ended (or nothing left to wait for)
                    std::this_thread::sleep_for(50ms);
                }
                return false;
            };
            if (poll_exit()) {
                // Whatever it left running in its group goes too.
                if (pgid_ > 0) ::killpg(pgid_, SIGTERM);
            } else {
                if (pgid_ > 0) ::killpg(pgid_, SIGTERM);
                if (!poll_exit()) {
                    if (pgid_ > 0) ::killpg(pgid_, SIGKILL);
                    (void)child_.wait();
                }
            }
            reaped_ = true;
            std::lock_guard groups(g_groups_m);
            g_groups.erase(pgid_);
        }
        sh_->alive = false;
        // What the server wrote until its output ended is read and logged
        // before this returns, so nothing is written to its log after a
        // close, unless a process it left in another group keeps the output
        // open beyond the grace. (The reading thread holds no transport,
        // and the handler it calls closes none, so this never waits on it.)
        (void)sh_->wait_output_done(kOutputGrace);
    }

    // The server's process has exited (it is a zombie until reaped here).
    // Its last replies are read first; its output may stay open in a process
    // it left behind, so that wait is short. Then whatever else runs in its
    // group is told to end, the process is reaped, and the connection is
    // closed as if the output had ended.
    void process_exited() {
        (void)sh_->wait_output_done(kOutputGrace);
        {
            std::lock_guard lock(child_m_);
            if (!reaped_) {
                // Before the reap: the zombie keeps the group's id from being reused.
                if (pgid_ > 0) ::killpg(pgid_, SIGTERM);
                (void)child_.try_wait();
                // Tells a later close() that there is no process left to poll or signal.
                reaped_ = true;
                std::lock_guard groups(g_groups_m);
                g_groups.erase(pgid_);
            }
        }
        // Does nothing if close() was there first; likewise end_connection() returns early if the
        // stdout thread has already reported the end.
        sh_->close_stdin();
        sh_->end_connection();
    }

private:
    // The most that close() and process_exited() wait for the output to be read to its end.
    static constexpr std::chrono::milliseconds kOutputGrace{500};
    std::shared_ptr<StdioShared> sh_;
    std::mutex child_m_;
    util::Child child_;
    // The child's pid, which is also its group's id because spawn_stdio asks for a new process
    // group. It is initialised from child_, so it must stay declared after it.
    pid_t pgid_;
    bool reaped_ = false;
    // Ids need to be unique only within one transport, since each has its own PendingMap.
    std::atomic<uint64_t> next_id_{1};
};

}  // namespace

void terminate_all_servers() {
    // Only sends the signal: nothing is waited for or reaped, and the groups stay in the set for
    // their transports to remove.
    std::lock_guard lock(g_groups_m);
    for (pid_t g : g_groups)
        if (g > 0) ::killpg(g, SIGTERM);
}

std::string search_path() {
    // The entries of PATH keep their order and come first, so they win over the added directories.
    // With PATH=/usr/bin:/bin and an existing /usr/local/bin, the result begins
    // "/usr/bin:/bin:/usr/local/bin".
    std::vector<std::string> list;
    const std::string path = env_text("PATH");
    if (!path.empty()) {
        size_t start = 0;
        for (;;) {
            auto colon = path.find(':', start);
            // For the last entry colon is npos; the length is then still huge, and substr cuts it
            // at the end of the text.
            list.push_back(path.substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    const std::string home = env_text("HOME");
    std::vector<std::string> candidates = {"/opt/homebrew/bin", "/usr/local/bin"};
    for (const char* sub : {".local/bin", ".cargo/bin", ".bun/bin", ".volta/bin", ".deno/bin"})
        candidates.push_back((fs::path(home) / sub).string());
    candidates.push_back("/usr/bin");
    candidates.push_back("/bin");
    for (const auto& c : candidates)
        if (std::find(list.begin(), list.end(), c) == list.end() && is_dir(c)) list.push_back(c);
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ':';
        out += list[i];
    }
    return out;
}

Result<std::string> find_program(const std::string& command, const std::string& path) {
    auto not_found = [&] {
        return fail(trf("找不到命令 {}（PATH 里没有；装好后重试，或写完整路径）",
                        "Command {} not found (not on PATH; install it or use a full path)", command));
    };
    if (command.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (!home) return not_found();
        // Drops the "~/": with HOME=/home/u, "~/bin/srv" becomes /home/u/bin/srv.
        return (fs::path(home) / command.substr(2)).string();
    }
    // A command with a slash is taken as a path and not looked up, so a wrong one shows up only
    // when the process is started.
    if (command.find('/') != std::string::npos) return command;
    size_t start = 0;
    for (;;) {
        auto colon = path.find(':', start);
        std::string dir = path.substr(start, colon - start);
        std::string candidate = (fs::path(dir) / command).string();
        if (is_regular(candidate)) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return not_found();
}

Result<TransportPtr> spawn_stdio(const config::StdioTransport& settings, manager::ServerLog log, EventHandler on_event) {
    // Resolves the program and directory, starts the process, then hands its pipes to the threads.
    // One search path serves both the lookup here and the child's own PATH.
    const std::string path = search_path();
    auto program = find_program(settings.command, path);
    if (!program) return fail(program.error());
    const char* home = std::getenv("HOME");
    std::string cwd;
    // An unset or empty directory means the home directory.
    if (settings.cwd && !settings.cwd->empty()) {
        cwd = *settings.cwd;
        if (cwd.starts_with("~/")) {
            if (!home) return fail("HOME 未设置");
            cwd = (fs::path(home) / cwd.substr(2)).string();
        }
    } else {
        if (!home) return fail("HOME 未设置");
        cwd = home;
    }

    util::SpawnOptions o;
    o.argv.push_back(*program);
    for (const auto& a : settings.args) o.argv.push_back(a);
    // Set before the configured variables, so a PATH among them replaces this one for the child.
    // The program itself has already been looked up by then.
    o.env["PATH"] = path;
    for (const auto& [k, v] : settings.env) o.env[k] = v;
    o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = true;
    o.cwd = cwd;
    // A group of its own lets killpg reach the helpers a server starts without hitting this
    // process.
    o.new_process_group = true;
    auto child = util::spawn(o);
    if (!child) return fail(std::move(child.error()).context(trf("启动 {} 失败", "Couldn't start {}", *program)));

    auto sh = std::make_shared<StdioShared>();
    sh->stdin_fd = child->take_stdin_fd();
    sh->log = log;
    sh->on_event = std::move(on_event);
    // Each reading thread closes its own descriptor once it runs; until then the two belong to
    // this function.
    const int out_fd = child->take_stdout_fd();
    const int err_fd = child->take_stderr_fd();
    std::string args;
    for (size_t i = 0; i < settings.args.size(); ++i) {
        if (i) args += ' ';
        args += settings.args[i];
    }
    manager::append_log(log, fmt::format("start pid={} {} {}", child->pid(), *program, args));
    // Built before the threads start, so that the failure path below can use close() to end the
    // process.
    auto transport = std::make_shared<StdioTransport>(sh, std::move(*child));
    // Records who owns err_fd if a thread can't be started: still false, it must be closed here;
    // true, the running stderr thread closes it.
    bool err_read = false;
    try {
        util::spawn_named("tovra-mcp-stderr", [sh, err_fd] { read_stderr_loop(sh, err_fd); }).detach();
        err_read = true;
        util::spawn_named("tovra-mcp-stdout", [sh, out_fd] { read_stdout_loop(sh, out_fd); }).detach();
    } catch (const std::system_error& e) {
        if (!err_read) ::close(err_fd);
        ::close(out_fd);
        sh->mark_output_done();  // no reader of the output: nothing to wait for
        transport->close();
        return fail(e.what());
    }
    // Notices the process's end without reaping it (close() may reap first:
    // then the wait ends with ECHILD and there is nothing left to do).
    try {
        // Weak, so that the watcher, which may wait as long as the server lives, doesn't keep the
        // transport from being destroyed.
        std::weak_ptr<StdioTransport> weak = transport;
        util::spawn_named("tovra-mcp-wait", [weak, pid = transport->pid()] {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            if (auto t = weak.lock()) t->process_exited();
        }).detach();
    } catch (const std::system_error& e) {
        // Without the watcher the end is still noticed when the output ends.
        util::warn(fmt::format("MCP 无法监视服务器进程：{}", e.what()));
    }
    return TransportPtr(transport);
}

// ---- event streams -------------------------------------------------------------------

bool EventStreamParser::line(std::string_view l, const std::function<bool(const std::string&)>& on_event) {
    // Only "data:" lines are kept; other fields and comments fall through. Lines of one event are
    // joined with a line feed, so "data: {" and "data: }" give "{\n}".
    if (l.size() >= 5 && l.starts_with("data:")) {
        if (!data_.empty()) data_ += '\n';
        std::string_view rest = l.substr(5);
        // One leading space belongs to the format; further ones are data.
        if (rest.starts_with(' ')) rest.remove_prefix(1);
        data_.append(rest);
        return true;
    }
    // A blank line ends the event. One without data before it, as after a keep-alive comment,
    // delivers nothing.
    if (l.empty() && !data_.empty()) {
        std::string event = std::move(data_);
        data_.clear();
        // True from the handler means that it has what it wanted: done_ then stops feed() and
        // finish().
        if (on_event(event)) {
            done_ = true;
            return false;
        }
    }
    return true;
}

Status EventStreamParser::feed(std::string_view bytes, const std::function<bool(const std::string&)>& on_event) {
    // Counts the whole stream and not just one event, which bounds partial_ and data_ as well.
    total_ += bytes.size();
    if (total_ > MAX_MESSAGE_BYTES)
        return fail(trf("事件流超过 {} 字节", "The event stream is larger than {} bytes", MAX_MESSAGE_BYTES));
    while (!bytes.empty() && !done_) {
        auto nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            partial_.append(bytes);
            return {};
        }
        partial_.append(bytes.substr(0, nl));
        bytes.remove_prefix(nl + 1);
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        std::string l = std::move(partial_);
        partial_.clear();
        // Checked on whole lines because a chunk may end in the middle of a character.
        if (!util::is_valid_utf8(l))
            return fail(tr("服务器的事件流不是 UTF-8 文本", "The server's event stream isn't UTF-8 text"));
        if (!line(l, on_event)) break;
    }
    return {};
}

void EventStreamParser::finish(const std::function<bool(const std::string&)>& on_event) {
    // Delivers what a stream left without its closing blank line: after a body of just "data: {}",
    // the partial line is taken first and the empty line below then hands over "{}".
    if (done_) return;
    if (!partial_.empty()) {
        std::string l = std::move(partial_);
        partial_.clear();
        if (l.back() == '\r') l.pop_back();
        if (util::is_valid_utf8(l) && !line(l, on_event)) return;
    }
    if (!data_.empty()) line("", on_event);
}

// ---- Streamable HTTP ---------------------------------------------------------------------

namespace {

// Marks the error with which post() stops a transfer on purpose, so that it can be told apart from
// a real failure.
constexpr std::string_view STREAM_DONE_DOMAIN = "mcp.stream_done";

// Accepts 0x20 to 0x7e, and tabs if asked. This keeps line breaks out of the session id, which is
// later sent back as a request header.
bool visible_ascii(std::string_view v, bool tabs) {
    for (unsigned char c : v)
        if (!((c >= 0x20 && c <= 0x7e) || (tabs && c == '\t'))) return false;
    return true;
}

// Must be owned by a shared_ptr, as connect_http does: send_answer calls shared_from_this(), which
// throws otherwise.
class HttpTransport final : public McpTransport, public std::enable_shared_from_this<HttpTransport> {
public:
    HttpTransport(std::string url, std::map<std::string, std::string> headers, manager::ServerLog log, EventHandler on_event)
        : url_(std::move(url)), headers_(std::move(headers)), log_(std::move(log)), on_event_(std::move(on_event)) {}

    // For an event stream either `streamed` or stream_ended_without_reply is set and `body` stays
    // empty; for anything else only `body` is filled.
    struct Reply {
        long status = 0;
        std::string content_type;
        std::string body;        // a JSON reply, or the start of a refusal
        std::optional<Json> streamed;  // the event stream's result value
        bool streamed_error = false;
        bool stream_ended_without_reply = false;
    };

    // One POST; an event stream is read as it arrives, for the reply of `id` (if any).
    Result<Reply> post(const Json& message, std::chrono::milliseconds deadline, std::optional<uint64_t> id) {
        util::http::Request req;
        req.method = "POST";
        req.url = url_;
        req.headers.emplace_back("content-type", "application/json");
        req.headers.emplace_back("accept", "application/json, text/event-stream");
        for (const auto& [k, v] : headers_) req.headers.emplace_back(k, v);
        {
            std::lock_guard lock(session_m_);
            if (session_) req.headers.emplace_back("mcp-session-id", *session_);
        }
        {
            std::lock_guard lock(protocol_m_);
            if (protocol_) req.headers.emplace_back("mcp-protocol-version", *protocol_);
        }
        req.body = compact(message);
        req.connect_timeout = deadline;
        req.total_timeout = deadline;
        req.max_body = MAX_MESSAGE_BYTES;
        // A redirect is not followed but comes back as its 3xx status, so the configured headers
        // go to url_ alone.
        req.max_redirects = 0;
        // A refusal must arrive as a reply, since request() needs its status and shows part of its
        // body.
        req.fail_on_status = false;
        req.user_agent = std::string("Tovra");
        // In a dry run only loopback is reached, judged by the host libcurl itself parsed.
        req.check_target = [](const util::http::Target& t) -> Status {
            if (dry_run::is_active() && !util::http::is_loopback_host(t.host))
                return fail(fmt::format("[dry-run] {} not reached", t.url));
            return {};
        };

        Reply reply;
        bool is_stream = false;
        EventStreamParser parser;
        // Lives for this POST alone and holds at most the one slot. Without an id it is empty, so
        // the stream is read to its end.
        PendingMap pending;
        auto slot = std::make_shared<ReplySlot>();
        if (id) pending.waiting[*id] = slot;
        // Notifications and server requests that precede the reply are handled as they come; the
        // result turns true once the reply has filled the slot. An event that isn't JSON is
        // skipped.
        auto on_sse = [&](const std::string& data) {
            Json j;
            try {
                j = Json::parse(data);
            } catch (const std::exception&) {
                return false;
            }
            dispatch_line(j, pending, on_event_, [this](const Json& answer) { send_answer(answer); });
            std::lock_guard lock(slot->m);
            return slot->filled;
        };
        req.on_head = [&](long status, const std::vector<std::pair<std::string, std::string>>& head) -> Status {
            reply.status = status;
            for (const auto& [k, v] : head) {
                if (k == "mcp-session-id" && visible_ascii(v, true)) {
                    std::lock_guard lock(session_m_);
                    session_ = v;
                }
                if (k == "content-type" && visible_ascii(v, false)) reply.content_type = util::ascii_lower(v);
            }
            // Only a successful reply is parsed as a stream; an error status with the same type
            // goes into `body`. The type was lowercased and is matched by its start, so
            // "Text/Event-Stream; charset=utf-8" counts too.
            is_stream = status >= 200 && status < 300 && reply.content_type.starts_with("text/event-stream");
            return {};
        };
        req.on_data = [&](std::string_view chunk) -> Status {
            if (!is_stream) {
                reply.body.append(chunk);
                return {};
            }
            if (auto st = parser.feed(chunk, on_sse); !st) return st;
            // Returning an error is how the callback ends the transfer early, as the server may
            // keep the stream open after the reply.
            if (parser.done()) return fail(Error("done").tag(STREAM_DONE_DOMAIN, 1));
            return {};
        };
        auto r = util::http::send(req);
        if (!r) {
            if (r.error().tag(STREAM_DONE_DOMAIN)) {
                // the reply came; the rest of the stream is dropped
            } else {
                // Once a stream has begun the server was clearly reached, so the error is passed
                // on as it is.
                if (is_stream && reply.status) return fail(r.error());
                return fail(trf("连不上 {}：{}", "Couldn't reach {}: {}", url_, r.error().root_cause()));
            }
        } else {
            if (reply.status == 0) reply.status = r->status;
            // Only after a normal end; a transfer that broke off has already returned above.
            if (is_stream) parser.finish(on_sse);
        }
        if (is_stream) {
            std::lock_guard lock(slot->m);
            if (slot->filled) {
                reply.streamed = slot->value;
                reply.streamed_error = slot->is_error;
            } else {
                reply.stream_ended_without_reply = true;
            }
        }
        return reply;
    }

    Result<Json> request(const std::string& method, const Json& params, std::chrono::milliseconds limit) override {
        const uint64_t id = next_id_.fetch_add(1);
        auto r = post(request_message(id, method, params), limit, id);
        if (!r) return fail(r.error());
        bool had_session;
        {
            std::lock_guard lock(session_m_);
            had_session = session_.has_value();
        }
        // With a session, 404 means that the server no longer knows it, so this transport is
        // finished and the handler is told. Without one it is an ordinary HTTP error, reported
        // below.
        if (r->status == 404 && had_session) {
            alive_ = false;
            if (on_event_) on_event_(true);
            return fail(tr("服务器的会话已过期，请重试", "The server session expired; try again"));
        }
        if (r->status < 200 || r->status >= 300) {
            const std::string body = util::is_valid_utf8(r->body) ? excerpt(r->body, 300) : std::string();
            if (r->status == 401 || r->status == 403)
                return fail(trf("服务器拒绝访问（HTTP {}）：检查请求头里的密钥。{}",
                                "The server refused access (HTTP {}): check the key in the headers. {}", r->status, body));
            return fail(trf("HTTP {}：{}", "HTTP {}: {}", r->status, body));
        }
        // Stays null if the reply is valid JSON with neither an error nor a result; the caller
        // gets that null as a success.
        Json result;
        if (r->streamed) {
            if (r->streamed_error) return fail(error_text(*r->streamed));
            result = *r->streamed;
        } else if (r->stream_ended_without_reply) {
            return fail(tr("服务器的事件流结束了，但没有回复", "The server's event stream ended without a reply"));
        } else {
            Json j;
            try {
                j = Json::parse(r->body);
            } catch (const std::exception&) {
                return fail(trf("服务器的回复不是 JSON：{}", "The server's reply isn't JSON: {}",
                                util::lossy_utf8(excerpt(util::lossy_utf8(r->body), 200))));
            }
            if (j.is_object()) {
                if (auto e = j.find("error"); e != j.end()) return fail(error_text(*e));
                if (auto res = j.find("result"); res != j.end()) result = *res;
            }
        }
        // The agreed version goes into the headers of later POSTs. The initialize request itself
        // is sent before one is known.
        if (method == "initialize" && result.is_object()) {
            if (auto v = result.find("protocolVersion"); v != result.end() && v->is_string()) {
                std::lock_guard lock(protocol_m_);
                protocol_ = v->get<std::string>();
            }
        }
        return result;
    }

    Status notify(const std::string& method, const Json& params) override {
        // Only a failed transfer is an error for the caller; a refusal by status is just logged.
        auto r = post(notification_message(method, params), 10s, std::nullopt);
        if (!r) return fail(r.error());
        if (r->status < 200 || r->status >= 300) manager::append_log(log_, fmt::format("notify {}: HTTP {}", method, r->status));
        return {};
    }

    bool is_alive() const override { return alive_; }

    // Answers a request that the server sent inside an event stream (a ping,
    // or a method this client does not offer) with a POST of its own, as the
    // server expects. It goes out from a thread of its own, since the
    // transfer that carries the stream is still under way on this one, and
    // the server may finish the stream only once it has the answer.
    void send_answer(const Json& answer) {
        const std::string id = answer.contains("id") ? compact(answer["id"]) : std::string("null");
        try {
            // The captured shared_ptr keeps the transport alive until the POST is over, even if
            // its owner lets go of it meanwhile.
            util::spawn_named("tovra-mcp-answer", [self = shared_from_this(), answer, id] {
                auto r = self->post(answer, 10s, std::nullopt);
                if (!r) manager::append_log(self->log_, fmt::format("answer {}: {}", id, r.error().to_string()));
                else if (r->status < 200 || r->status >= 300)
                    manager::append_log(self->log_, fmt::format("answer {}: HTTP {}", id, r->status));
            }).detach();
        } catch (const std::system_error& e) {
            manager::append_log(log_, fmt::format("answer {}: {}", id, e.what()));
        }
    }

    void close() override {
        alive_ = false;
        // Copied so that session_m_ isn't held during the DELETE, which can take up to 3 s.
        // Without a session there is nothing to end on the server.
        std::optional<std::string> session;
        {
            std::lock_guard lock(session_m_);
            session = session_;
        }
        if (!session) return;
        util::http::Request req;
        req.method = "DELETE";
        req.url = url_;
        req.headers.emplace_back("mcp-session-id", *session);
        for (const auto& [k, v] : headers_) req.headers.emplace_back(k, v);
        req.connect_timeout = 3s;
        req.total_timeout = 3s;
        req.max_redirects = 0;
        req.fail_on_status = false;
        req.max_body = 64 * 1024;
        (void)util::http::send(req);
        manager::append_log(log_, "session closed");
    }

private:
    std::string url_;
    std::map<std::string, std::string> headers_;
    manager::ServerLog log_;
    // Runs on whichever thread is inside request() or post(), including the threads of
    // send_answer.
    EventHandler on_event_;
    std::mutex session_m_;
    // Taken from the reply headers and sent with later POSTs; a newer value replaces it.
    std::optional<std::string> session_;
    std::mutex protocol_m_;
    std::optional<std::string> protocol_;
    std::atomic<uint64_t> next_id_{1};
    // Goes false on close() or an expired session and is not set back, so going on takes a new
    // transport.
    std::atomic<bool> alive_{true};
};

}  // namespace

Result<TransportPtr> connect_http(const std::string& url, const std::map<std::string, std::string>& headers,
                                  manager::ServerLog log, EventHandler on_event) {
    // Sends nothing yet: an unreachable server shows up at the first request.
    return TransportPtr(std::make_shared<HttpTransport>(url, headers, std::move(log), std::move(on_event)));
}

Result<std::vector<Json>> list_tools(McpTransport& transport) {
    // Gathers the pages in order. If one fails, the error is returned and the tools gathered so
    // far are dropped.
    std::vector<Json> tools;
    std::optional<std::string> cursor;
    for (int page = 1;; ++page) {
        Json params = Json::object();
        if (cursor) params["cursor"] = *cursor;
        auto r = transport.request("tools/list", params, 30s);
        if (!r) return fail(r.error());
        if (r->is_object()) {
            if (auto t = r->find("tools"); t != r->end() && t->is_array())
                for (const auto& d : *t) tools.push_back(d);
        }
        // A missing, empty or non-string nextCursor leaves this unset, which marks the last page.
        cursor.reset();
        if (r->is_object())
            if (auto c = r->find("nextCursor"); c != r->end() && c->is_string() && !c->get<std::string>().empty())
                cursor = c->get<std::string>();
        // The limit of 50 pages ends the loop even for a server that keeps sending a cursor; what
        // was gathered is then returned as a success.
        if (!cursor || page >= 50) return tools;
    }
}

}  // namespace tovra::providers::mcp::client
