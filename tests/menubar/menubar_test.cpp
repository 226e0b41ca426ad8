// The status item's menu model and its task, driven tick by tick on a manual
// clock against a recording status item; the tray backend on the offscreen
// platform (no tray there).

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "../engine/support.hpp"
#include "config/store.hpp"
#include "history/history.hpp"
#include "menubar/menubar.hpp"
#include "menubar/qt/tray_status_item.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::menubar;

namespace {

// Stands in for the real status item: it keeps the last value set for each property and lets a
// test act as the user. Calls are counted as well, because a needless rebuild with an equal menu
// would not show in the stored value.
class FakeItem final : public StatusItem {
public:
    bool has_button() const override { return button; }
    // Always reports success, as does image_loads(), so the path for a broken image file is not
    // exercised here.
    bool set_image_file(const std::string& p, const std::optional<std::string>&) override {
        image = p;
        return true;
    }
    // The prefix tells a symbol from a file path, since both are kept in the same field.
    void set_symbol_image(const std::string& s) override { image = "symbol:" + s; }
    void set_tooltip(const std::string& t) override { tooltip = t; }
    void set_dot_hidden(bool h) override { dot_hidden = h; }
    void set_visible(bool v) override {
        visible = v;
        ++visibility_calls;
    }
    bool is_visible() const override { return visible; }
    bool image_loads(const std::string&) const override { return true; }
    void set_menu(const Menu& m) override {
        menu = m;
        ++builds;
    }
    bool menu_open() const override { return open; }
    // Acts as a user's click: it looks up the tag of the entry and passes it to the handler. An
    // index past the end, such as the SIZE_MAX of Rig::index_of(), and an entry with a negative
    // tag do nothing.
    void perform_action(size_t index) override {
        if (index < menu.items.size() && menu.items[index].tag >= 0) click(menu.items[index].tag);
    }
    Placement placement() const override { return place; }
    // Kept in a public field, so a test can also send a tag that no entry has.
    void set_click_handler(std::function<void(int64_t)> h) override { click = std::move(h); }

    bool button = true, visible = false, open = false, dot_hidden = false;
    int visibility_calls = 0, builds = 0;
    std::string image, tooltip;
    Menu menu;
    Placement place;
    std::function<void(int64_t)> click;
};

// Takes its time from the executor, so one fg.advance() moves the delayed work and the timestamps
// together.
class Clock final : public util::Clock {
public:
    explicit Clock(const util::ManualExecutor& ex) : ex_(ex) {}
    int64_t now_ms() const override { return ex_.now_ms(); }

private:
    const util::ManualExecutor& ex_;
};

// A result in the section of waiting sessions. The subtitle becomes the entry's tooltip and the
// "2m" accessory its badge.
ResultItem session(std::string id, std::string title, std::string subtitle = {}) {
    ResultItem r = tovra::testing::item(std::move(id), std::move(title), 100, "Waiting for You");
    r.subtitle = std::move(subtitle);
    r.accessories.push_back(Accessory::plain("2m"));
    return r;
}

// Wires a MenuBar to the fake item, a manual executor and an engine with one fake provider. The
// order of the members matters: the clock needs fg, and the engine needs agents and history. Since
// destruction runs backwards, bar is released before the item, the executor and the engine it was
// given.
struct Rig {
    tovra::test::TempDir data{"tovra-menubar"};
    tovra::test::EnvGuard env;
    util::ManualExecutor fg;
    Clock clock{fg};
    FakeItem item;
    std::shared_ptr<tovra::testing::FakeProvider> agents = std::make_shared<tovra::testing::FakeProvider>("agents");
    history::Store history{[this]() -> Result<std::filesystem::path> { return data.path(); }};
    engine::Engine engine{{agents}, &history};
    std::vector<MenuCommand> performed;
    std::shared_ptr<MenuBar> bar;
    bool engine_set = true;
    uint64_t updates_generation = 0;
    std::optional<std::string> newer_version;
    std::vector<std::string> update_calls;

    explicit Rig(config::Config cfg = {}) {
        // Set before the config is put in place, so data goes to the temporary directory.
        env.set("TOVRA_DATA_DIR", data.path().c_str());
        tovra::testing::use_config(std::move(cfg));
        config::store_ui_is_english(true);
        engine.mark_started("agents");
        // The registered shortcuts are shared by the whole process. Without this, the two that
        // ShowsTheShortcutsRegisteredNow commits would appear in the menus of later tests.
        hotkey::commit({});
    }
    // The language is process state too, so it is set back to Chinese for whatever runs next.
    ~Rig() { config::store_ui_is_english(false); }

