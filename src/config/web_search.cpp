/*
 * Works out which search engines are offered and in what order, and applies the Extensions page's
 * edits to web_search. The effective list is computed on demand from the built-in table, the
 * stored on/off overrides, the custom engines and order; the edits change those stored parts
 * through update. The engine form lives in the view state: saving it runs search_engine_from_form
 * on a clone to catch errors, then on the configuration being written, and finally empties the
 * form.
 */
#include "config/web_search.hpp"

#include <algorithm>
#include <cstdio>

#include "config/store.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::config {

// The row order decides the place of built-in engines that order does not list, and the ids are
// the keys of the stored overrides in builtin.
const BuiltinEngine BUILTIN_ENGINES[5] = {
    {"google", "https://www.google.com/search?q={query}", true},
    {"baidu", "https://www.baidu.com/s?wd={query}", true},
    {"github", "https://github.com/search?q={query}", true},
    {"bing", "https://www.bing.com/search?q={query}", false},
    {"bing-translate", "https://www.bing.com/translator?text={query}", false},
};

bool is_builtin_engine(std::string_view id) {
    for (const auto& e : BUILTIN_ENGINES)
        if (e.id == id) return true;
    return false;
}

std::vector<SearchEngine> search_engines(const WebSearchConfig& w) {
    std::vector<SearchEngine> list;
    for (const auto& b : BUILTIN_ENGINES) {
        auto it = w.builtin.find(std::string(b.id));
        list.push_back({std::string(b.id), {}, std::string(b.url), it != w.builtin.end() ? it->second : b.enabled_by_default,
                        true});
    }
    for (const auto& c : w.custom) list.push_back({c.id, c.name, c.url, c.enabled, false});
    // Ids missing from order share the key order.size(), so they follow the listed ones and the
    // stable sort keeps their base sequence. With order holding only github, github gets 0 and the
    // rest 1: github, google, baidu, bing, bing-translate, then the custom engines.
    auto key = [&](const SearchEngine& e) {
        auto it = std::find(w.order.begin(), w.order.end(), e.id);
        return it == w.order.end() ? w.order.size() : static_cast<size_t>(it - w.order.begin());
    };
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    return list;
}

std::string message(EngineFormError e) {
    switch (e) {
        case EngineFormError::MissingName: return tr("请填写名称", "Enter a name");
        case EngineFormError::MissingQuery:
            return tr("网址模板必须包含 {query}，搜索时会换成你输入的内容",
                      "The URL template must contain {query}; it\u2019s replaced with what you type");
    }
    return {};
}

std::expected<std::pair<std::string, std::string>, EngineFormError> check_engine_form(std::string_view name,
                                                                                       std::string_view url) {
    std::string n = util::trim_copy(name);
    std::string u = util::trim_copy(url);
    // The name is checked first, so a form with both fields blank gives MissingName.
    if (n.empty()) return std::unexpected(EngineFormError::MissingName);
    if (u.find("{query}") == std::string::npos) return std::unexpected(EngineFormError::MissingQuery);
    return std::pair{std::move(n), std::move(u)};
}

namespace {
void save_and_report(SettingsView& view, const Change& change) {
    report_settings_save(view.state(), update(change));
    view.redraw();
}
}  // namespace

void move_search_engine(SettingsView& view, std::string_view id, bool up) {
    save_and_report(view, [id = std::string(id), up](Config& c) {
        // Starts from the effective list, not from order, which may be empty or partial; the swap
        // then stores a position for each engine. With nothing stored, moving baidu up (j = 1)
        // swaps it with google and writes baidu, google, github and so on.
        std::vector<std::string> ids;
        for (auto& e : search_engines(c.web_search)) ids.push_back(std::move(e.id));
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it == ids.end()) return;
        const size_t j = static_cast<size_t>(it - ids.begin());
        if (up && j == 0) return;
        if (!up && j + 1 >= ids.size()) return;
        std::swap(ids[j], ids[up ? j - 1 : j + 1]);
        c.web_search.order = std::move(ids);
    });
}

void remove_search_engine(SettingsView& view, std::string_view id) {
    // Empties the form if it is editing this engine, so a later save does not refer to a removed
    // id.
    if (view.state().engine_form.editing_id == id) settings::pages::set_input_value(view, std::nullopt);
    save_and_report(view, [id = std::string(id)](Config& c) {
        std::erase_if(c.web_search.custom, [&](const CustomSearchEngine& e) { return e.id == id; });
        std::erase(c.web_search.order, id);
    });
}

void save_search_engine(SettingsView& view) {
    const auto& f = view.state().engine_form;
    const settings::pages::EngineForm form{f.name_input, f.url_input, f.editing_id};
    // The trial only finds form errors and is then discarded. The real change runs on the copy
    // that update reads under its lock, so a new id is picked against what another process may
    // have added.
    Config trial = current()->clone();
    if (auto r = settings::pages::search_engine_from_form(form, trial); !r) {
        view.state().engine_form.error = r.error();
        view.redraw();
        return;
    }
    report_settings_save(view.state(), update([&form](Config& c) {
        if (auto r = settings::pages::search_engine_from_form(form, c); !r) {
            util::warn("保存自定义搜索引擎失败：" + message(r.error()));
        }
    }));
    view.redraw();
    settings::pages::set_input_value(view, std::nullopt);
}

void update_search_engine_enabled(SettingsView& view, std::string_view id, bool enabled) {
    save_and_report(view, [id = std::string(id), enabled](Config& c) {
        if (is_builtin_engine(id)) {
            c.web_search.builtin[id] = enabled;
            return;
        }
        for (auto& e : c.web_search.custom)
            if (e.id == id) {
                e.enabled = enabled;
                return;
            }
    });
}

}  // namespace tovra::config

namespace tovra::settings::pages {

std::expected<void, config::EngineFormError> search_engine_from_form(const EngineForm& form, config::Config& cfg) {
    auto checked = config::check_engine_form(form.name, form.url);
    if (!checked) return std::unexpected(checked.error());
    auto& [name, url] = *checked;
    auto& w = cfg.web_search;
    if (!form.editing_id) {
        // An id still named in order counts as taken, or the new engine would inherit that old
        // place. With custom-1 and custom-3 in use, the loop stops at custom-2.
        auto taken = [&](const std::string& id) {
            return std::any_of(w.custom.begin(), w.custom.end(), [&](const auto& e) { return e.id == id; }) ||
                   std::find(w.order.begin(), w.order.end(), id) != w.order.end();
        };
        std::string id;
        for (unsigned long n = 1;; ++n) {
            id = "custom-" + std::to_string(n);
            if (!taken(id)) break;
        }
        w.custom.push_back({id, name, url, true});
        return {};
    }
    // Editing leaves the id, the enabled flag and the place in the list as they are.
    for (auto& e : w.custom)
        if (e.id == *form.editing_id) {
            e.name = name;
            e.url = url;
            break;
        }
    return {};
}

void set_input_value(config::SettingsView& view, const std::optional<EngineInput>& engine) {
    auto& f = view.state().engine_form;
    f.editing_id = engine ? std::optional<std::string>(engine->id) : std::nullopt;
    f.name_input = engine ? engine->name : std::string();
    f.url_input = engine ? engine->url : std::string();
    f.error.reset();
    view.redraw();
}

}  // namespace tovra::settings::pages
