/*
 * Keeps a status item and its menu in step with settings, language, shortcuts, updates and the
 * agent sessions waiting for the user. install() wires the item to a command queue and a config
 * ping; start() then runs tick() on the foreground executor. Clicks and config changes only leave
 * a note in a channel, and tick() acts on them, marks the menu dirty where needed and periodically
 * sends a session search to the background executor. The list returns through after_collection(),
 * which finishes that pass. rebuild() replaces the menu and the command list together, because an
 * item's tag is an index into that list.
 */
#include "menubar/menubar.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config/store.hpp"
#include "hotkey/shortcut.hpp"
#include "trace/trace.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::menubar {

namespace {

void eprint(const std::string& text) { util::warn(text); }

// Milliseconds, like kCollectEvery: a collection falls due about every 40 passes.
constexpr int64_t kTick = 50;
constexpr int64_t kCollectEvery = 2000;
// Caps the session rows only; the header and the tooltip still count every waiting session.
constexpr size_t kMaxSessions = 8;

MenuItem plain_item(MenuItem::Kind kind, std::string title = {}, bool enabled = true) {
    MenuItem it;
    it.kind = kind;
    it.title = std::move(title);
    it.enabled = enabled;
    return it;
}

// Reduces each session to id, title and badge. after_collection() compares these, so a change in
// the subtitle or icon alone does not cause a rebuild.
std::vector<SessionSummary> summaries_of(const std::vector<ResultItem>& list) {
    std::vector<SessionSummary> out;
    out.reserve(list.size());
    for (const auto& r : list) out.push_back({r.id, r.title, badge_text(r)});
    return out;
}

}  // namespace

// One line of text per item for the trace log; a greyed-out row reads "  No sessions waiting for
// you (disabled)".
std::string describe_menu(const MenuItem& item) {
    switch (item.kind) {
        case MenuItem::Kind::Separator: return "  ----";
        case MenuItem::Kind::Header: return "  [header] " + item.header_label;
        case MenuItem::Kind::SectionHeader:
        case MenuItem::Kind::Entry: break;
    }
    std::string line = "  " + item.title;
    if (!item.key_equivalent.empty())
        line += fmt::format("  key={} mods={:#x}", util::debug_quote(item.key_equivalent), item.modifier_mask);
    if (!item.enabled) line += " (disabled)";
    return line;
}

std::string sessions_waiting_label(size_t count) {
    if (count == 0) return tr("没有会话在等你", "No sessions waiting");
    if (count == 1) return tr("1 个会话在等你", "1 session waiting");
    return trf("{} 个会话在等你", "{} sessions waiting", count);
}

// A Badge wins over a Text wherever it stands in the list, hence two passes: Text "2m" followed by
// Badge "Waiting" gives "Waiting". With neither kind the result is empty.
std::optional<std::string> badge_text(const ResultItem& r) {
    for (const auto& a : r.accessories)
        if (a.kind == Accessory::Kind::Badge) return a.text;
    for (const auto& a : r.accessories)
        if (a.kind == Accessory::Kind::Text) return a.text;
    return std::nullopt;
}

std::vector<ResultItem> session_groups(const engine::Engine& engine) {
    // Read once, so that the search and the section name compared below use the same language even
    // if the setting changes meanwhile. The filter matches the section by its displayed text, so
    // both strings must equal the ones the search produces.
    const uint8_t lang = config::UI_IS_ENGLISH.load() ? 1 : 0;
    return config::with_ui_language(lang, [&] {
        const std::string_view section = lang ? "Waiting for You" : "等你处理";
        std::vector<ResultItem> out;
        for (auto& r : engine.search_global(lang, ""))
            if (r.section == section) out.push_back(std::move(r));
        return out;
    });
}

void CommandChannel::send(MenuCommand c) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(c));
}

