/*
 * Draws and drives the field that shows a shortcut and records a new one. The state lives in rec_,
 * which is handed to the hotkey::conflict functions on clicks, keys and loss of focus; its
 * callbacks lead back into the widget. rec_.repaint is the main way back: it first brings the
 * keyboard grab in line with rec_.recording, then rebuilds the contents. Recording suspends the
 * hot keys, so each way out of it, destruction included, has to resume them.
 */
#include "settings/hotkey.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "config/store.hpp"
#include "hotkey/keycaps.hpp"
#include "launcher/ui/builders.hpp"
#include "launcher/view/paint.hpp"
#include "settings/desktop.hpp"
#include "settings/widgets.hpp"
#include "util/lang.hpp"

namespace tovra::settings {

using widgets::css;
using widgets::qs;

// While this is set, losing the focus does not end a recording; see focusOutEvent. It is static,
// so it applies to all recorders at once.
bool RecorderWidget::parking = false;

RecorderWidget::RecorderWidget(hotkey::GlobalCommand command, bool clearable, bool compact, OnChange on_change)
    : compact_(compact) {
    setObjectName("hotkey-recorder");
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(compact ? 24 : 26);
    rec_.command = command;
    rec_.clearable = clearable;
    // Reads the configuration afresh at each call, so the widget holds no copy of the shortcut
    // that could go stale.
    rec_.configured = [command] { return hotkey::configured_shortcut(*config::current(), command); };
    rec_.emit_change = std::move(on_change);
    rec_.focus = [this] { setFocus(Qt::MouseFocusReason); };
    rec_.remove_focus = [this] {
        if (hasFocus()) clearFocus();
    };
    // The grab is settled before the drawing, and on_repaint runs last, when the new contents are
    // in place.
    rec_.repaint = [this] {
        sync_grab();
        render();
        on_repaint();
    };
    pulse_ = new QTimer(this);
    pulse_->setInterval(50);
    connect(pulse_, &QTimer::timeout, this, [this] {
        // One cycle takes 1100 ms in steps of 50 ms, so 22 ticks; the phase stays below 1 by
        // wrapping round.
        pulse_t_ += 50.0 / 1100.0;
        if (pulse_t_ >= 1) pulse_t_ -= 1;
        // content_ is set only while the recording contents are shown, as render clears it before
        // each rebuild.
        if (content_)
            if (auto* eff = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect()))
                eff->setOpacity(pulse_opacity(pulse_t_));
    });
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(compact ? 6 : 10, 0, 6, 0);
    l->setSpacing(4);
    // Must come after the callbacks, the timer and the layout are set up, since render uses all
    // three.
    render();
}

RecorderWidget::~RecorderWidget() {
    // Closing the window or quitting while recording must not leave the hot keys suspended.
    rec_.repaint = [] {};
    // With both callbacks emptied, a call through rec_ from here on cannot reach into the widget
    // being destroyed.
    rec_.remove_focus = [] {};
    if (grabbed_) releaseKeyboard();
    if (rec_.recording) hotkey::conflict::resume_hotkeys(rec_);
}

// Gives null for an id that names no command, so the caller must check. The widget has no parent
// yet and belongs to the caller until it is put into a layout or given one.
RecorderWidget* RecorderWidget::create(std::string_view shortcut_id, OnChange on_change) {
    auto command = hotkey::command_for_id(shortcut_id);
    if (!command) return nullptr;
    return new RecorderWidget(*command, true, true, std::move(on_change));
}

std::optional<StatusMessage> RecorderWidget::status_message() const {
    std::optional<hotkey::RegistrationState> reg;
    // The registration is looked up only when idle, since the hot keys are suspended during a
    // recording and their state would say nothing about the shortcut.
    if (!rec_.recording) reg = hotkey::registration_state(rec_.command);
    return settings::status_message(rec_.status, rec_.recording, reg);
}

// Does nothing when idle, so it can be called without checking first. It asks for no repaint
// itself.
void RecorderWidget::end_recording() {
    if (rec_.recording) hotkey::conflict::resume_hotkeys(rec_);
}

