/*
 * Runs the emoji provider against simulated desktop services and a data directory of its own. Item
 * handlers reach the clipboard, the trust setting and the key events through PasteServices, so a
 * test runs a handler and then inspects the simulators. The recent list is shared by the whole
 * process behind em:: functions and backed by emoji-recent.json; reset_recent_cache() drops the
 * copy in memory, and the next use reads the file again. Later tests cover the search rows, skin
 * tones, dry runs and typing key by key.
 */
#include "providers/emoji/provider.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/sim/sim.hpp"
#include "util/lang.hpp"

namespace em = tovra::providers::emoji;
namespace sim = tovra::platform::sim;
namespace fs = std::filesystem;
using tovra::Outcome;
using tovra::ResultItem;

namespace {

// Prepares a fresh directory and untrusted services, so by default a paste can only copy. The data
// directory is set before the recent cache is dropped, so that the list is next read from this
// test's directory.
class EmojiProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's directories.
        dir = fs::temp_directory_path() / ("tovra-emoji-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("TOVRA_DATA_DIR", dir.c_str(), 1);
        ::unsetenv("TOVRA_DRY_RUN");
        // The list lives longer than a test; without this, the recents of the previous one would
        // show up here.
        em::reset_recent_cache();
        ax = std::make_shared<tovra::platform::sim::SimAccessibility>();
        ax->set_trusted(false);
        keys = std::make_shared<tovra::platform::sim::SimKeyEvents>();
        front = std::make_shared<tovra::platform::sim::SimFrontmostApp>();
        // A process id other than our own, so the app in front isn't the test itself.
        front->script({::getpid() + 1});
        services.pasteboard = &board;
        services.accessibility = ax;
        services.keys = keys;
        services.frontmost = front;
        // Records the pauses instead of waiting, which keeps the tests fast and lets them check
        // the length.
        services.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        provider = std::make_unique<em::EmojiProvider>(services);
        tovra::config::set_thread_ui_language(1);
    }
    void TearDown() override {
        tovra::config::set_thread_ui_language(2);
        ::unsetenv("TOVRA_DATA_DIR");
        ::unsetenv("TOVRA_DRY_RUN");
        em::reset_recent_cache();
        fs::remove_all(dir);
    }
    // The file's raw text, or an empty string if there is no file.
    std::string recent_file() {
        std::ifstream in(dir / "emoji-recent.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The result points into `items`, so that list must be a variable that lives as long as the
    // pointer is used; nullptr means no such id.
    static const ResultItem* by_id(const std::vector<ResultItem>& items, std::string_view id) {
        for (const auto& i : items)
            if (i.id == id) return &i;
        return nullptr;
    }

    fs::path dir;
    sim::SimPasteboard board;
    std::shared_ptr<tovra::platform::sim::SimAccessibility> ax;
    std::shared_ptr<tovra::platform::sim::SimKeyEvents> keys;
    std::shared_ptr<tovra::platform::sim::SimFrontmostApp> front;
    std::vector<std::chrono::milliseconds> sleeps;
    em::PasteServices services;
    // Declared last and so destroyed first, while the pasteboard that `services` points to still
    // exists.
    std::unique_ptr<em::EmojiProvider> provider;
};

}  // namespace

TEST_F(EmojiProviderTest, ScopeEntryByKeyword) {
    for (const char* q : {"emoji", "表情", "biaoqing", "symbols"}) {
        auto items = provider->query(q);
        auto* entry = by_id(items, "emoji:scope");
        ASSERT_TRUE(entry) << q;
        EXPECT_EQ(entry->title, "Emoji & Symbols");
        EXPECT_GE(entry->score, 800u);
        // The entry comes last in the list even though its score is far above the 250 of a plain
        // emoji hit.
        EXPECT_EQ(&items.back(), entry);
        auto out = entry->handler();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->kind, Outcome::Kind::EnterScope);
        EXPECT_EQ(out->scope, "emoji");
    }
    EXPECT_TRUE(provider->query("e").empty());
    auto scope = provider->scope();
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->id, "emoji");
    EXPECT_EQ(scope->keywords, (std::vector<std::string>{"emoji ", "表情 ", "符号 "}));
    EXPECT_EQ(scope->tint, tovra::Tint::Orange);
}

