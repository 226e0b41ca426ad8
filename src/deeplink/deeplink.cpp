#include "deeplink/deeplink.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "trace/trace.hpp"
#include "util/encoding.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::deeplink {

namespace {

std::optional<settings::Page> page_named(std::string_view name) {
    // Walks the enum by value from 0 to About, so a page whose value lies above About would not be
    // found by name.
    for (int i = 0; i <= static_cast<int>(settings::Page::About); ++i) {
        auto p = static_cast<settings::Page>(i);
        if (util::ascii_iequals(settings::page_identifier(p), name)) return p;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    size_t pos = 0;
    // The bound is inclusive because a query ending in "&" leaves pos equal to its size; find and
    // substr accept that, and the empty last pair is skipped.
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        size_t eq = pair.find('=');
        // The name is compared as written, without decoding, and a pair without "=" is skipped.
        // Only the first "=" splits, so "q=a=b" gives the value "a=b".
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            std::string out =
                util::lossy_utf8(*util::percent_decode(pair.substr(eq + 1), util::PercentDecoding::QueryValue));
            // The first pair with the name decides, even when its value is empty: "q=&q=x" yields
            // nothing, not "x".
            if (out.empty()) return std::nullopt;
            return out;
        }
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return std::nullopt;
}

bool is_valid_plugin_id(std::string_view id) {
    size_t parts = 0, pos = 0;
    while (true) {
        size_t dot = id.find('.', pos);
        std::string_view part = id.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // Catches the empty id, a leading or trailing dot and a double dot alike, since each
        // leaves an empty part: "com." splits into "com" and "".
        if (part.empty() || part[0] == '-') return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return parts >= 2;
}

std::optional<DeepLink> parse(std::string_view url) {
    constexpr std::string_view scheme = "tovra://";
    // The scheme must be in lower case here, although is_link_argument accepts other cases;
    // receive_step then reports such a link as unknown.
    if (!url.starts_with(scheme)) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    std::string_view path = rest, query;
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        path = rest.substr(0, q);
        query = rest.substr(q + 1);
    }
    // Read before the route is known, because Show, Plugin and Scope links carry it. Query values
    // are percent-decoded, while the path segments below are used as written.
    auto q = query_param(query, "q");
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    DeepLink link;
    link.q = q;
    if (path.starts_with("plugin/")) {
        std::string_view ids = path.substr(7);
        size_t slash = ids.find('/');
        // Exactly two non-empty segments must follow: "plugin/a/b" gives id "a" and command "b",
        // while "plugin/a" and "plugin/a/b/c" are refused.
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view plugin = ids.substr(0, slash), command = ids.substr(slash + 1);
        if (plugin.empty() || command.empty() || command.find('/') != std::string_view::npos) return std::nullopt;
        link.kind = DeepLink::Kind::Plugin;
        link.id = plugin;
        link.command = command;
        return link;
    }
    if (path.find('/') == std::string_view::npos) {
        if (path.empty() || path == "show") {
            link.kind = DeepLink::Kind::Show;
            return link;
        }
        // The routes below take no q. Clearing it keeps a stray "?q=" out of the link, where it
        // would also make two otherwise equal links compare as different.
        link.q.reset();
        if (path == "hide") {
            link.kind = DeepLink::Kind::Hide;
            return link;
        }
        if (path == "settings") {
            link.kind = DeepLink::Kind::Settings;
            return link;
        }
        if (path == "install-plugin") {
            auto id = query_param(query, "id");
            if (!id || !is_valid_plugin_id(*id)) return std::nullopt;
            link.kind = DeepLink::Kind::InstallPlugin;
            link.id = *id;
            return link;
        }
        return std::nullopt;
    }
    size_t slash = path.find('/');
    std::string_view route = path.substr(0, slash);
    std::string_view arg = path.substr(slash + 1);
    // Keeps the first segment after the route; when no slash follows, find gives npos and substr
    // keeps everything.
    arg = arg.substr(0, arg.find('/'));
    if (route == "scope") {
        if (arg.empty()) return std::nullopt;
        link.kind = DeepLink::Kind::Scope;
        link.id = arg;
        // path is filled only when more segments follow. "scope/mcp:srv/tool" gives id "mcp:srv"
        // and path "mcp:srv/tool", while "scope/clips" gives id "clips" and an empty path.
        if (std::string_view whole = path.substr(slash + 1); whole.size() > arg.size()) link.path = whole;
        return link;
    }
    if (route == "debug") {
        // Snapshot links exist only while the environment variable is set; otherwise they count as
        // unknown links.
        if (arg != "snapshot" || !std::getenv("TOVRA_SNAPSHOT_DIR")) return std::nullopt;
        link.kind = DeepLink::Kind::Snapshot;
        // Here q names the snapshot instead of being a search text, so it moves to prefix and is
        // cleared from the link.
        link.prefix = q ? *q : default_snapshot_name();
        link.q.reset();
        return link;
    }
    if (route == "settings") {
        auto page = page_named(arg);
        if (!page) return std::nullopt;
        link.kind = DeepLink::Kind::Settings;
        link.page = page;
        link.q.reset();
        return link;
    }
    return std::nullopt;
}

std::string scope_to_open(const DeepLink& link, const std::function<bool(std::string_view)>& is_scope) {
    // With a single segment path is empty, so is_scope is not asked and the id is used even if no
    // such scope exists.
    if (!link.path.empty() && is_scope(link.path)) return link.path;
    return link.id;
}

std::string safe_prefix(std::string_view prefix) {
    std::string out;
    size_t i = 0;
    while (i < prefix.size()) {
        size_t start = i;
        char32_t c = util::next_char(prefix, i);
        // Works by whole characters, not bytes: a letter of several bytes is copied intact, and a
        // symbol of several bytes becomes one "_". "a/b c" becomes "a_b_c".
        if (c == U'-' || util::is_alphabetic(c) || util::is_numeric(c)) out.append(prefix.substr(start, i - start));
        else out += '_';
    }
    return out;
}

void UrlChannel::send(std::vector<std::string> urls) {
    std::lock_guard lock(mu_);
    batches_.push_back(std::move(urls));
}

std::vector<std::vector<std::string>> UrlChannel::take_all() {
    std::lock_guard lock(mu_);
    std::vector<std::vector<std::string>> out(batches_.begin(), batches_.end());
    batches_.clear();
    return out;
}

void receive_step(UrlChannel& channel, const std::function<void(const DeepLink&)>& dispatch) {
    // take_all empties the queue under its lock and returns before the first dispatch. The handler
    // therefore runs unlocked and may send to the same channel; what it sends waits for the next
    // pass.
    for (const auto& batch : channel.take_all()) {
        for (const auto& url : batch) {
            trace::log("deeplink " + util::escape_controls(url));
            auto link = parse(url);
            if (!link) {
                util::warn("不认识的链接 " + util::escape_controls(url));
                continue;
            }
            dispatch(*link);
        }
    }
}

void start_receive_task(std::shared_ptr<UrlChannel> channel, util::Executor& foreground,
                        std::function<void(const DeepLink&)> dispatch, std::function<bool()> alive) {
    struct Loop {
        static void step(std::shared_ptr<UrlChannel> ch, util::Executor* ex,
                         std::function<void(const DeepLink&)> d, std::function<bool()> alive) {
            if (!alive()) return;
            receive_step(*ch, d);
            // The next pass is posted only after this one has finished, so passes never overlap
            // and the period is 100 ms plus the time dispatch takes. Once alive returns false
            // nothing is posted again and the loop ends.
            ex->post_after(std::chrono::milliseconds(100), [ch, ex, d, alive] { step(ch, ex, d, alive); });
        }
    };
    // The closures share ownership of the channel but hold the executor by plain pointer, so the
    // executor must outlive the loop.
    foreground.post([channel, ex = &foreground, dispatch, alive] { Loop::step(channel, ex, dispatch, alive); });
}

// ---- single instance ----
//
// Protocol: the second start connects, writes one line per URL (or the one
// line "reopen" without URLs), then shuts its side down; the running one
// answers "ok" once it has taken the message. Only the same user is listened
// to (SO_PEERCRED); the socket and its lock are 0600. One thread serves every
// connection with poll, each with its own deadline, so a client that never
// finishes its message holds up nobody else.

struct InstanceServer::Shared {
    std::shared_ptr<UrlChannel> channel;
    // Guards reopen alone: on_reopen sets it on the caller's thread while the socket thread reads
    // it. listen_fd is set before that thread starts.
    std::mutex mu;
    std::function<void()> reopen;
    int listen_fd = -1;
    std::atomic<bool> stopping{false};
};

namespace {

// Counts the whole message with its framing. "url " and the newline take 5 bytes, so a single URL
// may have up to 65531 bytes. Sender and receiver both check against this value.
constexpr size_t MAX_MESSAGE = 64 * 1024;
// A connection beyond this number is closed without an answer, which the sender reports as no
// answer.
constexpr size_t MAX_CLIENTS = 32;
// Runs from the accept and is not extended by arriving data, so sending a byte now and then
// doesn't keep a connection open.
constexpr auto CLIENT_DEADLINE = std::chrono::seconds(2);
constexpr int ANSWER_TIMEOUT_MS = 2000;

Error no_answer() {
    return Error(trf("正在运行的 Tovra 没有回应，链接没有送达", "The running Tovra didn't answer; the link was not delivered"));
}

Error too_long() {
    return Error(trf("链接超过 64 KB，没有送达正在运行的 Tovra", "The link is over 64 KB; it was not delivered to the running Tovra"));
}

Result<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The size must stay below that of sun_path so that the copy, which includes the terminating
    // zero, fits. A zero byte inside the path would end it early and name another file.
    if (path.find('\0') != std::string::npos || path.size() >= sizeof(addr.sun_path))
        return fail(trf("套接字路径太长：{}", "The socket path is too long: {}", path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// Waits up to `ms` for `events` on `fd`; false on a time-out or an error.
bool wait_for(int fd, short events, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{fd, events, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        // A negative timeout would make poll wait forever. Zero still checks the descriptor once,
        // so data already there is seen even after the deadline.
        if (left < 0) left = 0;
        int r = poll(&p, 1, left);
        // poll also reports hang-ups and errors that weren't asked for, so true means the next
        // read or send won't block, not that it will succeed.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// claim_instance retries while connected is false and gives up at once when it is true. A full
// backlog and an over-long message set it too, though nothing has been sent then.
struct SendError {
    Error error;
    bool connected = false;  // the connect succeeded: a live peer that didn't answer
};

std::expected<void, SendError> send_to(const std::string& path, const std::vector<std::string>& urls) {
    auto addr = address_of(path);
    if (!addr) return std::unexpected(SendError{addr.error()});
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(SendError{errno_error(errno)});
    if (connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr)) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        // A Unix socket whose backlog is full says EAGAIN: the listener is
        // there but doesn't take connections.
        close(fd);
        if (e == EAGAIN) return std::unexpected(SendError{no_answer(), true});
        return std::unexpected(SendError{errno_error(e)});
    }
    std::string msg;
    if (urls.empty()) msg = "reopen\n";
    for (const auto& u : urls) {
        std::string clean = u;
        for (char& c : clean)
            if (c == '\n' || c == '\r') c = ' ';
        msg += "url " + clean + "\n";
    }
    // The running app reads at most MAX_MESSAGE bytes of one start.
    if (msg.size() > MAX_MESSAGE) {
        close(fd);
        return std::unexpected(SendError{too_long(), true});
    }
    // One deadline covers sending and waiting for the answer together, so a slow send leaves less
    // time for the answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ANSWER_TIMEOUT_MS);
    auto left_ms = [&] {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, d.count()));
    };
    size_t off = 0;
    while (off < msg.size()) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and by
        // default end the process. A send may also take only part of the message, hence the
        // offset.
        ssize_t n = ::send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait_for(fd, POLLOUT, left_ms())) continue;
        if (n <= 0) {
            close(fd);
            return std::unexpected(SendError{no_answer(), true});
        }
        off += static_cast<size_t>(n);
    }
    // Marks the end of the message. serve acts on a message only when it reads end of input, so
    // without this both sides would wait until their deadlines. The reading side stays open for
    // the answer.
    shutdown(fd, SHUT_WR);
    std::string answer;
    // A stream may deliver the answer in pieces, so reading goes on until a newline, end of input,
    // the deadline or 16 bytes. The longest answer, "too-long\n", has 9.
    while (answer.size() < 16) {
        if (!wait_for(fd, POLLIN, left_ms())) break;
        char buf[16];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
        if (answer.find('\n') != std::string::npos) break;
    }
    close(fd);
    if (answer.starts_with("too-long\n")) return std::unexpected(SendError{too_long(), true});
    // Also covers an empty or cut answer, as when the other side closed the connection without
    // replying.
    if (!answer.starts_with("ok\n")) return std::unexpected(SendError{no_answer(), true});
    return {};
}