void RecorderWidget::sync_grab() {
    // grabbed_ keeps grabs and releases in pairs however often this runs. A hidden widget takes no
    // grab; if it is still recording, a later repaint takes it once the widget is visible.
    if (rec_.recording && !grabbed_ && isVisible()) {
        grabKeyboard();
        grabbed_ = true;
    } else if (!rec_.recording && grabbed_) {
        releaseKeyboard();
        grabbed_ = false;
    }
}

// Throws away the child widgets and builds new ones from rec_, the configuration and the
// registration state. Nothing is updated in place, so pointers to the old children must not be
// kept across a call.
void RecorderWidget::render() {
    theme::Palette pal = theme::palette(desktop_prefers_dark());
    auto* l = static_cast<QHBoxLayout*>(layout());
    while (QLayoutItem* it = l->takeAt(0)) {
        // Later: the click being handled may be one of these widgets'.
        if (QWidget* w = it->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it leaves its widget alone, which is why
        // the two are disposed of separately.
        delete it;
    }
    // The old contents are waiting for deletion, so the pulse timer must not find them through
    // this pointer.
    content_ = nullptr;
    std::optional<std::string> current = rec_.configured ? rec_.configured() : std::nullopt;
    std::optional<hotkey::RegistrationState> reg;
    if (!rec_.recording) reg = hotkey::registration_state(rec_.command);
    // Recording takes precedence over trouble: the accent colour hides a status or registration
    // problem until the recording ends.
    theme::Rgba border = rec_.recording ? pal.accent
                         : (rec_.status.kind != hotkey::conflict::RecorderStatus::Kind::None || reg) ? pal.danger
                                                                                                     : pal.separator;
    // The selector names the object set in the constructor, which keeps the border and background
    // off the labels and buttons inside.
    setStyleSheet(QStringLiteral("QFrame#hotkey-recorder { background:%1; border:1px solid %2; border-radius:7px; }")
                      .arg(css(pal.entry(13)), css(border)));
    auto* content = new QWidget;
    auto* cl = new QHBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(4);
    auto text = [&](const std::string& t, theme::Rgba c) {
        auto* lab = new QLabel(qs(t));
        lab->setStyleSheet(QStringLiteral("font-size:12px; color:%1; background:transparent; border:none;").arg(css(c)));
        cl->addWidget(lab);
    };
    if (rec_.recording) {
        content->setObjectName("hotkey-waiting");
        const auto& f = rec_.live;
        if (f.control || f.alt || f.shift || f.cmd) {
            // The keys held, as the keyboard labels them ("cmd" is Ctrl, "ctrl" is Super).
            if (f.cmd) cl->addWidget(ui::pill("Ctrl", pal));
            if (f.alt) cl->addWidget(ui::pill("Alt", pal));
            if (f.shift) cl->addWidget(ui::pill("Shift", pal));
            if (f.control) cl->addWidget(ui::pill("Super", pal));
            text("…", pal.accent);
        } else {
            text(compact_ ? tovra::tr("按下…", "Press…") : tovra::tr("请按下快捷键…", "Press a shortcut…"), pal.accent);
        }
        // The effect fades the whole row of pills and text together. It starts from the current
        // phase, so a rebuild in mid-recording, as when a modifier goes down, does not make the
        // brightness jump.
        auto* eff = new QGraphicsOpacityEffect(content);
        eff->setOpacity(pulse_opacity(pulse_t_));
        content->setGraphicsEffect(eff);
        content_ = content;
        // The phase restarts only when a recording begins, not at each rebuild during it.
        if (!pulse_->isActive()) {
            pulse_t_ = 0;
            pulse_->start();
        }
    } else {
        pulse_->stop();
        if (current)
            for (const std::string& k : hotkey::linux_keycaps(recorder_keycaps(*current))) cl->addWidget(ui::pill(k, pal));
        else
            text(compact_ ? tovra::tr("未设置", "None") : tovra::tr("未设置 · 点按录制", "Not set · Click to record"), pal.text_secondary);
    }
    l->addWidget(content);
    // There has to be a shortcut to clear, so an unset command shows no such button even when it
    // is clearable.
    if (!rec_.recording && rec_.clearable && current) {
        auto* clear = new QPushButton;
        clear->setObjectName("hotkey-clear");
        clear->setFixedSize(16, 16);
        clear->setToolTip(qs(tovra::tr("清除快捷键", "Clear shortcut")));
        clear->setIcon(QIcon(widgets::cached_symbol("x", 10, QColor(255, 255, 255))));
        clear->setStyleSheet(QStringLiteral("QPushButton { background:%1; border:none; border-radius:8px; margin-left:2px; }")
                                 .arg(css(pal.text_secondary.with_alpha_factor(0.45f))));
        connect(clear, &QPushButton::clicked, this, [this] { hotkey::conflict::clear_shortcut(rec_); });
        l->addWidget(clear);
    }
    if (!rec_.recording) {
        if (auto def = hotkey::default_shortcut(rec_.command)) {
            auto d = hotkey::parse_shortcut(*def);
            // Shortcuts are compared in parsed form, so two spellings of the same one count as
            // equal. An unset or unreadable shortcut counts as different and gets the reset
            // button; a default that cannot be parsed offers none.
            bool differs = true;
            if (current && d)
                if (auto c = hotkey::parse_shortcut(*current); c && *c == *d) differs = false;
            if (differs && d) {
                auto* reset = new QPushButton;
                reset->setObjectName("hotkey-reset");
                reset->setFixedSize(20, 20);
                reset->setCursor(Qt::PointingHandCursor);
                reset->setToolTip(qs(trf("恢复默认（{}）", "Restore default ({})", hotkey::shortcut_label(*d))));
                reset->setIcon(QIcon(widgets::cached_symbol("undo-2", 13, launcher::view::qcolor(pal.text_secondary))));
                reset->setStyleSheet(QStringLiteral("QPushButton { border:none; border-radius:5px; background:transparent; }"
                                                    "QPushButton:hover { background:%1; }")
                                         .arg(css(pal.hover)));
                connect(reset, &QPushButton::clicked, this, [this] { hotkey::conflict::reset_to_default(rec_); });
                l->addWidget(reset);
            }
        }
    }
}

namespace {

// Translates a Qt key into the name used for shortcuts. The ranges rely on Qt numbering letters,
// digits and function keys consecutively: Key_F5 is Key_F1 + 4 and gives "f5".
std::string key_name(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    switch (key) {
        case Qt::Key_Space: return "space";
        case Qt::Key_Return: case Qt::Key_Enter: return "enter";
        // Qt reports Shift+Tab as Key_Backtab, so both must give the same name.
        case Qt::Key_Tab: case Qt::Key_Backtab: return "tab";
        case Qt::Key_Escape: return "escape";
        case Qt::Key_Backspace: return "backspace";
        case Qt::Key_Delete: return "delete";
        case Qt::Key_Up: return "up";
        case Qt::Key_Down: return "down";
        case Qt::Key_Left: return "left";
        case Qt::Key_Right: return "right";
        case Qt::Key_Home: return "home";
        case Qt::Key_End: return "end";
        case Qt::Key_PageUp: return "pageup";
        case Qt::Key_PageDown: return "pagedown";
        case Qt::Key_Control: return "control";
        case Qt::Key_Meta: case Qt::Key_Super_L: case Qt::Key_Super_R: return "super";
        case Qt::Key_Alt: case Qt::Key_AltGr: return "alt";
        case Qt::Key_Shift: return "shift";
        default: break;
    }
    // Punctuation, and its shifted forms on a US layout read as the unshifted key.
    static const std::pair<int, char> punct[] = {
        {Qt::Key_Minus, '-'}, {Qt::Key_Underscore, '-'}, {Qt::Key_Equal, '='}, {Qt::Key_Plus, '='},
        {Qt::Key_BracketLeft, '['}, {Qt::Key_BraceLeft, '['}, {Qt::Key_BracketRight, ']'}, {Qt::Key_BraceRight, ']'},
        {Qt::Key_Backslash, '\\'}, {Qt::Key_Bar, '\\'}, {Qt::Key_Semicolon, ';'}, {Qt::Key_Colon, ';'},
        {Qt::Key_Apostrophe, '\''}, {Qt::Key_QuoteDbl, '\''}, {Qt::Key_Comma, ','}, {Qt::Key_Less, ','},
        {Qt::Key_Period, '.'}, {Qt::Key_Greater, '.'}, {Qt::Key_Slash, '/'}, {Qt::Key_Question, '/'},
        {Qt::Key_QuoteLeft, '`'}, {Qt::Key_AsciiTilde, '`'}, {Qt::Key_Exclam, '1'}, {Qt::Key_At, '2'},
        {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'}, {Qt::Key_Percent, '5'}, {Qt::Key_AsciiCircum, '6'},
        {Qt::Key_Ampersand, '7'}, {Qt::Key_Asterisk, '8'}, {Qt::Key_ParenLeft, '9'}, {Qt::Key_ParenRight, '0'},
    };
    // A shifted digit arrives as its symbol: Shift+1 is Key_Exclam and reads as "1", with the
    // shift kept in the flags.
    for (const auto& [k, c] : punct)
        if (k == key) return std::string(1, c);
    // Keys without a name still give a non-empty one, so a recording is told of the key press
    // instead of receiving nothing.
    return "unknown-key";
}

hotkey::conflict::ModifierFlags flags_of(Qt::KeyboardModifiers m) {
    hotkey::conflict::ModifierFlags f;
    // Linux keys: Control is "cmd", Super is "ctrl".
    f.cmd = m & Qt::ControlModifier;
    f.control = m & Qt::MetaModifier;
    f.alt = m & Qt::AltModifier;
    f.shift = m & Qt::ShiftModifier;
    return f;
}

}  // namespace

hotkey::conflict::RecorderKey RecorderWidget::key_of(const QKeyEvent& e) {
    hotkey::conflict::RecorderKey k;
    k.key = key_name(e.key());
    k.flags = flags_of(e.modifiers());
    return k;
}

// A click starts with the hot keys being suspended, so that pressing a shortcut already in use can
// be recorded here without setting it off.
void RecorderWidget::mousePressEvent(QMouseEvent*) { hotkey::conflict::suspend_hotkeys(rec_); }

void RecorderWidget::keyPressEvent(QKeyEvent* e) {
    // Accepted even when idle, so key presses do not travel on to the parent widgets.
    e->accept();
    if (!rec_.recording) return;
    auto k = key_of(*e);
    // A modifier alone only updates the live display. The first other key goes to record_event
    // together with the modifiers held: Ctrl+Shift+1 arrives as key "1" with cmd and shift set.
    if (hotkey::is_modifier_name(k.key) || k.key == "super") {
        hotkey::conflict::track_modifiers(rec_, k.flags);
        return;
    }
    hotkey::conflict::record_event(rec_, k);
}

void RecorderWidget::keyReleaseEvent(QKeyEvent* e) {
    e->accept();
    // Qt gives the modifiers as they are just after the event, so the released one is already gone
    // from the flags and its pill disappears.
    if (rec_.recording) hotkey::conflict::track_modifiers(rec_, flags_of(e->modifiers()));
}

// Leaving the field gives up the recording. The hot keys are resumed before the repaint, because
// sync_grab lets go of the keyboard only when rec_.recording is false; the status is cleared in
// between, so no message from the abandoned attempt is drawn.
void RecorderWidget::focusOutEvent(QFocusEvent* e) {
    QFrame::focusOutEvent(e);
    if (parking || !rec_.recording) return;
    hotkey::conflict::resume_hotkeys(rec_);
    rec_.status = {};
    rec_.repaint();
}

QWidget* shortcut_row(RecorderWidget* recorder, const theme::Palette& pal) {
    auto* col = new QWidget;
    auto* l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    // Drawn afresh with the page: the appearance and the registry's answer
    // may have changed since the recorder last drew itself.
    recorder->render();
    // This makes the new column the recorder's parent, so deleting the column deletes the recorder
    // too unless it has been moved out before.
    l->addWidget(recorder, 0, Qt::AlignRight);
    // A recorder that was hidden explicitly would stay hidden in its new row without this.
    recorder->show();
    // The message is read once, when the row is built; a later change needs a new row to show up.
    if (auto m = recorder->status_message()) {
        QWidget* w = widgets::warning_row({m->kind == StatusMessage::Kind::Registration, m->text}, pal);
        w->setMaximumWidth(360);
        l->addWidget(w);
    }
    return col;
}

}  // namespace tovra::settings
