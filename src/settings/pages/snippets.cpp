/*
 * Keeps an in-memory copy of the snippets file and draws the page that lists, edits, deletes and
 * imports its entries. Clicks on the page change the model, put the form it returns into the
 * inputs, then ask for a redraw, which builds a new page from the model's state. The four inputs
 * outlive each page and hold the unsaved text. Saving and deleting work on a list freshly loaded
 * under the writer lock, not on the copy in memory, and then reload that copy. Operations that
 * return an optional form leave the inputs alone when it is empty.
 */
#include "settings/pages/snippets.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/ui/builders.hpp"
#include "providers/snippets/provider.hpp"
#include "providers/snippets/template.hpp"
#include "settings/pages/pages.hpp"
#include "settings/ports.hpp"
#include "settings/widgets.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::settings {

namespace store = providers::snippets::store;
using providers::snippets::Snippet;
using namespace widgets;

void SnippetsModel::reload() {
    // The time is taken before the file is read, so a write that lands in between still differs
    // from it at the next check. It is also recorded when loading fails: an unreadable file is not
    // loaded again on every draw, and the previous list stays in place.
    file_mtime = store::file_mtime();
    auto path = store::snippets_path();
    if (!path) {
        error = path.error().to_string();
        return;
    }
    auto list = store::load_file(*path);
    if (!list) {
        error = list.error().to_string();
        return;
    }
    // Names compare byte by byte, so "Zip" sorts before "apple". Equal names keep their order from
    // the file.
    std::stable_sort(list->begin(), list->end(), [](const Snippet& a, const Snippet& b) { return a.name < b.name; });
    snippets = std::move(*list);
}

// Runs on every draw, so it compares only the file time. The test is for inequality, not for
// newer: a file put back with an older time is loaded as well.
bool SnippetsModel::reload_if_changed() {
    if (store::file_mtime() == file_mtime) return false;
    reload();
    return true;
}

// The pointer refers to an element of `snippets` and is dead after the next reload. No id and an
// unknown id both give null.
const Snippet* SnippetsModel::find(const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    for (const Snippet& s : snippets)
        if (s.id == *id) return &s;
    return nullptr;
}

// Selects a snippet and returns its form. An unknown id ends the same way as none: a blank form
// with nothing selected. A pending delete is dropped, so its question can't carry over to another
// snippet, while `message` is kept because save sets it just before calling this.
SnippetForm SnippetsModel::edit(const std::optional<std::string>& id) {
    SnippetForm f;
    error.reset();
    pending_delete.reset();
    if (const Snippet* s = find(id)) {
        editing_id = s->id;
        f.name = s->name;
        f.keyword = s->keyword;
        // The separator goes before every tag but the first: "work" and "mail" become "work,
        // mail".
        for (size_t i = 0; i < s->tags.size(); ++i) f.tags += (i ? ", " : "") + s->tags[i];
        f.body = s->content;
    } else {
        editing_id.reset();
    }
    return f;
}

std::optional<SnippetForm> SnippetsModel::save(const SnippetForm& form) {
    Snippet s;
    // The id decides between update and insert: the selected snippet keeps its own, a new one gets
    // a fresh one. Name and keyword are trimmed, but the body is stored as typed, since leading or
    // trailing blanks may be part of the text to paste.
    s.id = editing_id ? *editing_id : store::new_id();
    s.name = util::trim_copy(form.name);
    s.keyword = util::trim_copy(form.keyword);
    s.content = form.body;
    s.tags = store::parse_tags(form.tags);
    auto path = store::snippets_path();
    if (!path) {
        error = path.error().to_string();
        return std::nullopt;
    }
    std::optional<store::WriterLock> lock;
    // Taken before the load and held until the file is written, so the load, the check and the
    // write form one step for others who take this lock. Each early return releases it through the
    // destructor.
    lock.emplace(*path);
    auto list = store::load_file(*path);
    if (!list) {
        error = list.error().to_string();
        return std::nullopt;
    }
    if (Status v = store::validate(*list, s); !v) {
        error = v.error().to_string();
        return std::nullopt;
    }
    // A snippet that was deleted from the file while it was being edited has no match here and is
    // appended again under its old id.
    auto it = std::find_if(list->begin(), list->end(), [&](const Snippet& o) { return o.id == s.id; });
    if (it != list->end()) *it = s;
    else list->push_back(s);
    if (Status w = store::save_file(*path, *list); !w) {
        error = w.error().to_string();
        return std::nullopt;
    }
    lock.reset();
    error.reset();
    message = trf("已保存「{}」", "Saved “{}”", s.name);
    reload();
    // Selecting the saved id after the reload makes a new snippet the edited one, so a second save
    // replaces it instead of adding another. The returned form also shows the trimmed values: "
    // Sig " comes back as "Sig".
    return edit(s.id);
}

