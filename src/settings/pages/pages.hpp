#pragma once
// The page renderers of the settings window. Each builds its page from
// config::current and the view's state on every draw.

#include "launcher/theme.hpp"
#include "settings/widgets.hpp"

class QWidget;

namespace tovra::settings {
class SettingsWindow;
}

namespace tovra::settings::pages {

QWidget* render_page(SettingsWindow& view, const theme::Palette& pal);
QWidget* general(SettingsWindow& view, const theme::Palette& pal);
QWidget* extensions(SettingsWindow& view, const theme::Palette& pal);
QWidget* clipboard(SettingsWindow& view, const theme::Palette& pal);
QWidget* agents(SettingsWindow& view, const theme::Palette& pal);
QWidget* screenshot(SettingsWindow& view, const theme::Palette& pal);
QWidget* appearance(SettingsWindow& view, const theme::Palette& pal);
QWidget* about(SettingsWindow& view, const theme::Palette& pal);

using widgets::column;
using widgets::row;

}  // namespace tovra::settings::pages
