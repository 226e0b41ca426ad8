/*
 * Builds small Qt widgets for settings views from a few private helpers. Text elements go through
 * one function that sets font, colour and line height, so the public builders differ mainly in the
 * numbers they pass. The composite builders create containers with layouts and move the given
 * widgets into them, which hands those widgets to Qt's parent ownership.
 */
#include "launcher/ui/builders.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace tovra::ui {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Style sheets take alpha as a fraction here, so 189 is written as about 0.74.
QString css(theme::Rgba c) { return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.r).arg(c.g).arg(c.b).arg(c.a / 255.0); }

// Pixel sizes are whole numbers in Qt, so 11.5 is set as 11.5 × 72 / 96 = 8.625 points.
QFont font_px(qreal px, int weight) {
    QFont f = QApplication::font();
    // Fractional sizes (11.5) through the point size at the 96-dpi logical resolution.
    if (px == std::floor(px)) f.setPixelSize(static_cast<int>(px));
    else f.setPointSizeF(px * 72.0 / 96.0);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

// A text element; `line_height` > 0 fixes each line's height (the text wraps).
QLabel* text(std::string_view s, qreal size, int weight, theme::Rgba color, int line_height, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFont(font_px(size, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(color.r, color.g, color.b, color.a));
    l->setPalette(p);
    if (line_height > 0) {
        l->setTextFormat(Qt::RichText);
        l->setWordWrap(true);
        // Escaping comes before the line breaks are put in, or the <br> tags would show as text.
        // The text is also the last arg(), so a "%1" inside it is not taken for a placeholder.
        l->setText(QStringLiteral("<div style=\"line-height:%1px; -qt-line-height-type:fixed;\">%2</div>")
                       .arg(line_height)
                       .arg(qstr(s).toHtmlEscaped().replace('\n', QStringLiteral("<br>"))));
    } else {
        // Set explicitly, since QLabel's default format guesses and could render text that looks
        // like markup.
        l->setTextFormat(Qt::PlainText);
        l->setText(qstr(s));
    }
    return l;
}

}  // namespace

QWidget* heading(std::string_view s, const theme::Palette& pal, QWidget* parent) {
    QLabel* l = text(s, 13, 600, pal.text, 0, parent);
    l->setContentsMargins(4, 0, 0, 6);
    return l;
}

QWidget* pill(const std::string& s, const theme::Palette& pal, QWidget* parent) {
    auto* l = new QLabel(qstr(s), parent);
    l->setObjectName("pill");
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(font_px(11.5, 500));
    l->setStyleSheet(QStringLiteral("QLabel#pill{background:%1;color:%2;border-radius:5px;padding:0 5px;}")
                         .arg(css(pal.hover), css(pal.chip_text)));
    l->setFixedHeight(20);
    l->setMinimumWidth(20);
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Measured last, because the size hint depends on the font and the style sheet padding set
    // above.
    l->setFixedWidth(std::max(20, l->sizeHint().width()));
    return l;
}

QWidget* caption(const std::string& s, const theme::Palette& pal, QWidget* parent) {
    return text(s, 12, 400, pal.danger, 17, parent);
}
QWidget* caption_str(std::string_view s, const theme::Palette& pal, QWidget* parent) {
    return text(s, 12, 400, pal.danger, 17, parent);
}
// Line height 0 takes the plain branch of text(), so a label does not word-wrap, unlike captions
// and muted text.
QWidget* label(const std::string& s, const theme::Palette& pal, QWidget* parent) {
    return text(s, 13, 400, pal.text, 0, parent);
}
QWidget* label_str(std::string_view s, const theme::Palette& pal, QWidget* parent) {
    return text(s, 13, 400, pal.text, 0, parent);
}
QWidget* muted(const std::string& s, const theme::Palette& pal, QWidget* parent) {
    return text(s, 12, 400, pal.text_secondary, 17, parent);
}
QWidget* muted_str(std::string_view s, const theme::Palette& pal, QWidget* parent) {
    return text(s, 12, 400, pal.text_secondary, 17, parent);
}

namespace {
// Both widgets may come without a parent: the layout is installed on w, so adding them makes w
// their owner.
QWidget* column(QWidget* top, QWidget* bottom, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(top);
    v->addWidget(bottom);
    return w;
}
}  // namespace

QWidget* titled_block(std::string_view title, std::string_view description, const theme::Palette& pal,
                      QWidget* parent) {
    return column(label_str(title, pal), muted_str(description, pal), parent);
}

QWidget* titled_value(std::string_view title, const std::string& description, const theme::Palette& pal,
                      QWidget* parent) {
    return column(label_str(title, pal), muted(description, pal), parent);
}

// Both widgets must be non-null. Example: in a row 400 wide with a control 120 wide, the label
// side gets 400 - 28 - 12 - 120 = 240.
QWidget* setting_row(QWidget* label_element, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("setting-row");
    row->setMinimumHeight(44);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(14, 6, 14, 6);
    h->setSpacing(12);
    auto* left = new QWidget(row);
    left->setObjectName("setting-row-label");
    left->setMinimumWidth(0);
    // Grows and shrinks from a zero basis: its own width never pushes the control.
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    label_element->setParent(left);
    label_element->setMinimumWidth(0);
    // Ignored makes the inner layout disregard the element's width hints too; otherwise a long
    // label would force a minimum width on the left side. The vertical policy is kept, so the
    // height still follows the content.
    label_element->setSizePolicy(QSizePolicy::Ignored, label_element->sizePolicy().verticalPolicy());
    lv->addWidget(label_element);
    auto* right = new QWidget(row);
    right->setObjectName("setting-row-control");
    // Fixed in both directions holds this box at its size hint, so spare width goes to the label.
    right->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    control->setParent(right);
    rv->addWidget(control);
    // Only the left side has a stretch factor, which lets it take up the changes in row width.
    h->addWidget(left, 1, Qt::AlignVCenter);
    h->addWidget(right, 0, Qt::AlignVCenter);
    return row;
}

QWidget* muted_list(const std::string& s, QWidget* element, const theme::Palette& pal, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* box = new QWidget(row);
    box->setObjectName("muted-list-label");
    // The fixed width lines up the elements of stacked rows at 110 + 10 = 120 from the left edge;
    // longer text wraps inside the box.
    box->setFixedWidth(110);
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->addWidget(muted(s, pal, box));
    // The element must be non-null, and from here on the row owns it and deletes it.
    element->setParent(row);
    h->addWidget(box, 0, Qt::AlignVCenter);
    h->addWidget(element, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace tovra::ui