// Deletes the snippet marked in `pending_delete`. On failure the mark stays, so the question
// remains on the page and can be answered again; on success the closing edit call clears it and
// returns a blank form.
std::optional<SnippetForm> SnippetsModel::confirm_delete() {
    if (!pending_delete) return std::nullopt;
    auto path = store::snippets_path();
    if (!path) {
        error = path.error().to_string();
        return std::nullopt;
    }
    std::optional<store::WriterLock> lock;
    lock.emplace(*path);
    auto list = store::load_file(*path);
    if (!list) {
        error = list.error().to_string();
        return std::nullopt;
    }
    // If the id is already gone from the file, nothing is erased and the list is written back as
    // it was loaded.
    std::erase_if(*list, [&](const Snippet& o) { return o.id == *pending_delete; });
    if (Status w = store::save_file(*path, *list); !w) {
        error = w.error().to_string();
        return std::nullopt;
    }
    lock.reset();
    message.reset();
    reload();
    return edit(std::nullopt);
}

// Success and failure are both reported through `message`. `error` is cleared before the reload,
// so a load error found there still reaches the page. The selection and the text in the inputs are
// not touched.
void SnippetsModel::import(const std::filesystem::path& path) {
    auto r = store::import_file(path);
    if (r) message = trf("导入了 {} 个片段，跳过 {} 个重复的", "Imported {} snippets, skipped {} duplicates", r->imported, r->skipped);
    else message = trf("导入失败：{}", "Import failed: {}", r.error().to_string());
    error.reset();
    reload();
}

SnippetsPane::SnippetsPane(QWidget* parent) : QWidget(parent) {
    setObjectName("snippets-pane");
    name_input = new_input("", "");
    name_input->setObjectName("snippet-name");
    keyword_input = new_input("", "");
    keyword_input->setObjectName("snippet-keyword");
    tags_input = new_input("", "");
    tags_input->setObjectName("snippet-tags");
    body_input = new_textarea("", "");
    body_input->setObjectName("snippet-body");
    // The preview follows the body as it is typed.
    connect(body_input, &QPlainTextEdit::textChanged, this, [this] {
        // The label is looked up on each change because every redraw creates a new one. While the
        // page is not in the window there is none, and the change is ignored.
        if (auto* p = window()->findChild<QLabel*>("snippet-preview"))
            p->setText(qs(trf("预览：{}", "Preview: {}",
                              providers::snippets::tmpl::render_preview(body_input->toPlainText().toStdString(), model.snippets))));
    });
    model.reload();
}

// Replaces whatever was typed. Setting the body can emit textChanged, which also refreshes a
// preview that is on screen.
void SnippetsPane::set_form(const SnippetForm& f) {
    name_input->setText(qs(f.name));
    keyword_input->setText(qs(f.keyword));
    tags_input->setText(qs(f.tags));
    body_input->setPlainText(qs(f.body));
}

SnippetForm SnippetsPane::form() const {
    return {name_input->text().toStdString(), keyword_input->text().toStdString(), tags_input->text().toStdString(),
            body_input->toPlainText().toStdString()};
}

// The inputs are filled before the redraw because the new page renders its preview from the body
// input.
void SnippetsPane::edit_snippet(const std::optional<std::string>& id) {
    set_form(model.edit(id));
    redraw();
}

