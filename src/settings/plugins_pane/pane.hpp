#pragma once
// Settings › Plugins: the pane's state, its actions and background tasks,
// and what each part of the page shows (rows, consent box, plugin center
// rows, details and preference controls), all plain C++. The Qt view
// (view.hpp) draws these models; the outside world (executors, the
// registry, opening things, the template writer, the Keychain, the text
// inputs of the UI kit) comes in through Ports, which tests replace.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/views.hpp"
#include "providers/plugins/registry.hpp"
#include "shared/plugin_state.hpp"
#include "shared/result.hpp"
#include "util/error.hpp"
#include "util/executor.hpp"

namespace tovra::settings::plugins_pane {

namespace registry = providers::plugins::registry;
using providers::plugins::LoadedPlugin;
using providers::plugins::PluginState;

inline constexpr std::string_view TEMPLATE_ID = "com.example.my-plugin";
inline constexpr std::string_view CENTER_PAGE = "https://tovra.app/tovra/plugins/";
inline constexpr std::string_view DOCS_EN = "https://github.com/tovra-app/tovra/blob/main/docs/plugins.md";
inline constexpr std::string_view DOCS_ZH = "https://github.com/tovra-app/tovra/blob/main/docs/plugins.zh-CN.md";

struct PaneStatus {
    enum class Kind { None, Ok, Error } kind = Kind::None;
    std::string text;
    bool operator==(const PaneStatus&) const = default;
};

struct CenterState {
    enum class Kind { NotLoaded, Loading, Loaded, Failed } kind = Kind::NotLoaded;
    std::shared_ptr<const registry::Index> index;  // Loaded
    std::string message;                           // Failed
};

// A single-line text input of the UI kit: it keeps its text, selection and
// focus between draws.
class TextInput {
public:
    virtual ~TextInput() = default;
    virtual std::string text() const = 0;
    virtual void set_text(const std::string& text) = 0;
    virtual std::string placeholder() const = 0;
    virtual void set_placeholder(const std::string& text) = 0;
};

struct PrefInput {
    std::string pref_id;
    std::shared_ptr<TextInput> input;
    bool saved_in_keychain = false;
    bool secret = false;
};

struct Ports {
    util::Executor* foreground = nullptr;
    util::Executor* background = nullptr;
    std::function<Result<registry::Index>()> fetch_index;
    std::function<Result<registry::PluginInstallOutcome>(const std::string&)> install;
    std::function<Status(const std::string&)> open;    // a web address or a path
    std::function<Status(const std::string&)> reveal;  // a file in the file manager
    std::function<Status(const std::filesystem::path&, std::string_view)> scaffold;
    std::function<Result<std::optional<std::string>>(const std::string&, const std::string&)> get_secret;
    std::function<Status(const std::string&, const std::string&, const std::string&)> set_secret;
    // A new input (masked for a secret); its commits reach save_pref_input.
    std::function<std::shared_ptr<TextInput>(const std::string& placeholder, const std::string& initial, bool secret,
                                             std::function<void(config::TextFieldEvent)> on_event)>
        make_input;
    std::function<std::vector<std::string>()> provider_ids;
};
// The app's own: the registry, the system's open and reveal (dry-run
// guarded), the plugin template, the Keychain, the engine's providers.
// Executors and inputs are the window's to set.
Ports default_ports();

class PluginsPane final : public config::PluginsPane {
public:
    explicit PluginsPane(Ports ports);
    ~PluginsPane() override;

    // ---- config::PluginsPane ----
    config::PluginsPaneState& plugins_state() override { return plugin_state_; }
    void set_status_error(std::string text) override;
    void redraw() override;
    std::function<void()> on_redraw;

    // ---- state ----
    PaneStatus status;
    std::vector<PrefInput> pref_inputs;
    std::optional<std::string> inputs_for;
    std::optional<std::string> installing;
    CenterState center;
    // The listing a plugin-install link pointed at: highlighted, waiting for a click.
    std::optional<std::string> offered;
    bool scroll_to_offered = false;  // the view brings the offered row into sight once
    const std::optional<std::string>& selected() const { return plugin_state_.selected; }
    const std::optional<std::string>& consent_pending() const { return plugin_state_.awaiting_consent; }

    // The start of every draw: the pending selection, a vanished selection,
    // the preference inputs.
    void before_render();

