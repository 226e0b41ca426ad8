// The real tovra binary with hostile files where other programs' files live:
// every command still answers. Each run is killed after 30 s and may use at
// most 3 GiB of address space, so a reader that blocks or reads a device for
// ever fails the test instead of hanging the suite or the machine.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "tovra_test/outside_files.hpp"
#include "tovra_test/support.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace fs = std::filesystem;
using tovra::test::Hazard;

namespace {

struct BinaryRun {
    // It also stays -1 when the pipes can't be made and nothing is started, so a check for 0 fails
    // in that case too.
    int status = -1;  // exit status, 128 + signal, or -1 when killed at the time limit
    std::string out, err;
};

// Runs tovra with the test's environment (minus TOVRA_ and locale variables)
// plus `env`, standard input closed, killed after `limit`.
BinaryRun run_tovra(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        std::string key(kv.substr(0, kv.find('=')));
        // A name that env sets is left out here, so it does not appear twice with two values. The
        // LANG prefix covers LANGUAGE as well.
        if (key.starts_with("TOVRA_") || key.starts_with("LANG") || key.starts_with("LC_") || env.contains(key)) continue;
        vars.emplace_back(kv);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    // The pointers lead into the strings of vars, so they are taken only once it is complete:
    // another push_back could move the strings. All of this is done before the fork, which leaves
    // the child little to do before execve.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string binary = TOVRA_BINARY;
    argv.push_back(binary.data());
    // execve takes pointers to non-const characters, which the const args can't give.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the pipe's original descriptors out of the new program; the copies made
    // by dup2 don't carry the flag and stay open as 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves terabytes of address space for its
        // shadow memory as the program starts, so the address-space cap is
        // kept to the plain build; the time limit holds in both.
        rlimit cap{3ull << 30, 3ull << 30};
        ::setrlimit(RLIMIT_AS, &cap);
#endif
        // Reading standard input gives end of file at once, and descriptor 0 stays taken, so no
        // file that the program opens gets that number.
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    BinaryRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    // The loop ends when both pipes have reached end of file. That can happen only because this
    // process closed its own write ends above; an open one would keep the pipe alive after the
    // child is gone.
    int open_fds = 2;
    // One deadline for the whole run: output that keeps coming does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // Waits at most a second at a time. A timeout or an interrupting signal leads back to the
        // deadline check.
        if (::poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 1000))) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as readable, since output may still be waiting in the pipe; the
            // read then returns it or reports the end. Reading both pipes in one loop keeps the
            // child from blocking on a full one.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips an entry with a negative descriptor, and the clean-up after the loop
                // does so too.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // For example, exit code 3 gives 3 and a crash by signal 11 gives 139. A run stopped at the
    // limit gives -1 and not 137, so it can be told from a SIGKILL sent by something else.
    run.status = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A home, data folder and agent folders of their own for one run.
struct Home {
    tovra::test::TempDir root{"tovra-outside"};
    fs::path home() const { return root / "home"; }
    fs::path data() const { return root / "data"; }
    fs::path claude() const { return root / "claude"; }
    fs::path codex() const { return root / "codex"; }
    // The claude and codex folders are not created here; a test that needs one makes it.
    Home() {
        fs::create_directories(home());
        fs::create_directories(data());
        fs::create_directories(root / "xdg-dirs");
        // Fixes the language, so the expected texts do not depend on the locale of the machine.
        write(data() / "config.json", R"({"general": {"language": "en"}})");
    }
    // Points the places the program looks in at folders below root. XDG_DATA_DIRS names an empty
    // folder, which keeps the machine's installed applications out of the results.
    std::map<std::string, std::string> env() const {
        return {{"HOME", home().string()},
                {"TOVRA_DATA_DIR", data().string()},
                {"TOVRA_DRY_RUN", "1"},
                {"CLAUDE_CONFIG_DIR", claude().string()},
                {"CODEX_HOME", codex().string()},
                {"XDG_DATA_HOME", (home() / ".local/share").string()},
                {"XDG_CONFIG_HOME", (home() / ".config").string()},
                {"XDG_DATA_DIRS", (root / "xdg-dirs").string()}};
    }
    BinaryRun run(const std::vector<std::string>& args) const { return run_tovra(args, env()); }
};

// The sum is a probe: it has nothing to do with the hostile file, so its answer shows that the
// query got past it.
void expect_answers_one_plus_one(const BinaryRun& r, const std::string& where) {
    EXPECT_EQ(r.status, 0) << where << "\n" << r.err;
    EXPECT_NE(r.out.find("2"), std::string::npos) << where << "\n" << r.out;
}

}  // namespace

