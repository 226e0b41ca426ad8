/*
 * Gives command-line tests a child process whose environment, data folder and output the test
 * controls. A test creates a DataDir, may put files into it, and hands it to run_binary, which
 * builds the environment and argument list, spawns the program and gathers both output streams
 * until they close. The result comes back as a ProcessRun, where a status of -1 means that no
 * child was started. The DataDir must outlive the run, because its destructor deletes the folder
 * the child was given.
 */
#pragma once
// Runs the built tovra binary as a child process in an isolated data folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace tovra::test {

struct ProcessRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// A temporary data folder, removed afterwards.
class DataDir {
public:
    DataDir() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable string
        // and not a literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-cli-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~DataDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path_ / name) << text; }

private:
    std::filesystem::path path_;
};

// Runs `binary args...` with the parent's environment minus every TOVRA_ and
// locale variable, plus TOVRA_DATA_DIR, TOVRA_DRY_RUN=1 (unless `extra` sets
// it) and `extra`.
inline ProcessRun run_binary(const std::string& binary, const std::vector<std::string>& args, const DataDir& dir,
                      const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        if (kv.starts_with("TOVRA_") || kv.starts_with("LANG") || kv.starts_with("LC_")) continue;
        // The name is the text before "=", so "PATH=/bin" is looked up as "PATH". Dropping the
        // inherited entry avoids passing the child two values for one name.
        if (extra.contains(std::string(kv.substr(0, kv.find('='))))) continue;  // replaced below
        env.emplace_back(kv);
    }
    env.push_back("TOVRA_DATA_DIR=" + dir.path().string());
    if (!extra.contains("TOVRA_DRY_RUN")) env.push_back("TOVRA_DRY_RUN=1");
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);

    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers refer into the strings of env, so env must not change from here until the
    // spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
    posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its write ends, or read would never report end of file after the
    // child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessRun run;
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open_fds > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // Waiting on both pipes at once keeps the child from blocking on a full one. The
        // one-second limit lets the deadline be checked even when the child is silent.
        if (poll(fds, 2, 1000) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, and the cleanup loop below uses the same mark
                // to avoid closing twice.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the deadline gets SIGKILL, which is 9, and so reports 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace tovra::test