    // ---- listeners ----
    void open_plugins_folder();
    void open_center_page();
    void open_developer_docs();
    void open_homepage(const std::string& url);
    void reload();
    void new_plugin();
    void select_plugin(std::optional<std::string> id);
    void row_clicked(const std::string& id);
    void switch_plugin(const LoadedPlugin& plugin, bool on);
    void allow_consent(const LoadedPlugin& plugin);
    void cancel_consent();
    void clear_secret(const std::string& plugin_id, const std::string& pref_id);
    void load_center();
    void apply_center_result(Result<registry::Index> result);
    void install_from_center(const std::string& id);
    void apply_install_result(Result<registry::PluginInstallOutcome> result, const std::string& id);
    // A plugin-install link: shows the listing and waits for the user's
    // click on its Install or Update button; nothing is installed here.
    void offer_from_center(const std::string& id);
    // Once the center is loaded: an offered id it doesn't list is said so
    // and no longer offered.
    void check_offered_listed();
    void set_builtin_enabled(const std::string& provider_id, bool on);

    // ---- preferences ----
    void rebuild_pref_inputs();
    void save_pref_input(const std::string& plugin_id, const std::string& pref_id, bool secret,
                         config::TextFieldEvent event);
    void choose_select_option(const std::string& plugin_id, const std::string& pref_id, const std::string& value);
    void set_pref_flag(const std::string& plugin_id, const std::string& pref_id, bool on);
    PrefInput* find_input(std::string_view pref_id);

    std::vector<std::string> provider_ids() const { return ports_.provider_ids ? ports_.provider_ids() : std::vector<std::string>{}; }

private:
    void set_ok(std::string text);
    void set_error(const Error& e);
    void open(const Result<std::string>& target);

    Ports ports_;
    config::PluginsPaneState plugin_state_;
    // Background results check it before they touch the pane.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// ---- what the page shows ----

struct StateLabel {
    std::string text;
    bool error = false;
};

struct RowModel {
    std::string id;
    std::string title, subtitle;
    Icon icon;
    std::optional<StateLabel> state;
    bool update_available = false;
    bool has_switch = true;
    bool checked = false;
    std::string switch_label;  // "启用{}" / "Enable {}"
    bool expanded = false;
    // The consent box, when it is shown: its permission lines.
    std::optional<std::vector<std::string>> consent;
};
RowModel plugin_row(const PluginsPane& pane, const LoadedPlugin& plugin,
                    const std::map<std::string, config::PluginSettings>& plugins);

struct CenterRow {
    std::string id;
    std::string name;
    std::string version_line;
    std::optional<std::string> description;
    std::string permissions;
    std::string button;
    bool disabled = false;
    bool offered = false;
};
// The message row of the center section: text, error flag, button label.
struct CenterMessage {
    std::string text;
    bool error = false;
    std::optional<std::string> button;
};
// Either one message or the listing rows.
struct CenterSection {
    std::optional<CenterMessage> message;
    std::vector<CenterRow> rows;
};
CenterSection center_section(const PluginsPane& pane, const std::map<std::string, config::PluginSettings>& plugins,
                             const std::vector<LoadedPlugin>& loaded);
std::string listing_permissions(const registry::Listing& listing);

struct PrefModel {
    std::string id;
    providers::plugins::manifest::PreferenceType type = providers::plugins::manifest::PreferenceType::Text;
    std::string title;
    std::optional<std::string> description;
    PrefInput* input = nullptr;  // text and secret; none: no control this frame
    bool show_clear = false;     // a stored secret
    // select
    std::string select_label;
    struct Option {
        std::string label, value;
        bool ticked = false;
    };
    std::vector<Option> options;
    // checkbox
    bool checked = false;
};

struct DetailsModel {
    bool failed = false;
    std::vector<std::string> problems;
    std::optional<std::string> folder;  // short form
    std::optional<std::string> description;
    std::optional<std::string> homepage;
    std::vector<std::string> commands;
    std::vector<std::string> permissions;  // "• …" lines, or "无"/"None"
    bool has_prefs = false;                // the manifest declares preferences
    std::vector<PrefModel> prefs;
};
DetailsModel plugin_details(PluginsPane& pane, const LoadedPlugin& plugin,
                            const std::map<std::string, config::PluginSettings>& plugins);

// The pane's note and section texts.
std::string empty_user_plugins_text();

}  // namespace tovra::settings::plugins_pane
