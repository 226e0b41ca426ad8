#pragma once
// The settings window: one at a time, a sidebar of pages with a search field
// and the selected page in a scrolling column, with the status line below it.
// The view holds the state the pages read (config::SettingsViewState and its
// own inputs, recorders and panes) and rebuilds the page from
// config::current on every draw; changes go through the config operations.

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/views.hpp"
#include "shared/result.hpp"
#include "launcher/theme.hpp"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QTimer;

namespace tovra::platform {
class LoginItemService;
}

namespace tovra::settings {

class RecorderWidget;
class SnippetsPane;
class McpPage;
class ModelsPaneWidget;
namespace plugins_pane {
class PluginsPane;
}

// Live settings and welcome views that keep the app in the regular
// activation policy (0); at zero the app is an accessory (1) again.
extern std::atomic<uint32_t> DOCK_WINDOW_COUNT;
void dock_window_acquire();
void dock_window_release();
// The policy last set (1 before any window), and a hook that sees every change.
int activation_policy();
void set_activation_policy_hook(std::function<void(int)> hook);

// Whether TOVRA_SELF_TEST is present (an empty value counts).
bool self_test_mode();

struct ExtensionRow {
    std::string id;
    std::optional<std::string> default_prefix;
    QLineEdit* alias_input = nullptr;
    RecorderWidget* recorder = nullptr;  // none without a quick command
};

class SettingsWindow final : public QWidget, public config::SettingsView {
public:
    SettingsWindow();
    ~SettingsWindow() override;

    config::SettingsViewState& state() override { return state_; }
    // Schedules one rebuild on the event loop; while a menu of the page is
    // open (a dropdown's), the rebuild waits until it has closed.
    void redraw() override;
    bool menu_open() const;
    // Rebuilds at once (tests, and the scheduled rebuild).
    void render_now();

    Page page() const { return page_; }
    void select_page(Page p);
    void on_search_changed(const QString& text);
    const std::string& search_text() const { return search_text_; }
    QScrollArea* content_scroll() const { return content_scroll_; }
    theme::Palette palette_now() const;

    // ---- what the pages use ----
    config::SettingsViewState state_;
    RecorderWidget* summon_recorder = nullptr;
    RecorderWidget* screenshot_recorder = nullptr;
    std::vector<ExtensionRow> extension_rows;
    QLineEdit* engine_name_input = nullptr;
    QLineEdit* engine_url_input = nullptr;
    QLineEdit* file_roots_input = nullptr;
    QLineEdit* file_excludes_input = nullptr;
    SnippetsPane* snippets_pane = nullptr;
    // Settings › MCP: the pane state lives as long as the window.
    McpPage* mcp_page = nullptr;
    ModelsPaneWidget* models_pane = nullptr;
    std::unique_ptr<plugins_pane::PluginsPane> plugins_pane;
    std::map<std::string, std::optional<std::string>> app_location_cache;
    bool icon_refresh_pending = false;
    std::unique_ptr<platform::LoginItemService> login_service;

    // A widget that outlives rebuilds (inputs, recorders, panes): parked while
    // the page is rebuilt, with its signals held back.
    void keep(QWidget* w);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void build_frame();
    void apply_language();
    void refresh_tick();
    void render_when_no_menu();

    Page page_ = Page::General;
    std::string search_text_;
    QLineEdit* search_input_ = nullptr;
    QWidget* sidebar_tiles_ = nullptr;
    QVBoxLayout* tiles_layout_ = nullptr;
    QScrollArea* content_scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* parking_ = nullptr;
    std::vector<QPointer<QWidget>> kept_;
    uint64_t language_generation_ = 0;
    uint64_t seen_registry_ = 0, seen_updates_ = 0;
    QTimer* refresh_ = nullptr;
    bool redraw_pending_ = false;
    bool counted_ = false;
};

// An option handler that holds only a weak handle of the view: a choice that
// arrives after the window closed saves nothing and says so.
inline std::function<void()> weak_view_update(QPointer<SettingsWindow> view, std::function<void(SettingsWindow&)> change) {
    return [view, change] {
        if (!view) {
            std::fputs("tovra: 设置窗口已关闭，未保存：entity released\n", stderr);
            return;
        }
        change(*view);
    };
}

// The window in the global handle, when it still exists.
SettingsWindow* current_window();
// Brings the open window forward, or creates one at the page of TOVRA_SETTINGS_PAGE.
void open_settings_window();
// open_settings_window, then selects the page.
void show_settings(Page page);
// A tovra://install-plugin link: opens the window at Plugins with the
// listing offered; only the user's click on its button installs it.
void route_plugin_install(const std::string& id);

}  // namespace tovra::settings
