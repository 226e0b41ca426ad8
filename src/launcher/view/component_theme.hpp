#pragma once
// Keeps the colours of Qt's standard controls (the application palette) in
// step with the launcher's Palette: light or dark as the appearance setting
// and the window's appearance say, with the highlighted text kept white.

#include "config/views.hpp"

namespace tovra::theme {

// Computes the Palette for the window's appearance and, when its light/dark
// mode differs from the application palette's, installs the matching
// application palette and refreshes every window. Returns true when it
// changed anything; a second call with the same appearance changes nothing.
bool apply_component_theme(bool window_dark);

// The mode the application palette was last set to (false before any call).
bool component_theme_is_dark();

// The settings changes' hook: the window appearance is the desktop's (read
// from the application palette Qt started with).
class QtThemeHook final : public config::ThemeHook {
public:
    void apply_component_theme() override;
    void refresh_windows() override;
};

}  // namespace tovra::theme
