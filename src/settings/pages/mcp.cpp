/*
 * Draws the MCP settings page from the state in McpPane and hands user actions back to that pane.
 * render_page builds a new widget tree on each call, while the text fields outlive it in inputs_,
 * keyed by the serial of the TextInput they edit. Typed text flows back through find_input; other
 * controls call pane functions through a weak pointer, so no widget keeps the pane alive. used_
 * notes the fields a render asked for, and the sweep at its end drops those that neither the
 * render nor the pane still has.
 */
#include "settings/pages/mcp.hpp"

#include <algorithm>
#include <vector>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/store.hpp"
#include "launcher/ui/builders.hpp"
#include "settings/widgets.hpp"
#include "util/lang.hpp"

namespace tovra::settings {

using namespace widgets;
using namespace mcp_pane;
using config::ServerConfig;

namespace {

// Finds the pane's input by serial number, looking in the open form first and then in whichever
// panel the variant holds. Callbacks keep the serial instead of a pointer because the form or
// panel may be replaced or closed in the meantime; they then get null and drop the change. The
// sweep in render_page uses the same lookup to tell whether an input still exists.
TextInput* find_input(McpPane& p, uint64_t serial) {
    auto match = [serial](TextInput& t) { return t.serial == serial ? &t : nullptr; };
    if (p.form) {
        for (TextInput* t : {&p.form->name_input, &p.form->command_input, &p.form->args_input, &p.form->cwd_input,
                             &p.form->url_input, &p.form->lines_input})
            if (match(*t)) return t;
    }
    if (auto* i = std::get_if<PanelImport>(&p.panel)) return match(i->folder_input);
    if (auto* s = std::get_if<PanelPaste>(&p.panel)) return match(s->json_input);
    if (auto* f = std::get_if<PanelFeatured>(&p.panel)) return match(f->value_input);
    return nullptr;
}

// The wrap flag matters beyond the label itself: FlowLayout measures a wrapping label by its full
// text and any other widget by its size hint.
QLabel* text(std::string_view s, theme::Rgba color, int px, bool wrap = true) {
    auto* l = new QLabel(qs(s));
    l->setWordWrap(wrap);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setStyleSheet(QStringLiteral("font-size:%1px; color:%2; background:transparent;").arg(px).arg(css(color)));
    return l;
}

// A text of a clickable row: not selectable, so a click on it reaches the row.
QLabel* row_text(std::string_view s, theme::Rgba color, int px, bool wrap = true) {
    QLabel* l = text(s, color, px, wrap);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

// Secondary leaves the switch and shares the final return, so a Role added later without a case of
// its own also gets the secondary colour.
theme::Rgba role_color(Role r, const theme::Palette& pal) {
    switch (r) {
        case Role::Accent: return pal.accent;
        case Role::Error: return pal.danger;
        case Role::Secondary: break;
    }
    return pal.text_secondary;
}

// Gives row the defaults used on this page. The separate name also stays callable where a local
// variable called row hides the function, as in server_row.
QWidget* hrow(std::initializer_list<QWidget*> children, int gap = 8, bool stretch = true) {
    return row(children, gap, stretch);
}

// Lays its items out left to right and goes on to a new line where the next
// one doesn't fit; an item wider than a line (a long wrapped text) gets the
// line's width. So a row never makes the page wider than the window.
class FlowLayout final : public QLayout {
public:
    // The gap becomes the layout's spacing, which arrange uses both between items on a line and
    // between lines.
    FlowLayout(QWidget* parent, int gap) : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(gap);
    }
    // Qt leaves the deletion of a custom layout's items to that layout. The loop ends when takeAt
    // returns null, and the qualified call makes it plain that no override in a subclass could run
    // at this point. The widgets inside the items belong to their parent widget and are not
    // deleted here.
    ~FlowLayout() override {
        while (QLayoutItem* item = FlowLayout::takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    // Qt walks a layout by counting up until it gets null, so an index past the end has to give
    // null and not fail.
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[static_cast<size_t>(i)] : nullptr; }
    // Hands the item over to the caller, who must delete it. Later items move down by one, which
    // is why the destructor can keep taking index 0.
    QLayoutItem* takeAt(int i) override {
        if (i < 0 || i >= count()) return nullptr;
        QLayoutItem* item = items_[static_cast<size_t>(i)];
        items_.erase(items_.begin() + i);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of arrange: the same line breaking as in setGeometry but with no item moved, so
    // the height promised for a width is the height later used.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The base class records the rectangle, which geometry() then reports; the items are placed
    // only by the arrange call after it.
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override {
        // Adds up the width of everything on a single line, with a gap before each item except the
        // first. Items of 120 and 70 with a gap of 8 give 198, and arrange keeps them on one line
        // at exactly that width because it breaks only when the width is exceeded.
        int width = 0;
        for (QLayoutItem* item : items_)
            if (!item->isEmpty()) width += (width ? spacing() : 0) + natural_width(item);
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override {
        // Takes the largest minimum in each direction, not the sum, since every item can stand on
        // a line of its own. This lets the page shrink to its widest single item.
        QSize size;
        for (QLayoutItem* item : items_)
            if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // A wrapping text wants its whole text on one line; anything else its hint.
    static int natural_width(QLayoutItem* item) {
        if (auto* label = qobject_cast<QLabel*>(item->widget()); label && label->wordWrap()) {
            // The font size comes from a style sheet, which takes effect when the label is
            // polished. Measuring before that could use the default font and give a wrong width.
            label->ensurePolished();
            const QMargins m = label->contentsMargins();
            // Text width plus both kinds of label margin and one spare pixel: an advance of 100
            // with no margins gives 101.
            return label->fontMetrics().horizontalAdvance(label->text()) + m.left() + m.right() + 2 * label->margin() + 1;
        }
        return item->sizeHint().width();
    }
    // The height the items take in the rectangle's width; places them when asked.
    int arrange(const QRect& rect, bool place) const {
        // x and y are where the next item goes, and line is the height of the tallest item on the
        // current line so far.
        int x = rect.x(), y = rect.y(), line = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty()) continue;
            // An item wider than the rectangle is cut to its width before its height is asked for,
            // so a long text reports the height it needs once wrapped.
            const int w = std::min(natural_width(item), rect.width());
            const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
            // The first test keeps the first item of a line from wrapping, which would only leave
            // an empty line. With a width of 200 and a gap of 8, items of 120 and 70 end at 198
            // and share a line; a third of 50 would start at 206 and end at 256, so it moves down.
            if (x > rect.x() && x + w > rect.x() + rect.width()) {
                x = rect.x();
                y += line + spacing();
                line = 0;
            }
            if (place) item->setGeometry(QRect(x, y, w, h));
            x += w + spacing();
            line = std::max(line, h);
        }
        // The last line's height has not been added to y yet, so it is added here. Subtracting the
        // top edge turns the position into a height, which is 0 when there are no items.
        return y + line - rect.y();
    }
    std::vector<QLayoutItem*> items_;
};

// A form row (label column, then the control), left-aligned.
QWidget* form_row(const std::string& label, QWidget* control, const theme::Palette& pal) {
    return hrow({ui::muted_list(label, control, pal)}, 0, true);
}

// A bordered card with rounded corners holding a column.
QFrame* card(std::string_view name, const theme::Palette& pal, QVBoxLayout*& layout) {
    auto* f = new QFrame;
    f->setObjectName(qs(name));
    // The selector names this one frame because QLabel is itself a QFrame: a plain QFrame rule
    // would draw the border and background around the labels in the card too.
    f->setStyleSheet(QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:10px; }")
                         .arg(qs(name), css(pal.card), css(pal.separator)));
    // The layout goes back through the reference parameter, so the caller can fill the card
    // without looking it up. The frame owns it.
    layout = new QVBoxLayout(f);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    return f;
}

}  // namespace

// keep is called once for each text field that input_widget creates. It may be empty, in which
// case fields are created without telling anyone.
McpPage::McpPage(QWidget* parent, PanePtr p, std::function<void(QWidget*)> keep)
    : QWidget(parent), pane(std::move(p)), keep_(std::move(keep)) {
    setObjectName("mcp-pane");
}

// Returns the field for an input, wrapped for display, and creates the editor only the first time
// its serial is seen or after the old one was destroyed. The initial text and masking are applied
// only at creation; on later calls just the placeholder is refreshed. Width counts for a
// single-line field and height for a multi-line one, so callers pass 0 for the other.
QWidget* McpPage::input_widget(TextInput& input, int width, int height, const theme::Palette& pal, bool masked) {
    // Marks the serial as drawn in this render, which protects its widget from the sweep at the
    // end of render_page.
    used_[input.serial] = true;
    // The map slot is a QPointer held by reference: it reads null if the editor was destroyed
    // elsewhere, and assigning to w below stores the new editor in the map. The new one starts
    // from input.text, which the change handlers have kept up to date.
    QPointer<QWidget>& w = inputs_[input.serial];
    const uint64_t serial = input.serial;
    std::weak_ptr<McpPane> weak = pane;
    if (!w) {
        if (input.multi_line) {
            auto* e = new_textarea(input.placeholder, input.text);
            // The editor is both sender and context, so the connection ends with it. The pane and
            // the input are looked up again on each change, since either may be gone while the
            // editor still exists.
            connect(e, &QPlainTextEdit::textChanged, e, [weak, serial, e] {
                if (auto p = weak.lock())
                    if (TextInput* t = find_input(*p, serial)) t->text = e->toPlainText().toStdString();
            });
            w = e;
        } else {
            auto* e = new_input(input.placeholder, input.text);
            if (masked) e->setEchoMode(QLineEdit::Password);
            // The text is stored before the repaint, so the command preview is built from the new
            // value. The serial test limits repaints to the featured field; other inputs show no
            // text derived from what is typed.
            connect(e, &QLineEdit::textChanged, e, [weak, serial](const QString& t) {
                auto p = weak.lock();
                if (!p) return;
                if (TextInput* in = find_input(*p, serial)) in->text = t.toStdString();
                // The featured block previews the command with the typed value.
                if (auto* f = std::get_if<PanelFeatured>(&p->panel); f && f->value_input.serial == serial) p->repaint();
            });
            w = e;
        }
        // Runs only for a newly created editor, before input_field or textarea_field wraps it for
        // the page.
        if (keep_) keep_(w);
    }
    // The stored widget is one of the two kinds created above, so when this cast fails the one to
    // QPlainTextEdit holds.
    if (auto* e = qobject_cast<QLineEdit*>(w.data())) {
        if (e->placeholderText() != qs(input.placeholder)) e->setPlaceholderText(qs(input.placeholder));
        return input_field(e, pal, width);
    }
    auto* e = qobject_cast<QPlainTextEdit*>(w.data());
    if (e->placeholderText() != qs(input.placeholder)) e->setPlaceholderText(qs(input.placeholder));
    return textarea_field(e, pal, height);
}

// Builds the whole page afresh and returns it without a parent, so the caller has to place it. The
// rows and panels are built by local lambdas that capture by reference; they run only during this
// call, while the callbacks they hand to widgets capture copies.
QWidget* McpPage::render_page(const theme::Palette& pal) {
    McpPane& p = *pane;
    PanePtr self = pane;
    std::weak_ptr<McpPane> weak = pane;
    // Must happen before the first input_widget call, or fields from the previous render would
    // still count as used and escape the sweep.
    used_.clear();
    auto cfg = config::current();
    // 1-3. The servers, split into own and plugin ones.
    auto list = effective_servers_for_render(p, *cfg);
    const bool english = config::is_english();

    // Turns a function that takes the pane into a callback without arguments. The lock holds a
    // strong reference while the function runs, so the pane can't disappear halfway; if it is
    // already gone, the click does nothing.
    auto act = [weak](auto f) {
        return [weak, f] {
            if (auto s = weak.lock()) f(s);
        };
    };

    // Builds one server's block: the clickable summary row and, when this server is the expanded
    // one, its details below.
    auto server_row = [&](const PaneServer& server) -> QWidget* {
        ServerStatusView status = mcp_client().server_status(server.name);
        auto tools = mcp_client().cached_tools(server);
        const bool open = p.expanded == server.name;
        const bool busy = std::find(p.busy.begin(), p.busy.end(), server.name) != p.busy.end();
        StateWord word = state_word(p, server, status);
        // Points into the cfg snapshot. It is null for plugin servers, and that null is what hides
        // Edit, Delete and the resident switch further down.
        const ServerConfig* entry = server.plugin ? nullptr : configured_entry(*cfg, server.name);

        auto* block = new QWidget;
        auto* bl = new QVBoxLayout(block);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(0);
        const std::string name = server.name;
        auto* row = new ClickFrame(act([name](const PanePtr& s) { toggle_details(*s, name); }));
        row->setObjectName(qs("mcp-row-" + server.name));
        // The style rule matches this property, which the child labels don't have, so the tint is
        // painted once on the row and not again on each label.
        row->setProperty("mcprow", true);
        const theme::Rgba tint = pal.accent.with_alpha_factor(0.08f);
        row->setStyleSheet(open ? QStringLiteral("*[mcprow=\"true\"] { background:%1; }").arg(css(tint))
                                : QStringLiteral("*[mcprow=\"true\"] { background:transparent; }"));
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(14, 8, 14, 8);
        rl->setSpacing(10);
        const bool failed = status.state == RunState::Error;
        rl->addWidget(icon_tile(failed ? "triangle-alert" : "plug", failed ? Tint::Red : Tint::Teal, 24));
        auto* col = new QWidget;
        auto* cl = new QVBoxLayout(col);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(2);
        auto* state = row_text(word.text, role_color(word.role, pal), 11, false);
        state->setObjectName(qs("mcp-state-" + server.name));
        cl->addWidget(hrow({row_text(server.display_name, pal.text, 13, false), state}, 8));
        auto* meta = row_text(breakable(meta_line(server, tools)), pal.text_secondary, 12);
        meta->setObjectName(qs("mcp-meta-" + server.name));
        cl->addWidget(meta);
        rl->addWidget(col, 1);
        // Only the user's own servers get a switch. Plugin servers show a plain text in its place.
        if (!server.plugin) {
            QCheckBox* sw = toggle("mcp-enabled-" + server.name, server.enabled,
                                   [weak, name](bool v) {
                                       if (auto s = weak.lock()) set_enabled(s, name, v);
                                   },
                                   trf("启用{}", "Enable {}", server.display_name));
            rl->addWidget(sw);
        } else {
            // tr is qualified because McpPage is a QWidget: inside its methods the bare name would
            // find QObject::tr first.
            rl->addWidget(row_text(tovra::tr("随插件", "With plugin"), pal.text_secondary, 12, false));
        }
        bl->addWidget(row);
        // A closed row ends here, so the details widgets exist only for the expanded server.
        if (!open) return block;

        // Details.
        auto* details = new QWidget;
        details->setObjectName(qs("mcp-details-" + server.name));
        auto* dl = new QVBoxLayout(details);
        // The left margin lines the details up with the text of the row above: 14 of margin, 24 of
        // icon and 10 of spacing make 48.
        dl->setContentsMargins(48, 4, 14, 10);
        dl->setSpacing(6);
        dl->addWidget(code_text(command_line(server.transport), pal));
        if (status.last_error) dl->addWidget(text(trf("最近的错误：{}", "Last error: {}", *status.last_error), pal.danger, 12));
        if (status.protocol_version)
            dl->addWidget(text(trf("协议版本 {}", "Protocol {}", *status.protocol_version), pal.text_secondary, 12));
        if (tools) dl->addWidget(text(tools_list(*tools), pal.text, 12));
        if (!server.secrets.empty()) {
            std::string joined;
            // The separator goes before every entry except the first, so entries A and B give "A,
            // B".
            for (size_t i = 0; i < server.secrets.size(); ++i) joined += (i ? ", " : "") + server.secrets[i];
            dl->addWidget(text(trf("密钥环里的密钥：{}", "Keys in the keyring: {}", joined), pal.text_secondary, 12));
        }
        auto* buttons = new QWidget;
        auto* btl = new FlowLayout(buttons, 8);
        if (entry) {
            // The button can be clicked long after this render, when the cfg snapshot that entry
            // points into may be gone, so the callback carries its own copy.
            ServerConfig copy = *entry;
            btl->addWidget(button("mcp-edit-" + name, tovra::tr("编辑", "Edit"), act([copy](const PanePtr& s) { edit_server(*s, copy); }), pal));
        }
        PaneServer server_copy = server;
        // Restart is enabled only for a server that is switched on and not listed in p.busy.
        btl->addWidget(button("mcp-restart-" + name, tovra::tr("重启", "Restart"),
                              act([server_copy](const PanePtr& s) { restart_server(s, server_copy); }), pal, false,
                              !busy && server.enabled));
        btl->addWidget(button("mcp-log-" + name, tovra::tr("查看日志", "View Log"), act([name](const PanePtr& s) { view_log(s, name); }), pal));
        if (entry) {
            // Only the label depends on this flag. Both clicks call delete_server, so telling the
            // first from the confirming one is left to that function and p.confirm_delete.
            const bool armed = p.confirm_delete == name;
            QPushButton* del = button("mcp-delete-" + name, armed ? tovra::tr("再点一次确认删除", "Click again to delete") : tovra::tr("删除", "Delete"),
                                      act([name](const PanePtr& s) { delete_server(s, name); }), pal);
            del->setStyleSheet(QStringLiteral("color:%1;").arg(css(pal.danger)));
            btl->addWidget(del);
            // The switch and its words stay on one line.
            btl->addWidget(hrow({toggle("mcp-resident-" + name, entry->resident,
                                        [weak, name](bool v) {
                                            if (auto s = weak.lock()) set_resident(s, name, v);
                                        },
                                        tovra::tr("常驻", "Keep running")),
                                 text(tovra::tr("常驻", "Keep running"), pal.text_secondary, 12, false)},
                                8, false));
        }
        dl->addWidget(buttons);
        bl->addWidget(details);
        return block;
    };

    std::vector<QWidget*> own_rows, plugin_rows;
    // Both groups keep the order of list; only the plugin flag decides where a row goes.
    for (const auto& s : list) (s.plugin ? plugin_rows : own_rows).push_back(server_row(s));
    // Tested after the split, so the hint also appears when plugins bring servers but the user has
    // none. It is added as a row, which keeps the section from being empty.
    if (own_rows.empty()) {
        auto* empty = text(tovra::tr("还没有 MCP 服务器。从 Claude Code / Codex / Cursor 导入、在下面的「精选」里一键添加，或粘贴 JSON。",
                              "No MCP servers yet. Import from Claude Code / Codex / Cursor, add a featured one below, or paste JSON."),
                           pal.text_secondary, 12);
        empty->setObjectName("mcp-empty");
        empty->setContentsMargins(14, 10, 14, 10);
        own_rows.push_back(empty);
    }

    auto* page = new QWidget;
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(10);
    // 5. Intro.
    pl->addWidget(text(tovra::tr("MCP 服务器提供的工具会变成命令：在启动器里搜工具名，填参数，回车运行。",
                          "Tools from MCP servers become commands: search a tool's name in the launcher, fill in the form, press Return."),
                       pal.text_secondary, 12));
    // 6. The add buttons and the status line.
    {
        auto* bar = new QWidget;
        auto* l = new FlowLayout(bar, 6);
        l->addWidget(button("mcp-add-manual", tovra::tr("添加服务器", "Add Server"), act([](const PanePtr& s) { open_add_form(*s); }), pal, true));
        l->addWidget(button("mcp-add-import", tovra::tr("从 Claude Code / Codex / Cursor 导入", "Import from Claude Code / Codex / Cursor"),
                            act([](const PanePtr& s) { open_import_panel(s); }), pal));
        l->addWidget(button("mcp-add-paste", tovra::tr("粘贴 JSON", "Paste JSON"), act([](const PanePtr& s) { open_paste_panel(*s); }), pal));
        l->addWidget(button("mcp-docs", tovra::tr("文档", "Docs"), act([](const PanePtr& s) { open_docs(s); }), pal));
        // The status text sits in the same FlowLayout as the buttons, so a long message moves to
        // its own line and wraps instead of widening the page.
        if (p.status) {
            auto* st = text(p.status->text, p.status->error ? pal.danger : pal.text_secondary, 12);
            st->setObjectName("mcp-status");
            l->addWidget(st);
        }
        pl->addWidget(bar);
    }
    // 7. The extension is off.
    if (!mcp_extension_enabled(*cfg)) {
        auto* w = text(tovra::tr("「MCP 工具」扩展已在 设置 › 插件 › 内置功能 里关闭，工具不会出现在搜索里",
                          "The MCP Tools extension is turned off in Settings › Plugins, so no tool shows up in search"),
                       pal.danger, 12);
        w->setObjectName("mcp-extension-off");
        pl->addWidget(w);
    }

    // The add/edit form.
    auto server_form = [&]() -> QWidget* {
        // Needs p.form to be set, which both callers test first. Their conditions on original_name
        // exclude each other, so the form is built at most once per render. That matters because
        // each input has a single cached editor, which can sit in only one place.
        ServerForm& f = *p.form;
        QVBoxLayout* l = nullptr;
        QFrame* c = card("mcp-form", pal, l);
        l->addWidget(text(f.original_name ? trf("编辑「{}」", "Edit “{}”", *f.original_name) : tovra::tr("添加服务器", "Add Server"), pal.text, 13));
        l->addWidget(form_row(tovra::tr("名字", "Name"), input_widget(f.name_input, 260, 0, pal), pal));
        const bool http = f.kind == FormKind::Http;
        std::string stdio_label = tovra::tr("本地命令（stdio）", "Local command (stdio)");
        std::string http_label = tovra::tr("远程地址（HTTP）", "Remote URL (HTTP)");
        std::vector<DropdownOption> options{
            {stdio_label, !http, act([](const PanePtr& s) { set_form_kind(*s, FormKind::Stdio); })},
            {http_label, http, act([](const PanePtr& s) { set_form_kind(*s, FormKind::Http); })},
        };
        QWidget* kind = hrow({dropdown_menu("mcp-form-kind", http ? http_label : stdio_label, std::move(options))}, 0);
        l->addWidget(form_row(tovra::tr("类型", "Type"), kind, pal));
        if (http) {
            l->addWidget(form_row(tovra::tr("地址", "URL"), input_widget(f.url_input, 380, 0, pal), pal));
            l->addWidget(text(tovra::tr("请求头，每行一个 Name: value：", "Headers, one Name: value per line:"), pal.text_secondary, 12));
        } else {
            l->addWidget(form_row(tovra::tr("命令", "Command"), input_widget(f.command_input, 260, 0, pal), pal));
            l->addWidget(form_row(tovra::tr("参数", "Arguments"), input_widget(f.args_input, 380, 0, pal), pal));
            l->addWidget(form_row(tovra::tr("工作目录", "Working folder"), input_widget(f.cwd_input, 380, 0, pal), pal));
            l->addWidget(text(tovra::tr("环境变量，每行一个 KEY=VALUE：", "Environment, one KEY=VALUE per line:"), pal.text_secondary, 12));
        }
        // Both kinds share this one input: it holds headers for HTTP and environment variables for
        // a local command. Only the caption above it changes with the kind.
        l->addWidget(input_widget(f.lines_input, 0, 72, pal));
        l->addWidget(text(tovra::tr("名字含 TOKEN / KEY / SECRET / PASSWORD / AUTH 的值（以及 Authorization 请求头）保存时自动存进密钥环，不写进配置文件。",
                             "Values whose names contain TOKEN / KEY / SECRET / PASSWORD / AUTH (and the Authorization header) go to the "
                             "keyring, never the config file."),
                          pal.text_secondary, 12));
        for (const auto& entry : f.stored_secrets) {
            // Leaves out secrets already marked as cleared in this form: with A and B stored and A
            // cleared, only B gets a line and a Clear button.
            if (std::find(f.cleared_secrets.begin(), f.cleared_secrets.end(), entry) != f.cleared_secrets.end()) continue;
            l->addWidget(hrow({text(trf("{}：已存入密钥环（在上面重新填写可替换）", "{}: saved in the keyring (enter it above to replace)", entry),
                                    pal.text, 12, false),
                               button("mcp-clear-" + entry, tovra::tr("清除", "Clear"), act([entry](const PanePtr& s) { clear_secret(*s, entry); }), pal)}));
        }
        {
            auto* row = new QWidget;
            auto* rl = new QHBoxLayout(row);
            rl->setContentsMargins(0, 0, 0, 0);
            rl->setSpacing(8);
            rl->addWidget(toggle("mcp-form-resident", f.resident,
                                 [weak](bool v) {
                                     if (auto s = weak.lock()) set_form_resident(*s, v);
                                 },
                                 tovra::tr("常驻", "Keep running")));
            rl->addWidget(text(tovra::tr("常驻", "Keep running"), pal.text, 12, false));
            rl->addWidget(text(tovra::tr("常驻：打开面板时就启动、不因空闲停止（第一次调用更快，但一直占内存）",
                                         "Keep running: start with the panel and never stop for idleness (faster first call, uses memory)"),
                               pal.text_secondary, 12),
                          1);
            l->addWidget(row);
        }
        l->addWidget(hrow({button("mcp-form-save", tovra::tr("保存", "Save"), act([](const PanePtr& s) { save_form(s); }), pal, true),
                           button("mcp-form-cancel", tovra::tr("取消", "Cancel"), act([](const PanePtr& s) { cancel_form(*s); }), pal)}));
        return c;
    };
    // Shared by the import, paste and featured panels, which close through close_panel. The server
    // form has its own Cancel that calls cancel_form.
    auto cancel_button = [&](std::string_view id) {
        return button(id, tovra::tr("取消", "Cancel"), act([](const PanePtr& s) { close_panel(*s); }), pal);
    };

    // 8. The panel slot.
    if (std::holds_alternative<PanelForm>(p.panel) && p.form && !p.form->original_name) {
        // This slot takes only a form without an original_name, that is, one for a new server. An
        // edit form is drawn in its own slot below, and a PanelFeatured is drawn inside the
        // catalogue, so neither shows anything here.
        pl->addWidget(server_form());
    } else if (auto* imp = std::get_if<PanelImport>(&p.panel)) {
        QVBoxLayout* l = nullptr;
        QFrame* c = card("mcp-import-panel", pal, l);
        l->addWidget(text(tovra::tr("从其他客户端导入", "Import from other clients"), pal.text, 13));
        l->addWidget(text(tovra::tr("只读取 ~/.claude.json、~/.codex/config.toml、~/.cursor/mcp.json，不会改动它们。",
                             "Only reads ~/.claude.json, ~/.codex/config.toml and ~/.cursor/mcp.json; never changes them."),
                          pal.text_secondary, 12));
        l->addWidget(hrow({input_widget(imp->folder_input, 320, 0, pal),
                           button("mcp-import-rescan", tovra::tr("重新扫描", "Scan Again"), act([](const PanePtr& s) { rescan_imports(s); }), pal)}));
        // An empty list means two things: before the scan has finished it is still being filled,
        // and afterwards nothing was found. The scanned flag tells them apart.
        if (!imp->scanned) l->addWidget(text(tovra::tr("正在扫描…", "Scanning…"), pal.text_secondary, 12));
        else if (imp->candidates.empty())
            l->addWidget(text(tovra::tr("没有找到 MCP 服务器配置。", "No MCP server configurations found."), pal.text_secondary, 12));
        const auto configured = configured_names(*cfg);
        // The index serves as both the switch's id and the callback's handle on the candidate, so
        // it is valid only while the list keeps the order drawn here.
        for (size_t i = 0; i < imp->candidates.size(); ++i) {
            const Candidate& cand = imp->candidates[i];
            CandidateLine line = candidate_line(cand.candidate, configured);
            auto* b = new QWidget;
            auto* bl = new QHBoxLayout(b);
            bl->setContentsMargins(0, 2, 0, 2);
            auto* col = new QWidget;
            auto* cl = new QVBoxLayout(col);
            cl->setContentsMargins(0, 0, 0, 0);
            cl->setSpacing(2);
            cl->addWidget(text(cand.candidate.name + " · " + servers::source_label(cand.candidate.source), pal.text, 13));
            cl->addWidget(text(breakable(line.text), pal.text_secondary, 12));
            bl->addWidget(col, 1);
            // A candidate that can't be imported keeps its line of text but gets no switch, so it
            // can't be selected from this page.
            if (line.importable)
                bl->addWidget(toggle("mcp-import-" + std::to_string(i), cand.selected,
                                     [weak, i](bool v) {
                                         if (auto s = weak.lock()) set_candidate_selected(*s, i, v);
                                     },
                                     trf("导入 {}", "Import {}", cand.candidate.name)));
            l->addWidget(b);
        }
        // One count feeds both the label and the enabled flag: with nothing selected the button
        // reads "(0)" and can't be pressed.
        const size_t n = selected_count(*imp);
        l->addWidget(hrow({button("mcp-import-go", trf("导入所选（{}）", "Import Selected ({})", n),
                                  act([](const PanePtr& s) { import_selected(s); }), pal, true, n > 0),
                           cancel_button("mcp-import-cancel")}));
        pl->addWidget(c);
    } else if (auto* paste = std::get_if<PanelPaste>(&p.panel)) {
        QVBoxLayout* l = nullptr;
        QFrame* c = card("mcp-paste-panel", pal, l);
        l->addWidget(text(tovra::tr("粘贴 JSON", "Paste JSON"), pal.text, 13));
        l->addWidget(text(tovra::tr("支持各家文档里常见的 {\"mcpServers\": {…}}，也可以直接 {\"名字\": {…}}。",
                             "Accepts the common {\"mcpServers\": {…}} from server READMEs, or {\"name\": {…}}."),
                          pal.text_secondary, 12));
        l->addWidget(input_widget(paste->json_input, 0, 120, pal));
        l->addWidget(hrow({button("mcp-paste-add", tovra::tr("添加", "Add"), act([](const PanePtr& s) { add_pasted(s); }), pal, true),
                           cancel_button("mcp-paste-cancel")}));
        pl->addWidget(c);
    }
    // 9. The edit slot.
    if (p.form && p.form->original_name) pl->addWidget(server_form());
    // 10-11. The servers.
    pl->addWidget(section_title(tovra::tr("我的服务器", "My Servers"), pal));
    pl->addWidget(section(own_rows, pal));
    if (!plugin_rows.empty()) {
        pl->addWidget(section_title(tovra::tr("插件带的服务器", "From Plugins"), pal));
        pl->addWidget(section(plugin_rows, pal));
    }
    // 12. Featured.
    pl->addWidget(section_title(tovra::tr("精选", "Featured"), pal));
    {
        const auto configured = configured_names(*cfg);
        std::vector<QWidget*> rows;
        // Null while a different panel is open; then no catalogue entry counts as open and only
        // the plain rows are drawn.
        auto* featured_panel = std::get_if<PanelFeatured>(&p.panel);
        for (const auto& entry : servers::featured_catalog()) {
            const bool added = configured.contains(entry.id);
            const bool open = featured_panel && featured_panel->featured_id == entry.id;
            auto* block = new QWidget;
            auto* bl = new QVBoxLayout(block);
            bl->setContentsMargins(0, 0, 0, 0);
            bl->setSpacing(0);
            const std::string id = entry.id;
            auto* label = hrow({icon_tile("plug", Tint::Teal, 24),
                                ui::titled_block(entry.title, english ? entry.description_en : entry.description_zh, pal)},
                               10, false);
            // An entry whose id is already among the configured names keeps its row, but its
            // button reads "Added" and is disabled.
            bl->addWidget(ui::setting_row_styled(label, button("mcp-catalog-" + id, added ? tovra::tr("已添加", "Added") : tovra::tr("添加", "Add"),
                                                               act([id](const PanePtr& s) { select_featured(*s, id); }), pal, false,
                                                               !added)));
            if (open) {
                auto* conf = new QWidget;
                conf->setObjectName("mcp-catalog-block");
                auto* cl = new QVBoxLayout(conf);
                cl->setContentsMargins(48, 0, 14, 10);
                cl->setSpacing(6);
                // Taken from the field's current text. Each change in that field repaints the
                // pane, which brings control back here, so the preview follows the typing.
                std::string value = featured_value(entry, featured_panel->value_input);
                cl->addWidget(text(entry.url ? tovra::tr("将连接：", "Will connect to:") : tovra::tr("将运行（以你的用户身份）：", "Will run (as you):"),
                                   pal.text_secondary, 12));
                QWidget* preview = code_text(featured_preview(entry, value), pal);
                preview->setObjectName("mcp-catalog-preview");
                cl->addWidget(preview);
                // An entry with a url is reached over the network and starts nothing locally, so
                // only the others list something to install.
                if (!entry.url) cl->addWidget(text(trf("需要先安装：{}", "Requires: {}", entry.requirement), pal.text_secondary, 12));
                for (const auto& in : entry.inputs) {
                    std::string l = english ? in.label_en : in.label_zh;
                    if (in.required) l = l + " *";
                    // A value for the Keychain is a secret: typed masked.
                    const bool secret = in.key.starts_with("env:") || in.key.starts_with("header:");
                    // Masking goes by the key's prefix: "env:NAME" or "header:NAME" hides what is
                    // typed, any other key shows it. The panel has a single value_input, which is
                    // why one field is all the loop can offer.
                    cl->addWidget(form_row(l, input_widget(featured_panel->value_input, 320, 0, pal, secret), pal));
                    if (secret)
                        cl->addWidget(text(tovra::tr("会存进密钥环。", "Saved to the keyring."), pal.text_secondary, 12));
                    break;  // only the first input has a field
                }
                // Copied for the callback, which outlives the loop's reference to the entry.
                const std::string home = entry.homepage;
                cl->addWidget(hrow({button("mcp-catalog-confirm", tovra::tr("确认添加", "Add"), act([](const PanePtr& s) { add_featured(s); }), pal, true),
                                    button("mcp-catalog-home", tovra::tr("项目主页", "Homepage"),
                                           act([home](const PanePtr& s) { open_location(s, home); }), pal),
                                    cancel_button("mcp-catalog-cancel")}));
                bl->addWidget(conf);
            }
            rows.push_back(block);
        }
        pl->addWidget(section(rows, pal));
    }
    // 13. Footer.
    pl->addWidget(text(tovra::tr("服务器第一次用到时才启动，空闲 10 分钟后停止；崩溃后按 2、4、8…60 秒退避重启。日志在数据目录的 mcp/logs 里。",
                          "Servers start on first use and stop after 10 idle minutes; after a crash they restart with a 2, 4, 8…60 s "
                          "backoff. Logs live in mcp/logs in the data folder."),
                       pal.text_secondary, 12));
    // Inputs that are gone drop their widgets.
    for (auto it = inputs_.begin(); it != inputs_.end();) {
        // A field goes only if this render didn't draw it and the pane no longer has its input.
        // After a switch from a local command to HTTP, the command field is not drawn but still
        // belongs to the form, so its editor is kept for a switch back.
        if (!used_.contains(it->first) && !find_input(p, it->first)) {
            // deleteLater waits for the event loop, so an editor whose own signal led to this
            // render is not destroyed while its handler is still running.
            if (it->second) it->second->deleteLater();
            // erase returns the next valid position; advancing the erased iterator instead would
            // be undefined behaviour.
            it = inputs_.erase(it);
        } else {
            ++it;
        }
    }
    return page;
}

}  // namespace tovra::settings
