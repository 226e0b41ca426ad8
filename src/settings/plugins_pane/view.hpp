#pragma once
// The Qt drawing of Settings › Plugins from the pane's models, and the
// QLineEdit behind each preference input.

#include <functional>
#include <memory>
#include <string>

#include "launcher/theme.hpp"
#include "settings/plugins_pane/pane.hpp"

class QWidget;
class QLineEdit;

namespace tovra::settings::plugins_pane {

// The page of this draw (a new widget tree; the inputs are placed into it).
QWidget* render(PluginsPane& pane, const theme::Palette& pal);

// A QLineEdit input whose Return and loss of focus reach `on_event`;
// `keep` parks the widget with the window between draws.
std::shared_ptr<TextInput> make_line_input(const std::string& placeholder, const std::string& initial, bool secret,
                                           std::function<void(config::TextFieldEvent)> on_event,
                                           const std::function<void(QWidget*)>& keep);
// The widget of an input made by make_line_input (nullptr for another kind).
QLineEdit* line_edit(const TextInput& input);

}  // namespace tovra::settings::plugins_pane
