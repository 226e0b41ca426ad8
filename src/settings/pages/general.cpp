// The General page: summon shortcut, launch at login, the menu-bar item, the
// UI language, the panel's reset delay and screen, and the update checks.

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/general.hpp"
#include "config/store.hpp"
#include "config/switches.hpp"
#include "launcher/ui/builders.hpp"
#include "platform/resources.hpp"
#include "settings/hotkey.hpp"
#include "settings/pages/pages.hpp"
#include "settings/ports.hpp"
#include "settings/texts.hpp"
#include "settings/window.hpp"
#include "settings/widgets.hpp"
#include "settings/window.hpp"
#include "util/lang.hpp"

namespace tovra::settings::pages {

using namespace widgets;

// Collects the rows in the vectors a, b and c, which the last statement stacks into one column.
// Controls start from the values in one config snapshot, and their callbacks pass a change
// straight to a config::update_* function, so the page holds no edited state that would have to be
// saved later.
QWidget* general(SettingsWindow& view, const theme::Palette& pal) {
    // cfg has to stay in scope for the whole function because g refers into it. The callbacks run
    // after both are gone, so they capture plain values or the weak window pointer, not g.
    auto cfg = config::current();
    const config::General& g = cfg->general;
    // A QPointer turns null when its window is destroyed, so a callback that fires late finds
    // nothing to act on instead of a dangling reference to view.
    QPointer<SettingsWindow> weak(&view);

    // Section A.
    std::vector<QWidget*> a;
    a.push_back(ui::setting_row(ui::label_str(tr("唤起快捷键", "Keyboard shortcut"), pal), shortcut_row(view.summon_recorder, pal)));
    {
        auto* labels = column({ui::label_str(tr("开机时自动启动", "Launch at login"), pal)}, 2);
        // At most one hint goes under the label, and the order of the tests picks it: an explicit
        // note wins over a missing bundle, and both win over a pending approval.
        if (view.state_.login_item_note) {
            labels->layout()->addWidget(ui::caption(*view.state_.login_item_note, pal));
        } else if (!resources::bundle_path()) {
            labels->layout()->addWidget(ui::muted_str(tr("需要从 Tovra.app 运行才能注册登录项（当前直接运行了二进制）",
                                                         "Run Tovra.app to add it as a login item (this is the bare binary)."),
                                                      pal));
        } else if (view.state_.login_item_state == config::LoginItemState::RequiresApproval) {
            auto* row = new QWidget;
            auto* rl = new QHBoxLayout(row);
            rl->setContentsMargins(0, 0, 0, 0);
            rl->setSpacing(8);
            rl->addWidget(ui::muted_str(tr("需要在系统设置的登录项中允许 Tovra", "Allow Tovra in Login Items in System Settings."), pal));
            // The desktop's autostart entries need no approval screen of their own.
            rl->addWidget(button("open-login-items", tr("打开登录项设置", "Open Login Items"), [] {}, pal));
            labels->layout()->addWidget(row);
        }
        // The switch starts from the saved setting, not from login_item_state, so it can be on
        // while the hint still asks for approval.
        a.push_back(ui::setting_row(labels, toggle("launch-at-login", g.launch_at_login, [weak](bool v) {
            if (weak) config::update_launch_at_login(*weak, *weak->login_service, v);
        })));
    }
    a.push_back(ui::setting_row(ui::label_str(tr("在系统托盘显示图标", "Show in the tray"), pal),
                                toggle("show-menubar-icon", g.show_menubar_icon, [weak](bool v) {
                                    if (weak) config::update_show_menubar_icon(*weak, v);
                                })));
    {
        struct Lang { config::UiLanguage v; const char* zh; const char* en; };
        static const Lang langs[] = {{config::UiLanguage::System, "跟随系统", "System Default"},
                                     {config::UiLanguage::ZhHans, "简体中文", "简体中文"},
                                     {config::UiLanguage::En, "English", "English"}};
        std::vector<DropdownOption> opts;
        std::string label;
        for (const Lang& l : langs) {
            // The entry equal to the saved language supplies the menu's label as well as its tick.
            // If no entry matched, label would stay empty.
            if (l.v == g.language) label = tr(l.zh, l.en);
            config::UiLanguage v = l.v;
            opts.push_back({tr(l.zh, l.en), l.v == g.language,
                            weak_view_update(weak, [v](SettingsWindow& w) { config::update_language(w, v); })});
        }
        a.push_back(ui::setting_row(ui::label_str(tr("语言 / Language", "Language"), pal), dropdown_menu("language", label, opts)));
    }

    // Section B.
    std::vector<QWidget*> b;
    {
        std::vector<DropdownOption> opts;
        for (const auto& o : RESET_AFTER_OPTIONS) {
            // The callback runs after the loop has ended, so it captures this copy of the seconds
            // and not the reference o.
            uint64_t secs = o.seconds;
            opts.push_back({tr(o.zh, o.en), o.seconds == g.reset_after_secs,
                            weak_view_update(weak, [secs](SettingsWindow& w) { config::update_reset_after_secs(w, secs); })});
        }
        // The label is worked out from the saved seconds rather than picked in the loop, so a
        // saved value that equals no option leaves them all unticked without losing the label.
        b.push_back(ui::setting_row(ui::titled_block(tr("重新打开时清空输入", "Clear search after"),
                                                     tr("在这段时间内重新唤起，会保留上次的输入并全选",
                                                        "Reopen within this time to keep your last search, selected."),
                                                     pal),
                                    dropdown_menu("reset-after", reset_after_label(g.reset_after_secs), opts)));
    }
    {
        using PS = config::PanelScreen;
        std::vector<DropdownOption> opts;
        // The texts test for Mouse and treat anything else as the main screen, so a new
        // PanelScreen value needs a change here and in the label below.
        for (PS s : {PS::Mouse, PS::Primary})
            opts.push_back({s == PS::Mouse ? tr("鼠标所在的屏幕", "Screen with pointer") : tr("主屏幕", "Main screen"),
                            s == g.panel_screen,
                            weak_view_update(weak, [s](SettingsWindow& w) { config::update_panel_screen(w, s); })});
        b.push_back(ui::setting_row(
            ui::label_str(tr("面板出现在", "Show panel on"), pal),
            dropdown_menu("panel-screen",
                          g.panel_screen == PS::Mouse ? tr("鼠标所在的屏幕", "Screen with pointer") : tr("主屏幕", "Main screen"),
                          opts)));
    }

    // Section C.
    std::vector<QWidget*> c;
    c.push_back(ui::setting_row(
        ui::titled_block(tr("自动检查更新", "Automatically check for updates"),
                         tr("每天从 Tovra 官网读取一次版本列表，失败时改读 GitHub 的发布列表；只在 User-Agent 里带上当前版本号，不经你同意绝不安装。",
                            "Once a day Tovra reads the release list from its website, falling back to the GitHub "
                            "release list; it sends only its version number in the User-Agent header and never "
                            "installs without asking."),
                         pal),
        toggle("auto-check-updates", g.auto_check_updates, [weak](bool v) {
            if (weak) config::update_auto_check_updates(*weak, v);
        })));
    {
        // The status text and the button's enabled flag come from the same snapshot, so they can't
        // contradict each other. Both are values of this moment; nothing here ties them to the
        // updater afterwards.
        UpdateSnapshot snap = updater().snapshot();
        auto* status = new QLabel(qs(snap.status_text));
        status->setObjectName("update-status");
        status->setWordWrap(true);
        status->setStyleSheet("font-size:13px;");
        // Captures no window: the updater and the settings page are reached through free
        // functions. The check is requested first, so it has been asked for by the time the About
        // page is shown.
        c.push_back(ui::setting_row(status, button("check-update", tr("立即检查", "Check Now"), [] {
                                                updater().start_check(true);
                                                show_settings(Page::About);
                                            }, pal, false, snap.idle)));
    }

    return column({section(a, pal), section_title(tr("面板", "Panel"), pal), section(b, pal),
                   section_title(tr("更新", "Updates"), pal), section(c, pal)});
}

}  // namespace tovra::settings::pages
