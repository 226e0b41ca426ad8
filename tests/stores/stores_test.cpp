// Stores shared by processes: two writers on one data folder lose nothing,
// and a writer killed (SIGKILL) at a random point leaves every file readable
// and holding its last acknowledged write.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "history/history.hpp"
#include "providers/clipboard/store.hpp"
#include "providers/snippets/store.hpp"
#include "tovra_test/support.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

extern char** environ;

using namespace tovra;
namespace fs = std::filesystem;

namespace {

// One tovra_store_writer process whose acknowledgements are read line by line.
class Writer {
public:
    Writer(const fs::path& data, const std::string& store, const std::string& tag, long count) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("TOVRA_DATA_DIR=")) env.emplace_back(*e);
        env.push_back("TOVRA_DATA_DIR=" + data.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = TOVRA_STORE_WRITER, c = std::to_string(count);
        std::string s = store, t = tag;
        char* argv[] = {bin.data(), s.data(), t.data(), c.data(), nullptr};
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (::posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        fd_ = out[0];
    }
    ~Writer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // The next acknowledged write number; none at the end of output (or after a minute).
    std::optional<long> next_ack() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                long n = std::stol(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
                return n;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[256];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // Reads to the end; the last acknowledged number (0 for none).
    long drain() {
        long last = 0;
        while (auto n = next_ack()) last = *n;
        return last;
    }
    void kill() { ::kill(pid_, SIGKILL); }
    // The exit status, or 128 + the signal.
    int wait() {
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

config::Config read_config(const fs::path& data) {
    auto text = util::read_file(data / "config.json");
    EXPECT_TRUE(text);
    auto cfg = config::Config::deserialize(text ? *text : "");
    EXPECT_TRUE(cfg) << (cfg ? "" : cfg.error().to_string());
    return cfg ? *cfg : config::Config{};
}

std::vector<history::Entry> read_history(const fs::path& data) {
    auto text = util::read_file(data / "history.json");
    EXPECT_TRUE(text);
    auto list = history::parse(text ? *text : "");
    EXPECT_TRUE(list) << (list ? "" : list.error().to_string());
    return list ? *list : std::vector<history::Entry>{};
}

std::set<std::string> snippet_names(const fs::path& data) {
    auto list = providers::snippets::store::load_file(data / "snippets.json");
    EXPECT_TRUE(list) << (list ? "" : list.error().to_string());
    std::set<std::string> names;
    if (list)
        for (const auto& s : *list) names.insert(s.name);
    return names;
}

// The clipboard database passes SQLite's integrity check and holds the text.
void expect_clip(const fs::path& data, const std::string& text) {
    auto store = providers::clipboard::store::ClipStore::open(data);
    ASSERT_TRUE(store) << store.error().to_string();
    auto check = store->select("PRAGMA integrity_check", {});
    ASSERT_TRUE(check);
    ASSERT_EQ(check->size(), 1u);
    EXPECT_EQ(std::get<std::string>((*check)[0][0]), "ok");
    auto rows = store->select("SELECT id FROM clips WHERE content = ?", {text});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u) << text;
}

}  // namespace

// Two processes changing one store at once: every change of both is in the file.
TEST(StoresTwoWriters, NoChangeIsLost) {
    struct Case {
        std::string store;
        long count;  // per writer; the history keeps 30 entries
    };
    for (const Case& c : {Case{"config", 150}, Case{"history", 15}, Case{"snippets", 60}}) {
        SCOPED_TRACE(c.store);
        test::TempDir data("tovra-two-writers");
        Writer a(data.path(), c.store, "a", c.count);
        Writer b(data.path(), c.store, "b", c.count);
        ASSERT_TRUE(a.started() && b.started());
        EXPECT_EQ(a.drain(), c.count);
        EXPECT_EQ(b.drain(), c.count);
        EXPECT_EQ(a.wait(), 0);
        EXPECT_EQ(b.wait(), 0);

        std::set<std::string> want;
        for (long i = 1; i <= c.count; ++i) {
            want.insert("a-" + std::to_string(i));
            want.insert("b-" + std::to_string(i));
        }
        std::set<std::string> got;
        if (c.store == "config") {
            for (const auto& [id, e] : read_config(data.path()).extensions) got.insert(id);
        } else if (c.store == "history") {
            for (const auto& e : read_history(data.path())) got.insert(e.id.substr(2));  // "w:"
        } else {
            got = snippet_names(data.path());
        }
        EXPECT_EQ(got, want);
    }
}

// A writer killed with SIGKILL at a random point of its writes: each file
// parses and holds at least the last write it acknowledged (and at most the
// one it was making). The next round's writer starts on what the last one
// left (its lock file, a half-written temporary file).
TEST(StoresCrash, KilledWritersLeaveTheLastAcknowledgedWrite) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    test::TempDir data("tovra-crash");
    for (const std::string store : {"config", "history", "snippets", "clipboard"}) {
        SCOPED_TRACE(store);
        for (int round = 0; round < 12; ++round) {
            const std::string tag = store + std::to_string(round);
            Writer w(data.path(), store, tag, 0);
            ASSERT_TRUE(w.started());
            const long wanted = std::uniform_int_distribution<long>(1, 6)(rng);
            long last = 0;
            while (last < wanted) {
                auto n = w.next_ack();
                ASSERT_TRUE(n) << "the writer stopped acknowledging";
                last = *n;
            }
            // The kill lands somewhere in the next writes: a random point, not a wait.
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
            w.kill();
            // Acknowledgements already on their way count as acknowledged.
            last = std::max(last, w.drain());
            EXPECT_EQ(w.wait(), 128 + SIGKILL);
            const std::string key = tag + "-" + std::to_string(last);
            const std::string following = tag + "-" + std::to_string(last + 1);
            if (store == "config") {
                auto ext = read_config(data.path()).extensions;
                for (long i = 1; i <= last; ++i) EXPECT_TRUE(ext.contains(tag + "-" + std::to_string(i))) << i;
            } else if (store == "history") {
                auto list = read_history(data.path());
                ASSERT_FALSE(list.empty());
                EXPECT_TRUE(list[0].id == "w:" + key || list[0].id == "w:" + following) << list[0].id;
            } else if (store == "snippets") {
                auto names = snippet_names(data.path());
                for (long i = 1; i <= last; ++i) EXPECT_TRUE(names.contains(tag + "-" + std::to_string(i))) << i;
            } else {
                expect_clip(data.path(), key);
            }
        }
    }
}

namespace {

std::string slurp(const fs::path& p) {
    auto t = util::read_file(p);
    return t ? *t : std::string();
}

// Waits (up to a minute) for the condition, checking it every 50 ms.
template <class F>
bool eventually(F&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

bool has_thread(pid_t pid, std::string_view kernel_name) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = slurp(task.path() / "comm");
        if (comm.starts_with(kernel_name)) return true;
    }
    return false;
}

}  // namespace

