#pragma once
// Shared fixtures of the config tests: a temporary data folder named by
// TOVRA_DATA_DIR and a process-wide store reset to the defaults.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/store.hpp"
#include "config/views.hpp"
#include "util/fs.hpp"
#include "tovra_test/support.hpp"

namespace tovra::test {

namespace fs = std::filesystem;

using test::EnvGuard;
using test::make_temp_dir;

// A settings view that records what the changes do to it.
class FakeSettingsView : public config::SettingsView {
public:
    config::SettingsViewState s;
    int redraws = 0;
    std::vector<std::string>* log = nullptr;
    config::SettingsViewState& state() override { return s; }
    void redraw() override {
        ++redraws;
        if (log) log->push_back("redraw");
    }
};

// Each test gets its own data folder and a store holding the defaults.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        env.set("TOVRA_DATA_DIR", dir.c_str());
        config::ConfigStore::global().reset_for_tests(config::Config{});
        config::store_ui_is_english(false);
    }
    void TearDown() override {
        config::ConfigStore::global().reset_for_tests(config::Config{});
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::string file_text() const {
        auto t = util::read_file(dir / "config.json");
        return t ? *t : std::string();
    }
    config::Config file_config() const {
        auto c = config::Config::deserialize(file_text());
        EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
        return c ? *c : config::Config{};
    }
    // Makes the next rename of config.json fail: a non-empty folder in its place.
    void block_config_file() {
        fs::remove(dir / "config.json");
        fs::create_directories(dir / "config.json" / "x");
    }

    fs::path dir;
    EnvGuard env;
};

}  // namespace tovra::test
