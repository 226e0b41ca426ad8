/*
 * Installs the launcher's colours as the application-wide QPalette when the light/dark mode flips.
 * The mode last installed is kept in g_mode; the desktop's own mode is sampled once, before the
 * first replacement, so the settings hook can still pass it in later.
 */
#include "launcher/view/component_theme.hpp"

#include <optional>

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "launcher/theme.hpp"

namespace tovra::theme {

namespace {

std::optional<bool> g_mode;  // main thread only, like every widget

QColor to_qcolor(Rgba c) { return QColor(c.r, c.g, c.b, c.a); }

// HighlightedText is left out here; apply_component_theme fills it in. setColor without a group
// covers active, inactive and disabled alike, so disabled controls get these same colours.
QPalette kit_palette(const Palette& p) {
    QPalette qp;
    qp.setColor(QPalette::Window, to_qcolor(p.surface));
    qp.setColor(QPalette::WindowText, to_qcolor(p.text));
    qp.setColor(QPalette::Base, to_qcolor(p.field));
    qp.setColor(QPalette::AlternateBase, to_qcolor(p.card));
    qp.setColor(QPalette::Text, to_qcolor(p.text));
    qp.setColor(QPalette::PlaceholderText, to_qcolor(p.text_secondary));
    qp.setColor(QPalette::Button, to_qcolor(p.control));
    qp.setColor(QPalette::ButtonText, to_qcolor(p.text));
    qp.setColor(QPalette::ToolTipBase, to_qcolor(p.card));
    qp.setColor(QPalette::ToolTipText, to_qcolor(p.text));
    qp.setColor(QPalette::Highlight, to_qcolor(p.selection));
    qp.setColor(QPalette::Link, to_qcolor(p.accent));
    return qp;
}

void refresh_all() {
    for (QWidget* w : QApplication::topLevelWidgets()) w->update();
}

// The static latches on the first call, so that call must precede our first setPalette, or it
// would read our own colours. Lightness runs 0 to 255: a window grey of 32 counts as dark, 240 as
// light.
bool desktop_is_dark() {
    // The palette the application had before we set one: the desktop's.
    static const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    return dark;
}

}  // namespace

bool apply_component_theme(bool window_dark) {
    const Palette pal = palette(window_dark);
    bool changed = false;
    QPalette qp = QApplication::palette();
    // An empty g_mode makes the first call install the palette in either mode. The comparison uses
    // the mode palette() settled on, not window_dark.
    if (!g_mode || *g_mode != pal.is_dark) {
        (void)desktop_is_dark();  // remember the desktop's look before replacing it
        g_mode = pal.is_dark;
        qp = kit_palette(pal);
        changed = true;
    }
    // The one kit colour that stays opaque white: text on the selection.
    if (qp.color(QPalette::HighlightedText) != QColor(255, 255, 255, 255)) {
        qp.setColor(QPalette::HighlightedText, QColor(255, 255, 255, 255));
        changed = true;
    }
    if (changed) {
        QApplication::setPalette(qp);
        refresh_all();
    }
    return changed;
}

bool component_theme_is_dark() { return g_mode.value_or(false); }

// The theme:: qualifier is needed: unqualified, the name finds this member, which takes no
// argument.
void QtThemeHook::apply_component_theme() { theme::apply_component_theme(desktop_is_dark()); }
void QtThemeHook::refresh_windows() { refresh_all(); }

}  // namespace tovra::theme