TEST_F(EmojiProviderTest, GlobalHitsAreFewAndLow) {
    auto items = provider->query("grinning face");
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].id, "emoji:1f600");
    EXPECT_EQ(items[0].score, 250u);
    // The global search is shared with other results, so emoji take at most three rows there.
    EXPECT_LE(items.size(), 3u);
    EXPECT_EQ(items[0].section, "Emoji");
    EXPECT_EQ(items[0].action_label, "Paste");
    EXPECT_EQ(items[0].icon, tovra::Icon::glyph_text("😀"));
    // Keywords alone bring nothing into the global search.
    EXPECT_TRUE(provider->query("smile").empty());
}

TEST_F(EmojiProviderTest, ColonForm) {
    auto items = provider->query(":smile");
    ASSERT_GT(items.size(), 3u);
    EXPECT_LE(items.size(), 200u);
    EXPECT_FALSE(by_id(items, "emoji:scope"));
    // Written as "less than the previous score plus one", which means that scores may be equal but
    // must not rise.
    for (size_t i = 1; i < items.size(); ++i) EXPECT_LT(items[i].score, items[i - 1].score + 1);
    EXPECT_TRUE(by_id(items, "emoji:1f600"));  // through its keywords
    // Digits after the colon don't start an emoji search, and a lone colon doesn't list the whole
    // table.
    EXPECT_TRUE(provider->query(":30").empty());
    EXPECT_TRUE(provider->query(":").empty());
}

TEST_F(EmojiProviderTest, ScopeBrowseListsRecentsFirst) {
    em::remember_recent("👋");
    // A glyph the table doesn't know may be remembered, but it gets no row, so 👋 directly follows
    // 😀 below.
    em::remember_recent("not in the table");
    em::remember_recent("😀");
    auto items = provider->query_scope("", "");
    ASSERT_EQ(items.size(), 200u);
    EXPECT_EQ(items[0].id, "emoji:1f600");
    EXPECT_EQ(items[1].id, "emoji:1f44b");
    EXPECT_EQ(items[0].score, 1000u);
    EXPECT_EQ(items[1].score, 999u);
    // Scores fall by one for each row: row 199 has 1000 - 199 = 801. That keeps the recents on top
    // after sorting by score.
    EXPECT_EQ(items[199].score, 801u);
    EXPECT_EQ(items[2].id, "emoji:1f603");  // the table without the recents
    size_t grins = 0;
    // Adds 1 for each match, to show that a recent glyph isn't listed a second time from the
    // table.
    for (const auto& i : items) grins += i.id == "emoji:1f600";
    EXPECT_EQ(grins, 1u);
    auto found = provider->query_scope("  kaixin ", "");
    EXPECT_TRUE(by_id(found, "emoji:1f604"));
}

