#pragma once
// The status item and its menu, kept as our own model: the menu's entries,
// the commands their clicks send, and the 50 ms task that performs those
// commands, follows the settings, collects the waiting agent sessions and
// rebuilds the menu when something it shows has changed. The native item
// (a tray icon on Linux) sits behind `StatusItem`. No toolkit here.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "shared/result.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/task.hpp"
#include "util/executor.hpp"

namespace tovra::menubar {

struct MenuCommand {
    enum class Kind : uint8_t { OpenLauncher, OpenScope, Hotkey, RunSession, OpenSettings, CheckForUpdates, Quit };
    Kind kind = Kind::OpenLauncher;
    std::string provider;                  // OpenScope
    hotkey::GlobalCommand hotkey;          // Hotkey
    std::optional<ResultItem> session;     // RunSession: a full copy of the result
};

struct MenuItem {
    enum class Kind : uint8_t { Entry, Separator, SectionHeader, Header };
    Kind kind = Kind::Entry;
    std::string title;
    bool enabled = true;
    int64_t tag = -1;              // index into the command list; -1: no command
    std::string key_equivalent;    // one character, or empty
    uint64_t modifier_mask = 0;    // event modifier flags (command 0x100000 ...)
    std::string symbol;            // a symbol image by name ("magnifyingglass"), or empty
    std::optional<std::string> image_path;  // an image file, or a file whose icon is shown
    bool image_is_file_icon = false;
    std::optional<std::string> badge;
    std::string tooltip;
    // Header: the app icon's file and the second label with its colour.
    std::optional<std::string> header_icon;
    std::string header_label;
    bool header_highlight = false;  // orange: sessions are waiting
};

struct Menu {
    std::vector<MenuItem> items;
};

// "  ----", "  [header] 1 session waiting", "  Settings…  key=\",\" mods=0x100000".
std::string describe_menu(const MenuItem& item);
// "No sessions waiting" / "1 session waiting" / "{} sessions waiting" (and the Chinese).
std::string sessions_waiting_label(size_t count);
// The results of the empty query in the section "Waiting for You" / "等你处理".
std::vector<ResultItem> session_groups(const engine::Engine& engine);

// Badge text of a result: its first Badge accessory, else its first Text one.
std::optional<std::string> badge_text(const ResultItem& r);

struct SessionSummary {
    std::string id, title;
    std::optional<std::string> badge;
    bool operator==(const SessionSummary&) const = default;
};

// Where the native item ended up (placement report).
struct Placement {
    bool has_window = false;        // the item was put into a tray
    bool position_known = false;    // the tray reports the icon's rectangle
    double x = 0, y = 0, w = 0, h = 0;
    bool occlusion_visible = false;
};

// The native status item: an image, a tooltip, the dot, visibility, and a
// menu built from the model whose entry clicks come back as tags.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual bool has_button() const = 0;
    // False when the file does not load as an image.
    virtual bool set_image_file(const std::string& path, const std::optional<std::string>& path_2x) = 0;
    virtual void set_symbol_image(const std::string& symbol) = 0;
    virtual void set_tooltip(const std::string& text) = 0;
    virtual void set_dot_hidden(bool hidden) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual bool is_visible() const = 0;
    virtual bool image_loads(const std::string& path) const = 0;
    virtual void set_menu(const Menu& menu) = 0;
    virtual bool menu_open() const = 0;
    // Clicks the entry at that index as a user would (entries without a command do nothing).
    virtual void perform_action(size_t index) = 0;
    virtual Placement placement() const = 0;
    // Where the clicks of entries with a command go (their tags).
    virtual void set_click_handler(std::function<void(int64_t tag)> handler) = 0;
};

// The menu command channel: any thread sends, the task takes.
class CommandChannel {
public:
    void send(MenuCommand c);
    std::vector<MenuCommand> take_all();

private:
    std::mutex mu_;
    std::deque<MenuCommand> queue_;
};

