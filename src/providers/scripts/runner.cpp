#include "providers/scripts/runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

extern char** environ;

namespace tovra::providers::scripts::runner {

namespace fs = std::filesystem;

namespace {

struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> bufs[2];
};

// The command for a script: the file itself when executable, else the
// interpreter named on its "#!" line with its words as separate arguments.
Result<std::vector<std::string>> command_for(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(Error(errno_error(errno)).context(trf("读取 {}", "Couldn't read {}", path.string())));
    }
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return std::vector<std::string>{path.string()};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error(errno_error(errno)).context(trf("打开 {}", "Couldn't open {}", path.string())));
    std::string head(4096, '\0');
    size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    std::string_view first(head);
    if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    std::string line = util::lossy_utf8(first);
    std::vector<std::string> words;
    if (line.starts_with("#!")) {
        std::string rest = util::trim_copy(std::string_view(line).substr(2));
        for (auto& w : util::split_white_space(rest)) words.push_back(w);
    }
    if (words.empty()) {
        return fail(trf("{} 既不可执行也没有 shebang 行，无法确定解释器（可以 chmod +x 或加 #!）",
                        "{} isn’t executable and has no shebang line, so there’s no interpreter to run it "
                        "(chmod +x it or add a #! line)",
                        path.string()));
    }
    words.push_back(path.string());
    return words;
}

void kill_group(pid_t pid) {
    if (::killpg(pid, SIGKILL) != 0 && errno != ESRCH) {
        util::warn(fmt::format("scripts 终止进程组 {} 失败：{}", static_cast<int>(pid), errno_error(errno).to_string()));
    }
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

std::string format_seconds(std::chrono::nanoseconds d) {
    long long ns = d.count();
    std::string s = fmt::format("{}.{:09d}", ns / 1000000000LL, ns % 1000000000LL);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string file_label(const fs::path& path) {
    fs::path p = path;
    // The last component that is a name ("/a/b/" gives "b"; "/a/.." none).
    std::string last;
    for (const auto& part : p) {
        std::string t = part.string();
        if (!t.empty() && t != "/") last = t;
    }
    if (last.empty() || last == "." || last == "..") return path.string();
    return last;
}

std::string read_pipe(int fd) {
    std::string out;
    bool cut = false;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out += trf("\n[读取输出失败：{}]", "\n[Couldn't read output: {}]", errno_error(errno).to_string());
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > OUTPUT_CUT_AT) {
            out.erase(0, out.size() - OUTPUT_KEEP);
            cut = true;
        }
    }
    if (out.size() > OUTPUT_KEEP) {
        out.erase(0, out.size() - OUTPUT_KEEP);
        cut = true;
    }
    ::close(fd);
    if (cut) out.insert(0, tr("[...前面的输出已截断]\n", "[…earlier output truncated]\n"));
    return out;
}

void write_stdin(int fd, std::string bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

Result<RunOutput> run(const fs::path& path, const std::vector<std::string>& args, const fs::path& cwd,
                      std::chrono::nanoseconds timeout,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::optional<std::string>& stdin_bytes) {
    auto command = command_for(path);
    if (!command) return fail(command.error());
    std::vector<std::string> argv = std::move(*command);
    argv.insert(argv.end(), args.begin(), args.end());

    // Environment: inherited, then the pairs in order (a later one wins).
    std::vector<std::string> envs;
    for (char** e = environ; e && *e; ++e) envs.emplace_back(*e);
    for (const auto& [name, value] : env) {
        std::string prefix = name + "=";
        std::erase_if(envs, [&](const std::string& s) { return s.starts_with(prefix); });
        envs.push_back(prefix + value);
    }

    util::ignore_sigpipe();
    auto start_error = [&](int err) {
        return fail(Error(errno_error(err)).context(trf("启动脚本 {}", "Couldn't start script {}", path.string())));
    };
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) ::close(p[i]), p[i] = -1;
    };
    if ((stdin_bytes && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        close_all();
        return start_error(err);
    }

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    if (stdin_bytes) {
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        return start_error(rc);
    }
    // The child's ends belong to the child now.
    for (int* fd : {&in_pipe[0], &out_pipe[1], &err_pipe[1]})
        if (*fd >= 0) ::close(*fd), *fd = -1;

    auto channel = std::make_shared<Channel>();
    try {
        if (stdin_bytes) {
            int fd = std::exchange(in_pipe[1], -1);
            std::thread(write_stdin, fd, *stdin_bytes).detach();
        }
        for (int index = 0; index < 2; ++index) {
            int fd = index == 0 ? std::exchange(out_pipe[0], -1) : std::exchange(err_pipe[0], -1);
            // The notices are texts for the caller: its language, not the worker's.
            uint8_t language = config::resolved_ui_language();
            std::thread([channel, index, fd, language] {
                std::string bytes = config::with_ui_language(language, [fd] { return read_pipe(fd); });
                std::lock_guard lock(channel->mu);
                channel->bufs[index] = std::move(bytes);
                channel->cv.notify_all();
            }).detach();
        }
    } catch (const std::system_error& e) {
        // Without its workers the call cannot go on: stop the script.
        close_all();
        kill_group(pid);
        reap(pid);
        return fail(Error(e.what()).context(trf("启动脚本 {}", "Couldn't start script {}", path.string())));
    }

    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<int> status;
    for (;;) {
        if (!status) {
            int st = 0;
            pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = st;
            } else if (r < 0 && errno != EINTR) {
                Error e = Error(errno_error(errno)).context(tr("等待脚本退出", "Couldn't wait for the script to exit"));
                // Leave nothing running past the call.
                kill_group(pid);
                reap(pid);
                return fail(std::move(e));
            }
        }
        std::unique_lock lock(channel->mu);
        if (status && channel->bufs[0] && channel->bufs[1]) {
            RunOutput out;
            out.stdout_text = util::lossy_utf8(*channel->bufs[0]);
            out.stderr_text = util::lossy_utf8(*channel->bufs[1]);
            out.status = *status;
            return out;
        }
        auto now = std::chrono::steady_clock::now();
        if (now < deadline) {
            auto until = std::min(deadline, now + std::chrono::milliseconds(10));
            channel->cv.wait_until(lock, until);
            continue;
        }
        lock.unlock();
        kill_group(pid);
        if (!status) reap(pid);
        return fail(trf("脚本 {} 运行超过 {} 秒，已强制停止", "Script {} ran for more than {} seconds and was stopped",
                        file_label(path), format_seconds(timeout)));
    }
}

}  // namespace tovra::providers::scripts::runner
