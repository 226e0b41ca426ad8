/*
 * Builds the styled Qt widgets that the settings pages are assembled from. The factories return
 * new widgets without a parent, so the caller owns each one until a layout or parent adopts it;
 * containers such as section, input_field and row adopt the widgets passed to them. Palette
 * colours are written into styles and pixmaps during construction, so a theme change needs a
 * rebuild, except for the switch, which looks up its colours on each paint. Icons go through
 * static caches that have no lock, so these functions belong on the GUI thread.
 */
#include "settings/widgets.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

#include "launcher/view/paint.hpp"
#include "settings/desktop.hpp"

#include <map>
#include <tuple>
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::settings::widgets {

using launcher::view::qcolor;

// The pages are rebuilt on every draw: keep each icon pixmap once drawn.
QPixmap cached_symbol(std::string_view name, int px, QColor color) {
    // The colour's alpha is part of the key, so a dimmed icon and its full-strength version are
    // separate entries. Nothing is ever removed, so the map grows with each new combination.
    static std::map<std::tuple<std::string, int, QRgb>, QPixmap> cache;
    auto key = std::make_tuple(std::string(name), px, color.rgba());
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, launcher::view::symbol_pixmap(name, px, color)).first;
    return it->second;
}

// Alpha is stored as 0 to 255 but written as a fraction: 51 becomes 0.2.
QString css(theme::Rgba c) { return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.r).arg(c.g).arg(c.b).arg(c.a / 255.0); }

QWidget* section_title(std::string_view text, const theme::Palette& pal) {
    auto* l = new QLabel(qs(text));
    l->setObjectName("section-title");
    l->setStyleSheet(QStringLiteral("font-size:13px; font-weight:600; color:%1;").arg(css(pal.text)));
    l->setContentsMargins(4, 0, 0, 6);
    return l;
}

QFrame* card_frame(std::string_view object_name, const theme::Palette& pal) {
    auto* card = new QFrame;
    const QString name = qs(object_name);
    card->setObjectName(name);
    // The selector names this one frame. A bare QFrame rule would also reach the labels inside the
    // card, because QLabel is a QFrame, and would give each of them a border.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:12px; }")
                            .arg(name, css(pal.card), css(pal.separator)));
    auto* cl = new QVBoxLayout(card);
    // One pixel on each side keeps the rows from covering the card's border.
    cl->setContentsMargins(1, 1, 1, 1);
    cl->setSpacing(0);
    return card;
}

QWidget* section(const std::vector<QWidget*>& rows, const theme::Palette& pal) {
    auto* outer = new QWidget;
    auto* ol = new QVBoxLayout(outer);
    ol->setContentsMargins(0, 0, 0, 18);
    QFrame* card = card_frame("section", pal);
    // The cast relies on card_frame installing a QVBoxLayout; a different layout there would make
    // it invalid.
    auto* cl = static_cast<QVBoxLayout*>(card->layout());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Dividers go only between rows, so three rows get two and a single row gets none.
        if (i > 0) {
            auto* d = new QWidget;
            d->setObjectName("divider");
            d->setFixedHeight(1);
            // A plain QWidget paints no background by default. With auto-fill on, it is filled
            // with the palette's Window colour set below.
            d->setAutoFillBackground(true);
            QPalette dp = d->palette();
            dp.setColor(QPalette::Window, qcolor(pal.separator));
            d->setPalette(dp);
            cl->addWidget(d);
        }
        cl->addWidget(rows[i]);
    }
    ol->addWidget(card);
    return outer;
}