// Opening a named pipe for reading blocks until a writer comes, and here none does. A reader that
// simply opened the file would hang until the limit and give status -1.
TEST(OutsideFilesE2E, QueryAnswersWithANamedPipeInEachPlaceAnotherProgramWrites) {
    struct Place {
        std::string name;
        std::function<fs::path(const Home&)> path;
        bool named = true;  // the refusal names the file (the apps index lists only regular files)
    };
    const std::vector<Place> places = {
        {"a plugin's plugin.json", [](const Home& h) { return h.data() / "plugins" / "pipe" / "plugin.json"; }},
        {"a Claude session file", [](const Home& h) { return h.claude() / "sessions" / "1234.json"; }},
        {"a Codex writer lock", [](const Home& h) { return h.codex() / "thread-writer-locks" / "t1.lock"; }},
        {"a desktop entry", [](const Home& h) { return h.home() / ".local/share/applications/pipe.desktop"; }, false},
    };
    for (const auto& place : places) {
        // A fresh home for each place, so a failure belongs to that one pipe.
        Home h;
        const fs::path p = place.path(h);
        tovra::test::place_hazard(Hazard::Fifo, p);
        BinaryRun r = h.run({"query", "1+1"});
        expect_answers_one_plus_one(r, place.name);
        if (place.named) {
            EXPECT_NE(r.err.find(p.string()), std::string::npos) << place.name << "\n" << r.err;
        }
    }
}

TEST(OutsideFilesE2E, PluginsListsTheRestWhenOneManifestIsDevZero) {
    Home h;
    write(h.data() / "plugins" / "good" / "plugin.json",
          R"({"schemaVersion":1,"id":"com.example.good","name":"Good","version":"1.0.0","author":"A",)"
          R"("commands":[{"id":"a","title":"A","action":{"type":"open","url":"https://example.com"}}]})");
    fs::create_directories(h.data() / "plugins" / "zero");
    // The link has the name of an ordinary manifest, and its type shows only when it is followed.
    // Reading /dev/zero to its end would never finish.
    fs::create_symlink("/dev/zero", h.data() / "plugins" / "zero" / "plugin.json");
    BinaryRun r = h.run({"plugins"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The manifest gives no id, so the folder's name, zero, stands in its column and dashes fill
    // the unknown ones.
    EXPECT_NE(r.out.find("error\tzero\t-\tuser\t-\n  - Couldn't read " +
                         (h.data() / "plugins" / "zero" / "plugin.json").string() +
                         ": it is a device, not a regular file\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\tcom.example.good\t1.0.0\tuser\tGood\n"), std::string::npos) << r.out;
    // The test writes no such plugin: those that come with the program must still be listed beside
    // the broken one.
    EXPECT_NE(r.out.find("\tdev.tovra.flomo\t"), std::string::npos) << r.out;
}

TEST(OutsideFilesE2E, AHugeDesktopEntryIsRefusedWithoutBeingRead) {
    Home h;
    const fs::path big = h.home() / ".local/share/applications/huge.desktop";
    // 1 GiB (sparse) behind a valid start: reading it would take a gigabyte or more.
    tovra::test::place_hazard(Hazard::Oversized, big, 1ull << 30, "[Desktop Entry]\nType=Application\nName=Huge\nExec=huge\n");
    write(h.home() / ".local/share/applications/small.desktop",
          "[Desktop Entry]\nType=Application\nName=Smallish Calculator Tool\nExec=small\n");
    BinaryRun r = h.run({"query", "1+1"});
    expect_answers_one_plus_one(r, "huge desktop entry");
    EXPECT_NE(r.err.find(big.string()), std::string::npos) << r.err;
    // 1 << 30 is 1073741824 bytes, and the limit of 1048576 is 1 MiB. The message gives the size
    // in full although the content was not read.
    EXPECT_NE(r.err.find("the file is too large (1073741824 bytes, at most 1048576)"), std::string::npos) << r.err;
    // The folder's other entries are still read.
    BinaryRun s = h.run({"query", "Smallish"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("Smallish Calculator Tool"), std::string::npos) << s.out;
}

// Here the hostile path is a value in another program's database, so the file check has to cover
// paths that are read from data and not just files found in known folders.
TEST(OutsideFilesE2E, ACodexRolloutPathAtDevZeroIsRefused) {
    Home h;
    fs::create_directories(h.codex() / "thread-writer-locks");
    sqlite3* d = nullptr;
    ASSERT_EQ(sqlite3_open((h.codex() / "state_5.sqlite").c_str(), &d), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(d,
                           "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, cwd TEXT, name TEXT, title TEXT,"
                           " first_user_message TEXT, git_branch TEXT, originator TEXT, source TEXT, thread_source TEXT,"
                           " archived INTEGER);"
                           "INSERT INTO threads VALUES('t1', '/dev/zero', '/', 'T', 'T', 'T', NULL, 'cli', 'cli', NULL, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the run, so this process holds no connection to the database while the program
    // reads it.
    sqlite3_close(d);
    // This process holds the thread's writer lock, as a running Codex would.
    const fs::path lock = h.codex() / "thread-writer-locks" / "t1.lock";
    write(lock, "");
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    // The lock belongs to this open file and lasts until it is closed, so it must stay open during
    // the run. The thread's id, t1, matches the lock file's name, which makes it count as running
    // and gets its rollout path read.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    BinaryRun r = h.run({"query", "1+1"});
    ::close(fd);
    expect_answers_one_plus_one(r, "rollout_path /dev/zero");
    EXPECT_NE(r.err.find("读取 /dev/zero 失败：it is a device, not a regular file"), std::string::npos) << r.err;
}