TEST_F(EmojiProviderTest, RecentFileKeepsTwentyFourUniqueNewestFirst) {
    em::remember_recent("😀");
    // Remembering the same glyph again moves it instead of adding it, so the file holds a single
    // entry.
    em::remember_recent("😀");
    EXPECT_EQ(recent_file(), R"(["😀"])");
    const auto& table = em::table();
    // 😀 is table[0] and already in the list, so the 25 calls bring 25 different glyphs, one more
    // than the limit of 24.
    for (size_t i = 0; i < 25; ++i) em::remember_recent(table[i].glyph);
    auto list = em::recent_list();
    ASSERT_EQ(list.size(), 24u);
    EXPECT_EQ(list.front(), table[24].glyph);
    EXPECT_EQ(list.back(), table[1].glyph);  // the oldest, 😀, was pushed out
    // A new process reads the same list back.
    em::reset_recent_cache();
    EXPECT_EQ(em::recent_list(), list);
    // No temporary file may stay behind after a write, and the list is readable by its owner only.
    EXPECT_FALSE(fs::exists(dir / "emoji-recent.json.tmp"));
    EXPECT_EQ(fs::status(dir / "emoji-recent.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EmojiProviderTest, BadRecentFilesGiveAnEmptyListAndAreKeptAside) {
    const std::string path = (dir / "emoji-recent.json").string();
    // JSON of the wrong shape, trailing text, an empty file and a list with one wrong element are
    // all refused as a whole; "a" in the last case isn't saved.
    for (const char* text : {R"({"a":1})", "[1,2]", R"(["😀"] trailing)", "", R"(["a", 3])"}) {
        std::ofstream(dir / "emoji-recent.json") << text;
        em::reset_recent_cache();
        // The file is read at the first use, not by the reset, so capturing has to start before
        // recent_list().
        testing::internal::CaptureStderr();
        EXPECT_TRUE(em::recent_list().empty()) << text;
        // These messages are in Chinese although the fixture sets the thread to English.
        const std::string err = testing::internal::GetCapturedStderr();
        // Said on standard error, and kept before the next use replaces it.
        EXPECT_TRUE(err.starts_with("tovra: 读取最近使用的 emoji 失败，从空开始：解析 " + path + ": ")) << err;
        EXPECT_NE(err.find("\ntovra: 原文件已备份到 " + path + ".unreadable\n"), std::string::npos) << err;
        std::ifstream in(path + ".unreadable");
        // The backup must equal the bad file exactly; each round of the loop replaces the one
        // before.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
    // White space around the list is still valid JSON.
    std::ofstream(dir / "emoji-recent.json") << " [\"👋\"]\n";
    em::reset_recent_cache();
    EXPECT_EQ(em::recent_list(), std::vector<std::string>{"👋"});
    std::ofstream(dir / "emoji-recent.json") << "{}";
    em::reset_recent_cache();
    // Remembering after a failed read starts from an empty list and writes a proper file over the
    // bad one.
    em::remember_recent("😀");
    EXPECT_EQ(recent_file(), R"(["😀"])");
}

TEST_F(EmojiProviderTest, ActionsCodePointsAndSkinTones) {
    auto items = provider->query_scope("waving hand", "");
    auto* wave = by_id(items, "emoji:1f44b");
    ASSERT_TRUE(wave);
    // Copy, Copy Code Point and the five skin tones.
    ASSERT_EQ(wave->actions.size(), 7u);
    EXPECT_EQ(wave->actions[0].label, "Copy");
    EXPECT_EQ(wave->actions[0].key, "⌘C");
    EXPECT_EQ(wave->actions[1].label, "Copy Code Point");
    EXPECT_EQ(wave->actions[1].key, "⌘⇧C");
    EXPECT_EQ(wave->actions[2].label, "Paste 👋🏻 (light skin tone)");
    EXPECT_FALSE(wave->actions[2].key);

    // The medium tone pastes 👋🏽 and records 👋.
    ax->set_trusted(true);
    ASSERT_TRUE(wave->actions[4].handler());
    EXPECT_EQ(board.content().text, "👋🏽");
    // The base glyph is recorded whichever tone was pasted, so one emoji doesn't fill the recents
    // with its variants. The item was built before trust was granted, which shows that the handler
    // asks for it when it runs.
    EXPECT_EQ(em::recent_list(), std::vector<std::string>{"👋"});

    // Copy Code Point records nothing.
    ASSERT_TRUE(wave->actions[1].handler());
    EXPECT_EQ(board.content().text, "U+1F44B");

    tovra::config::with_ui_language(0, [&] {
        auto zh = provider->query_scope("waving hand", "");
        auto* w = by_id(zh, "emoji:1f44b");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->title, "挥手");
        EXPECT_EQ(w->actions[2].label, "粘贴 👋🏻（浅肤色）");
        EXPECT_EQ(w->action_label, "粘贴");
    });

    // This glyph ends in the variation selector U+FE0F, which is left out of both forms, while the
    // joiner 200D stays. Ids therefore don't depend on whether a glyph was written with the
    // selector.
    EXPECT_EQ(em::code_point_key("😶‍🌫️"), "1f636-200d-1f32b");
    EXPECT_EQ(em::code_point_text("😶‍🌫️"), "U+1F636 U+200D U+1F32B");
    EXPECT_EQ(em::code_point_key("☺️"), "263a");
    EXPECT_EQ(em::code_point_text("☺️"), "U+263A");
    // The tone takes the place of the selector after the hand; it isn't added behind it.
    EXPECT_EQ(em::toned_glyph("🖐️", "\U0001F3FB"), "🖐🏻");
    auto clouds = provider->query_scope("face in clouds", "");
    ASSERT_FALSE(clouds.empty());
    EXPECT_EQ(clouds[0].id, "emoji:1f636-200d-1f32b");
    EXPECT_EQ(clouds[0].actions.size(), 2u);  // no skin tones
}

TEST_F(EmojiProviderTest, PasteWithAndWithoutTrust) {
    auto items = provider->query_scope("grinning face", "");
    ASSERT_FALSE(items.empty());
    const auto& grin = items[0];
    EXPECT_FALSE(grin.handler.keep_open);

    auto out = grin.handler();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Outcome::Kind::Text);
    EXPECT_EQ(out->text, "Copied to the clipboard; paste it yourself with Ctrl+V (this desktop doesn't let Tovra type "
                         "into other apps)");
    // Without trust the glyph still reaches the clipboard, but no key is pressed; the returned
    // text tells the user to paste by hand.
    EXPECT_EQ(board.content().text, "😀");
    EXPECT_TRUE(keys->posted().empty());

    ax->set_trusted(true);
    out = grin.handler();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Outcome::Kind::Done);
    ASSERT_FALSE(sleeps.empty());
    // The first pause comes before the key press is sent; the simulator records it as 150 ms.
    EXPECT_EQ(sleeps[0], std::chrono::milliseconds(150));
    auto posted = keys->posted();
    // One paste keystroke is two key events.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], (sim::PostedKey{9, 0x100000, true, {}}));

    // A failing key press is the handler's error.
    keys->fail_source(true);
    out = grin.handler();
    ASSERT_FALSE(out);
    // The service's error text arrives unchanged, with nothing put in front.
    EXPECT_EQ(out.error().to_string(), "CGEventSourceCreate failed");

    tovra::config::with_ui_language(0, [&] {
        ax->set_trusted(false);
        auto zh = em::paste_text("😀", services);
        ASSERT_TRUE(zh);
        EXPECT_EQ(zh->text, "已复制到剪贴板，请自己按 Ctrl+V 粘贴（这个桌面不允许 Tovra 向其他应用输入按键）");
    });
}