QWidget* warning_row(const Warning& w, const theme::Palette& pal) {
    auto* row = new QWidget;
    row->setObjectName("warning-row");
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->setAlignment(Qt::AlignTop);
    if (w.icon) {
        auto* icon = new QLabel;
        icon->setObjectName("warning-icon");
        icon->setPixmap(cached_symbol("triangle-alert", 12, qcolor(pal.danger)));
        icon->setContentsMargins(0, 2, 0, 0);
        // The fixed icon leaves the remaining width to the text, which has the stretch factor and
        // wraps.
        icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        l->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* t = new QLabel(qs(w.text));
    t->setWordWrap(true);
    t->setStyleSheet(QStringLiteral("font-size:11.5px; color:%1;").arg(css(pal.danger)));
    l->addWidget(t, 1);
    return row;
}

QWidget* icon_tile(std::string_view icon, Tint tint, int s) {
    // Drawn once into a pixmap per icon, tint and size.
    static std::map<std::tuple<std::string, int, int>, QPixmap> cache;
    // The glyph is always white, so the tint is the only colour the key needs.
    auto key = std::make_tuple(std::string(icon), static_cast<int>(tint), s);
    auto it = cache.find(key);
    if (it == cache.end()) {
        QImage pm(s, s, QImage::Format_ARGB32_Premultiplied);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(theme::tint_color(tint)));
        p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.25, s * 0.25);
        // The glyph takes about 62% of the tile, rounded to whole pixels and centred. For s = 20,
        // 12.4 + 0.5 is cut to 12, which leaves an offset of 4 on each side.
        const int inner = static_cast<int>(s * 0.62 + 0.5);
        p.drawPixmap((s - inner) / 2, (s - inner) / 2, cached_symbol(icon, inner, QColor(255, 255, 255)));
        // The painter has to finish before the image it draws on is converted to a pixmap.
        p.end();
        it = cache.emplace(key, QPixmap::fromImage(launcher::view::pixels_only(pm))).first;
    }
    auto* tile = new QLabel;
    tile->setObjectName("icon-tile");
    tile->setFixedSize(s, s);
    tile->setPixmap(it->second);
    return tile;
}

// The icon colour, cursor and hover style all follow `enabled` as it is at construction. Calling
// setEnabled later does not update them, so a change of state needs a new button.
QPushButton* icon_button(std::string_view prefix, std::string_view name, std::string_view icon, bool enabled,
                         const theme::Palette& pal) {
    auto* b = new QPushButton;
    b->setObjectName(qs(prefix) + "-" + qs(name));
    b->setFixedSize(26, 22);
    b->setEnabled(enabled);
    QColor c = enabled ? qcolor(pal.entry(11)) : qcolor(pal.text_secondary.with_alpha_factor(0.5f));
    b->setIcon(QIcon(cached_symbol(icon, 14, c)));
    b->setIconSize(QSize(14, 14));
    b->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    b->setStyleSheet(enabled ? QStringLiteral("QPushButton { border:none; border-radius:5px; background:transparent; }"
                                              "QPushButton:hover { background:%1; }")
                                   .arg(css(pal.hover))
                             : QStringLiteral("QPushButton { border:none; background:transparent; }"));
    return b;
}

QWidget* input_field(QLineEdit* input, const theme::Palette& pal, int width, bool mono) {
    auto* box = new QFrame;
    box->setObjectName("input-box");
    // The box draws the border and background, so the inner line edit is made transparent and
    // borderless to avoid a second frame.
    box->setStyleSheet(QStringLiteral("QFrame#input-box { background:%1; border:1px solid %2; border-radius:6px; }"
                                      "QLineEdit { background:transparent; border:none; font-size:12px; color:%3; %4 }")
                           .arg(css(pal.entry(13)), css(pal.separator), css(pal.text),
                                mono ? QStringLiteral("font-family:'DejaVu Sans Mono';") : QString()));
    box->setFixedHeight(26);
    // Zero or a negative width leaves the width to the surrounding layout.
    if (width > 0) box->setFixedWidth(width);
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(6, 0, 6, 0);
    l->addWidget(input);
    // Adding the input to the layout moves it into this box, and Qt hides a widget when its parent
    // changes. show() makes it appear together with the box.
    input->show();
    return box;
}

