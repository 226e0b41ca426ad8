/*
 * Builds the widget tree of the plugins page afresh on every draw. render first lets the pane
 * settle its state, then the helpers for plugin blocks, center rows and built-in rows ask for
 * plain models and turn them into widgets. Control flows back through the click and toggle
 * handlers, which capture the pane by reference and ids or plugin data by value, so the pane must
 * outlive the page. Preference line edits are the exception to the rebuilding: a LineInput holds
 * each one across draws, and the details section places it into the new page.
 */
#include "settings/plugins_pane/view.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/store.hpp"
#include "launcher/ui/builders.hpp"
#include "providers/plugins/plugins.hpp"
#include "settings/texts.hpp"
#include "settings/widgets.hpp"
#include "util/lang.hpp"

namespace tovra::settings::plugins_pane {

using namespace widgets;
namespace plugins = providers::plugins;
using plugins::manifest::PreferenceType;

namespace {

// Adapts a QLineEdit to the toolkit-free TextInput the pane works with. The pointer is a QPointer
// because Qt deletes a child along with its parent: if the edit goes down with a page, the pointer
// turns null, getters return an empty string and setters do nothing. An empty text() can therefore
// also mean that the widget is gone.
class LineInput final : public TextInput {
public:
    explicit LineInput(QLineEdit* e) : edit(e) {}
    ~LineInput() override {
        // Deferred to the event loop, since the last reference may be dropped while one of the
        // edit's own signals is still being delivered; deleting it at once would destroy the
        // sender in the middle of its call.
        if (edit) edit->deleteLater();
    }
    std::string text() const override { return edit ? edit->text().toStdString() : std::string(); }
    void set_text(const std::string& t) override {
        // QLineEdit emits neither returnPressed nor editingFinished for a text set from code, so
        // this does not reach the on_event callback as a commit.
        if (edit) edit->setText(qs(t));
    }
    std::string placeholder() const override { return edit ? edit->placeholderText().toStdString() : std::string(); }
    void set_placeholder(const std::string& t) override {
        if (edit) edit->setPlaceholderText(qs(t));
    }
    QPointer<QLineEdit> edit;
};

// Callers may leave a null entry for a part that isn't shown this time, such as the state label or
// the Clear button.
QWidget* hbox(std::initializer_list<QWidget*> children, int gap = 8, bool stretch_at_end = false) {
    return widgets::row(children, gap, stretch_at_end);
}

// The layout is installed on `w` by its constructor, so `w` must not have a layout yet. Margins
// are set even when zero, as Qt would otherwise apply the style's default ones.
QVBoxLayout* vbox_of(QWidget* w, int gap, QMargins margins = {}) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(margins);
    l->setSpacing(gap);
    return l;
}

QLabel* text_label(const std::string& text, int px, theme::Rgba color, std::string_view name = {}) {
    auto* l = new QLabel(qs(text));
    // Wrapping lets a long text grow downwards instead of raising the minimum width of the page; a
    // caller wanting a single line switches it off afterwards.
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-size:%1px; color:%2;").arg(px).arg(css(color)));
    if (!name.empty()) l->setObjectName(qs(name));
    return l;
}

// The accent colour at 8 % behind a row (the expanded plugin, the offered listing).
void tint_background(QWidget* row, const theme::Palette& pal) {
    theme::Rgba tint = pal.accent;
    // The accent's own alpha is not used: 255 * 0.08 = 20.4, which the cast cuts to 20.
    QColor c(tint.r, tint.g, tint.b, static_cast<int>(255 * 0.08));
    // A child widget doesn't paint its palette's Window colour by default, so without this the
    // tint would not show.
    row->setAutoFillBackground(true);
    QPalette p = row->palette();
    p.setColor(QPalette::Window, c);
    row->setPalette(p);
}

// Returns nullptr when there is no status, so the caller must test the result before adding it to
// a layout.
QWidget* status_widget(const PaneStatus& s, const theme::Palette& pal) {
    if (s.kind == PaneStatus::Kind::None) return nullptr;
    QLabel* l = text_label(s.text, 12, s.kind == PaneStatus::Kind::Error ? pal.danger : pal.text_secondary, "plugins-status");
    // Puts the error flag on the widget itself, where it can be read without comparing colours.
    l->setProperty("error", s.kind == PaneStatus::Kind::Error);
    return l;
}

// Draws the expanded part of a plugin's block. The model holds raw PrefInput pointers, which are
// used only while drawing; the handlers keep copies of the ids instead, because they run long
// after this call and its model are gone.
QWidget* details_widget(PluginsPane& pane, const LoadedPlugin& plugin, const theme::Palette& pal) {
    const auto cfg = config::current();
    DetailsModel d = plugin_details(pane, plugin, cfg->plugins);
    auto* w = new QWidget;
    w->setObjectName(qs("plugin-details-" + plugin.id));
    // The left margin of 36 matches the plugin row's own margin of 12 plus its 24 icon, so the
    // details start where the icon ends.
    auto* l = vbox_of(w, 6, QMargins(36, 0, 12, 10));
    // A plugin that failed to load gets its problems and folder only; homepage, commands,
    // permissions and preferences are skipped by the early return.
    if (d.failed) {
        l->addWidget(text_label(tr("无法加载：", "Couldn't load:"), 13, pal.text));
        for (const auto& p : d.problems) l->addWidget(text_label(p, 12, pal.danger, "plugin-problem"));
        if (d.folder) l->addWidget(text_label(*d.folder, 12, pal.text_secondary));
        return w;
    }
    if (d.description) l->addWidget(text_label(*d.description, 12, pal.text_secondary));
    if (d.folder) l->addWidget(text_label(*d.folder, 12, pal.text_secondary));
    if (d.homepage) {
        std::string url = *d.homepage;
        l->addWidget(hbox({button("plugin-homepage-" + plugin.id, tr("打开主页", "Open Homepage"),
                                  [&pane, url] { pane.open_homepage(url); }, pal)},
                          8, true));
    }
    l->addWidget(text_label(tr("命令", "Commands"), 13, pal.text));
    for (const auto& c : d.commands) l->addWidget(text_label(c, 12, pal.text_secondary));
    l->addWidget(text_label(tr("权限", "Permissions"), 13, pal.text));
    for (const auto& p : d.permissions) l->addWidget(text_label(p, 12, pal.text_secondary));
    if (d.has_prefs) l->addWidget(text_label(tr("偏好设置", "Preferences"), 13, pal.text));
    for (const auto& p : d.prefs) {
        l->addWidget(text_label(p.title, 13, pal.text));
        if (p.description) l->addWidget(text_label(*p.description, 12, pal.text_secondary));
        // Joins both ids so that equal preference ids in two plugins stay apart: plugin
        // "com.example.my-plugin" with preference "token" gives
        // "plugin-pref-com.example.my-plugin-token".
        const std::string id = "plugin-pref-" + plugin.id + "-" + p.id;
        const std::string plugin_id = plugin.id, pref_id = p.id;
        switch (p.type) {
            case PreferenceType::Text:
            case PreferenceType::Secret: {
                // Null when the model has no input this frame, when the input is of another kind,
                // or when its widget has been destroyed. The title and description above then
                // stand without a control.
                QLineEdit* edit = p.input && p.input->input ? line_edit(*p.input->input) : nullptr;
                if (!edit) break;
                edit->setObjectName(qs(id));
                edit->setStyleSheet(QStringLiteral("font-size:12px;"));
                QWidget* box = input_field(edit, pal, 320);
                QWidget* clear = nullptr;
                if (p.show_clear)
                    clear = button("plugin-secret-clear-" + plugin.id + "-" + p.id, tr("清除", "Clear"),
                                   [&pane, plugin_id, pref_id] { pane.clear_secret(plugin_id, pref_id); }, pal);
                l->addWidget(hbox({box, clear}, 8, true));
                break;
            }
            case PreferenceType::Select: {
                std::vector<DropdownOption> options;
                for (const auto& o : p.options) {
                    // Each option's handler needs its own copy of the value, since the model's
                    // options end with this call.
                    std::string value = o.value;
                    options.push_back({o.label, o.ticked, [&pane, plugin_id, pref_id, value] {
                                           pane.choose_select_option(plugin_id, pref_id, value);
                                       }});
                }
                l->addWidget(hbox({dropdown_menu(id, p.select_label, std::move(options))}, 8, true));
                break;
            }
            case PreferenceType::Checkbox: {
                QCheckBox* t = toggle(id, p.checked, [&pane, plugin_id, pref_id](bool v) { pane.set_pref_flag(plugin_id, pref_id, v); });
                // The toggle is built without a visible caption, so a screen reader needs the
                // title given here.
                t->setAccessibleName(qs(p.title));
                l->addWidget(hbox({t}, 8, true));
                break;
            }
        }
    }
    return w;
}

// One plugin's block: the clickable row, then the consent box and the details when the model asks
// for them. Those two are siblings of the row and not its children, so a click inside them doesn't
// count as a click on the row.
QWidget* plugin_block(PluginsPane& pane, const LoadedPlugin& plugin, const theme::Palette& pal) {
    const auto cfg = config::current();
    const RowModel m = plugin_row(pane, plugin, cfg->plugins);
    auto* block = new QWidget;
    auto* bl = vbox_of(block, 0);

    const std::string id = m.id;
    auto* row = new ClickFrame([&pane, id] { pane.row_clicked(id); });
    row->setObjectName(qs("plugin-row-" + id));
    if (m.expanded) tint_background(row, pal);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(12, 8, 12, 8);
    rl->setSpacing(10);
    rl->addWidget(icon_tile(m.icon.text, m.icon.tint, 24));
    auto* col = new QWidget;
    auto* cl = vbox_of(col, 2);
    QWidget* labels = nullptr;
    {
        QLabel* title = text_label(m.title, 13, pal.text);
        // The title shares its line with the state and update labels, and a wrapping label there
        // could be squeezed into several short lines.
        title->setWordWrap(false);
        QLabel* state = m.state ? text_label(m.state->text, 11, m.state->error ? pal.danger : pal.text_secondary,
                                             "plugin-state-" + id)
                                : nullptr;
        QLabel* update = m.update_available ? text_label(tr("有更新", "Update available"), 11, pal.accent, "plugin-update-" + id)
                                            : nullptr;
        labels = hbox({title, state, update}, 6, true);
    }
    cl->addWidget(labels);
    cl->addWidget(text_label(m.subtitle, 12, pal.text_secondary));
    // The stretch gives the text column all the spare width, which pushes the switch to the right
    // edge.
    rl->addWidget(col, 1);
    if (m.has_switch) {
        // `plugin` refers into the set that render holds only while drawing. The handler runs
        // later, perhaps after a reload has replaced that set, so it works on its own copy.
        LoadedPlugin copy = plugin.clone();
        QCheckBox* sw = toggle("plugin-enabled-" + id, m.checked, [&pane, copy](bool v) { pane.switch_plugin(copy, v); });
        sw->setAccessibleName(qs(m.switch_label));
        rl->addWidget(sw);
    } else {
        // Fills the switch's place with a blank of fixed width, so the text column doesn't run on
        // to the edge in rows without a switch.
        auto* spacer = new QWidget;
        spacer->setFixedWidth(46);
        rl->addWidget(spacer);
    }
    bl->addWidget(row);

    if (m.consent) {
        auto* box = new QFrame;
        box->setObjectName(qs("plugin-consent-box-" + id));
        theme::Rgba border = pal.danger;
        // Halves the border's opacity: an alpha of 255 becomes 127.
        border.a = static_cast<uint8_t>(border.a / 2);
        // Element ids hold dots, which a style sheet's id selector cannot name.
        box->setProperty("consent", true);
        // QLabel derives from QFrame, so a bare QFrame selector would also draw a border around
        // every label in the box; the property limits it to the box. The property is set before
        // the style sheet because Qt doesn't restyle a widget when a dynamic property changes
        // later.
        box->setStyleSheet(QStringLiteral("QFrame[consent=\"true\"] { border:1px solid %1; border-radius:8px; }").arg(css(border)));
        auto* xl = vbox_of(box, 4, QMargins(12, 8, 12, 8));
        xl->addWidget(text_label(tr("启用前请确认这个插件可以做的事：", "Before turning it on, review what this plugin can do:"), 12,
                                 pal.text));
        for (const auto& line : *m.consent) xl->addWidget(text_label(line, 12, pal.text_secondary));
        // Allowing needs the plugin itself and so takes a copy, while cancelling passes nothing,
        // as the pane remembers which plugin awaits consent.
        LoadedPlugin copy = plugin.clone();
        xl->addWidget(hbox({button("plugin-consent-" + id, tr("允许并启用", "Allow and Turn On"), [&pane, copy] { pane.allow_consent(copy); },
                                   pal, true),
                            button("plugin-consent-cancel-" + id, tr("取消", "Cancel"), [&pane] { pane.cancel_consent(); }, pal)},
                           8, true));
        // The box's layout margins lie inside its border, so the space around the border has to
        // come from an outer widget.
        auto* wrap = new QWidget;
        vbox_of(wrap, 0, QMargins(12, 0, 12, 8))->addWidget(box);
        bl->addWidget(wrap);
    }
    if (m.expanded) bl->addWidget(details_widget(pane, plugin, pal));
    return block;
}

// Draws the center as either one message or its listings, as center_section decides from the
// pane's load state, the config and the plugins already loaded.
QWidget* center_rows(PluginsPane& pane, const theme::Palette& pal) {
    const auto cfg = config::current();
    const auto set = plugins::plugin_set();
    const CenterSection s = center_section(pane, cfg->plugins, *set);
    std::vector<QWidget*> rows;
    if (s.message) {
        auto* row = new QWidget;
        row->setObjectName("plugins-center-message");
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(12, 10, 12, 10);
        l->addWidget(text_label(s.message->text, 12, s.message->error ? pal.danger : pal.text_secondary), 1);
        // The label comes from the model, but a click calls load_center whatever it says; a
        // message without a label gets no button.
        if (s.message->button) l->addWidget(button("plugins-center-load", *s.message->button, [&pane] { pane.load_center(); }, pal));
        rows.push_back(row);
    }
    for (const CenterRow& r : s.rows) {
        auto* row = new QFrame;
        row->setObjectName(qs("plugin-center-row-" + r.id));
        // The tint only points out the listing a link led to. Installing still takes a click on
        // the row's button, like for any other listing.
        if (r.offered) tint_background(row, pal);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(12, 8, 12, 8);
        l->setSpacing(10);
        l->addWidget(icon_tile("puzzle", Tint::Gray, 24), 0, Qt::AlignTop);
        auto* col = new QWidget;
        auto* cl = vbox_of(col, 2);
        cl->addWidget(text_label(r.name, 13, pal.text));
        cl->addWidget(text_label(r.version_line, 12, pal.text_secondary));
        if (r.description) cl->addWidget(text_label(*r.description, 12, pal.text_secondary));
        cl->addWidget(text_label(r.permissions, 12, pal.text_secondary));
        l->addWidget(col, 1);
        const std::string id = r.id;
        l->addWidget(button("plugin-center-install-" + id, r.button, [&pane, id] { pane.install_from_center(id); }, pal, false,
                            !r.disabled));
        rows.push_back(row);
    }
    return section(rows, pal);
}

QWidget* builtin_rows(PluginsPane& pane, const theme::Palette& pal) {
    const auto cfg = config::current();
    std::vector<QWidget*> rows;
    for (const std::string& id : pane.provider_ids()) {
        ExtensionInfo info = builtin_extension_rows(id);
        // A provider without a display name is shown under its id, and the same fallback goes into
        // the switch's accessible name.
        const std::string name = info.name.empty() ? id : info.name;
        auto it = cfg->extensions.find(id);
        // No entry in the config means enabled; only an entry that says otherwise turns the switch
        // off.
        const bool enabled = it == cfg->extensions.end() || it->second.enabled;
        auto* left = new QWidget;
        auto* ll = new QHBoxLayout(left);
        ll->setContentsMargins(0, 0, 0, 0);
        ll->setSpacing(10);
        ll->addWidget(icon_tile(info.icon, info.tint, 24));
        auto* col = new QWidget;
        auto* cl = vbox_of(col, 2);
        cl->addWidget(text_label(name, 13, pal.text));
        if (info.description) cl->addWidget(text_label(*info.description, 12, pal.text_secondary));
        ll->addWidget(col, 1);
        QCheckBox* sw = toggle("plugins-builtin-" + id, enabled, [&pane, id](bool v) { pane.set_builtin_enabled(id, v); });
        sw->setAccessibleName(qs(trf("启用{}", "Enable {}", name)));
        rows.push_back(ui::setting_row_pair(left, sw));
    }
    return section(rows, pal);
}

}  // namespace

