/*
 * Checks the life of config.json: loading it at start, changing it through update, and following
 * writes made by other processes. An update reads the file, applies the caller's change, writes a
 * temporary file, renames it into place, publishes a new snapshot and then calls the listeners; a
 * failure on the way leaves the snapshot as it was. Later tests go through the settings functions
 * built on top, which also report the outcome to the view. Most tests share the global store,
 * which the fixture resets before and after each one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "config/general.hpp"
#include "config/store.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;

namespace {
// Overwrites the file in place, as a foreign writer would. The temporary stream closes at the end
// of the statement, so the text is on disk before the next line runs.
void write(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}
}  // namespace

using ConfigLoad = StoreTest;

TEST_F(ConfigLoad, MissingFileGivesDefaultsSilently) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(config::load(), Config{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(dir / "config.json.unreadable"));
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST_F(ConfigLoad, PartialFileTakesDefaultsSilently) {
    write(dir / "config.json", R"({"general": {"hotkey": "cmd-k"}})");
    testing::internal::CaptureStderr();
    Config c = config::load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(c.general.hotkey, "cmd-k");
    // The "general" section is present but lacks this key, so defaults are filled in key by key,
    // not just for whole sections.
    EXPECT_EQ(c.general.reset_after_secs, 90u);
}

TEST_F(ConfigLoad, SyntaxErrorIsReportedAndCopiedAside) {
    const std::string bad = "{\"general\": {\"hotkey\": \"sk-SECRET\" oops}}";
    write(dir / "config.json", bad);
    // An earlier copy must not block the new one: the final check finds the bad text here instead
    // of "older copy".
    write(dir / "config.json.unreadable", "older copy");
    testing::internal::CaptureStderr();
    Config c = config::load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c, Config{});
    const std::string path = (dir / "config.json").string();
    // Column 36, counted from 1, is the "o" of oops: the closing quote of the value is at 34 and a
    // space at 35. The message gives a position and no file text, so a secret in a damaged config
    // doesn't reach the log.
    EXPECT_EQ(err, "tovra: 读取配置失败，使用默认配置：解析 " + path +
                       ": expected `,` or `}` at line 1 column 36\n"
                       "tovra: 原配置已备份到 " + path + ".unreadable\n");
    EXPECT_EQ(err.find("SECRET"), std::string::npos);
    EXPECT_EQ(*util::read_file(dir / "config.json.unreadable"), bad);
    EXPECT_EQ(*util::read_file(dir / "config.json"), bad);  // the bad file stays
}

TEST_F(ConfigLoad, ReadFailuresAreReported) {
    // The JSON would parse but for the byte FF, so the failure is reported as a read error (读取),
    // not a parse error (解析). The file can still be copied aside, since copying doesn't depend on
    // its encoding.
    write(dir / "config.json", "{\"general\": \"\xFF\"}");
    testing::internal::CaptureStderr();
    EXPECT_EQ(config::load(), Config{});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("读取配置失败，使用默认配置：读取 " + (dir / "config.json").string() +
                       ": stream did not contain valid UTF-8\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fs::exists(dir / "config.json.unreadable"));

    // A folder in the file's place cannot be read, nor copied.
    fs::remove(dir / "config.json");
    fs::remove(dir / "config.json.unreadable");
    fs::create_directory(dir / "config.json");
    testing::internal::CaptureStderr();
    EXPECT_EQ(config::load(), Config{});
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tovra: 读取配置失败，使用默认配置：读取 "), std::string::npos) << err;
    EXPECT_NE(err.find("tovra: 备份读不出的配置失败：复制 "), std::string::npos) << err;
}

using ConfigUpdate = StoreTest;

TEST_F(ConfigUpdate, WritesFilePublishesSnapshotAndCallsListenersInOrder) {
    std::vector<std::string> calls;
    // The listeners have to run before update returns, because the vector is compared right
    // afterwards without waiting or locking.
    config::on_change([&](const Config& c) {
        calls.push_back("language:" + std::string(to_text(c.general.language)));
        // Publishing comes before notifying, so a listener may read config::current() instead of
        // its argument and see the same value.
        EXPECT_EQ(config::current()->general.language, c.general.language);  // already published
    });
    config::on_change([&](const Config&) { calls.push_back("hotkeys"); });
    config::on_change([&](const Config&) { calls.push_back("menubar"); });
    ASSERT_TRUE(config::update([](Config& c) { c.general.language = config::UiLanguage::En; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"language:en", "hotkeys", "menubar"}));
    EXPECT_EQ(file_config().general.language, config::UiLanguage::En);
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
    // An update that changes nothing still rewrites the file and notifies.
    fs::remove(dir / "config.json");
    // The file was removed first, so its return proves a write. Three listeners called in two
    // updates give the six entries below.
    ASSERT_TRUE(config::update([](Config&) {}));
    EXPECT_TRUE(fs::exists(dir / "config.json"));
    EXPECT_EQ(calls.size(), 6u);
    // The file holds exactly the record's pretty text: nothing added, no final line break.
    EXPECT_EQ(file_text(), *config::current()->to_pretty_json());
    EXPECT_TRUE(file_text().ends_with("\n  }\n}")) << file_text();
}

TEST_F(ConfigUpdate, OldSnapshotStaysUnchanged) {
    // Holding a snapshot pins the record it points to. An update publishes a new record instead of
    // editing the shared one, so a reader never sees a value change under it.
    config::Snapshot old = config::current();
    ASSERT_TRUE(config::update([](Config& c) { c.general.hotkey = "cmd-j"; }));
    EXPECT_EQ(old->general.hotkey, "alt-space");
    EXPECT_EQ(config::current()->general.hotkey, "cmd-j");
}

// Reading, changing and writing must be one step under a lock. If two updates could start from the
// same record, the later write would drop the other's change, and script_dirs would end with fewer
// than 25 entries.
TEST_F(ConfigUpdate, ConcurrentUpdatesOfDifferentKeysBothLand) {
    constexpr int N = 25;
    std::thread a([] {
        for (int i = 1; i <= N; ++i)
            ASSERT_TRUE(config::update([i](Config& c) { c.general.reset_after_secs = static_cast<uint64_t>(i); }));
    });
    std::thread b([] {
        for (int i = 1; i <= N; ++i)
            ASSERT_TRUE(config::update([i](Config& c) { c.script_dirs.push_back("/d" + std::to_string(i)); }));
    });
    a.join();
    b.join();
    const auto snap = config::current();
    EXPECT_EQ(snap->general.reset_after_secs, static_cast<uint64_t>(N));
    EXPECT_EQ(snap->script_dirs.size(), static_cast<size_t>(N));
    EXPECT_EQ(file_config(), *snap);
}

TEST_F(ConfigUpdate, FailedRenameLeavesFileAndSnapshotUnchanged) {
    int calls = 0;
    config::on_change([&](const Config&) { ++calls; });
    // The temporary file can still be written; it is the rename onto a non-empty folder that
    // fails. This covers the last step that can go wrong before publishing.
    block_config_file();
    auto r = config::update([](Config& c) { c.onboarding_done = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "保存 " + (dir / "config.json").string());
    EXPECT_FALSE(config::current()->onboarding_done);
    // Listeners hear of saved changes only, so they can act on the record without checking whether
    // it reached the disk.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::is_directory(dir / "config.json"));
    EXPECT_TRUE(fs::exists(dir / "config.json.tmp"));  // the temporary file stays
    // English context in an English thread.
    config::with_ui_language(1, [&] {
        auto e = config::update([](Config&) {});
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message(), "Couldn't save " + (dir / "config.json").string());
    });
    // A later successful update overwrites and renames the temporary file.
    fs::remove_all(dir / "config.json");
    // The leftover config.json.tmp from the failed attempts must not get in the way: it is
    // overwritten and then renamed, which is why it is gone at the end.
    ASSERT_TRUE(config::update([](Config& c) { c.onboarding_done = true; }));
    EXPECT_TRUE(file_config().onboarding_done);
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST_F(ConfigUpdate, FailedWriteNamesTheTemporaryFile) {
    // Fails one step earlier than a blocked rename, so the error names config.json.tmp and says 写入
    // (write) instead of 保存 (save).
    fs::create_directory(dir / "config.json.tmp");  // cannot be opened for writing
    auto r = config::update([](Config& c) { c.onboarding_done = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "写入 " + (dir / "config.json.tmp").string());
    EXPECT_FALSE(config::current()->onboarding_done);
}

TEST_F(ConfigUpdate, UnusableDataFolderFailsWithItsError) {
    const fs::path file = dir / "plain-file";
    write(file, "");
    // A folder can't be created below a plain file, whatever rights the user has, so this fails
    // even where a permission check would pass. TearDown still removes the right folder because it
    // uses dir, not the variable.
    env.set("TOVRA_DATA_DIR", (file / "sub").c_str());
    auto r = config::update([](Config& c) { c.onboarding_done = true; });
    ASSERT_FALSE(r);
    EXPECT_FALSE(config::current()->onboarding_done);
}

// Another process wrote config.json after this one loaded it: the update is
// applied to the file's content, so neither change is lost.
TEST_F(ConfigUpdate, AppliesTheChangeToTheFileAsAnotherProcessLeftIt) {
    ASSERT_TRUE(config::update([](Config& c) { c.general.hotkey = "cmd-j"; }));
    Config other = file_config();
    other.script_dirs = {"/from/the/command/line"};
    // The store isn't told of this write; its snapshot still has no script_dirs. The next update
    // has to read the file to find them.
    write(dir / "config.json", *other.to_pretty_json());
    ASSERT_TRUE(config::update([](Config& c) { c.onboarding_done = true; }));
    const Config on_disk = file_config();
    EXPECT_EQ(on_disk.script_dirs, other.script_dirs);
    EXPECT_EQ(on_disk.general.hotkey, "cmd-j");
    EXPECT_TRUE(on_disk.onboarding_done);
    // The snapshot takes in the other process's script_dirs as well, not just this update's own
    // change.
    EXPECT_EQ(*config::current(), on_disk);

    // A missing file: the snapshot stands in for it.
    fs::remove(dir / "config.json");
    // With the file gone, script_dirs exists only in the snapshot, so finding it in the new file
    // shows what the update started from.
    ASSERT_TRUE(config::update([](Config& c) { c.general.reset_after_secs = 7; }));
    EXPECT_EQ(file_config().script_dirs, other.script_dirs);
    EXPECT_EQ(file_config().general.reset_after_secs, 7u);
}

// An unreadable file found by an update is kept aside once, then replaced by
// the snapshot with the change.
TEST_F(ConfigUpdate, UnreadableFileIsKeptBeforeTheSnapshotReplacesIt) {
    ASSERT_TRUE(config::update([](Config& c) { c.general.hotkey = "cmd-j"; }));
    const std::string bad = R"({"general": {"hotkey": "half)";
    write(dir / "config.json", bad);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(config::update([](Config& c) { c.onboarding_done = true; }));
    std::string err = testing::internal::GetCapturedStderr();
    const std::string path = (dir / "config.json").string();
    // The wording differs from load: here the current settings are kept (沿用当前设置), while load falls
    // back to the defaults (使用默认配置).
    EXPECT_TRUE(err.starts_with("tovra: 读取配置失败，沿用当前设置：解析 " + path + ": ")) << err;
    EXPECT_NE(err.find("tovra: 原配置已备份到 " + path + ".unreadable\n"), std::string::npos) << err;
    EXPECT_EQ(*util::read_file(dir / "config.json.unreadable"), bad);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "config.json.unreadable").c_str(), &st), 0);
    // The copy may hold whatever the config held, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_config().general.hotkey, "cmd-j");
    EXPECT_TRUE(file_config().onboarding_done);

    // The same broken text again (as a start already kept it): copied and said once only.
    write(dir / "config.json", bad);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(config::update([](Config& c) { c.general.reset_after_secs = 1; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The broken text never had this key; it survives because the snapshot, not the defaults, is
    // the base.
    EXPECT_TRUE(file_config().onboarding_done);
}

// The running app follows a config.json written by another process: the
// snapshot is reloaded and the listeners are called, once per real change.
TEST_F(ConfigUpdate, WatchReloadsTheSnapshotWhenAnotherProcessWrites) {
    // A store of its own, with the folder given by a function, so the watcher doesn't touch the
    // global store the fixture resets.
    config::ConfigStore store(Config{}, [this]() -> Result<fs::path> { return dir; });
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> seen;
    store.on_change([&](const Config& c) {
        // The listener can be called from the watcher as well as from update on the test's thread,
        // so the vector is guarded by a mutex.
        std::lock_guard lock(mu);
        seen.push_back(c.general.hotkey);
        cv.notify_all();
    });
    // Declared after the mutex, condition variable and vector, so it is destroyed before the
    // things the listener uses.
    auto watch = store.watch_file();
    ASSERT_TRUE(watch) << watch.error().to_string();
    // n is the total seen so far, not the number of new calls. The predicate covers a notification
    // that came before the wait, and the 30 seconds are only a limit: it returns as soon as the
    // count is reached.
    auto wait_for = [&](size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= n; });
    };

    Config other;
    other.general.hotkey = "cmd-k";
    ASSERT_TRUE(util::save_atomic(dir / "config.json", *other.to_pretty_json()));
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(store.current()->general.hotkey, "cmd-k");

    // Its own update is not reported twice; a broken file is not loaded.
    ASSERT_TRUE(store.update([](Config& c) { c.general.hotkey = "cmd-l"; }));
    // Written under another name and renamed, so config.json turns into the broken text in one
    // step.
    write(dir / "config.json.part", "{");
    fs::rename(dir / "config.json.part", dir / "config.json");
    other.general.hotkey = "cmd-m";
    ASSERT_TRUE(util::save_atomic(dir / "config.json", *other.to_pretty_json()));
    ASSERT_TRUE(wait_for(3));
    {
        std::lock_guard lock(mu);
        // One entry from the watcher, one from the store's own update, one from the watcher again.
        // A second report of "cmd-l" or a load of the broken file would add an entry and fail the
        // comparison.
        EXPECT_EQ(seen, (std::vector<std::string>{"cmd-k", "cmd-l", "cmd-m"}));
    }
    EXPECT_EQ(store.current()->general.hotkey, "cmd-m");
    watch->request_stop();
}

// A data folder that an older version left open to others is closed at start.
TEST_F(ConfigLoad, WideDataFolderIsMadePrivate) {
    // Sets mode 0755; loading must take it down to 0700.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    (void)config::load();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SplitList, SplitsAtCommasFullWidthCommasAndLineFeeds) {
    // The text has separators of all three kinds. Each piece is trimmed, including the full-width
    // space U+3000, and pieces left empty are dropped, so the trailing ",, \n" adds nothing.
    // Duplicates are kept.
    EXPECT_EQ(config::split_list("  ~/a ，~/b,\u3000~/c  ,, \n"), (std::vector<std::string>{"~/a", "~/b", "~/c"}));
    EXPECT_EQ(config::split_list(""), std::vector<std::string>{});
    EXPECT_EQ(config::split_list("x, x"), (std::vector<std::string>{"x", "x"}));
}

using GeneralChanges = StoreTest;

TEST_F(GeneralChanges, SaveClearsStatusFailureReportsIt) {
    FakeSettingsView view;
    view.s.status_line = "old failure";
    config::update_reset_after_secs(view, 0);
    EXPECT_FALSE(view.s.status_line);
    EXPECT_EQ(view.redraws, 1);
    EXPECT_EQ(file_config().general.reset_after_secs, 0u);

    config::update_panel_screen(view, config::PanelScreen::Primary);
    EXPECT_EQ(config::current()->general.panel_screen, config::PanelScreen::Primary);

    block_config_file();
    testing::internal::CaptureStderr();
    config::with_ui_language(1, [&] { config::update_reset_after_secs(view, 5); });
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string chain = "Couldn't save " + (dir / "config.json").string();
    ASSERT_TRUE(view.s.status_line);
    EXPECT_TRUE(view.s.status_line->starts_with("Couldn't save settings: " + chain + ": ")) << *view.s.status_line;
    // The log prefix stays Chinese even in an English context; only the error chain after it
    // follows the UI language.
    EXPECT_TRUE(err.starts_with("tovra: 保存设置失败：" + chain + ": ")) << err;
    EXPECT_EQ(view.redraws, 3);
    // Still the 0 saved at the start: the failed change to 5 was never published, though it did
    // redraw the view.
    EXPECT_EQ(config::current()->general.reset_after_secs, 0u);
}

TEST_F(GeneralChanges, LanguageTakesEffectThroughTheListener) {
    // update_language is expected to work through this listener. The fixture starts with English
    // off and the language list passed here is Chinese, so English can only come from the saved
    // choice.
    config::on_change([](const Config& c) { config::apply_ui_language(c.general.language, {"zh-Hans-CN"}); });
    FakeSettingsView view;
    config::update_language(view, config::UiLanguage::En);
    EXPECT_TRUE(config::is_english());
    EXPECT_EQ(file_config().general.language, config::UiLanguage::En);
}

namespace {
// Writes to the same log as the fake view, so the order of calls across the two objects can be
// compared.
struct FakeTheme : config::ThemeHook {
    std::vector<std::string>* log;
    explicit FakeTheme(std::vector<std::string>* l) : log(l) {}
    void apply_component_theme() override {
        // Reads the published record at the moment of the call, so the entry shows which
        // appearance the theme was really built from.
        log->push_back("theme:" + std::string(to_text(config::current()->appearance)));
    }
    void refresh_windows() override { log->push_back("refresh"); }
};
}  // namespace

TEST_F(GeneralChanges, AppearanceRedrawsThenThemesThenRefreshesEvenOnFailure) {
    std::vector<std::string> log;
    FakeSettingsView view;
    view.log = &log;
    FakeTheme theme(&log);
    config::update_appearance(view, theme, config::Appearance::Dark);
    EXPECT_EQ(log, (std::vector<std::string>{"redraw", "theme:dark", "refresh"}));
    EXPECT_EQ(file_config().appearance, config::Appearance::Dark);

    log.clear();
    block_config_file();
    testing::internal::CaptureStderr();
    config::update_appearance(view, theme, config::Appearance::Light);
    testing::internal::GetCapturedStderr();
    // Light was never published, so the theme is applied again from Dark. The three steps run in
    // the same order after a failure.
    EXPECT_EQ(log, (std::vector<std::string>{"redraw", "theme:dark", "refresh"}));
    EXPECT_TRUE(view.s.status_line);
}