    // Menu commands are recorded in performed and updater actions in update_calls, so a test can
    // check what ran and in which order. The lambdas hold this, so the Rig must stay in place as
    // long as the bar may call them.
    Hooks hooks() {
        Hooks h;
        h.open_launcher = [this] { performed.push_back({MenuCommand::Kind::OpenLauncher, {}, {}, {}}); };
        h.open_scope = [this](const std::string& id) { performed.push_back({MenuCommand::Kind::OpenScope, id, {}, {}}); };
        h.dispatch_hotkey = [this](const hotkey::GlobalCommand& c) {
            performed.push_back({MenuCommand::Kind::Hotkey, {}, c, {}});
        };
        h.run_session = [this](const ResultItem& r) { performed.push_back({MenuCommand::Kind::RunSession, {}, {}, r}); };
        h.quit = [this] { performed.push_back({MenuCommand::Kind::Quit, {}, {}, {}}); };
        h.start_update_check = [this] { update_calls.push_back("check"); };
        h.show_about = [this] { update_calls.push_back("about"); };
        h.updates_generation = [this] { return updates_generation; };
        h.newer_version = [this] { return newer_version; };
        // Asked on each call, so a test can have the engine appear later by setting engine_set.
        h.engine = [this] { return engine_set ? std::optional<engine::Engine>(engine) : std::nullopt; };
        return h;
    }
    // The same manual executor is passed twice, so foreground and collecting work both run on the
    // test's own thread, and only when the test says so.
    void install(bool main_thread = true) { bar = MenuBar::install(item, hooks(), fg, fg, clock, main_thread); }
    // One pass and the collection it may start.
    void pass() {
        // Time does not move in here. A test that wants the next collection calls fg.advance()
        // before the pass.
        bar->tick();
        fg.run_until_idle();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& it : bar->menu().items) out.push_back(describe_menu(it));
        return out;
    }
    // Compares the bare title, without shortcut or marks. SIZE_MAX means not found, which
    // perform_action() ignores.
    size_t index_of(const std::string& title) const {
        for (size_t i = 0; i < bar->menu().items.size(); ++i)
            if (bar->menu().items[i].title == title) return i;
        return SIZE_MAX;
    }
};

}  // namespace

TEST(MenuBar, EmptyMenuDescribesExactly) {
    Rig r;
    r.install();
    ASSERT_TRUE(r.bar);
    EXPECT_TRUE(r.item.visible);
    EXPECT_EQ(r.item.image, "symbol:sparkle.magnifyingglass");  // no template image in the resources
    r.pass();
    // The full menu, one string for each entry. Other tests rely on these positions: 0 is the
    // header, 3 the first session or the placeholder, 6 Open Tovra.
    std::vector<std::string> want = {
        "  [header] No sessions waiting",
        "  ----",
        "  Agent Sessions",
        "  No sessions waiting for you (disabled)",
        "  All Sessions…",
        "  ----",
        "  Open Tovra",
        "  Clipboard History",
        "  Screenshot",
        "  Recognize Text in Screenshot",
        "  Translate Selection",
        "  ----",
        "  Settings…  key=\",\" mods=0x100000",
        "  Check for Updates…",
        "  ----",
        "  Quit Tovra  key=\"q\" mods=0x100000",
    };
    EXPECT_EQ(r.lines(), want);
    EXPECT_EQ(r.item.tooltip, "Tovra");
    EXPECT_TRUE(r.item.dot_hidden);
    EXPECT_FALSE(r.bar->menu().items[0].header_highlight);
}

TEST(MenuBar, NotOnTheMainThreadInstallsNothing) {
    Rig r;
    ::testing::internal::CaptureStderr();
    r.install(false);
    // The UI is set to English here and the message is still Chinese: text on stderr does not
    // follow the UI language.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tovra: 菜单栏图标必须在主线程创建，未安装\n");
    EXPECT_FALSE(r.bar);
    // Not a single call reached the item, so it was not even hidden.
    EXPECT_EQ(r.item.visibility_calls, 0);
}

