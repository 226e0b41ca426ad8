#include "launcher/view/pane_label.hpp"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPixmap>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextOption>

#include <cmath>
#include <memory>

namespace tovra::launcher::view {

namespace {

// The documents measured on, one per font, each holding the text it last
// measured: a new text in a font already seen costs its own layouts only.
struct Measure {
    QFont font;
    QString text;
    bool rich = false;
    std::unique_ptr<QTextDocument> doc;
};

QTextDocument& measure_doc(const QFont& font, const QString& text, bool rich, Qt::Alignment align) {
    // Kept to the end: fonts and documents let go among the exit handlers
    // would outlive the application's font cache.
    static auto& docs = *new std::vector<Measure>;
    Measure* m = nullptr;
    for (auto& d : docs)
        if (d.font == font) m = &d;
    if (!m) {
        if (docs.size() == 8) docs.erase(docs.begin());
        auto& d = docs.emplace_back();
        d.font = font;
        d.doc = std::make_unique<QTextDocument>();
        d.doc->setUndoRedoEnabled(false);
        d.doc->setDefaultFont(font);
        m = &d;
    } else if (m->text == text && m->rich == rich) {
        return *m->doc;
    }
    // As the label fills and lays out its own document.
    QTextDocument& doc = *m->doc;
    if (rich)
        doc.setHtml(text);
    else
        doc.setPlainText(text);
    doc.setUndoRedoEnabled(false);
    QTextOption opt = doc.defaultTextOption();
    opt.setAlignment(align);
    opt.setWrapMode(QTextOption::WordWrap);
    doc.setDefaultTextOption(opt);
    QTextFrameFormat fmt = doc.rootFrame()->frameFormat();
    fmt.setMargin(0);
    doc.rootFrame()->setFrameFormat(fmt);
    m->text = text;
    m->rich = rich;
    return doc;
}

}  // namespace

bool PaneLabel::measured_here() const {
    return !text().isEmpty() && wordWrap() && margin() == 0 && indent() <= 0 && frameWidth() == 0 && buddy() == nullptr &&
           pixmap().isNull() && textFormat() != Qt::MarkdownText &&
           (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
}

bool PaneLabel::same_setup() const {
    const QMargins margins = contentsMargins();
    if (text() == for_text_ && font() == for_font_ && margins == for_margins_ && minimumSize() == for_minimum_)
        return true;
    heights_.clear();
    hint_ = min_hint_ = QSize(-1, -1);
    for_text_ = text();
    for_font_ = font();
    for_margins_ = margins;
    for_minimum_ = minimumSize();
    return false;
}

// What QLabel finds for a width (-1: the width it would choose), measured on
// a copy of its document.
QSize PaneLabel::size_for_width(int w) const {
    if (minimumWidth() > 0) w = std::max(w, minimumWidth());
    const QMargins cm = contentsMargins();
    const QSize margins(cm.left() + cm.right(), cm.top() + cm.bottom());
    const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    QTextDocument& doc = measure_doc(font(), text(), rich, alignment());
    if (w >= 0)
        doc.setTextWidth(std::max(w - margins.width(), 0));
    else
        doc.adjustSize();
    const QSizeF size = doc.size();
    const QSize content(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
    return (content + margins).expandedTo(minimumSize());
}

QSize PaneLabel::minimumSizeHint() const {
    if (!measured_here()) return QLabel::minimumSizeHint();
    ensurePolished();
    if (same_setup() && min_hint_.isValid()) return min_hint_;
    hint_ = size_for_width(-1);
    QSize msh(size_for_width(0).width(), size_for_width(QWIDGETSIZE_MAX).height());
    if (hint_.height() < msh.height()) msh.setHeight(hint_.height());
    min_hint_ = msh;
    return min_hint_;
}

QSize PaneLabel::sizeHint() const {
    if (!measured_here()) return QLabel::sizeHint();
    (void)minimumSizeHint();
    return hint_;
}

int PaneLabel::heightForWidth(int w) const {
    const bool here = measured_here();
    if (here) ensurePolished();
    same_setup();
    for (const auto& [width, height] : heights_)
        if (width == w) return height;
    const int h = here ? size_for_width(w).height() : QLabel::heightForWidth(w);
    if (heights_.size() == kKept) heights_.erase(heights_.begin());
    heights_.emplace_back(w, h);
    return h;
}

void PaneLabel::changeEvent(QEvent* e) {
    // A new style may change the padding or how the text is drawn.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange) {
        heights_.clear();
        hint_ = min_hint_ = QSize(-1, -1);
    }
    QLabel::changeEvent(e);
}

}  // namespace tovra::launcher::view