namespace {

using ClickRow = ClickFrame;

// Puts one of the lasting inputs into a frame made for this draw. The move gives the input a new
// parent, and Qt hides a widget when its parent changes, hence the explicit show.
QWidget* boxed(QWidget* input, const theme::Palette& pal) {
    auto* box = new QFrame;
    box->setObjectName("input-box");
    box->setStyleSheet(QStringLiteral("QFrame#input-box { background:%1; border:1px solid %2; border-radius:6px; }"
                                      "QLineEdit { background:transparent; border:none; font-size:12px; color:%3; }")
                           .arg(css(pal.entry(13)), css(pal.separator), css(pal.text)));
    box->setFixedSize(300, 26);
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(6, 0, 6, 0);
    l->addWidget(input);
    input->show();
    return box;
}

}  // namespace

QWidget* SnippetsPane::render_page(const theme::Palette& pal) {
    // The handlers below may run after the pane is destroyed, for instance when a file prompt is
    // answered late. The QPointer turns null then, and they test it before they touch the pane.
    QPointer<SnippetsPane> self(this);
    // 1. Placeholders.
    if (!placeholders_applied_ || placeholder_generation_ != config::UI_LANGUAGE_GENERATION.load()) {
        // The inputs survive redraws, so their placeholders are set only on the first draw and
        // again when the interface language generation has moved on.
        placeholders_applied_ = true;
        placeholder_generation_ = config::UI_LANGUAGE_GENERATION.load();
        name_input->setPlaceholderText(qs(tovra::tr("如 邮件签名", "e.g. Email Signature")));
        keyword_input->setPlaceholderText(qs(tovra::tr("可选，如 qm", "Optional, e.g. sig")));
        tags_input->setPlaceholderText(qs(tovra::tr("可选，逗号分隔", "Optional, comma-separated")));
        body_input->setPlaceholderText(qs(tovra::tr("要粘贴的文字", "Text to paste")));
    }
    // 2. The file changed.
    model.reload_if_changed();
    // 3. An edit request from the launcher.
    if (auto id = providers::snippets::take_pending_edit()) {
        // Loads regardless of the file time, so the requested snippet is looked up in the current
        // list. The edit itself waits for the event loop: edit_snippet calls redraw, which must
        // not start while this page is still being built.
        model.reload();
        QTimer::singleShot(0, this, [self, id] {
            if (self) self->edit_snippet(*id);
        });
    }
    auto* page = new QWidget;
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    auto* intro = ui::muted_str(tovra::tr("常用文字存成片段，在启动器里输入「sn」或「片段」加空格搜索，回车粘贴到正在用的 App。",
                                   "Save text you use often. Type “sn” and a space in Tovra to search, then press Return to paste into "
                                   "the app you’re using."),
                                pal);
    intro->setContentsMargins(0, 0, 0, 12);
    pl->addWidget(intro);
    // The list.
    pl->addWidget(section_title(tovra::tr("全部片段", "All Snippets"), pal));
    std::vector<QWidget*> rows;
    auto* list = new QWidget;
    auto* ll = new QVBoxLayout(list);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    if (model.snippets.empty()) {
        auto* empty = ui::muted_str(tovra::tr("还没有片段。在下面填写后点「保存」，或从 Raycast / Alfred 导入。",
                                       "No snippets yet. Fill in the form below and click Save, or import from Raycast / Alfred."),
                                    pal);
        empty->setContentsMargins(14, 10, 14, 10);
        ll->addWidget(empty);
    }
    for (const Snippet& s : model.snippets) {
        // With nothing selected, the empty optional equals no id and no row is highlighted.
        bool sel = model.editing_id == s.id;
        // The handler gets its own copy of the id, because a reload replaces the vector that `s`
        // refers to.
        std::string id = s.id;
        auto* row = new ClickRow([self, id] {
            if (self) self->edit_snippet(id);
        });
        row->setObjectName(qs("snippet-" + s.id));
        row->setProperty("snippetrow", true);
        row->setStyleSheet(sel ? QStringLiteral("*[snippetrow=\"true\"] { background:%1; } QLabel { color:%2; }").arg(css(pal.selection), css(pal.on_selection))
                               : QStringLiteral("*[snippetrow=\"true\"] { background:transparent; } *[snippetrow=\"true\"]:hover { background:%1; }").arg(css(pal.hover)));
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(14, 6, 14, 6);
        rl->setSpacing(10);
        auto* name = new QLabel(qs(s.name));
        name->setStyleSheet("font-size:13px;");
        rl->addWidget(name, 1);
        if (!s.keyword.empty()) {
            auto* kw = new QLabel(qs(s.keyword));
            // A label's own colour would override the row's rule, so the selected row sets only
            // the size here and lets the selection's text colour through.
            kw->setStyleSheet(sel ? QStringLiteral("font-size:12px;") : QStringLiteral("font-size:12px; color:%1;").arg(css(pal.text_secondary)));
            rl->addWidget(kw);
        }
        ll->addWidget(row);
    }
    auto* bar = new QWidget;
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(6, 4, 6, 4);
    bl->setSpacing(2);
    QPushButton* add = icon_button("snippets", "add", "plus", true, pal);
    connect(add, &QPushButton::clicked, add, [self] {
        if (self) self->edit_snippet(std::nullopt);
    });
    QPushButton* remove = icon_button("snippets", "remove", "minus", model.editing_id.has_value(), pal);
    connect(remove, &QPushButton::clicked, remove, [self] {
        if (!self || !self->model.editing_id) return;
        // Only marks the snippet and shows the question; the file changes once the delete is
        // confirmed.
        self->model.pending_delete = self->model.editing_id;
        self->redraw();
    });
    bl->addWidget(add);
    bl->addWidget(remove);
    bl->addStretch(1);
    ll->addWidget(bar);
    rows.push_back(list);
    if (model.pending_delete) {
        // Null when the marked snippet has vanished from the file since the click; the question
        // then shows an empty name.
        const Snippet* s = model.find(model.pending_delete);
        auto* confirm = new QWidget;
        auto* cl = new QHBoxLayout(confirm);
        cl->setContentsMargins(14, 8, 14, 8);
        cl->setSpacing(8);
        cl->addWidget(ui::label(trf("删除「{}」？无法恢复。", "Delete “{}”? This can’t be undone.", s ? s->name : std::string()), pal), 1);
        QPushButton* yes = button("snippet-delete-confirm", tovra::tr("删除", "Delete"), [self] {
            if (!self) return;
            if (auto f = self->model.confirm_delete()) self->set_form(*f);
            self->redraw();
        }, pal);
        yes->setStyleSheet(QStringLiteral("color:%1;").arg(css(pal.danger)));
        cl->addWidget(yes);
        cl->addWidget(button("snippet-delete-cancel", tovra::tr("取消", "Cancel"), [self] {
            if (!self) return;
            self->model.pending_delete.reset();
            self->redraw();
        }, pal));
        rows.push_back(confirm);
    }
    pl->addWidget(section(rows, pal));
    // The form.
    const Snippet* editing = model.find(model.editing_id);
    // The title depends on finding the snippet, not on `editing_id` alone. If the edited one
    // disappears from the file, it reads as new, although saving still uses the old id.
    pl->addWidget(section_title(editing ? trf("编辑「{}」", "Edit “{}”", editing->name) : tovra::tr("新建片段", "New Snippet"), pal));
    std::vector<QWidget*> form;
    form.push_back(ui::setting_row(ui::label_str(tovra::tr("名称", "Name"), pal), boxed(name_input, pal)));
    form.push_back(ui::setting_row(ui::titled_block(tovra::tr("关键词", "Keyword"), tovra::tr("在「片段」里输入它直接定位", "Type it in Snippets to jump straight to this one"), pal),
                                   boxed(keyword_input, pal)));
    form.push_back(ui::setting_row(ui::label_str(tovra::tr("标签", "Tags"), pal), boxed(tags_input, pal)));
    {
        auto* body = new QWidget;
        auto* bl2 = new QVBoxLayout(body);
        bl2->setContentsMargins(14, 10, 14, 10);
        bl2->setSpacing(6);
        bl2->addWidget(ui::label_str(tovra::tr("内容", "Content"), pal));
        bl2->addWidget(textarea_field(body_input, pal, 140));
        QWidget* preview = ui::muted(trf("预览：{}", "Preview: {}",
                                         providers::snippets::tmpl::render_preview(body_input->toPlainText().toStdString(), model.snippets)),
                                     pal);
        // The textChanged handler finds the label by this name, so the two must match.
        preview->setObjectName("snippet-preview");
        bl2->addWidget(preview);
        form.push_back(body);
    }
    {
        auto* actions = new QWidget;
        auto* al = new QHBoxLayout(actions);
        al->setContentsMargins(14, 8, 14, 8);
        al->setSpacing(8);
        al->addWidget(button("snippet-save", tovra::tr("保存", "Save"), [self] {
            if (!self) return;
            // A failed save leaves the typed text in place, and the redraw shows the error beside
            // the buttons.
            if (auto f = self->model.save(self->form())) self->set_form(*f);
            self->redraw();
        }, pal, true));
        if (model.editing_id)
            al->addWidget(button("snippet-new", tovra::tr("新建", "New"), [self] {
                if (self) self->edit_snippet(std::nullopt);
            }, pal));
        // The error wins when both are set, as when a failed save follows a successful one whose
        // message is still there.
        if (model.error) al->addWidget(ui::caption(*model.error, pal), 1);
        else if (model.message) al->addWidget(ui::muted(*model.message, pal), 1);
        else al->addStretch(1);
        form.push_back(actions);
    }
    pl->addWidget(section(form, pal));
    // Import.
    pl->addWidget(section_title(tovra::tr("导入", "Import"), pal));
    pl->addWidget(section({ui::setting_row(
                              ui::titled_block(tovra::tr("从 Raycast 或 Alfred 导入", "Import from Raycast or Alfred"),
                                               tovra::tr("Raycast：Snippets › Export 得到的 JSON；Alfred：.alfredsnippets 文件。重复的会跳过。",
                                                  "Raycast: the JSON from Snippets › Export. Alfred: an .alfredsnippets file. Duplicates are skipped."),
                                               pal),
                              button("snippet-import", tovra::tr("选择文件…", "Choose File…"), [self] {
                                  path_prompt().ask({true, true, false, tovra::tr("导入", "Import")}, [self](PromptAnswer a) {
                                      if (!self) return;
                                      if (a.kind == PromptAnswer::Kind::Failed) {
                                          self->model.error = trf("打开选择面板失败：{}", "Couldn't open the file picker: {}", a.error);
                                      } else if (a.kind == PromptAnswer::Kind::Paths && !a.paths.empty()) {
                                          // Only the first chosen path is imported.
                                          self->model.import(a.paths.front());
                                      } else {
                                          // An answer without paths changed nothing, so the redraw
                                          // is skipped.
                                          return;
                                      }
                                      self->redraw();
                                  });
                              }, pal))},
                          pal));
    auto* help = ui::muted_str(
        tovra::tr("占位符：{date}、{time}、{datetime}、{date format=\"yyyy-MM-dd\"}、{clipboard}、{uuid}、{cursor}（粘贴后光标停在这里）、{argument "
           "name=\"收件人\"}（粘贴前先填写）、{snippet name=\"签名\"}；可加修饰符，如 {clipboard | trim | uppercase}。输入关键词自动展开即将支持。",
           "Placeholders: {date}, {time}, {datetime}, {date format=\"yyyy-MM-dd\"}, {clipboard}, {uuid}, {cursor} (where the caret ends up), "
           "{argument name=\"Recipient\"} (asked before pasting), {snippet name=\"Signature\"}; add modifiers like {clipboard | trim | "
           "uppercase}. Expanding keywords as you type is coming soon."),
        pal);
    pl->addWidget(help);
    return page;
}

}  // namespace tovra::settings