TEST(MenuBar, SessionsHeaderTooltipDotAndTheEightEntryCap) {
    Rig r;
    // Set before the install, so the first pass already collects it.
    r.agents->idle = {session("agents:a", "Fix the build", "~/src/tovra")};
    r.install();
    r.pass();
    EXPECT_EQ(r.lines()[0], "  [header] 1 session waiting");
    EXPECT_TRUE(r.bar->menu().items[0].header_highlight);
    // The session takes the place of the disabled placeholder at index 3.
    EXPECT_EQ(r.lines()[3], "  Fix the build");
    EXPECT_EQ(r.bar->menu().items[3].tooltip, "~/src/tovra");
    EXPECT_EQ(r.bar->menu().items[3].badge, "2m");
    EXPECT_EQ(r.item.tooltip, "Tovra — 1 session waiting");
    EXPECT_FALSE(r.item.dot_hidden);

    // Twelve waiting: eight entries, the header counts twelve (collected again after 2 s).
    r.agents->idle.clear();
    for (int i = 0; i < 12; ++i) r.agents->idle.push_back(session("agents:" + std::to_string(i), "S" + std::to_string(i)));
    // The interval is 2000 ms and its end is included: at 1990 the old single session is still
    // held, and 10 ms more brings the new list.
    r.fg.advance(1990);
    r.pass();
    EXPECT_EQ(r.bar->sessions().size(), 1u);  // not yet
    r.fg.advance(10);
    r.pass();
    EXPECT_EQ(r.lines()[0], "  [header] 12 sessions waiting");
    size_t entries = 0;
    for (const auto& it : r.bar->menu().items)
        if (it.title.starts_with("S") && it.title.size() <= 3) ++entries;
    EXPECT_EQ(entries, 8u);

    // Clicking a session sends a full copy of the result; it is run on the next pass.
    r.item.perform_action(3);
    EXPECT_TRUE(r.performed.empty());
    r.pass();
    ASSERT_EQ(r.performed.size(), 1u);
    EXPECT_EQ(r.performed[0].kind, MenuCommand::Kind::RunSession);
    EXPECT_EQ(r.performed[0].session->id, "agents:0");
}

TEST(MenuBar, RebuildsOnlyOnChangesAndNeverWhileOpen) {
    Rig r;
    r.agents->idle = {session("agents:a", "One", "first")};
    r.install();
    r.pass();
    // The starting count; the checks below compare against it, so the number of builds during the
    // install does not matter.
    const int builds = r.item.builds;
    r.fg.advance(100);
    r.pass();
    EXPECT_EQ(r.item.builds, builds);  // nothing moved
    // A subtitle change alone does not rebuild; a title change does, but not while the menu is open.
    r.agents->idle = {session("agents:a", "One", "second")};
    r.fg.advance(2000);
    r.pass();
    EXPECT_EQ(r.item.builds, builds);
    r.item.open = true;
    r.agents->idle = {session("agents:a", "One renamed", "second")};
    r.fg.advance(2000);
    r.pass();
    EXPECT_EQ(r.item.builds, builds);
    // The change is remembered while the menu is open, because replacing the entries under the
    // user's pointer could make a click hit the wrong one.
    EXPECT_TRUE(r.bar->dirty());
    r.item.open = false;
    // No time has passed since the last pass, so this rebuild comes from the remembered change and
    // not from a new collection.
    r.pass();
    EXPECT_EQ(r.item.builds, builds + 1);
    EXPECT_EQ(r.lines()[3], "  One renamed");
    EXPECT_EQ(r.bar->menu().items[3].tooltip, "second");
}

TEST(MenuBar, ShowsTheShortcutsRegisteredNow) {
    Rig r;
    r.install();
    r.pass();
    EXPECT_EQ(r.lines()[6], "  Open Tovra");
    hotkey::RegistryState st;
    st.active[hotkey::GlobalCommand::toggle()] = *hotkey::parse_shortcut("alt-space");
    st.active[hotkey::GlobalCommand::scope("clipboard")] = *hotkey::parse_shortcut("cmd-shift-v");
    // The next pass picks this up without any advance of the clock, so shortcuts do not wait for
    // the 2 s interval.
    hotkey::commit(st);
    r.pass();
    // The modifier bits add up: alt is 0x80000, and cmd-shift is 0x100000 + 0x20000 = 0x120000.
    // Screenshot has no registered shortcut and shows none.
    EXPECT_EQ(r.lines()[6], "  Open Tovra  key=\" \" mods=0x80000");
    EXPECT_EQ(r.lines()[7], "  Clipboard History  key=\"v\" mods=0x120000");
    EXPECT_EQ(r.lines()[8], "  Screenshot");
}