QLineEdit* line_edit(const TextInput& input) {
    // A plain cast would be wrong for other TextInput kinds, such as the ones tests supply; they
    // give nullptr here, as does a LineInput whose widget is already destroyed.
    auto* l = dynamic_cast<const LineInput*>(&input);
    return l ? l->edit.data() : nullptr;
}

std::shared_ptr<TextInput> make_line_input(const std::string& placeholder, const std::string& initial, bool secret,
                                           std::function<void(config::TextFieldEvent)> on_event,
                                           const std::function<void(QWidget*)>& keep) {
    QLineEdit* e = new_input(placeholder, initial);
    // Masks the display only: text() still returns the typed characters, so saving works the same
    // for secrets.
    if (secret) e->setEchoMode(QLineEdit::Password);
    // editingFinished comes with Return and with the loss of focus.
    QObject::connect(e, &QLineEdit::returnPressed, e, [on_event] { on_event(config::TextFieldEvent::Return); });
    // After Return the edit normally still has focus, so this second signal is dropped and the
    // commit is reported once, as Return. When focus moves away, hasFocus() is already false and
    // FocusLost is sent. The edit is also the connection's context, so the captured pointer can't
    // be used after its deletion.
    QObject::connect(e, &QLineEdit::editingFinished, e, [e, on_event] {
        if (!e->hasFocus()) on_event(config::TextFieldEvent::FocusLost);
    });
    // The edit is created without a place on the page; `keep` may be empty, and then it stays
    // unparked until a draw places it.
    if (keep) keep(e);
    return std::make_shared<LineInput>(e);
}

