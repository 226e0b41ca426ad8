// The Extensions page: the extension table, the web-search engines with the
// custom-engine form, the dangerous-command switch, File Search and the
// script folders.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "config/data_dir.hpp"
#include "config/extensions.hpp"
#include "config/folders.hpp"
#include "config/sections.hpp"
#include "config/store.hpp"
#include "config/web_search.hpp"
#include "launcher/ui/builders.hpp"
#include "providers/websearch/websearch.hpp"
#include "settings/hotkey.hpp"
#include "settings/pages/pages.hpp"
#include "settings/ports.hpp"
#include "settings/texts.hpp"
#include "settings/widgets.hpp"
#include "settings/window.hpp"
#include "util/lang.hpp"

namespace tovra::settings::pages {

using namespace widgets;

namespace {

QWidget* header_cell(const std::string& t, const theme::Palette& pal) {
    auto* l = new QLabel(qs(t));
    l->setStyleSheet(QStringLiteral("font-size:11.5px; font-weight:600; color:%1;").arg(css(pal.text_secondary)));
    return l;
}

// Lays out one line of the table, header or extension. Each line has its own layout, so the
// columns align just because the widths are the same constants in both cases.
QWidget* table_row(QWidget* name, QWidget* type, QWidget* alias, QWidget* shortcut, QWidget* sw, bool header) {
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(14, 4, 14, 4);
    l->setSpacing(10);
    row->setMinimumHeight(header ? 30 : 44);
    l->addWidget(name, 1);
    // The fixed cells take 48 + 64 + 140 + 46 = 298 pixels; with four gaps of 10 and margins of 14
    // on both sides that makes 366. The name gets what is left, 334 pixels in a row 700 wide.
    // Changing a width here moves the header and the rows together.
    for (auto [w, width] : {std::pair{type, 48}, std::pair{alias, 64}, std::pair{shortcut, 140}, std::pair{sw, 46}}) {
        auto* cell = new QWidget;
        cell->setFixedWidth(width);
        auto* cl = new QHBoxLayout(cell);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->addWidget(w);
        l->addWidget(cell);
    }
    return row;
}

// A clickable row that runs `on_click` after the click (the page is rebuilt then).
using ClickRow = ClickFrame;

// One line of the script folder list. The default folder is a plain frame without a click handler,
// so it cannot be selected and the remove button cannot be aimed at it.
QWidget* script_dir_row(const std::string& path, bool is_default, bool selected, QPointer<SettingsWindow> view,
                        const theme::Palette& pal) {
    // `path` is captured by copy, since the caller's string may be gone by the time of the click.
    // The click stores the full path, and the next build compares it with the configured folders
    // to find the selected row.
    QFrame* row = is_default ? new QFrame : new ClickRow([view, path] {
        if (!view) return;
        view->state_.selected_script_folder = path;
        view->redraw();
    });
    row->setObjectName(qs("script-dir-" + path));
    row->setMinimumHeight(36);
    // The object name contains slashes, which a "#name" selector cannot take unescaped, so the
    // style goes by this property. The labels inside do not have it and get neither the background
    // nor the bottom line.
    row->setProperty("scriptrow", true);
    row->setProperty("selected", selected);
    row->setStyleSheet(QStringLiteral("*[scriptrow=\"true\"] { border:none; border-bottom:1px solid %1; background:%2; }")
                           .arg(css(pal.separator), selected ? css(pal.accent.with_alpha_factor(0.12f)) : "transparent"));
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(14, 0, 14, 0);
    l->setSpacing(10);
    // The shortened form is for display; the object name, the selection and the script count use
    // the full path.
    auto* p = new QLabel(qs(config::tilde_path(path)));
    p->setStyleSheet("font-family:'DejaVu Sans Mono'; font-size:12px;");
    l->addWidget(p, 1);
    if (is_default) l->addWidget(ui::muted_str(tr("默认", "Default"), pal));
    l->addWidget(ui::muted(script_count_text(path), pal));
    return row;
}

// Shared by the add button and the Raycast import, which differ in the prompt text alone: both end
// in config::add_script_dir, so importing registers the chosen folder like any other.
void pick_script_dir(QPointer<SettingsWindow> view, std::string prompt) {
    path_prompt().ask({false, true, false, prompt}, [view](PromptAnswer a) {
        // The answer can arrive after the window has closed. The lambdas below then must not run,
        // as they use the window without a further check.
        if (!view) return;
        handle_answer(
            a, [&](const std::filesystem::path& p) { config::add_script_dir(*view, p); },
            [&](const std::string& msg) {
                view->state_.status_line = msg;
                view->redraw();
            });
    });
}

// Builds the engine rows in result order, then the custom-engine form as the last row of the same
// card, and the note under it. The form's content comes from the window's engine_form state, which
// the handlers change.
QWidget* render_web_search(SettingsWindow& view, const std::vector<config::SearchEngine>& engines,
                           const theme::Palette& pal) {
    QPointer<SettingsWindow> weak(&view);
    std::vector<QWidget*> rows;
    for (size_t i = 0; i < engines.size(); ++i) {
        const config::SearchEngine& e = engines[i];
        std::string name = providers::websearch::engine_name(e);
        auto [icon, tint] = providers::websearch::engine_icon(e.id);
        auto* left = new QWidget;
        auto* ll = new QHBoxLayout(left);
        ll->setContentsMargins(0, 0, 0, 0);
        ll->setSpacing(10);
        ll->addWidget(icon_tile(icon, tint, 24));
        ll->addWidget(column({ui::label(name, pal), ui::muted(e.url, pal)}, 2), 1);
        auto* right = new QWidget;
        auto* rl = new QHBoxLayout(right);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(6);
        // The handlers need their own copy: `engines` may be a temporary of the caller, so a
        // reference to e would dangle once the page is built.
        std::string id = e.id;
        // Built-in engines get the arrows and the switch but neither Edit nor Delete. Edit hands a
        // copy of the id, name and URL to set_input_value, the function that Cancel calls with
        // nullopt.
        if (!e.is_builtin) {
            EngineInput input{e.id, e.name, e.url};
            rl->addWidget(button("web-search-edit-" + id, tr("编辑", "Edit"), [weak, input] {
                if (weak) settings::pages::set_input_value(*weak, input);
            }, pal));
            rl->addWidget(button("web-search-remove-" + id, tr("删除", "Delete"), [weak, id] {
                if (weak) config::remove_search_engine(*weak, id);
            }, pal));
        }
        // The arrows stop at the ends of the list: with three engines, i = 0 has no way up, and i
        // = 2 has no way down because 3 < 3 is false. A single engine can move neither way. The
        // move goes by id and not by index, so it does not depend on the order this page was built
        // with.
        QPushButton* up = button("web-search-up-" + id, "↑", [weak, id] {
            if (weak) config::move_search_engine(*weak, id, true);
        }, pal, false, i > 0);
        QPushButton* down = button("web-search-down-" + id, "↓", [weak, id] {
            if (weak) config::move_search_engine(*weak, id, false);
        }, pal, false, i + 1 < engines.size());
        up->setFixedWidth(28);
        down->setFixedWidth(28);
        rl->addWidget(up);
        rl->addWidget(down);
        rl->addWidget(toggle("web-search-enabled-" + id, e.enabled, [weak, id](bool v) {
            if (weak) config::update_search_engine_enabled(*weak, id, v);
        }, trf("在 {} 搜索", "Search {}", name)));
        rows.push_back(ui::setting_row(left, right));
    }
    // The custom-engine form.
    const auto& form = view.state_.engine_form;
    // The two fields belong to the window and outlast a build, while the form state decides what
    // they show. setText runs just on a difference, because it would move the cursor to the end
    // and drop the selection and undo history. Text that has not reached the state before a build
    // is replaced here.
    if (view.engine_name_input->text().toStdString() != form.name_input) view.engine_name_input->setText(qs(form.name_input));
    if (view.engine_url_input->text().toStdString() != form.url_input) view.engine_url_input->setText(qs(form.url_input));
    {
        auto* f = new QWidget;
        auto* fl = new QVBoxLayout(f);
        fl->setContentsMargins(14, 10, 14, 10);
        fl->setSpacing(8);
        // editing_id decides between the two uses of the form: when set, the heading and button
        // speak of editing and saving and Cancel appears; when empty, they speak of adding.
        fl->addWidget(ui::label_str(form.editing_id ? tr("编辑自定义引擎", "Edit Custom Engine") : tr("添加自定义引擎", "Add Custom Engine"), pal));
        auto* inputs = new QWidget;
        auto* il = new QHBoxLayout(inputs);
        il->setContentsMargins(0, 0, 0, 0);
        il->setSpacing(8);
        il->addWidget(input_field(view.engine_name_input, pal, 150));
        il->addWidget(input_field(view.engine_url_input, pal, 0), 1);
        fl->addWidget(inputs);
        if (form.error) fl->addWidget(ui::caption(config::message(*form.error), pal));
        auto* actions = new QWidget;
        auto* al = new QHBoxLayout(actions);
        al->setContentsMargins(0, 0, 0, 0);
        al->setSpacing(8);
        al->addWidget(button("web-search-submit", form.editing_id ? tr("保存", "Save") : tr("添加", "Add"), [weak] {
            if (!weak) return;
            // save_search_engine receives the window and not the texts, so the fields are copied
            // into the form state first. Without this step it would work with the values from the
            // last time the state was set.
            weak->state_.engine_form.name_input = weak->engine_name_input->text().toStdString();
            weak->state_.engine_form.url_input = weak->engine_url_input->text().toStdString();
            config::save_search_engine(*weak);
        }, pal, true));
        if (form.editing_id)
            al->addWidget(button("web-search-cancel-edit", tr("取消", "Cancel"), [weak] {
                if (weak) settings::pages::set_input_value(*weak, std::nullopt);
            }, pal));
        al->addStretch(1);
        fl->addWidget(actions);
        rows.push_back(f);
    }
    auto* note = ui::muted_str(tr("查询非空时列在结果末尾，没有本地结果时排在最前；从上到下就是结果里的顺序。网址里的 {query} 会换成你输入的内容；内置引擎只能关闭，不能删除",
                                  "Listed after local results, or first when nothing local matches, in this order. {query} in the URL is "
                                  "replaced with what you type. Built-in engines can be turned off but not deleted."),
                               pal);
    note->setContentsMargins(4, 0, 0, 18);
    QWidget* card = section(rows, pal);
    // The note belongs to the card, so the gap between them is 6 and the note carries the 18
    // pixels that set off the next group.
    card->layout()->setContentsMargins(0, 0, 0, 6);
    return column({section_title(tr("网页搜索", "Web Search"), pal), card, note});
}

}  // namespace

// Builds the whole page anew from the current configuration and the window's state. The alias
// fields, shortcut recorders and file search fields are taken from the window and placed in the
// new page, so they are not created here.
QWidget* extensions(SettingsWindow& view, const theme::Palette& pal) {
    auto cfg = config::current();
    QPointer<SettingsWindow> weak(&view);
    auto* page = new QWidget;
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);

