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
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::deeplink {

namespace {

std::optional<settings::Page> page_named(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(settings::Page::About); ++i) {
        auto p = static_cast<settings::Page>(i);
        if (util::ascii_iequals(settings::page_identifier(p), name)) return p;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            std::string out =
                util::lossy_utf8(*util::percent_decode(pair.substr(eq + 1), util::PercentDecoding::QueryValue));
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
    if (!url.starts_with(scheme)) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    std::string_view path = rest, query;
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        path = rest.substr(0, q);
        query = rest.substr(q + 1);
    }
    auto q = query_param(query, "q");
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    DeepLink link;
    link.q = q;
    if (path.starts_with("plugin/")) {
        std::string_view ids = path.substr(7);
        size_t slash = ids.find('/');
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
    arg = arg.substr(0, arg.find('/'));
    if (route == "scope") {
        if (arg.empty()) return std::nullopt;
        link.kind = DeepLink::Kind::Scope;
        link.id = arg;
        return link;
    }
    if (route == "debug") {
        if (arg != "snapshot" || !std::getenv("TOVRA_SNAPSHOT_DIR")) return std::nullopt;
        link.kind = DeepLink::Kind::Snapshot;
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

std::string safe_prefix(std::string_view prefix) {
    std::string out;
    size_t i = 0;
    while (i < prefix.size()) {
        size_t start = i;
        char32_t c = util::next_char(prefix, i);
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
    for (const auto& batch : channel.take_all()) {
        for (const auto& url : batch) {
            trace::log("deeplink " + url);
            auto link = parse(url);
            if (!link) {
                util::warn("不认识的链接 " + url);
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
            ex->post_after(std::chrono::milliseconds(100), [ch, ex, d, alive] { step(ch, ex, d, alive); });
        }
    };
    foreground.post([channel, ex = &foreground, dispatch, alive] { Loop::step(channel, ex, dispatch, alive); });
}

// ---- single instance ----
//
// Protocol: the second start connects, writes one line per URL (or the one
// line "reopen" without URLs), then shuts its side down. Only the same user
// is listened to (SO_PEERCRED); the socket and its lock are 0600.

struct InstanceServer::Shared {
    std::shared_ptr<UrlChannel> channel;
    std::mutex mu;
    std::function<void()> reopen;
    int listen_fd = -1;
    std::atomic<bool> stopping{false};
};

namespace {

constexpr size_t MAX_MESSAGE = 64 * 1024;

Result<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.find('\0') != std::string::npos || path.size() >= sizeof(addr.sun_path))
        return fail(fmt::format("套接字路径太长：{}", path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

Status send_to(const std::string& path, const std::vector<std::string>& urls) {
    auto addr = address_of(path);
    if (!addr) return fail(addr.error());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_error(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr)) != 0) {
        int e = errno;
        close(fd);
        return fail(errno_error(e));
    }
    std::string msg;
    if (urls.empty()) msg = "reopen\n";
    for (const auto& u : urls) {
        std::string clean = u;
        for (char& c : clean)
            if (c == '\n' || c == '\r') c = ' ';
        msg += "url " + clean + "\n";
    }
    size_t off = 0;
    while (off < msg.size()) {
        ssize_t n = write(fd, msg.data() + off, msg.size() - off);
        if (n <= 0) {
            int e = errno;
            close(fd);
            return fail(errno_error(e));
        }
        off += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char b;
    (void)!read(fd, &b, 1);  // the server closes once it has taken the message
    close(fd);
    return {};
}

void serve_one(int fd, const std::shared_ptr<InstanceServer::Shared>& shared) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        util::warn("拒绝了其他用户的链接转发");
        close(fd);
        return;
    }
    std::string data;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (data.size() < MAX_MESSAGE) {
        pollfd p{fd, POLLIN, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    std::vector<std::string> urls;
    bool reopen = false;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) break;  // an unfinished line is dropped
        std::string_view line(data.data() + pos, nl - pos);
        if (line == "reopen") reopen = true;
        else if (line.starts_with("url ")) urls.emplace_back(util::lossy_utf8(line.substr(4)));
        pos = nl + 1;
    }
    if (!urls.empty()) shared->channel->send(std::move(urls));
    if (reopen) {
        std::function<void()> fn;
        {
            std::lock_guard lock(shared->mu);
            fn = shared->reopen;
        }
        if (fn) fn();
    }
}

}  // namespace

Result<InstanceClaim> claim_instance(const std::string& dir, const std::vector<std::string>& urls,
                                     std::shared_ptr<UrlChannel> channel) {
    std::string sock = dir + "/instance.sock";
    std::string lock = dir + "/instance.lock";
    if (auto a = address_of(sock); !a) return fail(a.error());
    int lfd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lfd < 0) return fail(Error(errno_error(errno)).context(fmt::format("打开 {}", lock)));
    if (flock(lfd, LOCK_EX | LOCK_NB) != 0) {
        // Another instance holds the lock: hand the message over. It may be
        // just starting, so its socket gets a moment to appear.
        close(lfd);
        Status last;
        for (int i = 0; i < 50; ++i) {
            last = send_to(sock, urls);
            if (last) return InstanceClaim{};
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return fail(Error(last.error()).context("无法把链接交给正在运行的 Tovra"));
    }
    // We hold the lock, so any socket file left is stale: no live instance owns it.
    unlink(sock.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        close(lfd);
        return fail(errno_error(errno));
    }
    auto addr = address_of(sock);
    mode_t old = umask(0177);
    int b = bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr));
    umask(old);
    if (b != 0 || chmod(sock.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
        int e = errno;
        close(fd);
        close(lfd);
        return fail(Error(errno_error(e)).context(fmt::format("bind {}", sock)));
    }
    auto server = std::unique_ptr<InstanceServer>(new InstanceServer());
    server->shared_ = std::make_shared<InstanceServer::Shared>();
    server->shared_->channel = std::move(channel);
    server->shared_->listen_fd = fd;
    server->path_ = sock;
    server->lock_fd_ = lfd;
    if (!urls.empty()) server->shared_->channel->send(urls);
    auto shared = server->shared_;
    util::spawn_named("tovra-instance", [shared] {
        while (!shared->stopping) {
            int c = accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR) continue;
                if (shared->stopping) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            serve_one(c, shared);
        }
    }).detach();
    return InstanceClaim{std::move(server)};
}

InstanceServer::~InstanceServer() {
    if (shared_) {
        shared_->stopping = true;
        ::shutdown(shared_->listen_fd, SHUT_RDWR);
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

void InstanceServer::on_reopen(std::function<void()> fn) {
    std::lock_guard lock(shared_->mu);
    shared_->reopen = std::move(fn);
}

}  // namespace tovra::deeplink
