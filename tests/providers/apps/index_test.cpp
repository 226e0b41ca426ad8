#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <deque>
#include <thread>

#include "fixture.hpp"
#include "providers/apps/index.hpp"
#include "providers/apps/provider.hpp"

namespace apps = tovra::providers::apps;
namespace fs = std::filesystem;
using tovra::test::AppsFixture;

namespace {

std::vector<std::string> names_of(const apps::AppEntry& e) {
    std::vector<std::string> out;
    for (const auto& n : e.names) out.push_back(n.text);
    return out;
}

const apps::AppEntry* find(const std::vector<apps::AppEntry>& list, std::string_view name) {
    for (const auto& e : list)
        if (e.name == name) return &e;
    return nullptr;
}

struct IndexTest : ::testing::Test, AppsFixture {
    apps::AppIndex index;
    tovra::Status build() { return apps::rebuild(index, apps::application_roots(home().string()), home().string()); }
};

}  // namespace

TEST(AppIndexRoots, FollowTheXdgBaseDirectories) {
    tovra::test::EnvGuard env;
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_DATA_DIRS", nullptr);
    EXPECT_EQ(apps::application_roots("/home/ann"),
              (std::vector<fs::path>{"/home/ann/.local/share/applications", "/usr/local/share/applications",
                                     "/usr/share/applications"}));
    env.set("XDG_DATA_HOME", "relative/data");
    env.set("XDG_DATA_DIRS", "/opt/share::rel:/usr/share/");
    EXPECT_EQ(apps::application_roots("/home/ann"),
              (std::vector<fs::path>{"/home/ann/.local/share/applications", "/opt/share/applications",
                                     "/usr/share/applications"}));
}

TEST(AppIndexNames, DisplayPathAndDistinctNames) {
    EXPECT_EQ(apps::display_path("/home/ann/.local/share/applications/a.desktop", "/home/ann"),
              "~/.local/share/applications/a.desktop");
    EXPECT_EQ(apps::display_path("/home/ann", "/home/ann"), "~");
    EXPECT_EQ(apps::display_path("/home/anna/a.desktop", "/home/ann"), "/home/anna/a.desktop");
    EXPECT_EQ(apps::display_path("/usr/share/a.desktop", std::nullopt), "/usr/share/a.desktop");
    EXPECT_EQ(apps::display_path("/home/\xff/a.desktop", "/home/\xff"), "/home/\xff/a.desktop");

    EXPECT_EQ(apps::distinct_names({"WeChat", "wechat", "  ", "微信", "WECHAT ", "Ä", "ä"}),
              (std::vector<std::string>{"WeChat", "微信", "WECHAT ", "Ä"}));
}

