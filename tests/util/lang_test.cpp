/*
 * Checks how the interface language is chosen: a flag shared by all threads, and an override that
 * holds for one thread during one call. Both tests set the flag before they rely on it, because it
 * outlives a test.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "util/lang.hpp"

using namespace tovra;

TEST(Lang, ThreadOverrideIsLocalAndRestoredAfterThrow) {
    config::store_ui_is_english(false);
    EXPECT_FALSE(config::is_english());
    // Starts as true so that the check fails if the other thread never writes its answer.
    bool other_thread_english = true;
    config::with_ui_language(1, [&] {
        EXPECT_TRUE(config::is_english());
        std::thread([&] { other_thread_english = config::is_english(); }).join();
    });
    EXPECT_FALSE(other_thread_english);
    EXPECT_THROW(config::with_ui_language(1, [] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(config::thread_ui_language(), 2);
    EXPECT_EQ(tr("中", "en"), "中");
    EXPECT_EQ(trf("第{}个", "item {}", 3), "第3个");
}

TEST(Lang, GenerationCountsChangesOnly) {
    config::store_ui_is_english(false);
    // Read after the first store, which may itself count as a change. Storing true twice then adds
    // one.
    const auto g = config::UI_LANGUAGE_GENERATION.load();
    config::store_ui_is_english(true);
    config::store_ui_is_english(true);
    EXPECT_EQ(config::UI_LANGUAGE_GENERATION.load(), g + 1);
    config::store_ui_is_english(false);
}