QWidget* textarea_field(QPlainTextEdit* input, const theme::Palette& pal, int height) {
    auto* box = new QFrame;
    box->setObjectName("textarea-box");
    box->setStyleSheet(QStringLiteral("QFrame#textarea-box { background:%1; border:1px solid %2; border-radius:6px; }"
                                      "QPlainTextEdit { background:transparent; border:none; font-size:12px; color:%3; }")
                           .arg(css(pal.entry(13)), css(pal.separator), css(pal.text)));
    // The height stays fixed however much is typed; longer text scrolls inside the box.
    box->setFixedHeight(height);
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(2, 0, 2, 0);
    l->addWidget(input);
    input->show();
    return box;
}

namespace {

// Monospaced text in a tinted box that wraps anywhere: a launch line or a
// URL is often one long word, and must not widen the page. Selectable, and
// copied exactly as it is.
class CodeText final : public QTextEdit {
public:
    static constexpr int PAD_X = 8, PAD_Y = 5;
    explicit CodeText(const QString& text) {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        f.setPixelSize(12);
        setFont(f);
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Focus comes only from a click, so the Tab key passes over the text.
        setFocusPolicy(Qt::ClickFocus);
        setFrameShape(QFrame::NoFrame);
        // Scroll bars can stay off because the height hints below always ask for room for the
        // whole text.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The document adds no margin of its own; the padding comes from the viewport. The height
        // calculation depends on this split.
        document()->setDocumentMargin(0);
        setViewportMargins(PAD_X, PAD_Y, PAD_X, PAD_Y);
        setPlainText(text);
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    bool hasHeightForWidth() const override { return true; }
    // Lays out a copy of the text at the given width and adds the padding. Using a separate
    // document leaves the visible layout untouched while Qt tries different widths.
    int heightForWidth(int width) const override {
        QTextDocument doc;
        doc.setDefaultFont(font());
        doc.setDocumentMargin(0);
        // The copy needs the same wrap mode, or a long word would be measured as one unbroken line
        // and the height would come out too small.
        doc.setDefaultTextOption(document()->defaultTextOption());
        doc.setPlainText(toPlainText());
        // A negative text width means "no wrapping" to QTextDocument, so a box narrower than its
        // padding is measured at 1 pixel instead.
        doc.setTextWidth(std::max(1, width - 2 * PAD_X));
        return static_cast<int>(std::ceil(doc.size().height())) + 2 * PAD_Y;
    }
    QSize sizeHint() const override {
        QTextDocument doc;
        doc.setDefaultFont(font());
        doc.setDocumentMargin(0);
        doc.setPlainText(toPlainText());
        // No text width is set on this document, so idealWidth is that of the longest unwrapped
        // line. Rounding up and the extra pixel leave a little slack so the line still fits.
        const int w = static_cast<int>(std::ceil(doc.idealWidth())) + 2 * PAD_X + 1;
        return {w, heightForWidth(w)};
    }
    QSize minimumSizeHint() const override {
        // Room for about four characters lets a layout squeeze the box far below its preferred
        // width, and the text then wraps.
        const int w = 2 * PAD_X + 4 * fontMetrics().averageCharWidth();
        return {w, heightForWidth(w)};
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QTextEdit::resizeEvent(e);
        // The needed height depends on the width, so each resize tells the layout to ask for it
        // again.
        updateGeometry();
    }
};

}  // namespace

QWidget* code_text(std::string_view text, const theme::Palette& pal) {
    auto* t = new CodeText(qs(text));
    t->setStyleSheet(QStringLiteral("QTextEdit { background:%1; border:none; border-radius:6px; color:%2; }")
                         .arg(css(pal.hover), css(pal.text)));
    return t;
}

// Adds invisible break points to words longer than long_word characters, so a wrapping label can
// split them. With long_word = 4, "ab/cdefgh" gets one after "ab/" and one after "cdef". Spaces
// are kept as they are, including repeated ones. The result is for display only, since copied text
// would contain the extra characters.
std::string breakable(std::string_view text, size_t long_word) {
    static constexpr std::string_view ZWSP = "\u200b";
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t space = text.find(' ', start);
        std::string_view word = text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (util::char_count(word) <= long_word) {
            out += word;
        } else {
            // After each separator, and after every long_word characters without one.
            size_t run = 0;
            for (size_t i = 0; i < word.size();) {
                const auto lead = static_cast<unsigned char>(word[i]);
                // The first byte gives the length of the UTF-8 character, so a break never lands
                // inside one. A stray continuation byte counts as a single character.
                size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                // Stops a character that is cut off at the end of the word from reading past it.
                n = std::min(n, word.size() - i);
                out += word.substr(i, n);
                const char c = word[i];
                i += n;
                ++run;
                const bool sep = n == 1 && std::string_view("/\\-_.=,:;@&?+").find(c) != std::string_view::npos;
                // No break point is added after the last character, where the word ends anyway.
                if ((sep || run >= long_word) && i < word.size()) {
                    out += ZWSP;
                    run = 0;
                }
            }
        }
        if (space == std::string_view::npos) break;
        out += ' ';
        start = space + 1;
    }
    return out;
}

