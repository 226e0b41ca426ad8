// The page dispatcher: what the content column shows for each page.

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "settings/pages/mcp.hpp"
#include "settings/pages/pages.hpp"
#include "settings/pages/models.hpp"
#include "settings/pages/snippets.hpp"
#include "settings/plugins_pane/view.hpp"
#include "settings/widgets.hpp"
#include "settings/window.hpp"
#include "util/lang.hpp"

namespace tovra::settings::pages {

using widgets::css;
using widgets::qs;

// Two kinds of page meet here. Four are drawn by objects the view holds, so plugins_pane,
// models_pane, mcp_page and snippets_pane must exist before their page is chosen; the others are
// free functions that get the view itself. The switch has no default, so a compiler that warns
// about unhandled enumerators can point out a new Page value without a case.
QWidget* render_page(SettingsWindow& view, const theme::Palette& pal) {
    switch (view.page()) {
        case Page::General: return general(view, pal);
        case Page::Extensions: return extensions(view, pal);
        case Page::Plugins: return plugins_pane::render(*view.plugins_pane, pal);
        case Page::Models: return view.models_pane->render_page(pal);
        case Page::Mcp: return view.mcp_page->render_page(pal);
        case Page::Agents: return agents(view, pal);
        case Page::Clipboard: return clipboard(view, pal);
        case Page::Snippets: return view.snippets_pane->render_page(pal);
        case Page::Screenshot: return screenshot(view, pal);
        case Page::Appearance: return appearance(view, pal);
        case Page::About: return about(view, pal);
    }
    // A value that matches no case yields an empty, parentless widget, never a null pointer.
    return new QWidget;
}

}  // namespace tovra::settings::pages
