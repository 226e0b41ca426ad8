#pragma once
// The window state that settings changes write. The windows (Qt views) own
// and draw this state; the changes only set it and ask for a redraw. Tests
// use recording fakes.

#include <optional>
#include <string>

#include "util/error.hpp"

namespace tovra::config {

// The login item as the platform reports it.
enum class LoginItemState { Enabled, NotRegistered, RequiresApproval, NotFound };

enum class EngineFormError { MissingName, MissingQuery };

// The custom-engine form of the Extensions page.
struct EngineFormState {
    std::string name_input;
    std::string url_input;
    std::optional<std::string> editing_id;
    std::optional<EngineFormError> error;
};

struct SettingsViewState {
    std::optional<std::string> status_line;
    std::optional<std::string> login_item_note;
    std::optional<LoginItemState> login_item_state;  // absent unless run from the bundle
    std::optional<std::string> selected_script_folder;
    std::optional<std::string> selected_ignored_app;
    EngineFormState engine_form;
};

// The settings window's root view.
class SettingsView {
public:
    virtual ~SettingsView() = default;
    virtual SettingsViewState& state() = 0;
    virtual void redraw() = 0;
};

// The theme hooks of the UI kit used after an appearance change.
class ThemeHook {
public:
    virtual ~ThemeHook() = default;
    // Computes the palette for the current appearance setting (through
    // config::current) and copies it into the UI kit's theme.
    virtual void apply_component_theme() = 0;
    // Asks the UI framework to refresh every open window.
    virtual void refresh_windows() = 0;
};

// The welcome window.
class OnboardingView {
public:
    virtual ~OnboardingView() = default;
    virtual void set_status_line(std::optional<std::string> text) = 0;
    virtual void redraw() = 0;
    virtual void close() = 0;
};

// The permissions guide panel, when registered as open.
class GuidePanel {
public:
    virtual ~GuidePanel() = default;
    // Closes its window; an error when the window no longer exists.
    virtual Status close() = 0;
};

// The common report of a settings-page save: on failure "tovra: 保存设置失败：…"
// on standard error and the status line "保存设置失败：" / "Couldn't save
// settings: " with the chain; on success the status line is cleared.
void report_settings_save(SettingsViewState& state, const Status& result);

}  // namespace tovra::config

namespace tovra::config {

// How a text field reports its events. Only Return and the loss of focus
// commit a field; typing and gaining focus do nothing.
enum class TextFieldEvent { Changed, Focused, Return, FocusLost };

inline bool commits(TextFieldEvent e) { return e == TextFieldEvent::Return || e == TextFieldEvent::FocusLost; }

// The Plugins pane of the plugin center, as far as settings changes use it.
class PluginsPane {
public:
    virtual ~PluginsPane() = default;
    virtual void set_status_error(std::string text) = 0;
    virtual void redraw() = 0;
};

}  // namespace tovra::config