    // 1. The extension table.
    if (view.extension_rows.empty()) {
        // Without rows the table alone is replaced by this message; the other groups do not need
        // them and are still built.
        auto* box = ui::caption_str(tr("没有取到插件列表（启动器未创建）", "Couldn't load extensions (the launcher isn't ready)."), pal);
        box->setContentsMargins(14, 14, 14, 14);
        pl->addWidget(box);
    } else {
        std::vector<QWidget*> rows;
        rows.push_back(table_row(header_cell(tr("名称", "Name"), pal), header_cell(tr("类型", "Type"), pal),
                                 header_cell(tr("别名", "Alias"), pal), header_cell(tr("快捷键", "Shortcut"), pal),
                                 header_cell(tr("启用", "On"), pal), true));
        // Set by the first extension with a default prefix. The note about empty aliases is shown
        // just in that case, as it would explain nothing otherwise.
        bool any_prefix = false;
        for (ExtensionRow& r : view.extension_rows) {
            ExtensionInfo info = builtin_extension_rows(r.id);
            // An id without a known name is shown as it is, so the row is never nameless unless
            // the id itself is empty.
            std::string name = info.name.empty() ? r.id : info.name;
            any_prefix = any_prefix || r.default_prefix.has_value();
            auto* name_cell = new QWidget;
            auto* nl = new QHBoxLayout(name_cell);
            nl->setContentsMargins(0, 0, 0, 0);
            nl->setSpacing(10);
            nl->addWidget(icon_tile(info.icon, info.tint, 24));
            auto* texts = column({ui::label(name, pal)}, 2);
            if (info.description) texts->layout()->addWidget(ui::muted(*info.description, pal));
            nl->addWidget(texts, 1);
            QWidget* alias = input_field(r.alias_input, pal, 64, true);
            alias->setFixedHeight(24);
            // An extension without a recorder gets a dash, which keeps the column filled.
            QWidget* shortcut = r.recorder ? static_cast<QWidget*>(r.recorder) : ui::muted_str("—", pal);
            if (r.recorder) {
                // The recorder comes from the window's row record and not from this build, so it
                // is drawn again before it is shown.
                r.recorder->render();
                r.recorder->show();
            }
            auto it = cfg->extensions.find(r.id);
            // An extension without an entry in the configuration counts as on; just a stored entry
            // with enabled = false turns the switch off.
            bool on = it == cfg->extensions.end() || it->second.enabled;
            // Copied for the handler, which must not depend on the row record still being there
            // when the switch is used.
            std::string id = r.id;
            QWidget* sw = toggle("ext-enabled-" + id, on, [weak, id](bool v) {
                if (weak) config::update_extension_enabled(*weak, id, v);
            }, trf("启用{}", "Enable {}", name));
            QWidget* row = table_row(name_cell, ui::muted(info.type, pal), alias, shortcut, sw, false);
            if (r.recorder)
                if (auto m = r.recorder->status_message()) {
                    QWidget* w = warning_row({m->kind == StatusMessage::Kind::Registration, m->text}, pal);
                    // The left margin of 48 puts the warning under the name's text: 14 for the row
                    // margin, 24 for the icon and 10 for the spacing. A change to one of these in
                    // the row has to be repeated here.
                    w->setContentsMargins(48, 0, 14, 6);
                    // Row and warning are joined into one widget, so the card receives them as a
                    // single row and puts nothing between them.
                    row = column({row, w});
                }
            rows.push_back(row);
        }
        QWidget* card = section(rows, pal);
        pl->addWidget(card);
        if (any_prefix) {
            // As with the web search card, the space below moves to the note: 6 pixels above it
            // and 18 after it.
            card->layout()->setContentsMargins(0, 0, 0, 6);
            auto* note = ui::muted_str(tr("别名留空时使用插件默认前缀（灰色）；输入别名加空格即可进入该插件",
                                          "Leave an alias empty to use the default prefix (in gray). Type an alias and a space to jump "
                                          "into that extension."),
                                       pal);
            note->setContentsMargins(4, 0, 0, 18);
            pl->addWidget(note);
        }
    }
    // 3. Web Search.
    pl->addWidget(render_web_search(view, config::search_engines(cfg->web_search), pal));
    // 4. System Commands.
    pl->addWidget(section_title(tr("系统命令", "System Commands"), pal));
    {
        // The title serves twice, as the visible text and as the title given to the switch, so the
        // two cannot drift apart.
        std::string title = tr("危险命令需要确认", "Confirm dangerous commands");
        pl->addWidget(section({ui::setting_row(
                                  ui::titled_block(title,
                                                   tr("清空废纸篓、重启、关机、注销、退出所有应用：在查询末尾加 ! 后回车才执行",
                                                      "Empty Trash, Restart, Shut Down, Log Out, Quit All Apps run only after you add ! "
                                                      "to the end of the query"),
                                                   pal),
                                  toggle("system-confirm-dangerous", cfg->system_commands.confirm_dangerous, [weak](bool v) {
                                      if (weak) config::update_confirm_dangerous(*weak, v);
                                  }, title))},
                              pal));
    }
    // 5. File Search.
    pl->addWidget(section_title(tr("文件搜索", "File Search"), pal));
    {
        std::string title = tr("在全局搜索中显示文件", "Show files in the main search");
        pl->addWidget(section(
            {ui::setting_row(ui::titled_block(tr("搜索范围", "Search in"), tr("目录，逗号分隔；~ 表示家目录", "Folders, comma-separated; ~ is your home folder"), pal),
                             input_field(view.file_roots_input, pal, 260, true)),
             ui::setting_row(ui::titled_block(tr("排除", "Exclude"),
                                              tr("目录名（任意层级都排除）或路径，逗号分隔", "Folder names (excluded at any depth) or paths, comma-separated"), pal),
                             input_field(view.file_excludes_input, pal, 260, true)),
             ui::setting_row(ui::titled_block(title,
                                              tr("关闭后只在「文件」范围（输入 f 加空格）里搜索文件",
                                                 "When off, files are searched only in the Files scope (type f and a space)"),
                                              pal),
                             toggle("files-in-root-search", cfg->files.in_root_search, [weak](bool v) {
                                 if (weak) config::update_in_root_search(*weak, v);
                             }, title))},
            pal));
    }
    // 6. Script Folders.
    pl->addWidget(section_title(tr("脚本目录", "Script Folders"), pal));
    {
        auto* card = new QFrame;
        card->setObjectName("script-dirs");
        // Limited to this frame by its name, because the rows and labels inside are QFrames as
        // well and would otherwise each get the rounded border.
        card->setStyleSheet(QStringLiteral("QFrame#script-dirs { background:%1; border:1px solid %2; border-radius:12px; }")
                                .arg(css(pal.card), css(pal.separator)));
        auto* cl = new QVBoxLayout(card);
        cl->setContentsMargins(1, 1, 1, 1);
        cl->setSpacing(0);
        // The default folder is listed first and is not read from script_dirs. Its row gets a null
        // window, which is fine because a default row makes no click handler. If the data folder
        // is unavailable, the reason takes its place and the configured folders still follow.
        if (auto data = config::data_dir()) cl->addWidget(script_dir_row((*data / "scripts").string(), true, false, {}, pal));
        else {
            auto* c = ui::caption(trf("默认脚本目录不可用：{}", "Default script folder is unavailable: {}", data.error().to_string()), pal);
            c->setContentsMargins(14, 8, 14, 8);
            cl->addWidget(c);
        }
        // The stored selection may name a folder that is no longer configured. It then matches no
        // row, this stays false and the remove button is off.
        bool selected_listed = false;
        for (const std::string& d : cfg->script_dirs) {
            bool sel = view.state_.selected_script_folder == d;
            selected_listed = selected_listed || sel;
            cl->addWidget(script_dir_row(d, false, sel, weak, pal));
        }
        auto* bar = new QWidget;
        auto* bl = new QHBoxLayout(bar);
        bl->setContentsMargins(6, 4, 6, 4);
        bl->setSpacing(2);
        QPushButton* add = icon_button("script-dir", "add", "plus", true, pal);
        QObject::connect(add, &QPushButton::clicked, add, [weak] { pick_script_dir(weak, tr("添加", "Add")); });
        QPushButton* remove = icon_button("script-dir", "remove", "minus", selected_listed, pal);
        // The handler checks the window but not the selection; it relies on a disabled button
        // sending no clicks. The folder is not passed along, so it has to come from the window's
        // state.
        QObject::connect(remove, &QPushButton::clicked, remove, [weak] {
            if (weak) config::remove_script_dir(*weak);
        });
        bl->addWidget(add);
        bl->addWidget(remove);
        bl->addStretch(1);
        cl->addWidget(bar);
        // The wrapper holds the 18 pixels below the card. Set on the card's own layout, they would
        // fall inside its border.
        auto* outer = column({card});
        outer->layout()->setContentsMargins(0, 0, 0, 18);
        pl->addWidget(outer);
        auto* row = new QWidget;
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(10);
        // Opens the same folder picker as the add button; the chosen folder is added to the list
        // above, with "Import" as the prompt.
        rl->addWidget(button("import-raycast", tr("从 Raycast 导入脚本…", "Import from Raycast…"),
                             [weak] { pick_script_dir(weak, tr("导入", "Import")); }, pal));
        rl->addWidget(ui::muted_str(tr("兼容 Raycast Script Commands 的头注释格式", "Works with Raycast Script Commands metadata comments."), pal), 1);
        pl->addWidget(row);
    }
    return page;
}

}  // namespace tovra::settings::pages
