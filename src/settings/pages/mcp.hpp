#pragma once
// The MCP page: draws the pane state of settings/mcp_pane and keeps the
// text widgets of its inputs across redraws. It knows nothing of the window
// that holds it: the window hands it the way to keep a widget between draws.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

#include "launcher/theme.hpp"
#include "settings/mcp_pane/pane.hpp"

namespace tovra::settings {

class McpPage final : public QWidget {
public:
    // `keep` parks a widget with the window between draws (its inputs' text widgets).
    McpPage(QWidget* parent, mcp_pane::PanePtr pane, std::function<void(QWidget*)> keep);
    mcp_pane::PanePtr pane;

    QWidget* render_page(const theme::Palette& pal);
    // The widget of an input (made on first use, kept while the input exists);
    // a masked one shows dots for what is typed.
    QWidget* input_widget(mcp_pane::TextInput& input, int width, int height, const theme::Palette& pal, bool masked = false);

private:
    std::function<void(QWidget*)> keep_;
    std::map<uint64_t, QPointer<QWidget>> inputs_;
    std::map<uint64_t, bool> used_;
};

}  // namespace tovra::settings