TEST_F(IndexTest, FindsShownApplicationsWithTheirNames) {
    write(sys1() / "org.gnome.Calculator.desktop",
          app("Calculator", "Name[zh_CN]=计算器\nX-AppImage-Version= 3.1 \n"));
    write(sys1() / "kde/dolphin.desktop", app("Dolphin"));        // id kde-dolphin.desktop
    write(sys1() / "a/b/deep.desktop", app("Deep"));              // two levels below: found
    write(sys1() / "a/b/c/deeper.desktop", app("Deeper"));        // three levels: not found
    write(sys1() / ".hidden/h.desktop", app("InHiddenFolder"));
    write(sys1() / "Tools.DESKTOP", app("UpperCase"));
    write(sys1() / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://x\n");
    write(sys1() / "nodisplay.desktop", app("NoDisplay", "NoDisplay=true\n"));
    write(sys1() / "kdeonly.desktop", app("KdeOnly", "OnlyShowIn=KDE;\n"));
    write(sys1() / "notgnome.desktop", app("NotGnome", "NotShowIn=GNOME;\n"));
    write(sys1() / "gnomeonly.desktop", app("GnomeOnly", "OnlyShowIn=GNOME;\n"));
    write(sys1() / "tryexec.desktop", app("TryExecMissing", "TryExec=/nonexistent/tovra-no-such-tool\n"));
    write(sys1() / "tryexec-ok.desktop", app("TryExecFound", "TryExec=sh\n"));
    write(sys1() / "settings.desktop", app("System Settings"));
    write(sys1() / "wechat.desktop", app("WeChat", "Name[zh]=微信\n"));
    write(sys1() / "noname.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
    // The user's entry with the same id hides the system's; Hidden removes it everywhere.
    write(sys2() / "firefox.desktop", app("Firefox System"));
    write(user() / "firefox.desktop", app("Firefox Mine"));
    write(sys2() / "removed.desktop", app("Removed"));
    write(user() / "removed.desktop", app("Removed", "Hidden=true\n"));
    fs::create_symlink(sys1() / "wechat.desktop", home() / "wx-link.desktop");
    fs::create_directories(user());
    fs::create_symlink(home() / "wx-link.desktop", user() / "wx.desktop");

    testing::internal::CaptureStderr();
    ASSERT_TRUE(build());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto list = tovra::test::entries_of(*index.snapshot());

    std::vector<std::string> titles;
    for (const auto& e : list) titles.push_back(e.name);
    EXPECT_EQ(titles, (std::vector<std::string>{"Deep", "GnomeOnly", "Dolphin", "noname", "Calculator",
                                                "System Settings", "TryExecFound", "WeChat", "Firefox Mine",
                                                "WeChat"}));

    const auto* calc = find(list, "Calculator");
    ASSERT_TRUE(calc);
    EXPECT_EQ(names_of(*calc), (std::vector<std::string>{"Calculator", "org.gnome.Calculator", "计算器"}));
    EXPECT_EQ(calc->alt_name, std::optional<std::string>("org.gnome.Calculator"));
    EXPECT_EQ(calc->version, std::optional<std::string>("3.1"));
    EXPECT_EQ(calc->path, (sys1() / "org.gnome.Calculator.desktop").string());
    EXPECT_EQ(calc->real_path(), calc->path);

    const auto* settings = find(list, "System Settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(names_of(*settings), (std::vector<std::string>{"System Settings", "settings", "系统偏好设置",
                                                             "偏好设置", "System Preferences"}));

    // WeChat: the file name wechat is the same name; the link keeps its own path.
    const apps::AppEntry& link = list.back();
    EXPECT_EQ(names_of(link), (std::vector<std::string>{"WeChat", "wx", "微信"}));
    EXPECT_EQ(link.path, (user() / "wx.desktop").string());
    EXPECT_EQ(link.real_path(), fs::canonical(sys1() / "wechat.desktop").string());
    EXPECT_EQ(link.display_path(), link.path);
    const auto* wechat = find(list, "WeChat");
    EXPECT_EQ(names_of(*wechat), (std::vector<std::string>{"WeChat", "微信"}));
    EXPECT_EQ(wechat->alt_name, std::optional<std::string>("微信"));
    EXPECT_FALSE(wechat->version);
}

TEST_F(IndexTest, DisplayPathUnderTheHomeFolder) {
    env.set("XDG_DATA_HOME", nullptr);
    write(home() / ".local/share/applications/mine.desktop", app("Mine"));
    ASSERT_TRUE(build());
    auto list = index.snapshot();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].display_path(), "~/.local/share/applications/mine.desktop");
    EXPECT_EQ(tovra::test::entries_of(*list)[0].display_path(), "~/.local/share/applications/mine.desktop");
}

