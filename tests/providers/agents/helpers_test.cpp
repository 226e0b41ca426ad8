/*
 * Pins the exact text that helpers make from folders, JSON and session states. Folder tests build
 * real files and links in a temporary directory. Label tests run inside with_ui_language, where 1
 * gives English and 0 Chinese, because the same call answers differently by language. Missing or
 * malformed input is expected to give nullopt or an empty list.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "providers/agents/helpers.hpp"
#include "providers/agents/session.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra::providers::agents;
using agents_test::write;
namespace json = tovra::util::json;

TEST(GitBranch, WalksUpWorktreesAndDetached) {
    tovra::test::TempDir d;
    // The branch is what follows refs/heads/, slashes included; cutting at the last slash would
    // give just "b".
    write(d / "repo/.git/HEAD", "ref: refs/heads/feature/a/b\n");
    std::filesystem::create_directories(d / "repo/src/deep");
    EXPECT_EQ(git_branch(d / "repo/src/deep"), "feature/a/b");
    // A worktree: ".git" is a file with a relative gitdir.
    write(d / "repo/.git/worktrees/wt/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    // The relative gitdir counts from the folder holding the .git file, here
    // wt/../repo/.git/worktrees/wt. The HEAD there is a bare hash, shown by its first seven
    // digits.
    write(d / "wt/.git", "gitdir: ../repo/.git/worktrees/wt\n");
    EXPECT_EQ(git_branch(d / "wt"), "detached 0123456");
    write(d / "odd/.git", "something else\n");
    std::filesystem::create_directories(d / "odd/x");
    EXPECT_EQ(git_branch(d / "odd/x"), std::nullopt);
    write(d / "short/.git/HEAD", "abc\n");
    EXPECT_EQ(git_branch(d / "short"), std::nullopt);
    EXPECT_EQ(git_branch(std::nullopt), std::nullopt);
}

TEST(CompactText, SpacesAndEllipsis) {
    EXPECT_EQ(compact_text("  hello \n  world\t ", 60), "hello world");
    std::string t61(61, 'x');
    // The limit counts characters, not bytes, and the ellipsis comes on top of it: 61 letters
    // become 60 plus the mark. In the next check the 4 characters kept take 12 bytes of UTF-8.
    EXPECT_EQ(compact_text(t61, 60), std::string(60, 'x') + "…");
    EXPECT_EQ(compact_text("会话会话会话", 4), "会话会话…");
    EXPECT_EQ(compact_text(std::string(60, 'y'), 60), std::string(60, 'y'));
}

TEST(ListDir, FoldersOnlyLinksFollowed) {
    tovra::test::TempDir d;
    write(d / "a/file.txt", "x");
    EXPECT_TRUE(list_dir(d / "a").empty());
    std::filesystem::create_directories(d / "b/sub");
    std::filesystem::create_directory_symlink(d / "b/sub", d / "a/link");
    auto l = list_dir(d / "a");
    ASSERT_EQ(l.size(), 1u);
    // The link is listed under its own path, not under that of b/sub.
    EXPECT_EQ(l[0], d / "a/link");
    EXPECT_TRUE(list_dir(d / "missing").empty());
}

TEST(JsonTexts, QuestionsAndContent) {
    auto v = json::parse(R"({"questions":[{"title":"  Pick one  ","options":["A",3,"B"]},{"title":"Plain"},{"x":1}]})");
    ASSERT_TRUE(v);
    // Titles are trimmed, the number 3 drops out of the options, and the object without a title
    // adds nothing. "Plain" has no options, so no brackets follow it.
    EXPECT_EQ(json_questions_text(*v), "Pick one（A / B） Plain");
    EXPECT_EQ(json_questions_text(*json::parse(R"({"questions":{}})")), std::nullopt);
    EXPECT_EQ(json_content_text(*json::parse(R"({"content":[{"text":1},{"type":"x"}]})")), std::nullopt);
    EXPECT_EQ(json_content_text(*json::parse(R"({"content":[{"text":"a"},{"text":"b"}]})")), "a b");
}

TEST(Labels, RelativeTime) {
    tovra::config::with_ui_language(1, [] {
        uint64_t now = 1'000'000'000'000;
        EXPECT_EQ(relative_time(now, now - 59'999), "Just now");
        EXPECT_EQ(relative_time(now, now - 60'000), "1 min ago");
        EXPECT_EQ(relative_time(now, now - 3'600'000), "1 hr ago");
        EXPECT_EQ(relative_time(now, now - 86'400'000), "1 day ago");
        EXPECT_EQ(relative_time(now, now - 172'800'000), "2 days ago");
        // The times are unsigned, so subtracting a later time from now would wrap to a huge age.
        EXPECT_EQ(relative_time(now, now + 5'000), "Just now");
    });
    // 200,000 ms is 3.33 minutes, rounded down.
    tovra::config::with_ui_language(0, [] { EXPECT_EQ(relative_time(200'000, 0), "3 分钟前"); });
}

TEST(Labels, StatesBadgesAndWaitingTexts) {
    struct Case {
        SessionState state;
        std::string zh_label, en_label, zh_badge, en_badge;
        // 1 for waiting, 2 for running, 3 for done, 0 for the rest.
        uint8_t tone;
    };
    std::vector<Case> cases = {
        {SessionState::running(), "运行中", "Running", "运行中", "Running", 2},
        {SessionState::idle(), "空闲", "Idle", "空闲", "Idle", 0},
        {SessionState::done(), "已完成", "Done", "已完成", "Done", 3},
        {SessionState::unknown(), "状态未知", "Unknown", "状态未知", "Unknown", 0},
        {SessionState::interrupted("interrupted"), "已中断", "Interrupted", "已中断", "Interrupted", 0},
        {SessionState::interrupted(""), "已中断", "Interrupted", "已中断", "Interrupted", 0},
        {SessionState::interrupted("user cancelled"), "已中断（user cancelled）", "Interrupted (user cancelled)", "已中断", "Interrupted", 0},
        {SessionState::waiting("等你确认权限"), "等你确认权限", "Waiting for permission", "等你确认", "Needs permission", 1},
        {SessionState::waiting("等你：review"), "等你：review", "Waiting for review", "等你处理", "Needs you", 1},
        {SessionState::waiting("等你回答"), "等你回答", "Waiting for your answer", "等你回答", "Needs answer", 1},
        {SessionState::waiting("等你"), "等你", "Waiting for you", "等你", "Needs you", 1},
    };
    // One state object is read under both languages: the words are chosen when the label is asked
    // for, not when the state is made. A specific interruption reason shows in the label alone,
    // and the badge stays short.
    for (const auto& c : cases) {
        tovra::config::with_ui_language(0, [&] {
            EXPECT_EQ(state_label(c.state), c.zh_label);
            EXPECT_EQ(state_badge(c.state), std::pair(c.zh_badge, c.tone));
        });
        tovra::config::with_ui_language(1, [&] {
            EXPECT_EQ(state_label(c.state), c.en_label);
            EXPECT_EQ(state_badge(c.state), std::pair(c.en_badge, c.tone));
        });
    }
}
