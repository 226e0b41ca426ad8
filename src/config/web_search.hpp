#pragma once
// Web-search engines: the built-in table, the effective list, the custom
// engine form and the Extensions page's changes to `web_search`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/views.hpp"

namespace tovra::config {

struct BuiltinEngine {
    std::string_view id;
    std::string_view url;
    bool enabled_by_default;
};

// The five built-in engines in base order.
extern const BuiltinEngine BUILTIN_ENGINES[5];

// One entry of the effective list (computed, never stored).
struct SearchEngine {
    std::string id;
    std::string name;  // empty for built-in engines
    std::string url;
    bool enabled = true;
    bool is_builtin = false;
    bool operator==(const SearchEngine&) const = default;
};

// Built-in engines then custom ones, stably sorted by first position in `order`.
std::vector<SearchEngine> search_engines(const WebSearchConfig& section);

// "请填写名称" / "Enter a name"; the {query} text for MissingQuery.
std::string message(EngineFormError e);

// Trims both texts; the name must not be empty and the template must contain
// "{query}". Returns the trimmed name and template.
std::expected<std::pair<std::string, std::string>, EngineFormError> check_engine_form(std::string_view name,
                                                                                       std::string_view url);

// The Extensions page's changes; each saves through config::update and redraws.
void move_search_engine(SettingsView& view, std::string_view id, bool up);
void remove_search_engine(SettingsView& view, std::string_view id);
void save_search_engine(SettingsView& view);
void update_search_engine_enabled(SettingsView& view, std::string_view id, bool enabled);

}  // namespace tovra::config

namespace tovra::settings::pages {

// What the engine form holds when it is saved.
struct EngineForm {
    std::string name;
    std::string url;
    std::optional<std::string> editing_id;
};

// Applies the form to a configuration: a new "custom-N" engine, or the edited
// engine's name and template. A failed check leaves the configuration as it was.
std::expected<void, config::EngineFormError> search_engine_from_form(const EngineForm& form, config::Config& cfg);

// Puts an engine (id, name, template) into the form, or empties it; resets the
// form error and redraws.
struct EngineInput {
    std::string id;
    std::string name;
    std::string url;
};
void set_input_value(config::SettingsView& view, const std::optional<EngineInput>& engine);

}  // namespace tovra::settings::pages