TEST_F(IndexTest, BrokenEntriesArePrintedAndSkipped) {
    write(sys1() / "good.desktop", app("Good"));
    write(sys1() / "broken.desktop", "Name=no group\n");
    write(sys1() / "badzh.desktop", app("BadZh", "Name[zh-Hans]=\xff\xfe\nName[zh_CN]=好\n"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(build());
    std::string err = testing::internal::GetCapturedStderr();
    const auto list = tovra::test::entries_of(*index.snapshot());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "Good");
    // The Chinese name is read from the first locale that has one; a bad value ends the lookup.
    EXPECT_EQ(names_of(list[0]), (std::vector<std::string>{"BadZh"}));
    EXPECT_NE(err.find("tovra: apps 读取桌面项失败：解析 " + (sys1() / "broken.desktop").string() + ": "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tovra: apps 读取中文名失败：解析 " + (sys1() / "badzh.desktop").string() + ": "),
              std::string::npos)
        << err;
}

TEST_F(IndexTest, EmptyFoldersFailAndKeepThePreviousIndex) {
    write(sys1() / "a.desktop", app("A"));
    ASSERT_TRUE(build());
    fs::remove(sys1() / "a.desktop");
    write(dir.path() / "sys2", "a plain file where a folder is expected");
    auto r = build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "在 [\"" + user().string() + "\", \"" + sys1().string() + "\", \"" +
                  (dir.path() / "sys2/applications").string() + "\"] 下没有找到任何 .desktop");
    EXPECT_EQ(index.snapshot()->size(), 1u);
}

namespace {

// A watcher with scripted notifications on a virtual clock: next() moves the
// clock to the next notification when it falls within the limit.
class ScriptedWatcher final : public tovra::platform::FolderWatcher {
public:
    struct Item {
        int64_t at_ms;
        tovra::platform::WatchNotice notice;
    };
    std::deque<Item> items;
    int64_t now_ms = 0;

    tovra::Status watch_recursive(const fs::path& p) override {
        watched.push_back(p);
        if (!fail_watch.empty()) return tovra::fail(fail_watch);
        return {};
    }
    tovra::platform::WatchNotice next(std::optional<std::chrono::milliseconds> limit) override {
        using Kind = tovra::platform::WatchNotice::Kind;
        if (items.empty()) {
            if (limit) {
                now_ms += limit->count();
                return {Kind::Timeout, {}};
            }
            return {Kind::Closed, {}};
        }
        if (limit && items.front().at_ms > now_ms + limit->count()) {
            now_ms += limit->count();
            return {Kind::Timeout, {}};
        }
        now_ms = std::max(now_ms, items.front().at_ms);
        auto n = items.front().notice;
        items.pop_front();
        return n;
    }
    std::vector<fs::path> watched;
    std::string fail_watch;
};

}  // namespace

TEST(AppWatchLoop, ABurstLeadsToOneRebuildOneSecondAfterTheLast) {
    using Kind = tovra::platform::WatchNotice::Kind;
    ScriptedWatcher w;
    for (int i = 0; i < 20; ++i) w.items.push_back({i * 25, {Kind::Event, {}}});  // 20 changes in 0.5 s
    w.items.push_back({5000, {Kind::Error, "No space left on device"}});
    w.items.push_back({5100, {Kind::Error, "not printed while draining"}});
    std::vector<int64_t> rebuilds;
    int calls = 0;
    testing::internal::CaptureStderr();
    apps::watch_loop(w, [&]() -> tovra::Status {
        rebuilds.push_back(w.now_ms);
        if (++calls == 2) return tovra::fail(tovra::Error("没有找到").context("外层"));
        return {};
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rebuilds, (std::vector<int64_t>{1475, 6100}));
    EXPECT_EQ(err, "tovra: apps 监听出错：No space left on device\ntovra: apps 重建索引失败：外层: 没有找到\n");
}

TEST(AppsProviderStart, FailuresOfTheStartSteps) {
    AppsFixture f;
    f.write(f.sys1() / "a.desktop", AppsFixture::app("A"));
    {
        tovra::test::EnvGuard env;
        env.set("HOME", nullptr);
        apps::AppsProvider p;
        auto r = p.start();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "HOME 未设置");
    }
    {
        apps::AppsProvider::Options o;
        o.make_watcher = []() -> tovra::Result<std::unique_ptr<tovra::platform::FolderWatcher>> {
            return tovra::fail(std::string("Too many open files"));
        };
        apps::AppsProvider p(o);
        auto r = p.start();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "创建应用目录监听器: Too many open files");
    }
    {
        apps::AppsProvider::Options o;
        o.make_watcher = []() -> tovra::Result<std::unique_ptr<tovra::platform::FolderWatcher>> {
            auto w = std::make_unique<ScriptedWatcher>();
            w->fail_watch = "No space left on device";
            return std::unique_ptr<tovra::platform::FolderWatcher>(std::move(w));
        };
        apps::AppsProvider p(o);
        auto r = p.start();
        ASSERT_FALSE(r);
        // The user folder does not exist and is not watched; the first existing root fails.
        EXPECT_EQ(r.error().to_string(), "监听 " + f.sys1().string() + ": No space left on device");
        EXPECT_TRUE(p.index().snapshot()->empty());
    }
}

