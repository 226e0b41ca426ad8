/*
 * Each call is forwarded to the Qt widget, with text converted between UTF-8 and QString on the
 * way. The widget is checked first: once it is destroyed, getters give an empty string or false
 * and the other calls do nothing. Changes travel back through Qt's textChanged signal to the
 * callback given to on_change, for as long as its connection lasts.
 */
#include "launcher/view/qt_editor.hpp"

#include <QTextCursor>

namespace tovra::launcher::view {

namespace {
// The size is passed along because a string_view need not end in a zero byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toStdString(); }
}  // namespace

QtLineEditor::QtLineEditor(QLineEdit* edit, Kind kind) : edit_(edit), kind_(kind) {
    // Hides only what is displayed; text() still returns the real characters.
    if (kind == Kind::Masked) edit->setEchoMode(QLineEdit::Password);
}
std::string QtLineEditor::text() const { return edit_ ? u(edit_->text()) : std::string(); }
void QtLineEditor::set_text(std::string_view t) {
    // Setting equal text again would still clear the selection and undo history and move the
    // cursor to the end.
    if (edit_ && edit_->text() != q(t)) edit_->setText(q(t));
}
void QtLineEditor::select_all() { if (edit_) edit_->selectAll(); }
bool QtLineEditor::has_selection() const { return edit_ && edit_->hasSelectedText(); }
void QtLineEditor::set_placeholder(std::string_view t) {
    if (!edit_) return;
    edit_->setPlaceholderText(q(t));
    if (placeholder_changed) placeholder_changed();
}
std::string QtLineEditor::placeholder() const { return edit_ ? u(edit_->placeholderText()) : std::string(); }
void QtLineEditor::focus() { if (edit_) edit_->setFocus(Qt::OtherFocusReason); }
bool QtLineEditor::has_focus() const { return edit_ && edit_->hasFocus(); }
void QtLineEditor::move_cursor_to_end() { if (edit_) edit_->end(false); }
Subscription QtLineEditor::on_change(std::function<void()> fn) {
    if (!edit_) return {};
    // textChanged, unlike textEdited, also fires for set_text, so fn hears changes made by code as
    // well as typing.
    auto c = QObject::connect(edit_.data(), &QLineEdit::textChanged, [fn](const QString&) { fn(); });
    return Subscription([c] { QObject::disconnect(c); });
}

QtTextAreaEditor::QtTextAreaEditor(QPlainTextEdit* edit) : edit_(edit) {}
std::string QtTextAreaEditor::text() const { return edit_ ? u(edit_->toPlainText()) : std::string(); }
void QtTextAreaEditor::set_text(std::string_view t) {
    // As in the line editor, equal text is left alone to keep the cursor and undo history.
    if (edit_ && edit_->toPlainText() != q(t)) edit_->setPlainText(q(t));
}
void QtTextAreaEditor::select_all() { if (edit_) edit_->selectAll(); }
bool QtTextAreaEditor::has_selection() const { return edit_ && edit_->textCursor().hasSelection(); }
void QtTextAreaEditor::set_placeholder(std::string_view t) { if (edit_) edit_->setPlaceholderText(q(t)); }
std::string QtTextAreaEditor::placeholder() const { return edit_ ? u(edit_->placeholderText()) : std::string(); }
void QtTextAreaEditor::focus() { if (edit_) edit_->setFocus(Qt::OtherFocusReason); }
bool QtTextAreaEditor::has_focus() const { return edit_ && edit_->hasFocus(); }
void QtTextAreaEditor::move_cursor_to_end() {
    if (!edit_) return;
    edit_->moveCursor(QTextCursor::End);
    edit_->ensureCursorVisible();
}
Subscription QtTextAreaEditor::on_change(std::function<void()> fn) {
    if (!edit_) return {};
    // Qt also emits this when formatting is applied, so fn can run with text() unchanged.
    auto c = QObject::connect(edit_.data(), &QPlainTextEdit::textChanged, [fn] { fn(); });
    return Subscription([c] { QObject::disconnect(c); });
}

}  // namespace tovra::launcher::view
