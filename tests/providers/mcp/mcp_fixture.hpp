#pragma once
// The MCP client tests' fixture: a fresh data folder and store, an empty
// tools cache, an in-memory keychain, English texts, and servers of the fake
// MCP server (a real child process).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/keychain.hpp"
#include "providers/mcp/manager.hpp"
#include "test_support.hpp"
#include "util/fs.hpp"

namespace tovra::test {

namespace mcp = providers::mcp;
namespace manager = providers::mcp::manager;

class McpTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        env.set("TOVRA_DRY_RUN", nullptr);
        platform::set_keychain(std::make_shared<platform::SimKeychain>());
        config::store_ui_is_english(true);
        manager::reload_cache_for_tests();
    }
    void TearDown() override {
        manager::stop_all();
        manager::reload_cache_for_tests();
        StoreTest::TearDown();
    }

    // A unique server name: the manager's tables live as long as the process.
    static std::string unique(const std::string& base) {
        static std::atomic<int> n{0};
        return base + "-" + std::to_string(++n);
    }

    static config::ServerConfig fake(const std::string& name, std::vector<std::string> args = {},
                                     std::map<std::string, std::string> vars = {}) {
        config::ServerConfig c;
        c.name = name;
        config::StdioTransport t;
        t.command = FAKE_MCP_SERVER;
        t.args = std::move(args);
        t.env = std::move(vars);
        c.transport = t;
        return c;
    }

    // Adds the servers to the configuration and returns them as in effect.
    mcp::McpServer add(const config::ServerConfig& c) {
        EXPECT_TRUE(config::update([&](config::Config& cfg) { cfg.mcp.servers.push_back(c); }));
        auto s = mcp::servers::find_server(*config::current(), c.name);
        EXPECT_TRUE(s);
        return *s;
    }

    std::string log_text(const std::string& name) {
        auto p = manager::log_path(name);
        if (!p) return {};
        auto t = util::read_file(*p);
        return t ? *t : std::string();
    }

    template <class F>
    static bool eventually(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return f();
    }
};

inline bool process_exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The state of a process from /proc ('Z' for a zombie), or 0 when it is gone.
inline char process_state(pid_t pid) {
    auto t = util::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!t) return 0;
    auto close = t->rfind(')');
    return close == std::string::npos || close + 2 >= t->size() ? 0 : (*t)[close + 2];
}

}  // namespace tovra::test