namespace {
// Shared between the menu's handler and the button, so the options outlive the dropdown_menu call
// that received them.
struct DropdownData {
    std::vector<DropdownOption> options;
};
}  // namespace

// The menu is filled each time it is about to open, from the options given here. Ticks therefore
// show the state at construction, and choosing an entry changes neither them nor the button's
// label; the handler has to cause a redraw for that.
QPushButton* dropdown_menu(std::string_view id, std::string_view label, std::vector<DropdownOption> options) {
    auto* b = new QPushButton(qs(label));
    b->setObjectName(qs(id));
    auto shared = std::make_shared<DropdownData>(DropdownData{std::move(options)});
    auto* menu = new QMenu(b);
    menu->setObjectName(QStringLiteral("dropdown-menu:") + qs(id));
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, shared] {
        menu->clear();
        for (const DropdownOption& o : shared->options) {
            QAction* a = menu->addAction(qs(o.label));
            a->setCheckable(true);
            a->setChecked(o.ticked);
            // Each action holds its own copy of the handler, so it does not point into the options
            // vector.
            auto handler = o.on_click;
            QObject::connect(a, &QAction::triggered, a, [handler] {
                if (handler) handler();
            });
        }
    });
    b->setMenu(menu);
    // A plain pointer that owns nothing: it is valid only while the button exists.
    b->setProperty("tovra-dropdown", QVariant::fromValue(static_cast<void*>(shared.get())));
    // Keep the options alive as long as the button.
    QObject::connect(b, &QObject::destroyed, [shared] {});
    return b;
}

// Picks an option without opening the menu. An index past the end, or a button without a menu,
// does nothing.
void run_dropdown_option(QPushButton* dropdown, size_t index) {
    QMenu* m = dropdown->menu();
    if (!m) return;
    // The entries exist only after this signal has filled the menu; without it, a menu that was
    // never opened has no actions.
    emit m->aboutToShow();
    auto actions = m->actions();
    if (index < static_cast<size_t>(actions.size())) actions[static_cast<qsizetype>(index)]->trigger();
}