// Hands one finished message to the channel or the reopen handler; false
// when its last line was unfinished (and dropped).
bool take_message(const std::string& data, const std::shared_ptr<InstanceServer::Shared>& shared) {
    std::vector<std::string> urls;
    bool reopen = false;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) break;
        std::string_view line(data.data() + pos, nl - pos);
        if (line == "reopen") reopen = true;
        else if (line.starts_with("url ")) urls.emplace_back(util::lossy_utf8(line.substr(4)));
        pos = nl + 1;
    }
    // Complete lines are delivered even when the last one was cut. "url a\nurl b" queues "a" and
    // stops at position 6 of 11, so the function returns false and the sender gets no "ok".
    if (!urls.empty()) shared->channel->send(std::move(urls));
    if (reopen) {
        // The handler is copied under the lock and called after it is released, so it may call
        // on_reopen itself without a deadlock, and a slow handler doesn't block that call.
        std::function<void()> fn;
        {
            std::lock_guard lock(shared->mu);
            fn = shared->reopen;
        }
        if (fn) fn();
    }
    return pos == data.size();
}

// The kernel records these credentials at connect time, so the peer can't choose them. A failed
// query counts as another user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void serve(const std::shared_ptr<InstanceServer::Shared>& shared) {
    struct Client {
        int fd;
        std::string data;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Client> clients;
    while (!shared->stopping) {
        std::vector<pollfd> fds;
        // The listening socket has index 0, so client i is at fds[i + 1]. clients must not change
        // between building this list and reading its results.
        fds.push_back({shared->listen_fd, POLLIN, 0});
        auto now = std::chrono::steady_clock::now();
        // Without clients poll waits with no limit; the destructor ends that wait by shutting the
        // listening socket down.
        int timeout = -1;
        for (const auto& c : clients) {
            fds.push_back({c.fd, POLLIN, 0});
            // The cast drops fractions of a millisecond. With 0.4 ms left it gives 0, and the
            // added 1 lets poll sleep past the deadline instead of spinning until it comes.
            int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count()) + 1;
            ms = std::max(ms, 0);
            if (timeout < 0 || ms < timeout) timeout = ms;
        }
        int r = poll(fds.data(), fds.size(), timeout);
        if (shared->stopping) break;
        // An interrupted poll goes on below: the r > 0 checks skip the results, but deadlines are
        // still enforced. Other errors pause briefly so that a lasting one doesn't become a busy
        // loop.
        if (r < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        now = std::chrono::steady_clock::now();
        // Clients first (their indexes match `fds` from 1 on), then new ones.
        std::vector<Client> kept;
        for (size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            bool done = false, finished = false, overflow = false;
            if (r > 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                // One read per client and turn. poll reports remaining data again on the next
                // turn, so a client with much to send can't keep the others waiting.
                ssize_t n = read(c.fd, buf, sizeof buf);
                if (n > 0) {
                    c.data.append(buf, static_cast<size_t>(n));
                    // More than one start may send: the message is refused, not cut.
                    if (c.data.size() > MAX_MESSAGE) done = overflow = true;
                } else if (n == 0) {
                    // End of input is the only state in which a message is handed on. A client
                    // dropped for a read error or its deadline has its data discarded, including
                    // whole lines.
                    done = finished = true;
                } else if (errno != EINTR && errno != EAGAIN) {
                    done = true;
                }
            }
            if (!done && now >= c.deadline) done = true;  // an idle or slow client is dropped
            if (!done) {
                kept.push_back(std::move(c));
                continue;
            }
            // Answers are sent without waiting, because a blocked send would stop this thread for
            // all clients. A failed send is ignored, and the connection is closed either way.
            if (overflow) {
                (void)!::send(c.fd, "too-long\n", 9, MSG_NOSIGNAL | MSG_DONTWAIT);
            } else if (finished) {
                // "ok" only when every line arrived whole.
                if (take_message(c.data, shared)) (void)!::send(c.fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            close(c.fd);
        }
        clients = std::move(kept);
        // Accepts one connection per turn. Others stay in the backlog and make the next poll
        // return at once.
        if (r > 0 && (fds[0].revents & POLLIN)) {
            int c = accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                if (!same_user(c)) {
                    util::warn("拒绝了其他用户的链接转发");
                    close(c);
                } else if (clients.size() >= MAX_CLIENTS) {
                    close(c);
                } else {
                    clients.push_back({c, {}, now + CLIENT_DEADLINE});
                }
            }
        } else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            break;  // the listening socket was shut down
        }
    }
    for (auto& c : clients) close(c.fd);
}