// The running app follows a config.json that another process writes: the
// real binary on the offscreen platform, a change written beside it.
TEST(StoresWatch, RunningAppReloadsAConfigWrittenByAnotherProcess) {
    test::TempDir t("tovra-watch");
    const fs::path data = t / "data";
    fs::create_directories(data);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        if (kv.starts_with("TOVRA_") || kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=")) continue;
        env.emplace_back(kv);
    }
    for (std::string kv : {"QT_QPA_PLATFORM=offscreen", "TOVRA_TRACE=1", "TOVRA_NO_WELCOME=1", "TOVRA_DRY_RUN=1"})
        env.push_back(kv);
    env.push_back("TOVRA_DATA_DIR=" + data.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = TOVRA_BINARY;
    char* argv[] = {bin.data(), nullptr};
    const std::string err_path = (t / "err.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    } reap{pid};

    ASSERT_TRUE(eventually([&] { return has_thread(pid, "tovra-config-wa"); })) << slurp(err_path);
    config::Config changed;
    changed.general.hotkey = "cmd-j";
    ASSERT_TRUE(util::save_atomic(data / "config.json", *changed.to_pretty_json()));
    EXPECT_TRUE(eventually([&] { return slurp(err_path).find("config.json reloaded") != std::string::npos; }))
        << slurp(err_path);
}

// A store's lock that another process holds (here the test, with a real flock
// on the real lock file, as a writer stopped inside its write would): every
// writer gives up after its bounded wait with the lock's error, and the store
// keeps what it held.
TEST(StoresLock, AHeldLockEndsTheWriteWithAClearError) {
    struct Case {
        std::string store;
        std::string file;  // the store's file in the data folder
    } cases[] = {
        {"config", "config.json"},   {"history", "history.json"},   {"snippets", "snippets.json"},
        {"emoji", "emoji-recent.json"}, {"keychain", "test-keychain.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        tovra::test::TempDir data("tovra-stores-lock");
        const fs::path target = data / c.file;
        const int fd = ::open(util::lock_path_for(target).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

        util::SpawnOptions o;
        o.argv = {TOVRA_STORE_WRITER, c.store, "held", "1"};
        o.env = {{"TOVRA_DATA_DIR", data.path().string()}, {"TOVRA_DRY_RUN", "1"}};
        o.pipe_stdout = true;
        o.pipe_stderr = true;
        // Well past the writers' limit; a writer that waits for ever is killed here.
        o.time_limit = std::chrono::seconds(60);
        auto r = util::run(o);
        ::close(fd);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_FALSE(r->timed_out) << "the writer waited for the lock without a limit";
        const std::string& err = r->stderr_text;
        const bool named = err.find(c.file + " is held by another Tovra process") != std::string::npos ||
                           err.find(c.file + " 正被另一个 Tovra 进程占用") != std::string::npos;
        EXPECT_TRUE(named) << err;
        EXPECT_FALSE(fs::exists(target)) << "the store was written without its lock";
        EXPECT_FALSE(fs::exists(util::temp_path_for(target)));
    }
}

// With the lock free again a writer goes through at once.
TEST(StoresLock, AReleasedLockIsTakenAgain) {
    tovra::test::TempDir data("tovra-stores-lock");
    const fs::path lock = util::lock_path_for(data / "config.json");
    std::optional<util::FileLock> held;
    {
        auto l = util::FileLock::acquire(lock);
        ASSERT_TRUE(l);
        held.emplace(std::move(*l));
    }
    auto busy = util::FileLock::acquire(lock, std::chrono::milliseconds(50));
    ASSERT_FALSE(busy);
    EXPECT_NE(busy.error().to_string().find("config.json"), std::string::npos);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.reset();
    });
    // Within the limit, a lock let go of meanwhile is had.
    auto again = util::FileLock::acquire(lock);
    release.join();
    EXPECT_TRUE(again) << (again ? "" : again.error().to_string());
}

// The UI thread only tries a store's lock: with a holder in another process
// (here the test's own descriptor, which the process does not count as its
// own write) the change fails at once with the lock's error, and the snapshot
// stays as it was; once the lock is free the change goes through.
TEST(StoresLock, TheUiThreadNeverWaitsForAHeldLock) {
    auto dir = config::data_dir();
    ASSERT_TRUE(dir) << dir.error().to_string();
    const fs::path path = config::config_path(*dir);
    const int fd = ::open(util::lock_path_for(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Status held_result, free_result;
    std::chrono::steady_clock::duration took{};
    std::thread ui([&] {
        util::forbid_lock_waits_on_this_thread();
        const auto t0 = std::chrono::steady_clock::now();
        held_result = config::update([](config::Config& c) { c.set_extension_enabled("ui-held", false); });
        took = std::chrono::steady_clock::now() - t0;
        ::close(fd);
        free_result = config::update([](config::Config& c) { c.set_extension_enabled("ui-free", false); });
    });
    ui.join();
    ASSERT_FALSE(held_result);
    const std::string text = held_result.error().to_string();
    EXPECT_TRUE(text.find("config.json is held by another Tovra process") != std::string::npos ||
                text.find("config.json 正被另一个 Tovra 进程占用") != std::string::npos)
        << text;
    // Far below the writers' limit: it was not waited for at all.
    EXPECT_LT(took, util::LOCK_WAIT_LIMIT / 2);
    ASSERT_TRUE(free_result) << free_result.error().to_string();
    const auto after = config::current();
    EXPECT_FALSE(after->extensions.contains("ui-held"));
    EXPECT_TRUE(after->extensions.contains("ui-free"));

    // A write of this process's own (another thread holding the lock) is
    // waited for: it ends in a moment, and the change is not refused.
    auto own = util::FileLock::acquire(util::lock_path_for(path));
    ASSERT_TRUE(own);
    std::optional<util::FileLock> writing(std::move(*own));
    Status own_result;
    std::thread ui2([&] {
        util::forbid_lock_waits_on_this_thread();
        own_result = config::update([](config::Config& c) { c.set_extension_enabled("ui-own", false); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writing.reset();
    ui2.join();
    EXPECT_TRUE(own_result) << own_result.error().to_string();
    EXPECT_TRUE(config::current()->extensions.contains("ui-own"));
}
