/*
 * Adapts two Qt text widgets to the TextEditor interface, so that callers can read, fill, focus
 * and observe either without knowing which it is. Each adapter refers to a widget it does not own
 * and may outlive it. The line adapter also reports placeholder changes through a callback; the
 * text area has none.
 */
#pragma once
// The launcher's editor interface over Qt's line edit and plain text edit.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>

#include "launcher/host.hpp"

namespace tovra::launcher::view {

class QtLineEditor final : public TextEditor {
public:
    // Of the kinds, Masked alone changes the widget; the others are just reported back by kind().
    explicit QtLineEditor(QLineEdit* edit, Kind kind = Kind::SingleLine);
    Kind kind() const override { return kind_; }
    std::string text() const override;
    void set_text(std::string_view text) override;
    void select_all() override;
    bool has_selection() const override;
    void set_placeholder(std::string_view text) override;
    std::string placeholder() const override;
    void focus() override;
    bool has_focus() const override;
    void move_cursor_to_end() override;
    Subscription on_change(std::function<void()> fn) override;
    // Null once the widget has been destroyed.
    QLineEdit* widget() const { return edit_; }
    // Called after every new placeholder (the search field fits it to its width).
    std::function<void()> placeholder_changed;

private:
    // QPointer resets itself to null when Qt deletes the widget, which the methods' checks rely
    // on.
    QPointer<QLineEdit> edit_;
    Kind kind_;
};

class QtTextAreaEditor final : public TextEditor {
public:
    explicit QtTextAreaEditor(QPlainTextEdit* edit);
    Kind kind() const override { return Kind::MultiLine; }
    std::string text() const override;
    void set_text(std::string_view text) override;
    void select_all() override;
    bool has_selection() const override;
    void set_placeholder(std::string_view text) override;
    std::string placeholder() const override;
    void focus() override;
    bool has_focus() const override;
    void move_cursor_to_end() override;
    Subscription on_change(std::function<void()> fn) override;
    QPlainTextEdit* widget() const { return edit_; }

private:
    QPointer<QPlainTextEdit> edit_;
};

}  // namespace tovra::launcher::view