Error no_forwarding(const Error& why) {
    return Error(why).context(trf("无法建立实例套接字，别处打开的链接不会转到这里",
                                  "Couldn't set up the instance socket; links opened elsewhere won't reach this Tovra"));
}

// This start runs without a listening socket: its own links still go to the channel.
InstanceClaim without_forwarding(const Error& why, const std::vector<std::string>& urls,
                                 const std::shared_ptr<UrlChannel>& channel, int lock_fd) {
    // Closing the descriptor releases the lock, so a later start can try to set up the socket
    // while this one runs on without it. -1 means no lock file was opened.
    if (lock_fd >= 0) close(lock_fd);
    if (!urls.empty()) channel->send(urls);
    InstanceClaim claim;
    claim.warning = no_forwarding(why);
    return claim;
}

}  // namespace

bool is_link_argument(std::string_view arg) {
    constexpr std::string_view scheme = "tovra://";
    return arg.size() >= scheme.size() && util::ascii_iequals(arg.substr(0, scheme.size()), scheme);
}

Result<InstanceClaim> claim_instance(const std::string& dir, const std::vector<std::string>& urls,
                                     std::shared_ptr<UrlChannel> channel) {
    std::string sock = dir + "/instance.sock";
    std::string lock = dir + "/instance.lock";
    auto addr = address_of(sock);
    // Ends before the lock is tried, so with such a path no start detects another and each runs on
    // its own.
    if (!addr) return without_forwarding(addr.error(), urls, channel, -1);
    // The lock marks a running instance, not the file, which stays behind. The kernel releases the
    // lock when the process ends, even by a crash, and O_CLOEXEC keeps a program started from here
    // from holding it on.
    int lfd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lfd < 0)
        return without_forwarding(Error(errno_error(errno)).context(fmt::format("open {}", lock)), urls, channel, -1);
    if (flock(lfd, LOCK_EX | LOCK_NB) != 0) {
        // Another instance holds the lock: hand the message over. It may be
        // just starting, so its socket gets a moment to appear; once it takes
        // a connection it has two seconds to answer.
        close(lfd);
        Error last;
        // Fifty tries with 100 ms pauses give the other instance about five seconds to start
        // listening. A refused connect or a missing socket file leads to the next try.
        for (int i = 0; i < 50; ++i) {
            auto sent = send_to(sock, urls);
            if (sent) {
                InstanceClaim claim;
                claim.forwarded = true;
                return claim;
            }
            // A retry after a successful connect could deliver the same links twice, so this
            // failure is final.
            if (sent.error().connected) return fail(sent.error().error);
            last = sent.error().error;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return fail(Error(last).context(trf("无法把链接交给正在运行的 Tovra", "Couldn't hand the link to the running Tovra")));
    }
    // We hold the lock, so any socket file left is stale: no live instance owns it.
    unlink(sock.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return without_forwarding(errno_error(errno), urls, channel, lfd);
    // Mask 0177 leaves at most 0600, so the socket file never exists with wider access, not even
    // before the chmod. The mask applies to the whole process and is therefore restored right
    // after bind.
    mode_t old = umask(0177);
    int b = bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr));
    umask(old);
    if (b != 0 || chmod(sock.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
        int e = errno;
        close(fd);
        return without_forwarding(Error(errno_error(e)).context(fmt::format("bind {}", sock)), urls, channel, lfd);
    }
    auto server = std::unique_ptr<InstanceServer>(new InstanceServer());
    server->shared_ = std::make_shared<InstanceServer::Shared>();
    server->shared_->channel = std::move(channel);
    server->shared_->listen_fd = fd;
    server->path_ = sock;
    server->lock_fd_ = lfd;
    // Queued before the thread starts, so this start's own links come ahead of forwarded ones. The
    // channel parameter has been moved from by now, hence the access through shared_.
    if (!urls.empty()) server->shared_->channel->send(urls);
    auto shared = server->shared_;
    // The thread is detached and holds its own reference to the shared state, which therefore
    // stays valid after the InstanceServer is destroyed.
    util::spawn_named("tovra-instance", [shared] { serve(shared); }).detach();
    InstanceClaim claim;
    claim.server = std::move(server);
    return claim;
}

InstanceServer::~InstanceServer() {
    if (shared_) {
        // Set before the shutdown: the shutdown wakes poll, and serve checks the flag right after
        // waking. The socket file is left in place; the next claim_instance removes it once it
        // holds the lock.
        shared_->stopping = true;
        ::shutdown(shared_->listen_fd, SHUT_RDWR);
    }
    // Releases the instance lock, after which another start can become the listening one.
    if (lock_fd_ >= 0) close(lock_fd_);
}

// Replaces an earlier handler, though a call that take_message has already copied out still runs
// the old one. A reopen that arrives before a handler is set is not kept for later.
void InstanceServer::on_reopen(std::function<void()> fn) {
    std::lock_guard lock(shared_->mu);
    shared_->reopen = std::move(fn);
}

}  // namespace tovra::deeplink