// The real watcher: a new entry under a watched root, in a folder created
// after the start, shows up after the quiet period.
TEST(AppsProviderStart, RebuildsAfterChangesUnderTheRoots) {
    AppsFixture f;
    f.write(f.sys1() / "a.desktop", AppsFixture::app("Alpha"));
    apps::AppsProvider::Options o;
    o.quiet = std::chrono::milliseconds(50);
    apps::AppsProvider p(o);
    ASSERT_TRUE(p.start());
    ASSERT_EQ(p.index().snapshot()->size(), 1u);
    fs::create_directories(f.sys1() / "sub");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.write(f.sys1() / "sub/b.desktop", AppsFixture::app("Beta"));
    for (int i = 0; i < 300 && p.index().snapshot()->size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto list = p.index().snapshot();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].name(), "Beta");
}

// The list's arrays as a cache keeps them come back as the same list, and
// arrays that point outside themselves are refused.
TEST(AppListLayout, PartsComeBackAndDamagedOnesAreRefused) {
    std::vector<apps::AppEntry> entries;
    for (int i = 0; i < 5; ++i) {
        apps::AppEntry e;
        e.path = "/home/ann/.local/share/applications/app-" + std::to_string(i) + ".desktop";
        e.name = i % 2 ? "App " + std::to_string(i) : "app-" + std::to_string(i);
        e.set_real_path(i == 3 ? "/opt/real-3.desktop" : e.path);
        e.names = {{e.name}, {"app-" + std::to_string(i)}, {"应用" + std::to_string(i)}};
        if (i % 2) e.alt_name = e.names[1].text;
        if (i == 4) e.version = "1.2";
        entries.push_back(std::move(e));
    }
    const apps::AppList list(entries, std::string("/home/ann"));
    auto same = [&](const apps::AppList& l) {
        ASSERT_EQ(l.size(), entries.size());
        for (size_t i = 0; i < l.size(); ++i) {
            const auto v = l[i];
            EXPECT_EQ(v.path(), entries[i].path);
            EXPECT_EQ(v.name(), entries[i].name);
            EXPECT_EQ(v.real_path(), entries[i].real_path());
            EXPECT_EQ(v.display_path(), "~/.local/share/applications/app-" + std::to_string(i) + ".desktop");
            ASSERT_EQ(v.name_count(), 3u);
            for (size_t k = 0; k < 3; ++k) EXPECT_EQ(v.name_at(k), entries[i].names[k].text);
            EXPECT_EQ(v.alt_name(), entries[i].alt_name);
            EXPECT_EQ(v.version(), entries[i].version);
        }
    };
    same(list);
    const std::string bytes(list.bytes());
    const std::vector<apps::AppList::Record> records(list.records().begin(), list.records().end());
    const std::vector<apps::AppList::Text> names(list.names().begin(), list.names().end());
    auto back = apps::AppList::from_parts(bytes, records, names);
    ASSERT_TRUE(back);
    same(*back);

    const uint32_t beyond = static_cast<uint32_t>(bytes.size());
    const std::vector<std::pair<std::string, std::function<void(std::vector<apps::AppList::Record>&,
                                                                std::vector<apps::AppList::Text>&)>>>
        damage = {
            {"path beyond the texts", [&](auto& r, auto&) { r[2].path.at = beyond; }},
            {"name running past the end", [&](auto& r, auto&) { r[1].name.size = beyond; }},
            {"version beyond the texts", [&](auto& r, auto&) { r[4].version.at = beyond - 1; r[4].version.size = 2; }},
            {"names out of order", [&](auto& r, auto&) { std::swap(r[1].first_name, r[2].first_name); }},
            {"names beyond their array", [&](auto& r, auto&) { r[4].first_name = 99; }},
            {"alt name beyond the entry's names", [&](auto& r, auto&) { r[1].alt = 3; }},
            {"a name beyond the texts", [&](auto&, auto& n) { n[7].at = beyond; }},
            {"home longer than the path", [&](auto& r, auto&) { r[0].home_size = r[0].path.size + 1; }},
        };
    for (const auto& [what, change] : damage) {
        auto r = records;
        auto n = names;
        change(r, n);
        EXPECT_FALSE(apps::AppList::from_parts(bytes, r, n)) << what;
    }
}
