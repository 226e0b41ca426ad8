/*
 * Shows the panel for one text recognition, from the captured image to the buttons that act on the
 * result. open builds a ResultView, makes it the shared result window and runs the recognition on
 * the background executor; the outcome is posted back to the foreground, where finish stores it in
 * the view's state and render rebuilds the widgets from that state. Keys and buttons lead to the
 * same few actions. Those that close the panel post a foreground step, so the view is not closed
 * inside its own event handler.
 */
#include "capture/result.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "capture/native.hpp"
#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "hotkey/keycaps.hpp"
#include "launcher/theme.hpp"
#include "launcher/view/component_theme.hpp"
#include "launcher/view/paint.hpp"
#include "panel/panel.hpp"
#include "platform/workspace.hpp"
#include "util/lang.hpp"

namespace tovra::capture {

// Makes the view the one result window and closes the one before; null just closes. The new
// pointer is stored first, so code that runs while the old window closes already sees the new
// state. Passing the current view again leaves it open.
void replace_result_window(result::ResultView* view) {
    Captures& c = captures();
    QPointer<QWidget> old = c.result_window;
    c.result_window = view;
    if (old && old != view) {
        old->close();
        old->deleteLater();
    }
}

}  // namespace tovra::capture

namespace tovra::capture::result {

namespace ss = providers::screenshot;
using launcher::view::qcolor;
using launcher::view::qstr;

namespace {

// A button of the panel: its label, then the key that does the same in a
// smaller, dimmer face. It is always as wide as both need, so no label is cut.
class KeyButton final : public QPushButton {
public:
    // The base class gets label and keys as one text, but paintEvent draws the two parts itself,
    // each in its own font. WA_Hover makes Qt repaint when the pointer enters or leaves, which is
    // what updates the background colour.
    KeyButton(const QString& label, const QString& keys, QColor bg, QColor hover, QColor fg, QWidget* parent)
        : QPushButton(label + "  " + keys, parent), label_(label), keys_(keys), bg_(bg), hover_(hover), fg_(fg) {
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        label_font_ = font();
        label_font_.setPixelSize(12);
        keys_font_ = font();
        keys_font_.setPixelSize(11);
    }
    QSize sizeHint() const override {
        // Padding, label, gap, keys, padding, rounded up: a label of 24.3 and keys of 30.2 give 8
        // + 24.3 + 5 + 30.2 + 8 = 75.5, so 76.
        const qreal w = kPad + QFontMetricsF(label_font_).horizontalAdvance(label_) + kGap +
                        QFontMetricsF(keys_font_).horizontalAdvance(keys_) + kPad;
        return {static_cast<int>(std::ceil(w)), 26};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(underMouse() ? hover_ : bg_);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        const qreal lw = QFontMetricsF(label_font_).horizontalAdvance(label_);
        p.setPen(fg_);
        p.setFont(label_font_);
        // The extra pixel keeps a fractional text width from clipping the last letter; the keys'
        // position is computed without it.
        p.drawText(QRectF(kPad, 0, lw + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
        QColor dim = fg_;
        dim.setAlphaF(fg_.alphaF() * 0.65);
        p.setPen(dim);
        p.setFont(keys_font_);
        p.drawText(QRectF(kPad + lw + kGap, 0, width() - kPad - lw - kGap, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   keys_);
    }

private:
    static constexpr qreal kPad = 8, kGap = 5;
    QString label_, keys_;
    QColor bg_, hover_, fg_;
    QFont label_font_, keys_font_;
};

}  // namespace

std::string OcrState::text() const {
    switch (kind) {
    case Kind::Pending: return tovra::tr("识别中…", "Recognizing…");
    case Kind::Failed: return tovra::tr("识别失败", "Recognition failed");
    case Kind::Done: return ss::summary(result);
    }
    return {};
}

// Works in points from the screen's top-left corner, y down. The panel goes to the first spot that
// lies wholly inside the visible frame: right of the selection, left of it, below, above, each
// with a gap of 12. For a selection at x 200 and 100 wide, the right spot starts at 312 and the
// left one ends at 188.
platform::Point place(const CapturedImage& image) {
    const platform::Rect& r = image.rect;
    const platform::Rect& v = image.visible_frame;
    const double right = v.x + v.width, bottom = v.y + v.height;
    auto fits = [&](platform::Point p) {
        return p.x >= v.x && p.y >= v.y && p.x + kWidth <= right && p.y + kHeight <= bottom;
    };
    // The side spots slide up or down to stay visible. The inner max keeps the upper bound from
    // falling under the lower one when the visible frame is shorter than the panel, which
    // std::clamp does not allow.
    const double y0 = std::clamp(r.y, v.y, std::max(v.y, bottom - kHeight));
    std::vector<platform::Point> candidates = {{r.x + r.width + 12, y0}, {r.x - 12 - kWidth, y0}};
    if (r.x >= v.x) candidates.push_back({r.x, r.y + r.height + 12});
    candidates.push_back({r.x, r.y - 12 - kHeight});
    // The starting point when no candidate fits: the selection's own corner, so the panel then
    // covers part of the selection.
    platform::Point p{r.x, r.y};
    for (const auto& c : candidates)
        if (fits(c)) {
            p = c;
            break;
        }
    // A spot that fits passes through unchanged; this moves the fallback inside. In a visible
    // frame smaller than the panel, the panel sticks to the top-left corner.
    p.x = std::clamp(p.x, v.x, std::max(v.x, right - kWidth));
    p.y = std::clamp(p.y, v.y, std::max(v.y, bottom - kHeight));
    return p;
}

platform::Rect window_frame(const CapturedImage& image) {
    platform::Point p = place(image);
    const platform::Rect& s = image.screen_frame;
    // Flips y for the window set-up, whose origin is the panel's bottom-left corner: on a screen
    // at y 0 and 900 high, a panel placed 100 down has its bottom edge at 800 - kHeight.
    return {s.x + p.x, s.y + s.height - p.y - kHeight, kWidth, kHeight};
}

bool copy_text(const std::string& text) {
    // A dry run leaves the clipboard alone and records the text as an event instead, with line
    // breaks replaced so that it stays on one line. It reports success, so the panel looks as it
    // would after a real copy.
    if (dry_run::is_active()) {
        std::string shown;
        for (char ch : text) {
            if (ch == '\n') shown += "⏎";
            else shown += ch;
        }
        trace(fmt::format("[dry-run] copy text {}", shown));
        return true;
    }
    if (auto r = ss::write_pasteboard_text(text); !r) {
        util::warn(fmt::format("复制识别结果失败：{}", r.error().to_string()));
        return false;
    }
    return true;
}

namespace {

std::function<void(const std::string&)> translate_opener;

void open_translate(const std::string& text) {
    // Until set_open_translate has been called, the text is dropped with a warning.
    if (!translate_opener) {
        util::warn("启动器还没创建");
        return;
    }
    translate_opener(text);
}

std::vector<std::string> configured_languages() { return config::current()->screenshot.ocr_languages; }

QString css(theme::Rgba c) {
    // CSS takes the alpha as a fraction: 128 becomes 128 / 255 = 0.502.
    return QString("rgba(%1,%2,%3,%4)").arg(c.r).arg(c.g).arg(c.b).arg(c.a / 255.0, 0, 'f', 3);
}

// Starts moving the window when the header is pressed.
class HeaderDrag final : public QObject {
public:
    using QObject::QObject;
    // Hands the drag to the window system and consumes the press. The native window must exist for
    // that, and in the self-test the window stays where it was put.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && !offscreen_for_self_test()) {
            auto* me = static_cast<QMouseEvent*>(event);
            auto* w = qobject_cast<QWidget*>(watched);
            if (me->button() == Qt::LeftButton && w && w->window()->windowHandle()) {
                w->window()->windowHandle()->startSystemMove();
                return true;
            }
        }
        return false;
    }
};

// Keys pressed in the text area reach the panel's key handler first.
class KeyForward final : public QObject {
public:
    // The view is also the parent, so the filter is destroyed with it and view_ does not dangle.
    explicit KeyForward(ResultView* view) : QObject(view), view_(view) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers m = ke->modifiers();
        std::string name;
        switch (ke->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: name = "enter"; break;
        case Qt::Key_T: name = "t"; break;
        case Qt::Key_O: name = "o"; break;
        case Qt::Key_Escape: name = "escape"; break;
        // Other keys, such as arrows and Ctrl+C, go on to the widget that has the focus.
        default: return false;
        }
        // Qt's ControlModifier is passed as command and MetaModifier as control, so Ctrl+T arrives
        // as command with "t". The result decides whether the event stops here: Shift+Enter is not
        // handled and continues to the widget.
        return view_->on_key_down(name, m & Qt::ControlModifier, m & Qt::MetaModifier, m & Qt::AltModifier,
                                  m & Qt::ShiftModifier);
    }

private:
    ResultView* view_;
};

}  // namespace

ResultView::ResultView(std::vector<std::string> languages, CapturedImage capture, QWidget* parent)
    : QWidget(parent), languages_(std::move(languages)), capture_(std::move(capture)) {
    setObjectName("capture-result");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setFixedSize(static_cast<int>(kWidth), static_cast<int>(kHeight));
    // The view filters its own key events too, so the shortcuts work while there is no text area
    // to hold the focus.
    installEventFilter(new KeyForward(this));
    // Must exist before render(), which fetches it with layout() and casts it without a check.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    render();
}

// Takes the outcome on the main thread. A failure keeps only its message for the panel body. On
// success the copy and the text area come before render(), because render() reads copied_ for the
// badge and places text_area_ in the new content.
void ResultView::finish(Result<ss::OcrResult> outcome) {
    if (!outcome) {
        const std::string text = outcome.error().to_string();
        util::warn(fmt::format("识别文字失败：{}", text));
        state_.kind = OcrState::Kind::Failed;
        state_.error = text;
        render();
        return;
    }
    ss::set_last_text(outcome->text);
    // With no text, the clipboard keeps what it had and no text area is made; render() then lists
    // the codes or shows a hint.
    if (!outcome->text.empty()) {
        copied_ = copy_text(outcome->text);
        text_area_ = new QPlainTextEdit(this);
        text_area_->setObjectName("capture-result-text");
        text_area_->setPlainText(qstr(outcome->text));
        text_area_->setReadOnly(true);
        text_area_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text_area_->installEventFilter(new KeyForward(this));
    }
    // The language line names the languages the text was read in: one
    // skipped for a missing pack is left out.
    if (!outcome->languages.empty()) languages_ = outcome->languages;
    state_.kind = OcrState::Kind::Done;
    // Moved last, since the text and the languages above are still read from the outcome.
    state_.result = std::move(*outcome);
    trace(fmt::format("recognized copied={}", copied_ ? "true" : "false"));
    render();
}

// Copies again even if finish() already did, as the clipboard may have changed since. The panel
// closes whether or not there was text to copy.
void ResultView::copy() {
    if (state_.kind == OcrState::Kind::Done && !state_.result.text.empty()) copy_text(state_.result.text);
    close_panel();
}

void ResultView::translate() {
    if (state_.kind != OcrState::Kind::Done || state_.result.text.empty()) return;
    // A copy, because the posted step closes the view before it uses the text.
    std::string text = state_.result.text;
    services().foreground->post([text] {
        replace_result_window(nullptr);
        // Stored before the launcher opens. restore_front_app is not called on this path, since
        // the focus is meant for the launcher.
        panel::pending_return_app_pid.store(captures().front_pid);
        open_translate(text);
    });
}

void ResultView::open_link() {
    if (state_.kind != OcrState::Kind::Done) return;
    auto found = ss::links(state_.result.codes);
    // Without a link the panel stays open; with several, only the first is opened. A link that
    // fails to open gives a warning, and the panel still closes.
    if (found.empty()) return;
    std::string link = found.front();
    if (dry_run::is_active()) {
        services().foreground->post([link] { trace(fmt::format("[dry-run] open {}", link)); });
    } else if (auto r = platform::workspace().open(link); !r) {
        util::warn(fmt::format("打开链接失败：{}", r.error().to_string()));
    }
    close_panel();
}

void ResultView::close_panel() {
    services().foreground->post([] {
        // Clears the result window first: the step that restore_front_app posts does nothing while
        // one is open.
        replace_result_window(nullptr);
        restore_front_app();
    });
}

// Returns whether the key was used. Enter must come without modifiers, whereas T and O only need
// command, so Ctrl+Shift+T translates too, and Escape closes with any modifiers. Ctrl+T counts as
// used even while there is no text yet and translate() does nothing.
bool ResultView::on_key_down(std::string_view key, bool command, bool control, bool alt, bool shift) {
    if (key == "enter" && !command && !control && !alt && !shift) {
        copy();
        return true;
    }
    if (key == "t" && command) {
        translate();
        return true;
    }
    if (key == "o" && command) {
        open_link();
        return true;
    }
    if (key == "escape") {
        close_panel();
        return true;
    }
    return false;
}

void ResultView::keyPressEvent(QKeyEvent* event) {
    // Keys reach the view through its event filter; what is left passes on.
    QWidget::keyPressEvent(event);
}

void ResultView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void ResultView::paintEvent(QPaintEvent*) {
    const theme::Palette pal = theme::palette(theme::component_theme_is_dark());
    // The body lets little through under a compositor, so text behind never
    // shows in the rows; without one it is opaque inside the window's shape.
    theme::Rgba fill = pal.background;
    // Asked on each paint, so a compositor that starts or stops takes effect with the next
    // repaint. It comes before the painter is opened on the widget.
    fill.a = shape_rounded_window(this, 14, kComposedBodyAlpha);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // The half-pixel inset centres the 1-pixel outline on the outermost pixels; on the bare edge,
    // half of it would fall outside the widget.
    body.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(body, qcolor(fill));
    p.setPen(QPen(qcolor(pal.separator), 1));
    p.drawPath(body);
}

// Throws away the old content and builds header, body, language line and buttons anew from the
// state. Only the text area is carried over.
void ResultView::render() {
    const theme::Palette pal = theme::palette(theme::component_theme_is_dark());
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (text_area_) {
        // Taken out of content_ before that is deleted; as its child, the text area would be
        // deleted with it.
        text_area_->setParent(this);
        text_area_->hide();
    }
    if (content_) {
        layout->removeWidget(content_);
        // Deleted at once, so render() must not be called from a signal or event of a widget
        // inside content_. The button actions don't call it.
        delete content_;
    }
    content_ = new QWidget(this);
    layout->addWidget(content_);
    auto* col = new QVBoxLayout(content_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    const QString text_css = QString("color:%1;").arg(css(pal.text));
    const QString secondary_css = QString("color:%1;").arg(css(pal.text_secondary));
    const bool done = state_.kind == OcrState::Kind::Done;
    const std::string& text = state_.result.text;

    // Header.
    auto* header = new QWidget(content_);
    header->setObjectName("capture-result-header");
    header->installEventFilter(new HeaderDrag(header));
    auto* hrow = new QHBoxLayout(header);
    hrow->setContentsMargins(0, 0, 0, 0);
    hrow->setSpacing(8);
    auto* icon = new QLabel(header);
    {
        // The icon is painted into 52 by 52 pixels and shown at 26 by 26. The ratio is set after
        // painting, so the painter's coordinates are plain pixels.
        const int px = 26, dpr = 2;
        QPixmap tile(px * dpr, px * dpr);
        tile.fill(Qt::transparent);
        QPainter ip(&tile);
        ip.setRenderHint(QPainter::Antialiasing);
        launcher::view::paint_icon(ip, QRectF(0, 0, px * dpr, px * dpr), Icon::symbol("scan-text", Tint::Indigo), pal);
        ip.end();
        tile.setDevicePixelRatio(dpr);
        icon->setPixmap(tile);
        icon->setFixedSize(px, px);
    }
    hrow->addWidget(icon);
    auto* title = new QLabel(qstr(state_.text()), header);
    title->setObjectName("capture-result-title");
    title->setStyleSheet(text_css + "font-size:14px;font-weight:600;");
    // The stretch gives the title the spare width and pushes the badge to the right edge.
    hrow->addWidget(title, 1);
    if (done && copied_) {
        auto [bg, fg] = theme::badge_colors(3, pal.is_dark);
        auto* badge = new QLabel(qstr(tovra::tr("已复制", "Copied")), header);
        badge->setObjectName("capture-result-badge");
        badge->setStyleSheet(QString("background:%1;color:%2;border-radius:4px;padding:1px 6px;font-size:11px;")
                                 .arg(css(bg), css(fg)));
        hrow->addWidget(badge);
    }
    col->addWidget(header);

    // Body.
    if (done && text_area_ && !text.empty()) {
        text_area_->setParent(content_);
        text_area_->setStyleSheet(QString("QPlainTextEdit{%1background:%2;border:1px solid %3;border-radius:8px;"
                                          "font-size:13px;padding:4px;}")
                                      .arg(text_css, css(pal.field), css(pal.separator)));
        // setParent() hides a widget, so it has to be shown again.
        text_area_->show();
        col->addWidget(text_area_, 1);
    } else {
        std::string body;
        if (state_.kind == OcrState::Kind::Pending) {
            body = tovra::tr("正在识别选区里的文字…", "Recognizing the text in your selection…");
        } else if (state_.kind == OcrState::Kind::Failed) {
            body = state_.error;
        } else if (!state_.result.codes.empty()) {
            // Codes without text are listed one per line, with a break only between two of them.
            for (const auto& c : state_.result.codes) body += (body.empty() ? "" : "\n") + c;
        } else {
            body = tovra::tr("这块区域里没有可识别的文字。可以把选区框得更紧一些再试；日文、韩文等要到设置 › 截图里打开对应的识别语言。",
                      "There’s no readable text in this area. Try a tighter selection; for Japanese, Korean and "
                      "other languages, turn them on in Settings › Screenshot.");
        }
        auto* label = new QLabel(qstr(body), content_);
        label->setObjectName("capture-result-body");
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setStyleSheet(text_css + "font-size:13px;");
        col->addWidget(label, 1);
    }

    // Language line.
    std::string line = fmt::format("{} · {} × {} px", ss::language_names(languages_), capture_.width, capture_.height);
    if (done && copied_) line = tovra::trf("已自动复制到剪贴板 · {}", "Copied to the clipboard automatically · {}", line);
    auto* lang = new QLabel(qstr(line), content_);
    lang->setObjectName("capture-result-languages");
    lang->setWordWrap(true);
    lang->setStyleSheet(secondary_css + "font-size:11px;");
    col->addWidget(lang);

    // Buttons.
    auto* buttons = new QWidget(content_);
    auto* brow = new QHBoxLayout(buttons);
    brow->setContentsMargins(0, 0, 0, 0);
    brow->setSpacing(6);
    const bool has_text = done && !text.empty();
    const bool has_link = done && !ss::links(state_.result.codes).empty();
    // The click handler outlives this call, so it holds a guarded pointer and a copy of the
    // action, not references to locals.
    QPointer<ResultView> self(this);
    auto add = [&](const char* id, std::string label, std::string_view hint, bool primary, auto run) {
        // Key hints as this keyboard labels the keys ("⌘T" is Ctrl+T here).
        const std::string keys = hint == "Esc" ? std::string(hint) : hotkey::linux_key_text(hint, "+", hotkey::KeyStyle::Caps);
        const theme::Rgba bg = primary ? pal.accent : pal.control;
        const theme::Rgba fg = primary ? theme::Rgba{255, 255, 255, 255} : pal.text;
        auto* b = new KeyButton(qstr(label), qstr(keys), qcolor(bg), qcolor(primary ? bg.with_alpha_factor(0.85f) : pal.hover),
                                qcolor(fg), buttons);
        b->setObjectName(id);
        // The focus stays on the view or the text area, so Enter keeps meaning copy after a button
        // was clicked.
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        QObject::connect(b, &QPushButton::clicked, buttons, [self, run] {
            if (self) run(*self);
        });
        brow->addWidget(b);
    };
    if (has_text) {
        add("capture-result-copy", tovra::tr("复制", "Copy"), "↵", true, [](ResultView& v) { v.copy(); });
        add("capture-result-translate", tovra::tr("翻译", "Translate"), "⌘T", false, [](ResultView& v) { v.translate(); });
    }
    // The accent colour marks one main action: Copy when there is text, otherwise the link.
    if (has_link)
        add("capture-result-link", tovra::tr("打开链接", "Open Link"), "⌘O", !has_text, [](ResultView& v) { v.open_link(); });
    // Keeps Close at the right edge, apart from the other buttons.
    brow->addStretch(1);
    add("capture-result-close", tovra::tr("关闭", "Close"), "Esc", false, [](ResultView& v) { v.close_panel(); });
    col->addWidget(buttons);
    // Widgets added to a window that is already shown stay hidden until shown.
    content_->show();
    update();
}

void set_open_translate(std::function<void(const std::string&)> open) { translate_opener = std::move(open); }

void open(const CapturedImage& image) {
    if (!QApplication::instance()) {
        report_error(Error("no application").context(tovra::tr("打开识别结果窗口失败", "Couldn't open the text recognition window")));
        return;
    }
    auto* view = new ResultView(configured_languages(), image);
    // Nothing else owns the view: closing it deletes it, and the QPointers to it turn null.
    view->setAttribute(Qt::WA_DeleteOnClose, true);
    const bool off_screen = offscreen_for_self_test();
    configure_native_window(view, NativeWindowKind::ResultPanel, window_frame(image), off_screen);
    show_native_window(view, true, off_screen);
    view->setFocus(Qt::OtherFocusReason);
    // Done after the new panel is shown, so the old one closes behind it and there is no moment
    // without a result window between the two.
    replace_result_window(view);
    trace("recognizing");

    QPointer<ResultView> handle(view);
    std::vector<std::string> languages = configured_languages();
    // An image without data becomes empty bytes, so the recognizer gets a valid string and its
    // outcome reaches the panel the usual way. The shared pointer spares a copy of the image.
    std::shared_ptr<const std::string> png = image.png ? image.png : std::make_shared<const std::string>();
    // The worker only carries the handle along; it is tested and used on the foreground executor,
    // as widgets belong to the main thread.
    services().background->post([handle, png, languages] {
        auto outcome = ss::recognize_text(*png, languages);
        services().foreground->post([handle, outcome = std::move(outcome)]() mutable {
            // A panel closed or replaced meanwhile drops the result.
            if (handle && captures().result_window == handle) handle->finish(std::move(outcome));
        });
    });
}

}  // namespace tovra::capture::result