TEST(MenuBar, FollowsTheSettingAndTheLanguage) {
    Rig r;
    r.install();
    r.pass();
    ASSERT_TRUE(config::update([](config::Config& c) { c.general.show_menubar_icon = false; }));
    r.fg.advance(2000);
    r.pass();
    EXPECT_FALSE(r.item.visible);
    EXPECT_FALSE(r.bar->visible());
    // Hidden: no collection.
    r.agents->idle = {session("agents:a", "One")};
    // Well over the 2 s interval, so a visible icon would have collected by now.
    r.fg.advance(5000);
    r.pass();
    EXPECT_TRUE(r.bar->sessions().empty());
    ASSERT_TRUE(config::update([](config::Config& c) { c.general.show_menubar_icon = true; }));
    r.pass();
    EXPECT_TRUE(r.item.visible);
    EXPECT_EQ(r.bar->sessions().size(), 1u);  // collected at once: 2 s had passed

    // The language switches: rebuilt in Chinese, sessions collected again at once.
    r.agents->idle = {session("agents:a", "One")};
    // Section labels are localized, so the fake provider has to switch to the Chinese label
    // together with the UI.
    r.agents->idle[0].section = "等你处理";
    config::store_ui_is_english(false);
    // Right after the last collection and without an advance: the language change alone causes the
    // rebuild and the new collection.
    r.pass();
    EXPECT_EQ(r.lines()[0], "  [header] 1 个会话在等你");
    EXPECT_EQ(r.item.tooltip, "Tovra，1 个会话在等你");
    EXPECT_EQ(r.lines().back(), "  退出 Tovra  key=\"q\" mods=0x100000");
}

TEST(MenuBar, CommandsAndBadTags) {
    Rig r;
    r.install();
    r.pass();
    // Four clicks before one pass: they queue up and are carried out in the order of the clicks.
    r.item.perform_action(r.index_of("Clipboard History"));
    r.item.perform_action(r.index_of("Screenshot"));
    r.item.perform_action(r.index_of("Open Tovra"));
    r.item.perform_action(r.index_of("Quit Tovra"));
    r.pass();
    ASSERT_EQ(r.performed.size(), 4u);
    EXPECT_EQ(r.performed[0].provider, "clipboard");
    // Screenshot runs through the same command a global hotkey would send, while Clipboard History
    // opens a provider's scope.
    EXPECT_EQ(r.performed[1].hotkey, hotkey::GlobalCommand::run_item("screenshot:clipboard", "截图"));
    EXPECT_EQ(r.performed[2].kind, MenuCommand::Kind::OpenLauncher);
    EXPECT_EQ(r.performed[3].kind, MenuCommand::Kind::Quit);
    ::testing::internal::CaptureStderr();
    // Calls the handler directly, since perform_action() would filter out the negative tag. Tags
    // without a command are reported and otherwise ignored.
    r.item.click(99);
    r.item.click(-1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tovra: 菜单项 tag 99 没有对应命令\ntovra: 菜单项 tag -1 没有对应命令\n");
}

TEST(MenuBar, UpdateEntryFollowsTheOfferedVersion) {
    Rig r;
    r.install();
    r.pass();
    // Looked up once: the entry keeps its place in the menu while its text changes.
    const size_t at = r.index_of("Check for Updates…");
    ASSERT_NE(at, SIZE_MAX);
    // No newer version known: a manual check starts and the About page opens.
    r.item.perform_action(at);
    r.pass();
    EXPECT_EQ(r.update_calls, (std::vector<std::string>{"check", "about"}));

    // The updater learns of 0.5.0: the entry changes on the next pass.
    r.newer_version = "0.5.0";
    r.pass();
    EXPECT_EQ(r.lines()[at], "  Check for Updates…");  // the counter has not moved yet
    const int builds = r.item.builds;
    r.updates_generation = 1;
    r.pass();
    EXPECT_EQ(r.item.builds, builds + 1);
    EXPECT_EQ(r.lines()[at], "  Update to 0.5.0…");
    // Other changes of the updater's state (progress...) rebuild nothing.
    r.updates_generation = 2;
    r.pass();
    EXPECT_EQ(r.item.builds, builds + 1);
    // Choosing it starts no check.
    r.update_calls.clear();
    // With a version on offer the entry just opens the About page; starting a check as well would
    // be pointless.
    r.item.perform_action(at);
    r.pass();
    EXPECT_EQ(r.update_calls, (std::vector<std::string>{"about"}));

    // Another version, then the Chinese UI, then the offer gone.
    r.newer_version = "0.6.0-beta.1";
    r.updates_generation = 3;
    r.pass();
    EXPECT_EQ(r.lines()[at], "  Update to 0.6.0-beta.1…");
    // A language change rebuilds the entry without any move of the counter, and the version is
    // kept in the new text.
    config::store_ui_is_english(false);
    r.pass();
    EXPECT_EQ(r.lines()[at], "  更新到 0.6.0-beta.1…");
    r.newer_version.reset();
    r.updates_generation = 4;
    r.pass();
    EXPECT_EQ(r.lines()[at], "  检查更新…");
}

TEST(MenuBar, AnOfferKnownAtInstallShowsInTheFirstMenu) {
    Rig r;
    // The counter is still 0, so no later change will announce this version: the first menu has to
    // read it by itself.
    r.newer_version = "1.0.0";
    r.install();
    r.pass();
    EXPECT_NE(r.index_of("Update to 1.0.0…"), SIZE_MAX);
    EXPECT_EQ(r.index_of("Check for Updates…"), SIZE_MAX);
}

TEST(MenuBar, SelfTestClicksTheNamedEntryOnceOrSaysItIsMissing) {
    {
        // Declared before the Rig, so the variable stays set until the bar is gone and is then
        // restored. The second block starts again with its own guard.
        tovra::test::EnvGuard e;
        e.set("TOVRA_MENU_SELF_TEST", "Clipboard History");
        Rig r;
        r.install();
        r.pass();
        EXPECT_TRUE(r.performed.empty());  // performed on a later pass
        r.pass();
        ASSERT_EQ(r.performed.size(), 1u);
        EXPECT_EQ(r.performed[0].provider, "clipboard");
    }
    {
        tovra::test::EnvGuard e;
        e.set("TOVRA_MENU_SELF_TEST", "Nope");
        Rig r;
        r.install();
        ::testing::internal::CaptureStderr();
        r.pass();
        // A new session forces a second rebuild, which is where a repeated message would show.
        r.agents->idle = {session("agents:a", "One")};
        r.fg.advance(2000);
        r.pass();  // rebuilt again: the message is not repeated
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("tovra: 菜单里没有「Nope」\n"), std::string::npos) << err;
        // Searches again from one character past the first hit; finding nothing means the message
        // was printed once.
        EXPECT_EQ(err.find("Nope", err.find("Nope") + 1), std::string::npos) << err;
    }
}

