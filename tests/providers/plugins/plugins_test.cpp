/*
 * Loads plugins from a data folder made for each test and checks the resulting list, its order,
 * the reported problems and the log lines. load_all returns a list to its caller, while reload
 * also publishes it as the current set, which find_plugin and plugin_set then read. That set is
 * shared by the process, so tests reload or start before they look anything up. The watcher tests
 * change files and wait for a background thread to publish a new set. The remaining tests cover
 * folder snapshots, folder ids, icons and the check for required preferences.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "providers/plugins/plugins.hpp"
#include "providers/plugins/prefs.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::providers::plugins;
namespace fs = std::filesystem;

namespace {

// The extra text goes in right after the author member, so it has to begin with a comma. Left
// empty, the result is a valid manifest with one command.
std::string manifest_text(const std::string& id, const std::string& extra = "") {
    return R"({"schemaVersion":1,"id":")" + id + R"(","name":"N","version":"1.0.0","author":"A")" + extra +
           R"(,"commands":[{"id":"c","title":"T","action":{"type":"open","url":"https://example.com"}}]})";
}

// The stream is closed at the end of the statement, so a load that follows sees the complete file.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A data folder of its own for each test, with the UI in English.
class PluginLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be set before anything is loaded, because the plugin folder is found through this
        // variable.
        env.set("TOVRA_DATA_DIR", data.path().c_str());
        // The language is set for this thread only; threads started by a test don't take it from
        // here.
        config::set_thread_ui_language(1);
    }
    void TearDown() override { config::set_thread_ui_language(2); }
    fs::path plugins() const { return data.path() / "plugins"; }

    // Declared before env and so destroyed after it: the folder still exists while the guard is
    // being destroyed.
    test::TempDir data{"tovra-plugins"};
    test::EnvGuard env;
};

// Keeps order and duplicates, so one comparison checks the sorting and the entries with a repeated
// id.
std::vector<std::string> ids(const std::vector<LoadedPlugin>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
}

}  // namespace

TEST_F(PluginLoading, EmptyFolderGivesTheBuiltInPlugins) {
    auto list = load_all();
    ASSERT_EQ(ids(list), (std::vector<std::string>{"dev.tovra.flomo", "dev.tovra.quicklinks", "dev.tovra.obsidian"}));
    for (const auto& p : list) {
        ASSERT_TRUE(p.loaded()) << p.id << ": " << (p.problems().empty() ? "" : p.problems()[0]);
        EXPECT_FALSE(p.user_plugin);
        EXPECT_FALSE(p.dir);
    }
    // The test never creates this folder; loading does it when it is missing.
    EXPECT_TRUE(fs::is_directory(plugins()));
    // A permission key is the kind, a colon and the target. These are derived from the manifests
    // of the built-in plugins, so a new host or URL scheme there changes the lists checked here.
    EXPECT_EQ(list[0].loaded()->permissions.keys(), (std::vector<std::string>{"network:flomoapp.com"}));
    EXPECT_EQ(list[1].loaded()->manifest.commands.size(), 8u);
    // Every icon of the built-in plugins is one of the shipped Lucide names (validation checks them).
    EXPECT_EQ(list[2].loaded()->manifest.icon, "notebook-pen");
    EXPECT_EQ(list[1].loaded()->permissions.keys(), (std::vector<std::string>{"open:https"}));
    EXPECT_EQ(list[2].loaded()->permissions.keys(), (std::vector<std::string>{"open:obsidian"}));
    ::testing::internal::CaptureStderr();
    log_load_summary(list);
    // The log text is Chinese although the UI language of this thread is English.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tovra: plugins 已加载 3 个插件，出错 0 个\n");
}

// Fills the plugin folder with good, skipped and broken entries. A broken folder stays in the list
// with its problems, so one bad plugin neither disappears nor stops the others from loading.
TEST_F(PluginLoading, FoldersInPathOrderWithBrokenEntries) {
    write(plugins() / "b" / "plugin.json", manifest_text("com.example.b"));
    write(plugins() / "a" / "plugin.json", manifest_text("com.example.a"));
    // A hidden folder and a plain file directly in the plugin folder are skipped without an entry.
    write(plugins() / ".hidden" / "plugin.json", manifest_text("com.example.hidden"));
    write(plugins() / "file.json", "{}");
    write(data.path() / "elsewhere" / "plugin.json", manifest_text("com.example.linked"));
    // A link to a folder is followed, and its place in the order comes from the link's own name,
    // between b and d-flomo.
    fs::create_directory_symlink(data.path() / "elsewhere", plugins() / "c-link");
    // Built-in plugins come first, so a user plugin with the same id loses. Between two user
    // plugins the earlier path wins, here a over e-twin.
    write(plugins() / "d-flomo" / "plugin.json", manifest_text("dev.tovra.flomo"));
    write(plugins() / "e-twin" / "plugin.json", manifest_text("com.example.a"));
    fs::create_directories(plugins() / "f-empty");
    write(plugins() / "g-bad" / "plugin.json", R"({"schemaVersion":2,"id":"X","name":"N","version":"1","author":"A","commands":[]})");
    write(plugins() / "h-binary" / "plugin.json", "\xff\xfe");

    auto list = load_all();
    // A plugin with a repeated id is still listed under that id. One whose manifest is missing,
    // invalid or unreadable goes by its folder name, so g-bad appears although its manifest says
    // "X".
    ASSERT_EQ(ids(list), (std::vector<std::string>{"dev.tovra.flomo", "dev.tovra.quicklinks", "dev.tovra.obsidian",
                                                   "com.example.a", "com.example.b", "com.example.linked",
                                                   "dev.tovra.flomo", "com.example.a", "f-empty", "g-bad", "h-binary"}));
    EXPECT_TRUE(list[0].loaded());
    EXPECT_TRUE(list[3].loaded() && list[3].user_plugin);
    EXPECT_EQ(list[3].dir, plugins() / "a");
    EXPECT_EQ(list[3].loaded()->dir, plugins() / "a");
    EXPECT_TRUE(list[5].loaded());
    EXPECT_EQ(list[6].problems(), std::vector<std::string>{
        "id dev.tovra.flomo is already used by another plugin (bundled plugin ids can't be reused)"});
    EXPECT_EQ(list[7].problems(), std::vector<std::string>{
        "id com.example.a is already used by another plugin (bundled plugin ids can't be reused)"});
    EXPECT_EQ(list[8].problems(), std::vector<std::string>{(plugins() / "f-empty").string() + " has no plugin.json"});
    // Validation collects all the problems it finds instead of stopping at the first.
    EXPECT_EQ(list[9].problems().size(), 4u);
    EXPECT_EQ(list[10].problems(), std::vector<std::string>{"Couldn't read " + (plugins() / "h-binary" / "plugin.json").string() +
                                                             ": stream did not contain valid UTF-8"});

    ::testing::internal::CaptureStderr();
    log_load_summary(list);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tovra: 插件 g-bad 无法加载：schemaVersion: this version of Tovra only supports 1；id: "), std::string::npos) << err;
    // The six are the three built-in plugins with a, b and the linked one; the other five of the
    // eleven entries failed.
    EXPECT_TRUE(err.ends_with("tovra: plugins 已加载 6 个插件，出错 5 个\n")) << err;
}

TEST_F(PluginLoading, SetFindAndReload) {
    // A lone brace is invalid JSON, so no id can be read and the entry is found under its folder
    // name, x.
    write(plugins() / "x" / "plugin.json", "{");
    reload();
    auto broken = find_plugin("x");
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->loaded());
    EXPECT_FALSE(find_plugin("com.example.none"));
    write(plugins() / "x" / "plugin.json", manifest_text("com.example.x"));
    ::testing::internal::CaptureStderr();
    PluginSet set = reload();
    // Three built-in plugins and the repaired one. Its entry has moved from the folder name to the
    // id in its manifest.
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().ends_with("已加载 4 个插件，出错 0 个\n"));
    // reload returns the very set it has just published.
    EXPECT_EQ(set, plugin_set());
    EXPECT_TRUE(find_plugin("com.example.x")->loaded());
}

TEST_F(PluginLoading, AnOlderLoadNeverReplacesANewerSet) {
    // The promise holds the first load open until the second has finished, which forces the order
    // start old, start new, finish new, finish old.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // The launch policy matters: a deferred task would start only at get(), after the newer load,
    // and there would be no overlap to test.
    auto slow = std::async(std::launch::async, [gate] {
        return reload_with([gate] {
            gate.wait();
            return std::vector<LoadedPlugin>{LoadedPlugin{"old", std::vector<std::string>{"p"}, true, std::nullopt}};
        });
    });
    // Let the slow load take its generation first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::testing::internal::CaptureStderr();
    reload_with([] { return std::vector<LoadedPlugin>{LoadedPlugin{"new", std::vector<std::string>{"p"}, true, std::nullopt}}; });
    release.set_value();
    PluginSet after = slow.get();
    ::testing::internal::GetCapturedStderr();
    // The late load drops its own result and returns the newer set, so its caller also sees what
    // is current.
    EXPECT_EQ(ids(*after), std::vector<std::string>{"new"});
    EXPECT_EQ(ids(*plugin_set()), std::vector<std::string>{"new"});
}

TEST_F(PluginLoading, WatcherReloadsOnChanges) {
    fs::create_directories(plugins());
    reload();
    // The snapshot is taken before the thread starts and handed over, so files written from here
    // on differ from it however late the thread begins.
    FolderSnapshot first;
    folder_snapshot(plugins(), 0, first);
    std::atomic<bool> stop{false};
    std::thread watcher([&] { watch_loop(plugins(), first, std::chrono::seconds(3), stop); });
    // Polls for up to 30 seconds and then tests the condition once more, so a change that arrives
    // at the deadline still counts.
    auto wait_for = [](auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return condition();
    };
    ::testing::internal::CaptureStderr();
    write(plugins() / "new" / "deep" / "plugin.json", "{}");  // not a plugin of its own
    write(plugins() / "new" / "plugin.json", manifest_text("com.example.new"));
    // Checks loaded() as well as the entry, since an entry can also exist with problems. The
    // second lookup may read a newer set than the first.
    EXPECT_TRUE(wait_for([] { return find_plugin("com.example.new") && find_plugin("com.example.new")->loaded(); }));
    fs::remove_all(plugins() / "new");
    EXPECT_TRUE(wait_for([] { return !find_plugin("com.example.new"); }));
    // The flag has to be set before join(), or the loop would go on and join() would never return.
    // The thread uses local variables by reference, so it must end before the test does.
    stop = true;
    watcher.join();
    ::testing::internal::GetCapturedStderr();
}

TEST(PluginFolders, SnapshotDepthAndIds) {
    test::TempDir dir;
    // Files two folders below a plugin's own folder are watched, deeper ones not.
    write(dir / "p" / "a" / "b" / "three.txt", "x");
    write(dir / "p" / "a" / "b" / "c" / "four.txt", "x");
    write(dir / ".hidden", "x");
    FolderSnapshot s;
    folder_snapshot(dir.path(), 0, s);
    // Only files are counted, not the folders on the way: three.txt and .hidden are in, four.txt
    // is too deep.
    EXPECT_EQ(s.size(), 2u);
    EXPECT_TRUE(s.contains(dir / "p" / "a" / "b" / "three.txt"));
    EXPECT_TRUE(s.contains(dir / ".hidden"));
    for (int k = 0; k < 2100; ++k) std::ofstream(dir / ("f" + std::to_string(k)));
    FolderSnapshot big;
    folder_snapshot(dir.path(), 0, big);
    // There are more files than the limit, and the snapshot stops exactly there instead of
    // failing.
    EXPECT_EQ(big.size(), SNAPSHOT_LIMIT);

    struct Case {
        const char* path;
        const char* id;
    } cases[] = {{"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"/a/..", ""}, {"/", ""}, {"b", "b"}, {".", ""}};
    // A trailing slash or a final "." is ignored, so /a/b/. still gives b. A path that ends in
    // ".." or is just the root or "." has no name and gives an empty id.
    for (const auto& c : cases) EXPECT_EQ(folder_id(c.path), c.id) << c.path;
}

TEST(PluginIcons, CommandIcon) {
    // The three values are manifest, folder and permissions; the folder is what makes this a user
    // plugin.
    Plugin user{{}, fs::path("/p"), {}};
    user.manifest.icon = "logo.png";
    user.manifest.tint = "green";
    Plugin builtin = user;
    builtin.dir.reset();
    Plugin bare{{}, std::nullopt, {}};
    EXPECT_EQ(command_icon(user, std::nullopt, std::nullopt), Icon::image("/p/logo.png"));
    // Without a folder the file name logo.png can't be turned into a path, so the puzzle symbol
    // stands in, still with the manifest's tint.
    EXPECT_EQ(command_icon(builtin, std::nullopt, std::nullopt), Icon::symbol("puzzle", Tint::Green));
    // An icon and tint given by the command come before the plugin's own. Tint names are
    // case-sensitive: "Red" on the next line falls back to gray, not to the plugin's green.
    EXPECT_EQ(command_icon(user, std::string("tv"), std::string("red")), Icon::symbol("tv", Tint::Red));
    EXPECT_EQ(command_icon(user, std::string("tv"), std::string("Red")), Icon::symbol("tv", Tint::Gray));
    EXPECT_EQ(command_icon(bare, std::nullopt, std::nullopt), Icon::symbol("puzzle", Tint::Gray));
}

TEST_F(PluginLoading, SetUpCheckNamesMissingRequiredPreferences) {
    env.set("TOVRA_DRY_RUN", "1");  // test mode: secrets come from TOVRA_TEST_SECRETS
    namespace mf = shared::plugins::manifest;
    Plugin p{{}, std::nullopt, {}};
    p.manifest.id = "com.example.p";
    p.manifest.name = mf::Text(std::map<std::string, std::string>{{"en", "Demo"}, {"zh-Hans", "演示"}});
    auto pref = [](std::string id, mf::PreferenceType type, std::string title, bool required,
                   std::optional<std::string> def) {
        mf::Preference x;
        x.id = std::move(id);
        x.type = type;
        x.title = mf::Text(std::move(title));
        x.required = required;
        x.default_value = std::move(def);
        return x;
    };
    // One preference for each case: a secret with no value, a default of blanks only, a usable
    // default, and an optional one without a value. Only the first two count as missing.
    p.manifest.preferences = {pref("key", mf::PreferenceType::Secret, "API key", true, std::nullopt),
                              pref("name", mf::PreferenceType::Text, "Name", true, std::string("  ")),
                              pref("who", mf::PreferenceType::Text, "Who", true, std::string("Bob")),
                              pref("opt", mf::PreferenceType::Text, "Optional", false, std::nullopt)};
    const Icon icon = Icon::symbol("puzzle", Tint::Gray);
    auto detail = missing_prefs_result(p, icon, "Run it");
    // The result has two levels: the outer one says that the check itself worked, the inner one
    // holds a detail page only if something is missing.
    ASSERT_TRUE(detail);
    ASSERT_TRUE(*detail);
    EXPECT_EQ((*detail)->heading, "Set up Demo first");
    ASSERT_EQ((*detail)->blocks.size(), 1u);
    EXPECT_EQ((*detail)->blocks[0].text, "“Run it” needs these settings in Settings › Plugins first: API key, Name");
    ASSERT_EQ((*detail)->actions.size(), 1u);
    EXPECT_EQ((*detail)->actions[0].label, "Open Plugin Settings");
    auto opened = (*detail)->actions[0].handler();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, Outcome::Kind::OpenSettingsAt);
    EXPECT_EQ(opened->page, settings::Page::Plugins);
    EXPECT_EQ((*detail)->icon, icon);
    // The text follows the language in force at the call, down to the separator between the names.
    // The titles are plain strings and so stay the same.
    auto zh = config::with_ui_language(0, [&] { return missing_prefs_result(p, icon, "运行"); });
    EXPECT_EQ((*zh)->blocks[0].text, "「运行」要先在 设置 › 插件 里填写：API key、Name");

    // The secret's key is the plugin id, a slash and the preference id. With it and a real default
    // for "name", both missing values are filled.
    env.set("TOVRA_TEST_SECRETS", R"({"com.example.p/key": "s3cret"})");
    p.manifest.preferences[1].default_value = "Ann";
    EXPECT_EQ(exec::pref_value(p, "key"), "s3cret");
    EXPECT_EQ(exec::pref_value(p, "who"), "Bob");
    // An id the manifest doesn't declare reads as empty text, not as an error.
    EXPECT_EQ(exec::pref_value(p, "undeclared"), "");
    auto none = missing_prefs_result(p, icon, "Run it");
    ASSERT_TRUE(none);
    // The check worked and found nothing missing, so there is no page to show.
    EXPECT_FALSE(*none);
}

TEST_F(PluginLoading, StartPrintsTheSummaryOnceAndWatchesTheFolder) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(start());
    ASSERT_TRUE(start());  // later calls do nothing
    // One line for two calls shows that the second start() neither loads nor logs again.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tovra: plugins 已加载 3 个插件，出错 0 个\n");
    // Looks through the names of this process's threads in /proc, which exists on Linux.
    auto named = [] {
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "tovra-plugins-w") return true;  // the kernel keeps 15 bytes of "tovra-plugins-watch"
        }
        return false;
    };
    // One deadline for both waits below, so together they take at most about 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The thread may get its name only after start() has returned, so the test polls for it.
    while (!named() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(named());
    ::testing::internal::CaptureStderr();
    // Nothing here calls reload(), so the plugin can appear only through the background watcher.
    write(plugins() / "late" / "plugin.json", manifest_text("com.example.late"));
    while (!find_plugin("com.example.late") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(find_plugin("com.example.late"));
    ::testing::internal::GetCapturedStderr();
}