// The menu-bar listener of configuration changes: one ping per change.
std::function<void(const config::Config&)> config_listener(std::weak_ptr<hotkey::PingChannel> channel);

// The receiver of the menu's clicks: the commands of the last rebuild.
struct MenuTarget {
    std::weak_ptr<CommandChannel> sender;
    std::vector<MenuCommand> commands;
};
void on_item_clicked(MenuTarget& target, int64_t tag);

// What the commands do in the application; each runs on the main thread.
struct Hooks {
    std::function<void()> open_launcher = [] {};
    std::function<void(const std::string&)> open_scope = [](const std::string&) {};
    std::function<void(const hotkey::GlobalCommand&)> dispatch_hotkey = [](const hotkey::GlobalCommand&) {};
    std::function<void(const ResultItem&)> run_session = [](const ResultItem&) {};
    std::function<void()> open_settings = [] {};
    // The update entry: a manual check, and the settings window's About page.
    std::function<void()> start_update_check = [] {};
    std::function<void()> show_about = [] {};
    // The updater's change counter, and the version of the update it knows
    // that is newer than the running app (none when there is none).
    std::function<uint64_t()> updates_generation = [] { return uint64_t{0}; };
    std::function<std::optional<std::string>()> newer_version = [] { return std::optional<std::string>(); };
    std::function<void()> quit = [] {};
    // The engine (app::launcher_handle); none after its own message when not set yet.
    std::function<std::optional<engine::Engine>()> engine = [] { return std::optional<engine::Engine>(); };
    // The app icon's file for the menu header ("AppIcon.icns", else "AppIcon-64.png").
    std::function<std::optional<std::string>(const std::string& name)> resource = [](const std::string&) {
        return std::optional<std::string>();
    };
};

class MenuBar : public std::enable_shared_from_this<MenuBar> {
public:
    // Installs the item; none (after the message) when not on the main thread.
    static std::shared_ptr<MenuBar> install(StatusItem& item, Hooks hooks, util::Executor& foreground,
                                            util::Executor& background, const util::Clock& monotonic,
                                            bool on_main_thread);
    // One pass of the task (without the 50 ms wait). While a session
    // collection is awaited a pass does nothing.
    void tick();
    // tick() every 50 ms on the foreground executor while `alive` says so.
    static void start(std::shared_ptr<MenuBar> bar, util::Executor& foreground, std::function<bool()> alive);

    const Menu& menu() const { return menu_; }
    const std::vector<ResultItem>& sessions() const { return sessions_; }
    bool visible() const { return visible_; }
    bool dirty() const { return dirty_; }
    bool collecting() const { return collecting_; }
    std::shared_ptr<CommandChannel> channel() const { return channel_; }
    std::shared_ptr<hotkey::PingChannel> config_channel() const { return config_rx_; }

    MenuBar(StatusItem& item, Hooks hooks, util::Executor& fg, util::Executor& bg, const util::Clock& mono);

private:
    void perform(const MenuCommand& c);
    void after_collection(std::vector<ResultItem> list);
    void rebuild_step();
    void rebuild();
    void placement_report();
    void update_button();

    StatusItem& item_;
    Hooks hooks_;
    util::Executor& fg_;
    util::Executor& bg_;
    const util::Clock& mono_;
    std::shared_ptr<CommandChannel> channel_;
    std::shared_ptr<hotkey::PingChannel> config_rx_;
    std::shared_ptr<MenuTarget> target_;
    Menu menu_;
    bool visible_ = false;
    bool dirty_ = true;
    bool collecting_ = false;
    std::vector<ResultItem> sessions_;
    std::vector<SessionSummary> summaries_;
    uint64_t hotkeys_seen_ = 0;
    uint64_t language_seen_ = 0;
    std::optional<uint64_t> updates_seen_;
    std::optional<std::string> newer_version_;
    std::optional<int64_t> last_refresh_;
    bool placement_reported_ = false;
    std::optional<std::string> self_test_item_;
};

}  // namespace tovra::menubar