TEST(MenuBar, MissingEngineIsSaidAndRetriedLater) {
    Rig r;
    // The hook now returns no engine, so no collection can start and the menu shows its empty
    // state.
    r.engine_set = false;
    r.install();
    r.pass();
    EXPECT_FALSE(r.bar->collecting());
    EXPECT_EQ(r.lines()[0], "  [header] No sessions waiting");
    r.engine_set = true;
    r.agents->idle = {session("agents:a", "One")};
    // Half the interval: the failed attempt counts as the last one, so the engine is not asked
    // again before 2 s have passed.
    r.fg.advance(1000);
    r.pass();
    EXPECT_TRUE(r.bar->sessions().empty());
    r.fg.advance(1000);
    r.pass();
    EXPECT_EQ(r.bar->sessions().size(), 1u);
}

TEST(MenuBar, ConfigListenerPingsUntilTheChannelIsGone) {
    auto ch = std::make_shared<hotkey::PingChannel>();
    auto listener = config_listener(ch);
    listener(config::Config{});
    // One change gives one ping: the first take uses it up and the second finds nothing.
    EXPECT_TRUE(ch->try_take());
    EXPECT_FALSE(ch->try_take());
    // Drops the test's pointer to the channel; a config change after that must do no harm.
    ch.reset();
    listener(config::Config{});  // ignored
}

// The tray backend where no tray exists (the offscreen platform): the icon is
// never shown, placement says so, and the menu's entries still work.
TEST(TrayStatusItem, WithoutATrayTheMenuStillWorks) {
    // QApplication keeps references to argc and argv, so they are static and live as long as the
    // application.
    static int argc = 1;
    static char name[] = "tovra-test";
    static char* argv[] = {name, nullptr};
    // Has to be set before the application is created, because Qt chooses its platform plugin in
    // that constructor.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A process can have only one QApplication. It is never deleted, so it outlives the tray
    // objects.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    // Created before the Rig and therefore destroyed after it, so the bar never outlives its
    // status item.
    auto tray = create_tray_status_item();
    Rig r;
    r.bar = MenuBar::install(*tray, r.hooks(), r.fg, r.fg, r.clock, true);
    r.pass();
    EXPECT_TRUE(tray->is_visible());  // the setting is kept
    EXPECT_FALSE(tray->placement().has_window);
    EXPECT_FALSE(tray->menu_open());
    tray->perform_action(r.index_of("Translate Selection"));
    // The disabled placeholder is clicked too, and the single command recorded below shows that it
    // did nothing.
    tray->perform_action(r.index_of("No sessions waiting for you"));  // disabled: nothing
    r.pass();
    ASSERT_EQ(r.performed.size(), 1u);
    EXPECT_EQ(r.performed[0].provider, "translate");
}