TEST_F(EmojiProviderTest, DryRunDescribesButStillRecords) {
    ::setenv("TOVRA_DRY_RUN", "1", 1);
    // With trust granted, it's the dry run alone that keeps the glyph from being pasted.
    ax->set_trusted(true);
    auto items = provider->query_scope("grinning face", "");
    ASSERT_FALSE(items.empty());
    auto before = board.content().change_count;
    auto out = items[0].handler();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Outcome::Kind::Text);
    EXPECT_EQ(out->text, "[dry-run] paste 😀");
    // An unchanged count shows that the clipboard wasn't written at all, which comparing its text
    // couldn't prove.
    EXPECT_EQ(board.content().change_count, before);
    EXPECT_TRUE(keys->posted().empty());
    EXPECT_EQ(em::recent_list(), std::vector<std::string>{"😀"});
    out = items[0].actions[0].handler();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "[dry-run] copy 😀");
}

TEST_F(EmojiProviderTest, KeystrokesGiveTheRowsOfEachQuerySearchedAfresh) {
    // Typing on, deleting, editing inside and typing a glyph after its
    // beginning ("👨" then "👨‍💻"): each keystroke's rows are a fresh provider's.
    auto rows = [](const std::vector<ResultItem>& items) {
        // Id, title and score in one string: a wrong order or score fails the comparison and is
        // readable in the message.
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.id + " " + i.title + " " + std::to_string(i.score));
        return out;
    };
    // The order of these texts matters, because `provider` lives through all of them and each
    // query follows the one before. "smi" to "sni" changes a letter inside, and "heart " adds only
    // a space.
    for (const std::string typed : {"s", "sm", "smi", "smil", "smile", "smil", "smi", "sni", "snil", "h", "he",
                                    "hea", "hear", "heart", "heart ", "heart e", "xi", "xia", "xiao", "👨",
                                    "👨\u200d💻", "ro", "roc", "rocket", "emoji", "emoji ", "emoji c"}) {
        SCOPED_TRACE(typed);
        // Has seen no earlier query, so its rows can't be influenced by what was typed before.
        em::EmojiProvider fresh(services);
        EXPECT_EQ(rows(provider->query(typed)), rows(fresh.query(typed)));
    }
}
