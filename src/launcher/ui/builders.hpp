#pragma once
// Shared element builders of the settings panes and other views, so that type
// sizes, colours and row geometry are the same everywhere. Each returns a new
// widget (owned by `parent` when one is given). Colours are Palette entries.

#include <QString>

#include <string>
#include <string_view>

#include "launcher/theme.hpp"

class QWidget;

namespace tovra::ui {

// 13, weight 600, `text`; margin 4 on the left and 6 below.
QWidget* heading(std::string_view text, const theme::Palette& pal, QWidget* parent = nullptr);
// A keycap chip: height 20, minimum width 20, padding 5 left and right, radius 5,
// `hover` background, `chip_text`, weight 500, size 11.5; fixed size.
QWidget* pill(const std::string& text, const theme::Palette& pal, QWidget* parent = nullptr);
// 12, line height 17, `danger` (error notes).
QWidget* caption(const std::string& text, const theme::Palette& pal, QWidget* parent = nullptr);
QWidget* caption_str(std::string_view text, const theme::Palette& pal, QWidget* parent = nullptr);
// 13, `text`.
QWidget* label(const std::string& text, const theme::Palette& pal, QWidget* parent = nullptr);
QWidget* label_str(std::string_view text, const theme::Palette& pal, QWidget* parent = nullptr);
// 12, line height 17, `text_secondary`.
QWidget* muted(const std::string& text, const theme::Palette& pal, QWidget* parent = nullptr);
QWidget* muted_str(std::string_view text, const theme::Palette& pal, QWidget* parent = nullptr);
// A column with gap 2: the title as a label, the description as muted text.
QWidget* titled_block(std::string_view title, std::string_view description, const theme::Palette& pal,
                      QWidget* parent = nullptr);
QWidget* titled_value(std::string_view title, const std::string& description, const theme::Palette& pal,
                      QWidget* parent = nullptr);
// A settings row: items centred, minimum height 44, padding 6 above and below
// and 14 left and right, gap 12; the label side grows and shrinks from a zero
// basis (minimum width 0), the control keeps its natural size. Takes ownership
// of both widgets.
QWidget* setting_row(QWidget* label_element, QWidget* control, QWidget* parent = nullptr);
inline QWidget* setting_row_entity(QWidget* l, QWidget* c, QWidget* parent = nullptr) { return setting_row(l, c, parent); }
inline QWidget* setting_row_pair(QWidget* l, QWidget* c, QWidget* parent = nullptr) { return setting_row(l, c, parent); }
inline QWidget* setting_row_styled(QWidget* l, QWidget* c, QWidget* parent = nullptr) { return setting_row(l, c, parent); }
// A form row: a fixed 110-wide box holding the text as muted text, gap 10, the element.
QWidget* muted_list(const std::string& text, QWidget* element, const theme::Palette& pal, QWidget* parent = nullptr);

}  // namespace tovra::ui