QWidget* render(PluginsPane& pane, const theme::Palette& pal) {
    // Must run before any model is built: it applies a pending selection, drops one whose plugin
    // has vanished and prepares the preference inputs that the details section places.
    pane.before_render();
    const auto cfg = config::current();
    const auto set = plugins::plugin_set();

    auto* page = new QWidget;
    page->setObjectName("plugins-page");
    auto* pl = vbox_of(page, 10);

    auto* toolbar = new QWidget;
    auto* tl = new QHBoxLayout(toolbar);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(8);
    tl->addWidget(button("plugins-open-folder", tr("打开插件文件夹", "Open Plugins Folder"), [&pane] { pane.open_plugins_folder(); }, pal));
    tl->addWidget(button("plugins-reload", tr("重新加载", "Reload"), [&pane] { pane.reload(); }, pal));
    tl->addWidget(button("plugins-new", tr("新建插件", "New Plugin"), [&pane] { pane.new_plugin(); }, pal));
    tl->addWidget(button("plugins-center", tr("插件中心", "Plugin Center"), [&pane] { pane.open_center_page(); }, pal));
    tl->addWidget(button("plugins-docs", tr("开发者文档", "Developer Docs"), [&pane] { pane.open_developer_docs(); }, pal));
    tl->addStretch(1);
    pl->addWidget(toolbar);
    // The status takes a line of its own under the buttons, wrapping there:
    // beside them a long one would push the page wider than the window.
    if (QWidget* st = status_widget(pane.status, pal)) pl->addWidget(st);

    auto ext = cfg->extensions.find("plugins");
    // A missing entry counts as enabled, as in the built-in rows, so the warning appears only when
    // the extension is explicitly off.
    if (ext != cfg->extensions.end() && !ext->second.enabled)
        pl->addWidget(text_label(tr("「清单插件」扩展已在下方内置功能里关闭，所有插件都不会出现在搜索里",
                                    "The Manifest Plugins extension is turned off, so no plugin shows up in search"),
                                 12, pal.danger, "plugins-extension-off"));

    std::vector<QWidget*> builtin, user;
    // Splits the set into two sections in one pass, keeping the set's order within each.
    for (const auto& p : *set) (p.user_plugin ? user : builtin).push_back(plugin_block(pane, p, pal));
    // Only the user section gets a placeholder text when it has no plugins.
    if (user.empty()) user.push_back(text_label(empty_user_plugins_text(), 12, pal.text_secondary, "plugins-empty"));
    pl->addWidget(section_title(tr("自带插件", "Bundled Plugins"), pal));
    pl->addWidget(section(builtin, pal));
    pl->addWidget(section_title(tr("我的插件", "My Plugins"), pal));
    pl->addWidget(section(user, pal));
    pl->addWidget(text_label(tr("用户插件默认关闭：开启前会列出它要的权限。密钥类设置只存密钥环。",
                                "Your plugins start turned off; you'll see their permissions before turning them on. Secrets are "
                                "kept in the keyring only."),
                             12, pal.text_secondary));
    pl->addWidget(section_title(tr("从插件中心安装", "Install from Plugin Center"), pal));
    pl->addWidget(center_rows(pane, pal));
    pl->addWidget(section_title(tr("内置功能", "Built-in Features"), pal));
    pl->addWidget(builtin_rows(pane, pal));
    return page;
}

}  // namespace tovra::settings::plugins_pane
