// The Clipboard page: recording switches, retention, ignored apps, pasting,
// the statistics line and clearing the history.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config/clipboard.hpp"
#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "config/switches.hpp"
#include "icons/icon_cache.hpp"
#include "launcher/ui/builders.hpp"
#include "providers/clipboard/history.hpp"
#include "providers/clipboard/store.hpp"
#include "settings/pages/pages.hpp"
#include "settings/ports.hpp"
#include "settings/texts.hpp"
#include "settings/window.hpp"
#include "settings/widgets.hpp"
#include "settings/window.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::settings::pages {

using namespace widgets;

namespace {

// Where an application with this identifier lives: the desktop entry
// "<id>.desktop" in the XDG data folders' applications.
std::optional<std::string> locate_app(const std::string& id) {
    // The id becomes part of a file name, so one with a slash is refused: it could reach outside
    // the applications folder. An empty id would look for a file called ".desktop".
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    std::vector<std::filesystem::path> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    // An XDG_DATA_HOME that is set but empty counts as unset, and .local/share in the home folder
    // is taken. This folder goes in first, so a user's own entry wins over a system one with the
    // same id.
    if (home && *home) dirs.emplace_back(home);
    else if (const char* h = std::getenv("HOME")) dirs.push_back(std::filesystem::path(h) / ".local/share");
    std::string_view data = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "/usr/local/share:/usr/share";
    // Splits at colons and drops empty entries. "/a::/b" gives "/a" and leaves ":/b", then an
    // empty entry that is skipped, then "/b"; there find returns npos, substr takes the whole rest
    // and the loop ends.
    while (!data.empty()) {
        size_t c = data.find(':');
        if (c != 0) dirs.emplace_back(std::string(data.substr(0, c)));
        data = c == std::string_view::npos ? std::string_view{} : data.substr(c + 1);
    }
    for (const auto& d : dirs) {
        std::error_code ec;
        auto p = d / "applications" / (id + ".desktop");
        // With an error_code the check does not throw: a folder that is absent or unreadable gives
        // false and the search goes on to the next one.
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return std::nullopt;
}

using ClickRow = ClickFrame;

// The switch starts at `value` and hands changes to config::update_flag with the given setter. The
// weak pointer turns null when the window is destroyed, so a late callback does nothing.
QWidget* config_switch(SettingsWindow& view, const char* id, bool value, const std::string& title, config::FlagSetter setter) {
    QPointer<SettingsWindow> weak(&view);
    return toggle(id, value, [weak, setter](bool v) {
        if (weak) config::update_flag(*weak, setter, v);
    }, title);
}

// Asks without blocking: open() returns at once, and the work is done in the click handler of the
// Clear button. Cancel has no handler, since closing the box is enough.
void clear_history_dialog(QPointer<SettingsWindow> view) {
    auto* box = new QMessageBox(view);
    box->setObjectName("clip-clear-dialog");
    // No pointer to the box is kept after this call, so it has to delete itself when it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(qs(tr("清空全部剪贴板历史？", "Clear all clipboard history?")));
    box->setInformativeText(qs(tr("所有记录（包括图片）都会被删除，无法恢复。", "All items, including images, will be deleted. This can't be undone.")));
    QPushButton* ok = box->addButton(qs(tr("清空", "Clear")), QMessageBox::DestructiveRole);
    ok->setObjectName("clip-clear-confirm");
    QPushButton* cancel = box->addButton(qs(tr("取消", "Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("clip-clear-cancel");
    // Return activates the default button, so it cancels and deletes nothing.
    box->setDefaultButton(cancel);
    QObject::connect(ok, &QPushButton::clicked, box, [view] {
        // Clearing comes before the window check because it does not need the window, which serves
        // just to show the outcome. The redraw follows a success as well as a failure, so the
        // statistics line can catch up.
        Status r = providers::clipboard::clear_history();
        if (!view) return;
        if (!r) {
            std::string text = r.error().to_string();
            std::fprintf(stderr, "tovra: 清空剪贴板历史失败：%s\n", text.c_str());
            view->state_.status_line = trf("清空剪贴板历史失败：{}", "Couldn't clear clipboard history: {}", text);
        }
        view->redraw();
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// The statistics of the running provider's store, or of a store opened for this call.
Result<providers::clipboard::ClipStats> read_stats() {
    auto data = config::data_dir();
    if (!data) return std::unexpected(data.error());
    // A running provider's store is read through its lock; `locked` is a local and stays alive
    // until stats has returned. If the provider is there but its slot is empty, the call reports
    // "not ready" and does not open a second store beside it.
    if (auto state = providers::clipboard::published_state()) {
        auto locked = providers::clipboard::lock_store(*state);
        if (!locked.slot) return std::unexpected(providers::clipboard::not_ready_error());
        return locked.slot->stats(*data);
    }
    // Reached when no provider has published a state. The store opened here lives until the
    // function returns.
    auto store = providers::clipboard::store::ClipStore::open(*data);
    if (!store) return std::unexpected(store.error());
    return store->stats(*data);
}

}  // namespace

// Builds a new widget tree from the current configuration and the window's state. Selecting a row
// changes the state and calls redraw; it does not restyle the widgets made here.
QWidget* clipboard(SettingsWindow& view, const theme::Palette& pal) {
    auto cfg = config::current();
    // c refers into the configuration that cfg holds, so cfg must stay in scope while c is used.
    const config::ClipboardConfig& c = cfg->clipboard;
    QPointer<SettingsWindow> weak(&view);
    namespace S = config::setters;

    // 1. Recording.
    std::vector<DropdownOption> retention;
    for (const RetentionOption& o : RETENTION_OPTIONS) {
        // Copied so that the closure, which runs when the choice is made, holds the value itself
        // and not a reference to the loop variable.
        auto days = o.days;
        retention.push_back({tr(o.zh, o.en), o.days == c.retention_days,
                             weak_view_update(weak, [days](SettingsWindow& w) { config::update_clipboard_retention(w, days); })});
    }
    std::string t_enabled = tr("记录剪贴板历史", "Keep clipboard history");
    std::string t_images = tr("记录图片和文件", "Save images and files");
    QWidget* first = section({ui::setting_row(ui::label(t_enabled, pal), config_switch(view, "clip-enabled", c.enabled, t_enabled, S::clipboard_enabled)),
                              ui::setting_row(ui::label_str(tr("保留时长", "Keep history for"), pal),
                                              dropdown_menu("clip-retention", retention_label(c.retention_days), retention)),
                              ui::setting_row(ui::label(t_images, pal), config_switch(view, "clip-images", c.record_images, t_images, S::clipboard_record_images))},
                             pal);

    // 2. Privacy.
    std::string t_concealed = tr("跳过标记为隐藏的内容", "Ignore concealed content");
    auto* apps = new QWidget;
    auto* al = new QVBoxLayout(apps);
    al->setContentsMargins(14, 10, 14, 10);
    al->setSpacing(8);
    al->addWidget(ui::label_str(tr("不记录以下应用复制的内容", "Ignore content copied from these apps"), pal));
    auto* list = new QFrame;
    list->setObjectName("ignored-apps");
    // The selector names this one frame. QLabel is a QFrame too, so a plain QFrame rule would also
    // draw the border and background around the labels in the rows.
    list->setStyleSheet(QStringLiteral("QFrame#ignored-apps { background:%1; border:1px solid %2; border-radius:8px; }")
                            .arg(css(pal.entry(13)), css(pal.separator)));
    auto* ll = new QVBoxLayout(list);
    ll->setContentsMargins(1, 1, 1, 1);
    ll->setSpacing(0);
    // Gathered over the rows: `pending` asks for another build when an icon is still absent, and
    // `selected_listed` tells whether the selection is still in the list, and so whether there is
    // something to remove.
    bool pending = false, selected_listed = false;
    icons::IconCache* icon_cache = icons::IconCache::global();
    for (const std::string& id : c.ignore_apps) {
        // The window keeps the result per id, so a redraw does not search the disk again. A failed
        // search is kept too, as nullopt: an application installed later still shows as not
        // installed until its entry leaves the cache.
        auto it = view.app_location_cache.find(id);
        if (it == view.app_location_cache.end()) it = view.app_location_cache.emplace(id, locate_app(id)).first;
        const std::optional<std::string>& path = it->second;
        std::string name = id;
        if (path) {
            // The stem drops the last extension, so "org.kde.kate.desktop" shows as
            // "org.kde.kate". A file name may hold bytes that are not UTF-8; the id is shown then.
            std::string stem = std::filesystem::path(*path).stem().string();
            if (!stem.empty()) name = util::is_valid_utf8(stem) ? stem : id;
        }
        bool selected = view.state_.selected_ignored_app == id;
        selected_listed = selected_listed || selected;
        // id is captured by copy because it refers to a string in the configuration, which this
        // page does not keep alive once it is built.
        auto* row = new ClickRow([weak, id] {
            if (!weak) return;
            weak->state_.selected_ignored_app = id;
            weak->redraw();
        });
        row->setObjectName(qs("ignored-" + id));
        // The object name contains the id, whose dots a "#name" selector would read as class
        // separators. The property gives the rows a common selector, and the labels inside lack
        // it, so they keep their own look.
        row->setProperty("ignoredrow", true);
        row->setStyleSheet(QStringLiteral("*[ignoredrow=\"true\"] { background:%1; border:none; }")
                               .arg(selected ? css(pal.accent.with_alpha_factor(0.12f)) : "transparent"));
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(8, 4, 8, 4);
        rl->setSpacing(8);
        std::optional<std::filesystem::path> icon;
        // An application that was not found never sets `pending`, so it cannot keep the refresh
        // timer going. It gets the placeholder and the "not installed" text.
        if (path && icon_cache) {
            icon = icon_cache->cached_icon(*path);
            if (!icon) pending = true;
        }
        auto* ic = new QLabel;
        if (icon) {
            ic->setPixmap(QPixmap(qs(icon->string())).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            ic->setFixedSize(20, 20);
        } else {
            ic->setObjectName("icon-placeholder");
            ic->setFixedSize(18, 18);
            ic->setStyleSheet(QStringLiteral("background:%1; border-radius:4px;").arg(css(pal.hover)));
        }
        rl->addWidget(ic);
        rl->addWidget(ui::label(name, pal));
        if (!path) rl->addWidget(ui::muted(trf("{}（未安装）", "{} (not installed)", id), pal));
        rl->addStretch(1);
        ll->addWidget(row);
    }
    // The flag lives in the window, so redraws that come in quick succession start one timer and
    // not several. While a located application has no cached icon, the next build starts another
    // wait of 300 ms.
    if (pending && !view.icon_refresh_pending) {
        view.icon_refresh_pending = true;
        QTimer::singleShot(300, &view, [weak] {
            if (!weak) return;
            // Cleared before the redraw: a page built while the flag was still set would start no
            // further timer, and icons that arrive later would not appear.
            weak->icon_refresh_pending = false;
            weak->redraw();
        });
    }
    auto* bar = new QWidget;
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(6, 4, 6, 4);
    bl->setSpacing(2);
    QPushButton* add = icon_button("ignored-app", "add", "plus", true, pal);
    QObject::connect(add, &QPushButton::clicked, add, [weak] {
        path_prompt().ask({true, false, false, tr("不记录", "Ignore")}, [weak](PromptAnswer a) {
            if (!weak) return;
            // The two lambdas borrow `weak` by reference, so they rely on being called before
            // handle_answer returns.
            handle_answer(
                a, [&](const std::filesystem::path& p) { config::add_ignored_app(*weak, p); },
                [&](const std::string& msg) {
                    weak->state_.status_line = msg;
                    weak->redraw();
                });
        });
    });
    QPushButton* remove = icon_button("ignored-app", "remove", "minus", selected_listed, pal);
    // remove_ignored_app gets the window and no id, so what it removes depends on the window's
    // state. The captured flag is the one from this build and stops the call when no listed row
    // was selected.
    QObject::connect(remove, &QPushButton::clicked, remove, [weak, selected_listed] {
        if (weak && selected_listed) config::remove_ignored_app(*weak);
    });
    bl->addWidget(add);
    bl->addWidget(remove);
    bl->addStretch(1);
    ll->addWidget(bar);
    al->addWidget(list);
    QWidget* privacy = section({ui::setting_row(ui::titled_block(t_concealed,
                                                                 tr("密码 App、1Password 等标记为隐藏或临时的内容，不会写入磁盘",
                                                                    "Content that Passwords, 1Password and similar apps mark as concealed or "
                                                                    "transient is never written to disk."),
                                                                 pal),
                                                config_switch(view, "clip-concealed", c.skip_concealed, t_concealed, S::clipboard_skip_concealed)),
                                apps},
                               pal);

    // 3. Pasting.
    std::string t_paste = tr("选中后自动粘贴到前台应用", "Paste into the frontmost app");
    QWidget* pasting = section({ui::setting_row(ui::titled_block(t_paste,
                                                                 tr("需要能模拟按键（X 服务器的 XTest 扩展）；做不到时只复制",
                                                                    "Needs key posting (the X server's XTest extension). Otherwise "
                                                                    "items are only copied."),
                                                                 pal),
                                                config_switch(view, "clip-auto-paste", c.auto_paste, t_paste, S::clipboard_auto_paste))},
                               pal);

    // 4. Clearing and the statistics.
    auto* last = new QWidget;
    auto* lastl = new QHBoxLayout(last);
    lastl->setContentsMargins(0, 0, 0, 0);
    lastl->setSpacing(12);
    QPushButton* clear = button("clip-clear", tr("清空全部历史…", "Clear All History…"), [weak] { clear_history_dialog(weak); }, pal);
    clear->setStyleSheet(QStringLiteral("color:%1;").arg(css(pal.danger)));
    lastl->addWidget(clear);
    // A failure costs just this line: the error goes to stderr and the rest of the page, with the
    // Clear button, is still shown.
    if (auto stats = read_stats()) {
        QWidget* s = ui::muted(clipboard_stats_line(stats->count, stats->bytes), pal);
        s->setObjectName("clip-stats");
        lastl->addWidget(s);
    } else {
        std::fprintf(stderr, "tovra: 读取剪贴板统计失败：%s\n", stats.error().to_string().c_str());
    }
    lastl->addStretch(1);

    return column({first, section_title(tr("隐私", "Privacy"), pal), privacy, section_title(tr("粘贴", "Pasting"), pal), pasting, last});
}

}  // namespace tovra::settings::pages
