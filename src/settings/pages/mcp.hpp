#pragma once
// The MCP page: draws the pane state of settings/mcp_pane and keeps the
// text widgets of its inputs across redraws.

#include <QPointer>
#include <QWidget>

#include <map>

#include "launcher/theme.hpp"
#include "settings/mcp_pane/pane.hpp"

namespace tovra::settings {

class SettingsWindow;

class McpPage final : public QWidget {
public:
    McpPage(SettingsWindow& window, mcp_pane::PanePtr pane);
    mcp_pane::PanePtr pane;

    QWidget* render_page(const theme::Palette& pal);
    // The widget of an input (made on first use, kept while the input exists);
    // a masked one shows dots for what is typed.
    QWidget* input_widget(mcp_pane::TextInput& input, int width, int height, const theme::Palette& pal, bool masked = false);

private:
    SettingsWindow& window_;
    std::map<uint64_t, QPointer<QWidget>> inputs_;
    std::map<uint64_t, bool> used_;
};

}  // namespace tovra::settings
