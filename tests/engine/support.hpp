/*
 * Lets a test decide what an engine gets from disk, configuration and providers. A test installs a
 * configuration, fills in a fake provider's callbacks, runs the engine, then reads the recorded
 * queries and counters. The configuration sits in one global store and lasts until the next reset,
 * while folders and providers belong to the test that made them.
 */
#pragma once
// Fixtures of the engine tests: a temporary data folder, a configuration
// reset per test, and a provider made of lambdas.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "config/store.hpp"
#include "engine/provider.hpp"
#include "util/lang.hpp"

namespace tovra::testing {

class TempDir {
public:
    explicit TempDir(const std::string& tag) {
        // Process id and counter keep names apart between parallel runs and within one: tag "e2e"
        // in process 4711 gives tovra-e2e-4711-0, the next folder ends in -1.
        path_ = std::filesystem::temp_directory_path() /
                ("tovra-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        // Process ids get reused, so a folder left by an earlier run may carry this name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken the folder's permissions away, which would block the removal. The
        // error_code overloads keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static int& counter() {
        static int c = 0;
        return c;
    }
    std::filesystem::path path_;
};

// Resets the configuration to `cfg` for the test (no file is written).
inline void use_config(config::Config cfg = {}) { config::ConfigStore::global().reset_for_tests(std::move(cfg)); }

// Creates the extension's entry if there is none. It changes only this cfg, which takes effect
// once passed to use_config.
inline void disable(config::Config& cfg, const std::string& id) { cfg.extensions[id].enabled = false; }

// Provider whose callbacks are optional: an unset one falls back to an empty answer or to the base
// class.
class FakeProvider : public Provider {
public:
    explicit FakeProvider(std::string id) : id_(std::move(id)) {}
    std::string_view id() const override { return id_; }
    Status start() override {
        if (on_start) return on_start();
        return {};
    }
    std::vector<ResultItem> query(std::string_view q, std::stop_token = tovra::current_stop_token()) override {
        {
            // The lock covers only the recording and is released before the callback, so a slow
            // callback doesn't hold up other queries and may take the mutex itself.
            std::lock_guard lock(mutex);
            queries.emplace_back(q);
        }
        return on_query ? on_query(q) : std::vector<ResultItem>{};
    }
    std::optional<Scope> scope() override {
        ++scope_calls;
        return own_scope;
    }
    std::vector<std::string> scope_keywords() override {
        if (own_keywords) return *own_keywords;
        return Provider::scope_keywords();
    }
    std::vector<ResultItem> query_scope(std::string_view q, std::string_view tab) override {
        {
            std::lock_guard lock(mutex);
            // Recorded as query, bar, tab: "ab" in tab "x" gives "ab|x".
            scope_queries.emplace_back(std::string(q) + "|" + std::string(tab));
        }
        return on_query_scope ? on_query_scope(q, tab) : Provider::query_scope(q, tab);
    }
    std::optional<Scope> scope_for(std::string_view id) override {
        return on_scope_for ? on_scope_for(id) : std::nullopt;
    }
    std::vector<ResultItem> query_for(std::string_view id, std::string_view q) override {
        return on_query_for ? on_query_for(id, q) : std::vector<ResultItem>{};
    }
    std::vector<ResultItem> idle_items() override { return idle; }
    void on_enter(bool was_hidden) override { entered.push_back(was_hidden); }
    void query_cleared() override { ++cleared; }

    std::function<Status()> on_start;
    std::function<std::vector<ResultItem>(std::string_view)> on_query;
    std::function<std::vector<ResultItem>(std::string_view, std::string_view)> on_query_scope;
    std::function<std::optional<Scope>(std::string_view)> on_scope_for;
    std::function<std::vector<ResultItem>(std::string_view, std::string_view)> on_query_for;
    std::optional<Scope> own_scope;
    // Set: the keywords come without the whole scope.
    std::optional<std::vector<std::string>> own_keywords;
    std::atomic<int> scope_calls{0};
    std::atomic<int> cleared{0};
    std::vector<ResultItem> idle;
    std::vector<bool> entered;
    // Guards queries and scope_queries; hold it to read them while queries may still be running.
    std::mutex mutex;
    std::vector<std::string> queries;
    std::vector<std::string> scope_queries;

private:
    // id() returns a view into this string, valid only as long as the provider lives.
    std::string id_;
};

inline ResultItem item(std::string id, std::string title, uint32_t score, std::string section = "S") {
    ResultItem r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.score = score;
    r.section = std::move(section);
    return r;
}

}  // namespace tovra::testing
