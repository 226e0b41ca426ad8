// The page dispatcher: what the content column shows for each page.

#include <QLabel>
#include <QVBoxLayout>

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

QWidget* column(std::initializer_list<QWidget*> children, int gap) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(gap);
    for (QWidget* c : children)
        if (c) l->addWidget(c);
    return w;
}

QWidget* placeholder(SettingsWindow& view, const theme::Palette& pal) {
    std::string text;
    switch (view.page()) {
        default: text = tovra::tr("MCP 服务器连接还没有包含在这个版本里。", "MCP server connections aren't part of this build yet."); break;
    }
    auto* l = new QLabel(qs(text));
    l->setObjectName("page-placeholder");
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-size:13px; color:%1;").arg(css(pal.text_secondary)));
    return l;
}

QWidget* render_page(SettingsWindow& view, const theme::Palette& pal) {
    switch (view.page()) {
        case Page::General: return general(view, pal);
        case Page::Extensions: return extensions(view, pal);
        case Page::Plugins: return plugins_pane::render(*view.plugins_pane, pal);
        case Page::Mcp: return placeholder(view, pal);
        case Page::Models: return view.models_pane->render_page(pal);
        case Page::Agents: return agents(view, pal);
        case Page::Clipboard: return clipboard(view, pal);
        case Page::Snippets: return view.snippets_pane->render_page(pal);
        case Page::Screenshot: return screenshot(view, pal);
        case Page::Appearance: return appearance(view, pal);
        case Page::About: return about(view, pal);
    }
    return new QWidget;
}

}  // namespace tovra::settings::pages
