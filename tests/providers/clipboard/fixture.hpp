/*
 * Builds a clipboard state on simulated platform services and compares lists of clips field by
 * field. The constructor points the data folder at a temporary directory, clears two environment
 * overrides and resets the global config and the capture pause before it makes the state. The
 * database is not opened there: a test calls open_store() first, or starts a provider whose state
 * replaces this one. The services refer to the members here, so a change a test makes to a
 * simulator reaches code that already holds them.
 */
#pragma once
// A clipboard state over a real SQLite store in a temporary data folder, with
// the simulated pasteboard, key events, Accessibility and frontmost app, and
// a wall clock the test moves.

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "config/store.hpp"
#include "platform/input.hpp"
#include "platform/sim/sim.hpp"
#include "providers/clipboard/capture.hpp"
#include "providers/clipboard/history.hpp"
#include "providers/clipboard/rows.hpp"
#include "tovra_test/support.hpp"

namespace tovra::test {

struct ClipFixture {
    TempDir dir{"tovra-clip"};
    EnvGuard env;
    platform::sim::SimPasteboard pasteboard;
    platform::sim::SimWorkspace workspace;
    std::shared_ptr<platform::sim::SimAccessibility> ax = std::make_shared<platform::sim::SimAccessibility>();
    std::shared_ptr<platform::sim::SimKeyEvents> keys = std::make_shared<platform::sim::SimKeyEvents>();
    std::shared_ptr<platform::sim::SimFrontmostApp> front = std::make_shared<platform::sim::SimFrontmostApp>();
    // The clock lambda shares this value, so moving it also changes the time seen by services
    // handed out earlier.
    std::shared_ptr<std::atomic<int64_t>> wall = std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
    // The sleep lambda records the pauses asked for here instead of waiting, so a test can check
    // their lengths and order.
    std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    // Declared last and so released first: the services keep pasteboard and workspace by raw
    // address, and those must outlive the state.
    std::shared_ptr<providers::clipboard::ClipboardState> state;

    ClipFixture() {
        env.set("TOVRA_DATA_DIR", dir.path().c_str());
        env.set("TOVRA_DRY_RUN", nullptr);
        env.set("TOVRA_CLIPBOARD_AUTOPASTE", nullptr);
        config::ConfigStore::global().reset_for_tests(config::Config{});
        providers::clipboard::reset_capture_pause();
        state = std::make_shared<providers::clipboard::ClipboardState>(services());
    }
    // The config store is global, so settings a test put there would otherwise reach the next one.
    ~ClipFixture() { config::ConfigStore::global().reset_for_tests(config::Config{}); }

    providers::clipboard::ClipboardServices services() {
        providers::clipboard::ClipboardServices s;
        s.paste.pasteboard = &pasteboard;
        s.paste.accessibility = ax;
        s.paste.keys = keys;
        s.paste.frontmost = front;
        s.paste.sleep = [sl = sleeps](std::chrono::milliseconds d) { sl->push_back(d); };
        s.workspace = &workspace;
        s.wall_ms = [w = wall] { return w->load(); };
        return s;
    }

    // Opens the store into the state.
    void open_store() {
        auto st = providers::clipboard::store::ClipStore::open(dir.path());
        if (!st) throw std::runtime_error(st.error().to_string());
        // The store is opened before the lock is taken, so the mutex is held just for the move
        // into the state.
        std::lock_guard lock(state->store_mutex);
        state->store = std::move(*st);
    }

    // Dereferences the pointer without a check or a lock: the store must have been opened before.
    providers::clipboard::store::ClipStore& store() { return *state->store; }

    void save_text(const std::string& text, std::optional<providers::clipboard::FrontApp> source = std::nullopt) {
        auto r = providers::clipboard::save_capture(*state, providers::clipboard::capture_kind::Text{text}, source);
        if (!r) throw std::runtime_error(r.error().to_string());
    }

    // Reads the index without its mutex, for tests where nothing else changes it meanwhile.
    std::vector<int64_t> index_ids() {
        std::vector<int64_t> ids;
        for (const auto& e : state->index) ids.push_back(e.id);
        return ids;
    }
};

// Every field of each clip equal, in order.
inline void expect_same_clips(const std::vector<providers::clipboard::Clip>& got,
                              const std::vector<providers::clipboard::Clip>& want) {
    // A failed size check leaves this function before the indexing below, but the calling test
    // goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto &a = got[i], &b = want[i];
        SCOPED_TRACE(testing::Message() << "clip " << b.id);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.content, b.content);
        EXPECT_EQ(a.content_len, b.content_len);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.source_name, b.source_name);
        EXPECT_EQ(a.source_bundle, b.source_bundle);
        EXPECT_EQ(a.copied_at, b.copied_at);
        EXPECT_EQ(a.seq, b.seq);
        EXPECT_EQ(a.pinned, b.pinned);
    }
}

}  // namespace tovra::test