namespace {

// An on/off switch: a rounded track, the accent colour when on, with a round
// knob that sits on the side of the state. Still a check box underneath, so
// keyboard focus, Space and the toggled signal work as for any check box.
class Switch final : public QCheckBox {
public:
    Switch() {
        setFixedSize(kWidth, kHeight);
        setAttribute(Qt::WA_Hover);
    }
    static constexpr int kWidth = 34, kHeight = 20;

protected:
    // The whole switch reacts to clicks, rather than just the area where the style would place a
    // check box's indicator and label.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        const theme::Palette pal = theme::palette(desktop_prefers_dark());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the one-pixel focus outline inside the widget, where it is
        // not clipped.
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = isChecked() ? qcolor(pal.accent) : qcolor(pal.is_dark ? theme::Rgba{255, 255, 255, 46}
                                                                             : theme::Rgba{0, 0, 0, 38});
        // Halves whatever alpha the track already has, so a disabled switch still shows whether it
        // is on.
        if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        if (hasFocus()) {
            p.setPen(QPen(qcolor(pal.accent.with_alpha_factor(0.5f)), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        }
        const qreal d = kHeight - 4;
        // The knob is 16 wide with a gap of 2, so it starts at x = 2 when off and at 34 - 2 - 16 =
        // 16 when on.
        const qreal x = isChecked() ? kWidth - 2 - d : 2;
        p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(QRectF(x, 2, d, d));
    }
};

}  // namespace

QCheckBox* toggle(std::string_view id, bool on, std::function<void(bool)> on_change, std::string_view tooltip) {
    auto* c = new Switch;
    c->setObjectName(qs(id));
    // Set before the signal is connected, so the initial state does not reach on_change. Later
    // setChecked calls that change the state do.
    c->setChecked(on);
    if (!tooltip.empty()) c->setToolTip(qs(tooltip));
    c->setCursor(Qt::PointingHandCursor);
    QObject::connect(c, &QCheckBox::toggled, c, [on_change](bool v) {
        if (on_change) on_change(v);
    });
    return c;
}

QPushButton* button(std::string_view id, std::string_view label, std::function<void()> on_click,
                    const theme::Palette& pal, bool primary, bool enabled) {
    auto* b = new QPushButton(qs(label));
    b->setObjectName(qs(id));
    b->setEnabled(enabled);
    b->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (primary)
        b->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:%2; border:none; border-radius:7px;"
                                        "padding:5px 14px; font-size:13px; font-weight:500; }"
                                        "QPushButton:disabled { background:%3; color:%4; }")
                             .arg(css(pal.accent), css(pal.on_selection), css(pal.hover), css(pal.text_secondary)));
    else {
        // The kit's palette gives disabled buttons the enabled text colour:
        // a button that does nothing in its state must look so.
        QPalette p = b->palette();
        p.setColor(QPalette::Disabled, QPalette::ButtonText, launcher::view::qcolor(pal.text_secondary.with_alpha_factor(0.5f)));
        b->setPalette(p);
    }
    QObject::connect(b, &QPushButton::clicked, b, [on_click] {
        if (on_click) on_click();
    });
    return b;
}

QLineEdit* new_input(std::string_view placeholder, std::string_view initial) {
    auto* e = new QLineEdit(qs(initial));
    e->setPlaceholderText(qs(placeholder));
    return e;
}

QPlainTextEdit* new_textarea(std::string_view placeholder, std::string_view initial) {
    auto* e = new QPlainTextEdit(qs(initial));
    e->setPlaceholderText(qs(placeholder));
    return e;
}

// The line is written before rerender runs, so the redraw already shows the new status.
void set_status(StatusLine& line, const Result<std::string>& result, const std::function<void()>& rerender) {
    if (result) line = {StatusLine::Kind::Ok, *result};
    else line = {StatusLine::Kind::Error, result.error().to_string()};
    if (rerender) rerender();
}

void mark_secret_saved(QLineEdit* input) {
    // Clearing removes the typed secret from the field and lets the placeholder show, which Qt
    // displays only while the field is empty. Handlers connected to textChanged see the empty
    // text.
    input->clear();
    input->setPlaceholderText(qs(tr("已存入密钥环（输入新值可替换）", "Saved in the keyring (type to replace)")));
    input->update();
}

// Null children are skipped, so a caller can pass an optional widget without building a separate
// list.
QWidget* column(std::initializer_list<QWidget*> children, int gap) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(gap);
    for (QWidget* c : children)
        if (c) l->addWidget(c);
    return w;
}

QWidget* row(std::initializer_list<QWidget*> children, int gap, bool stretch_at_end) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(gap);
    for (QWidget* c : children)
        if (c) l->addWidget(c);
    // The stretch takes up the spare width, which keeps the children together at the start of the
    // row.
    if (stretch_at_end) l->addStretch(1);
    return w;
}

}  // namespace tovra::settings::widgets
