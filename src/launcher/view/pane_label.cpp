#include "launcher/view/pane_label.hpp"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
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

QTextDocument& measure_doc(const QFont& font, const QString& text, bool rich, Qt::Alignment align,
                           qreal first_width) {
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
        // The label's document has no margin: each new text's root frame
        // is made with none, as the label sets it.
        d.doc->setDocumentMargin(0);
        m = &d;
    } else if (m->text == text && m->rich == rich) {
        return *m->doc;
    }
    // As the label fills its own document. Each change of the document's
    // options or width lays it out again, so the old text goes first and
    // they are set (only where they differ) before the new one: the text is
    // laid out once, at the width it is measured at first.
    QTextDocument& doc = *m->doc;
    if (!doc.isEmpty()) doc.clear();
    if (doc.textWidth() != first_width) doc.setTextWidth(first_width);
    QTextOption opt = doc.defaultTextOption();
    if (opt.alignment() != align || opt.wrapMode() != QTextOption::WordWrap) {
        opt.setAlignment(align);
        opt.setWrapMode(QTextOption::WordWrap);
        doc.setDefaultTextOption(opt);
    }
    if (rich) {
        doc.setHtml(text);
        // Markup may give the body margins of its own; the label has none.
        QTextFrameFormat fmt = doc.rootFrame()->frameFormat();
        fmt.setMargin(0);
        doc.rootFrame()->setFrameFormat(fmt);
    } else {
        doc.setPlainText(text);
    }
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
    unbounded_from_ = -1;
    for_text_ = text();
    for_font_ = font();
    for_margins_ = margins;
    for_minimum_ = minimumSize();
    return false;
}

// Whether the label shows its text as markup, as QLabel decides.
bool PaneLabel::is_rich() const {
    return textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
}

// What QLabel finds for a width (-1: the width it would choose), measured on
// a copy of its document; `widest`, when given, is set to the widest line's
// natural width as laid out there.
QSize PaneLabel::size_for_width(int w, qreal* widest) const {
    if (minimumWidth() > 0) w = std::max(w, minimumWidth());
    const QMargins cm = contentsMargins();
    const QSize margins(cm.left() + cm.right(), cm.top() + cm.bottom());
    const bool rich = is_rich();
    const qreal width = w >= 0 ? std::max(w - margins.width(), 0) : -1;
    // A new text is laid out first without bounds: the measures of the
    // size hints begin there.
    QTextDocument& doc = measure_doc(font(), text(), rich, alignment(), QWIDGETSIZE_MAX - margins.width());
    // The document is laid out at its text width already (the text is laid
    // out as it is set, and a measure leaves it at the width it asked for):
    // the same width again would lay it out once more alike.
    if (w >= 0) {
        if (doc.textWidth() != width) doc.setTextWidth(width);
    } else {
        doc.adjustSize();
    }
    const QSizeF size = doc.size();
    if (widest) *widest = doc.idealWidth();
    const QSize content(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
    return (content + margins).expandedTo(minimumSize());
}

QSize PaneLabel::minimumSizeHint() const {
    if (!measured_here()) return QLabel::minimumSizeHint();
    ensurePolished();
    if (same_setup() && min_hint_.isValid()) return min_hint_;
    // The width without bounds first: a new text is laid out there as it is set.
    qreal widest = 0;
    const QSize unbounded = size_for_width(QWIDGETSIZE_MAX, &widest);
    hint_ = size_for_width(-1);
    QSize msh(size_for_width(0).width(), unbounded.height());
    if (hint_.height() < msh.height()) msh.setHeight(hint_.height());
    min_hint_ = msh;
    // A plain text's lines break only where they would reach past the
    // width: at a width that holds its widest line with room to spare (a
    // line height, more than any glyph's overhang past its advance) it is
    // laid out as without bounds. Markup may lay out by the width (tables,
    // rules) and is measured at each.
    const bool rich = is_rich();
    const QMargins cm = contentsMargins();
    unbounded_from_ =
        rich ? -1 : static_cast<int>(std::ceil(widest + QFontMetricsF(font()).height())) + cm.left() + cm.right();
    unbounded_height_ = unbounded.height();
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
    if (here && unbounded_from_ >= 0 && std::max(w, minimumWidth()) >= unbounded_from_) return unbounded_height_;
    const int h = here ? size_for_width(w).height() : QLabel::heightForWidth(w);
    if (heights_.size() == kKept) heights_.erase(heights_.begin());
    heights_.emplace_back(w, h);
    return h;
}

void PaneLabel::set_text(QLabel& label, const QString& text) {
    if (label.text() == text) return;
    label.setText(text);
    lay_out_when_drawn(label);
}

void PaneLabel::lay_out_when_drawn(QLabel& label) {
    // The label's text control holds its document. A document without a
    // page size lays nothing out as it changes; the label gives it its width
    // last, once it has set the text and options of a new text, before any
    // use of the layout (a paint, a measure, a click). A label that is not a
    // text or has no control makes none of those layouts.
    auto* doc = label.findChild<QTextDocument*>();
    if (doc && !doc->pageSize().isNull()) doc->setPageSize(QSizeF(0, 0));
}

void PaneLabel::changeEvent(QEvent* e) {
    // A new style may change the padding or how the text is drawn.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange) {
        heights_.clear();
        hint_ = min_hint_ = QSize(-1, -1);
        unbounded_from_ = -1;
    }
    QLabel::changeEvent(e);
}

}  // namespace tovra::launcher::view