// Empties the queue under the lock and returns the commands by value. The lock is released before
// they are performed, so a command may lead to another send() without deadlock.
std::vector<MenuCommand> CommandChannel::take_all() {
    std::lock_guard lock(mu_);
    std::vector<MenuCommand> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

// Holds the channel weakly because the listener stays registered with the config store and must
// not keep the channel alive. It only pings; tick() reads the new settings itself.
std::function<void(const config::Config&)> config_listener(std::weak_ptr<hotkey::PingChannel> channel) {
    return [channel](const config::Config&) {
        if (auto c = channel.lock()) c->send();  // a closed channel is ignored
    };
}

void on_item_clicked(MenuTarget& target, int64_t tag) {
    // The sign is tested before the cast, since a negative tag would turn into a huge index. With
    // 12 commands, tags 0 to 11 are valid.
    if (tag < 0 || static_cast<uint64_t>(tag) >= target.commands.size()) {
        eprint(fmt::format("菜单项 tag {} 没有对应命令", tag));
        return;
    }
    auto channel = target.sender.lock();
    if (!channel) {
        eprint("菜单命令无人接收（轮询任务已结束）");
        return;
    }
    // Sends a copy, so a later rebuild may replace the command list while this click is still
    // queued.
    channel->send(target.commands[static_cast<size_t>(tag)]);
}

MenuBar::MenuBar(StatusItem& item, Hooks hooks, util::Executor& fg, util::Executor& bg, const util::Clock& mono)
    : item_(item), hooks_(std::move(hooks)), fg_(fg), bg_(bg), mono_(mono) {}

std::shared_ptr<MenuBar> MenuBar::install(StatusItem& item, Hooks hooks, util::Executor& foreground,
                                          util::Executor& background, const util::Clock& monotonic,
                                          bool on_main_thread) {
    // Checked before the item is touched; callers must be ready for a null result.
    if (!on_main_thread) {
        eprint("菜单栏图标必须在主线程创建，未安装");
        return nullptr;
    }
    auto bar = std::make_shared<MenuBar>(item, std::move(hooks), foreground, background, monotonic);
    bar->config_rx_ = std::make_shared<hotkey::PingChannel>();
    config::on_change(config_listener(bar->config_rx_));
    bar->channel_ = std::make_shared<CommandChannel>();
    bar->target_ = std::make_shared<MenuTarget>();
    bar->target_->sender = bar->channel_;
    // The bar owns the target and the click handler only watches it, so clicks arriving after the
    // bar is gone do nothing.
    std::weak_ptr<MenuTarget> target = bar->target_;
    item.set_click_handler([target](int64_t tag) {
        if (auto t = target.lock()) on_item_clicked(*t, tag);
    });

    if (!item.has_button()) {
        eprint("菜单栏图标没有按钮，无法显示图标");
    } else {
        // Stays false both when the file is missing and when it fails to load; either way the
        // symbol is used instead.
        bool loaded = false;
        if (auto one = bar->hooks_.resource("menubar-template.png"))
            loaded = item.set_image_file(*one, bar->hooks_.resource("menubar-template@2x.png"));
        if (!loaded) {
            eprint("找不到 menubar-template.png，菜单栏改用系统符号");
            item.set_symbol_image("sparkle.magnifyingglass");
        }
        item.set_tooltip("Tovra");
        item.set_dot_hidden(true);
    }

    const bool show = config::current()->general.show_menubar_icon;
    if (!show) item.set_visible(false);
    else if (!item.is_visible()) item.set_visible(true);
    bar->visible_ = show;

    if (const char* v = std::getenv("TOVRA_MENU_SELF_TEST"); v && util::is_valid_utf8(v)) bar->self_test_item_ = v;
    // Takes the current generation as already seen, so the first pass does not mistake it for a
    // language change.
    bar->language_seen_ = config::UI_LANGUAGE_GENERATION.load();
    return bar;
}

void MenuBar::start(std::shared_ptr<MenuBar> bar, util::Executor& foreground, std::function<bool()> alive) {
    // The loop owns the bar; it ends (and lets go of it) once `alive` says no.
    auto loop = std::make_shared<std::function<void()>>();
    // The function refers to itself weakly, as a strong reference would be a cycle that never
    // frees the bar. The queued task holds the strong one; when a pass ends without posting again,
    // the loop and its hold on the bar go. The executor is captured by reference and must outlive
    // the loop.
    std::weak_ptr<std::function<void()>> weak_loop = loop;
    *loop = [bar, weak_loop, &foreground, alive]() mutable {
        auto self_loop = weak_loop.lock();
        if (!self_loop) return;
        if (!alive()) return;
        bar->tick();
        foreground.post_after(std::chrono::milliseconds(kTick), [self_loop] { (*self_loop)(); });
    };
    foreground.post_after(std::chrono::milliseconds(kTick), [loop] { (*loop)(); });
}

void MenuBar::tick() {
    // While a search is running, passes stop here; clicks and pings wait in their channels until
    // the list is back.
    if (collecting_) return;
    // 1. Commands of the clicks since the last pass, oldest first.
    for (const auto& c : channel_->take_all()) perform(c);
    // 2. Configuration changes.
    if (config_rx_->try_take()) {
        // Drained before the settings are read: several changes collapse into one read, and a ping
        // that arrives later is kept for the next pass.
        config_rx_->drain();
        const bool show = config::current()->general.show_menubar_icon;
        // Also asks the item itself, whose visibility may no longer match the value last applied
        // here.
        if (show != visible_ || item_.is_visible() != show) {
            item_.set_visible(show);
            visible_ = show;
        }
        dirty_ = true;
    }
    // 3. Shortcuts registered since the last rebuild.
    if (hotkey::registry_generation() != hotkeys_seen_) dirty_ = true;
    // 4. An update offered, withdrawn or replaced by another version.
    if (const uint64_t g = hooks_.updates_generation(); g != updates_seen_) {
        updates_seen_ = g;
        if (auto v = hooks_.newer_version(); v != newer_version_) {
            newer_version_ = std::move(v);
            dirty_ = true;
        }
    }
    // 5. Language.
    if (const uint64_t g = config::UI_LANGUAGE_GENERATION.load(); g != language_seen_) {
        language_seen_ = g;
        dirty_ = true;
        // Makes a collection due at once, because the session texts and the section name depend on
        // the language.
        last_refresh_.reset();
    }
    // 6. Placement, once, after a collection has started in an earlier pass.
    if (!placement_reported_ && last_refresh_) {
        placement_reported_ = true;
        placement_report();
    }
    // 7. Waiting sessions, at most every 2 s while the item is shown.
    const int64_t now = mono_.now_ms();
    const bool due = !last_refresh_ || now - *last_refresh_ >= kCollectEvery;
    if (due && visible_) {
        // Set before the engine is asked for, so a missing engine is also retried only after the
        // interval. A start at 10000 makes the next one due at 12000, however long the search
        // took.
        last_refresh_ = now;
        auto engine = hooks_.engine();
        if (engine) {
            collecting_ = true;
            // A pending search does not keep the bar alive; if the bar has gone by the time the
            // list arrives, the list is dropped. The foreground executor is a plain pointer and
            // must outlive the background task.
            std::weak_ptr<MenuBar> weak = weak_from_this();
            util::Executor* fg = &fg_;
            bg_.post([weak, fg, e = std::move(*engine)] {
                auto list = session_groups(e);
                fg->post([weak, list = std::move(list)]() mutable {
                    if (auto self = weak.lock()) self->after_collection(std::move(list));
                });
            });
            return;  // the pass goes on when the list arrives
        }
    }
    rebuild_step();
}

void MenuBar::after_collection(std::vector<ResultItem> list) {
    collecting_ = false;
    auto summaries = summaries_of(list);
    if (summaries != summaries_) {
        summaries_ = std::move(summaries);
        dirty_ = true;
    }
    // Replaced even when the summaries are equal, so the next rebuild, whatever its cause, uses
    // the newest subtitles and icons.
    sessions_ = std::move(list);
    // Runs after every collection, so the dot and tooltip stay current even while an open menu
    // holds back the rebuild.
    update_button();
    rebuild_step();
}

void MenuBar::update_button() {
    if (!item_.has_button()) return;
    if (sessions_.empty()) {
        item_.set_tooltip("Tovra");
    } else {
        const std::string label = sessions_waiting_label(sessions_.size());
        item_.set_tooltip(config::is_english() ? "Tovra — " + label : "Tovra，" + label);
    }
    item_.set_dot_hidden(sessions_.empty());
}

void MenuBar::rebuild_step() {
    // Replacing the commands under an open menu could make its tags point at other commands.
    // dirty_ stays set, so a later pass tries again.
    if (dirty_ && !item_.menu_open()) rebuild();
}

void MenuBar::perform(const MenuCommand& c) {
    using K = MenuCommand::Kind;
    switch (c.kind) {
        case K::OpenLauncher: hooks_.open_launcher(); return;
        case K::OpenScope: hooks_.open_scope(c.provider); return;
        case K::Hotkey: hooks_.dispatch_hotkey(c.hotkey); return;
        case K::RunSession:
            if (c.session) hooks_.run_session(*c.session);
            return;
        case K::OpenSettings: hooks_.open_settings(); return;
        case K::CheckForUpdates:
            // A known newer version is shown, not checked for again.
            if (!hooks_.newer_version()) hooks_.start_update_check();
            hooks_.show_about();
            return;
        case K::Quit: hooks_.quit(); return;
    }
}

void MenuBar::rebuild() {
    dirty_ = false;
    // Read before the registry snapshot below: a shortcut registered in between leaves the
    // generation different, and the next pass rebuilds again.
    hotkeys_seen_ = hotkey::registry_generation();
    Menu m;
    std::vector<MenuCommand> commands;
    // Appends a command and the item whose tag is its index. With three sessions, they get tags 0
    // to 2, "All Sessions…" 3, the quick entries 4 to 8, Settings 9, updates 10 and Quit 11. The
    // returned reference is valid only until the next item is pushed.
    auto add = [&](std::string title, MenuCommand cmd, std::optional<hotkey::ParsedShortcut> shortcut) -> MenuItem& {
        commands.push_back(std::move(cmd));
        MenuItem it;
        it.title = std::move(title);
        it.tag = static_cast<int64_t>(commands.size() - 1);
        if (shortcut) {
            // A key without a row in the table leaves the item with no shortcut shown, though it
            // still works by click.
            if (const auto* row = hotkey::row_by_code(shortcut->key)) {
                util::append_utf8(it.key_equivalent, row->character);
                it.modifier_mask = hotkey::event_flags(shortcut->mods);
            }
        }
        m.items.push_back(std::move(it));
        return m.items.back();
    };
    auto separator = [&] { m.items.push_back(plain_item(MenuItem::Kind::Separator)); };

    // Header: the app icon, "Tovra" and the waiting count.
    MenuItem header;
    header.kind = MenuItem::Kind::Header;
    header.header_label = sessions_waiting_label(sessions_.size());
    header.header_highlight = !sessions_.empty();
    for (const char* name : {"AppIcon.icns", "AppIcon-64.png"}) {
        if (auto p = hooks_.resource(name)) {
            header.header_icon = *p;
            break;
        }
    }
    if (!header.header_icon || !item_.image_loads(*header.header_icon)) {
        header.header_icon.reset();
        eprint("找不到 App 图标，菜单顶部不显示图标");
    }
    m.items.push_back(std::move(header));
    separator();
    m.items.push_back(plain_item(MenuItem::Kind::SectionHeader, tr("Agent 会话", "Agent Sessions")));

    const auto registry = hotkey::registry_snapshot();
    // Looks up the shortcut in the active set, so a command without an active one shows no key.
    auto active = [&](const hotkey::GlobalCommand& c) -> std::optional<hotkey::ParsedShortcut> {
        auto it = registry.active.find(c);
        if (it == registry.active.end()) return std::nullopt;
        return it->second;
    };

    for (size_t i = 0; i < sessions_.size() && i < kMaxSessions; ++i) {
        const ResultItem& r = sessions_[i];
        // Stores a copy of the session, so a click runs the one that was listed even if sessions_
        // has changed since.
        MenuCommand cmd{MenuCommand::Kind::RunSession, {}, {}, r};
        MenuItem& it = add(r.title, std::move(cmd), std::nullopt);
        if (r.icon.kind == Icon::Kind::File) {
            it.image_path = r.icon.text;
            it.image_is_file_icon = true;
        } else if (r.icon.kind == Icon::Kind::Named || r.icon.kind == Icon::Kind::Image) {
            it.image_path = r.icon.text;
        }
        it.badge = badge_text(r);
        if (!r.subtitle.empty()) it.tooltip = r.subtitle;
    }
    if (sessions_.empty())
        m.items.push_back(
            plain_item(MenuItem::Kind::Entry, tr("暂时没有等你处理的会话", "No sessions waiting for you"), false));
    add(tr("全部会话…", "All Sessions…"), MenuCommand{MenuCommand::Kind::OpenScope, "agents", {}, {}},
        active(hotkey::GlobalCommand::scope("agents")));
    separator();

    struct Quick {
        const char* zh;
        const char* en;
        const char* symbol;
        MenuCommand command;
        hotkey::GlobalCommand shortcut_of;
    };
    // Serves both as the command to dispatch and as the key for the shortcut lookup, so the two
    // cannot drift apart.
    const hotkey::GlobalCommand shot = hotkey::GlobalCommand::run_item("screenshot:clipboard", "截图");
    const hotkey::GlobalCommand ocr = hotkey::GlobalCommand::run_item("screenshot:ocr-screen", "截图识别文字");
    const Quick quick[] = {
        {"打开 Tovra", "Open Tovra", "magnifyingglass", {MenuCommand::Kind::OpenLauncher, {}, {}, {}},
         hotkey::GlobalCommand::toggle()},
        {"剪贴板历史", "Clipboard History", "list.clipboard", {MenuCommand::Kind::OpenScope, "clipboard", {}, {}},
         hotkey::GlobalCommand::scope("clipboard")},
        {"截图", "Screenshot", "camera.viewfinder", {MenuCommand::Kind::Hotkey, {}, shot, {}}, shot},
        {"截图识别文字", "Recognize Text in Screenshot", "text.viewfinder", {MenuCommand::Kind::Hotkey, {}, ocr, {}},
         ocr},
        {"翻译选中文字", "Translate Selection", "translate", {MenuCommand::Kind::OpenScope, "translate", {}, {}},
         hotkey::GlobalCommand::scope("translate")},
    };
    for (const auto& q : quick) {
        MenuItem& it = add(tr(q.zh, q.en), q.command, active(q.shortcut_of));
        it.symbol = q.symbol;
    }
    separator();
    {
        MenuItem& it = add(tr("设置…", "Settings…"), MenuCommand{MenuCommand::Kind::OpenSettings, {}, {}, {}},
                           std::nullopt);
        it.key_equivalent = ",";
        it.modifier_mask = hotkey::FLAG_COMMAND;
    }
    // The pattern is picked by language at run time, so fmt cannot check it at compile time and
    // needs fmt::runtime. Both versions must keep exactly one placeholder.
    add(newer_version_ ? fmt::format(fmt::runtime(tr("更新到 {}…", "Update to {}…")), *newer_version_)
                       : tr("检查更新…", "Check for Updates…"),
        MenuCommand{MenuCommand::Kind::CheckForUpdates, {}, {}, {}},
        std::nullopt);
    separator();
    {
        MenuItem& it = add(tr("退出 Tovra", "Quit Tovra"), MenuCommand{MenuCommand::Kind::Quit, {}, {}, {}},
                           std::nullopt);
        it.key_equivalent = "q";
        it.modifier_mask = hotkey::FLAG_COMMAND;
    }

    target_->commands = std::move(commands);
    menu_ = std::move(m);
    item_.set_menu(menu_);

    if (trace::enabled()) {
        std::string lines;
        for (const auto& it : menu_.items) {
            if (!lines.empty()) lines += "\n";
            lines += describe_menu(it);
        }
        trace::log(fmt::format("menubar rebuilt visible={}:\n{}", item_.is_visible(), lines));
    }

    if (self_test_item_) {
        // Taken out and cleared first, so the self-test runs on one rebuild only, whether or not
        // the title is found. The title must match exactly, in the current UI language.
        std::string wanted = std::move(*self_test_item_);
        self_test_item_.reset();
        for (size_t i = 0; i < menu_.items.size(); ++i) {
            if (menu_.items[i].title == wanted) {
                trace::log(fmt::format("menubar self-test: 点击「{}」", wanted));
                // Takes the position in the menu, which counts headers and separators, not the
                // command tag.
                item_.perform_action(i);
                return;
            }
        }
        eprint(fmt::format("菜单里没有「{}」", wanted));
    }
}

void MenuBar::placement_report() {
    if (!item_.has_button()) {
        trace::log("menubar placement：没有按钮");
        return;
    }
    // The coordinates are used only once a window exists and its position is known; the earlier
    // exits log why there are none.
    const Placement p = item_.placement();
    if (!p.has_window) {
        trace::log("menubar placement：按钮没有窗口（未被放进菜单栏）");
        return;
    }
    if (!p.position_known) {
        // A tray that shows the icon but does not say where (StatusNotifier hosts).
        trace::log(fmt::format("menubar placement：托盘没有告知图标位置 item_visible={}", item_.is_visible()));
        return;
    }
    if (p.h < 1.0)
        eprint("菜单栏放不下 Tovra 的图标（被刘海或其他状态项挤掉），可用 Alt+Space 或面板里的 Ctrl+, 进入设置");
    trace::log(fmt::format("menubar placement：x={:.0f} y={:.0f} w={:.0f} h={:.0f} occlusion_visible={} item_visible={}",
                           p.x, p.y, p.w, p.h, p.occlusion_visible, item_.is_visible()));
}

}  // namespace tovra::menubar
