#pragma once
// The settings pages' element builders: cards, headings, warnings, icon
// tiles, small icon buttons, text boxes, dropdowns, switches and buttons;
// the panes' status line and the saved-secret state of an input. Colours
// are Palette entries; every builder returns a new widget.

#include <QColor>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "launcher/theme.hpp"
#include "util/error.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QMouseEvent>
#include <QTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tovra::settings::widgets {

// A frame that runs its action when pressed, once the press event is done
// (the action may rebuild the page that holds the frame).
class ClickFrame final : public QFrame {
public:
    explicit ClickFrame(std::function<void()> f) : f_(std::move(f)) { setCursor(Qt::PointingHandCursor); }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto f = f_;
        QTimer::singleShot(0, [f] { f(); });
    }

private:
    std::function<void()> f_;
};

// A Lucide icon in a colour, drawn once per name, size and colour.
QPixmap cached_symbol(std::string_view name, int px, QColor color);

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString css(theme::Rgba c);

// 13 px, weight 600, colour 4; 6 below, 4 in from the left.
QWidget* section_title(std::string_view text, const theme::Palette& pal);
// A vertical column of the given widgets.
QWidget* column(std::initializer_list<QWidget*> children, int gap = 0);
// A horizontal row of the given widgets, with a stretch after them or not.
QWidget* row(std::initializer_list<QWidget*> children, int gap, bool stretch_at_end);

// A card of rows: radius 12, colour 3, 1 px border in colour 6, 18 below;
// a divider above every row after the first (named "divider").
QWidget* section(const std::vector<QWidget*>& rows, const theme::Palette& pal);
// The card frame itself, named `object_name`, with an empty vertical layout
// (1 px in from the border, no spacing) for its rows.
QFrame* card_frame(std::string_view object_name, const theme::Palette& pal);

struct Warning {
    bool icon = false;
    std::string text;
};
QWidget* warning_row(const Warning& w, const theme::Palette& pal);
// A tile of side s: radius s/4, the tint's colour, the icon at 0.62 s in white.
QWidget* icon_tile(std::string_view icon, Tint tint, int size);
// "{prefix}-{name}", 26 by 22, radius 5, the icon at 14.
QPushButton* icon_button(std::string_view prefix, std::string_view name, std::string_view icon, bool enabled,
                         const theme::Palette& pal);
// A 26 px high framed box of width w (0: stretch) around the input.
QWidget* input_field(QLineEdit* input, const theme::Palette& pal, int width, bool mono = false);
QWidget* textarea_field(QPlainTextEdit* input, const theme::Palette& pal, int height);
QWidget* code_text(std::string_view text, const theme::Palette& pal);
// The text with zero-width spaces where a word of more than `long_word`
// characters may break (after / - _ . = , : and the like, and every
// `long_word` characters), for texts that show paths and launch lines and
// must wrap within the page. Shorter words are left as they are.
std::string breakable(std::string_view text, size_t long_word = 24);

struct DropdownOption {
    std::string label;
    bool ticked = false;
    std::function<void()> on_click;
};
// A button showing the label; its menu "dropdown-menu:{id}" is rebuilt from
// the options every time it opens.
QPushButton* dropdown_menu(std::string_view id, std::string_view label, std::vector<DropdownOption> options);
// Runs the handler of the option at index (what choosing that menu item does).
void run_dropdown_option(QPushButton* dropdown, size_t index);

// An on/off switch with the element id; `on_change` gets the new value.
QCheckBox* toggle(std::string_view id, bool on, std::function<void(bool)> on_change, std::string_view tooltip = {});
// A small push button with the element id.
QPushButton* button(std::string_view id, std::string_view label, std::function<void()> on_click,
                    const theme::Palette& pal, bool primary = false, bool enabled = true);

QLineEdit* new_input(std::string_view placeholder, std::string_view initial);
QPlainTextEdit* new_textarea(std::string_view placeholder, std::string_view initial);

// A pane's status line.
struct StatusLine {
    enum class Kind : uint8_t { Ok = 0, Error = 1, None = 2 } kind = Kind::None;
    std::string text;
};
void set_status(StatusLine& line, const Result<std::string>& result, const std::function<void()>& rerender);
// Empties the input and shows "已存入密钥环（输入新值可替换）" / "Saved in the keyring (type to replace)".
void mark_secret_saved(QLineEdit* input);

}  // namespace tovra::settings::widgets
