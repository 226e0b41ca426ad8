#include "providers/settings_panes/provider.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "engine/shared_actions.hpp"
#include "platform/desktop_entry.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::settings_panes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PREFIX = "gnome-";
constexpr std::string_view SUFFIX = "-panel.desktop";

// GNOME Settings groups some panels under a parent panel by a category of
// their entry.
std::optional<std::pair<std::string, std::string>> parent_of(const std::vector<std::string>& categories) {
    static const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> PARENTS[] = {
        {"X-GNOME-PrivacySettings", {"隐私", "Privacy"}},
        {"X-GNOME-DevicesSettings", {"设备", "Devices"}},
        {"X-GNOME-DetailsSettings", {"关于", "About"}},
        {"X-GNOME-SystemSettings", {"系统", "System"}},
    };
    for (const auto& [category, names] : PARENTS)
        if (std::find(categories.begin(), categories.end(), category) != categories.end())
            return std::pair<std::string, std::string>{std::string(names.first), std::string(names.second)};
    return std::nullopt;
}

// The Chinese (Simplified) value of a localized key, when the entry has one.
std::optional<std::string> chinese(const platform::desktop_entry::Entry& entry, std::string_view key) {
    for (const char* locale : {"zh_CN", "zh_Hans", "zh"})
        if (auto v = entry.get(fmt::format("{}[{}]", key, locale)); v && !util::trim(*v).empty()) return v;
    return std::nullopt;
}

std::vector<std::string> chinese_list(const platform::desktop_entry::Entry& entry, std::string_view key) {
    for (const char* locale : {"zh_CN", "zh_Hans", "zh"}) {
        auto list = entry.list(fmt::format("{}[{}]", key, locale));
        if (!list.empty()) return list;
    }
    return {};
}

std::optional<SettingsPanel> read_panel(const fs::path& file, std::string_view stem_id) {
    auto entry = platform::desktop_entry::Entry::load(file);
    if (!entry) return std::nullopt;
    if (entry->flag("Hidden")) return std::nullopt;
    auto name = entry->get("Name");
    if (!name || util::trim(*name).empty()) return std::nullopt;
    SettingsPanel p;
    p.id = entry->get("X-GNOME-Settings-Panel").value_or(std::string(stem_id));
    if (util::trim(p.id).empty() || p.id.starts_with("-")) return std::nullopt;
    p.name_en = *name;
    p.name_zh = chinese(*entry, "Name").value_or(p.name_en);
    std::set<std::string> seen;
    auto add = [&](std::vector<std::string> words) {
        for (auto& w : words) {
            std::string t = util::trim_copy(w);
            if (!t.empty() && seen.insert(t).second) p.keywords.push_back(std::move(t));
        }
    };
    add(entry->list("Keywords"));
    add(chinese_list(*entry, "Keywords"));
    p.parent = parent_of(entry->list("Categories"));
    p.entry = util::lossy_utf8(file.string());
    return p;
}

}  // namespace

std::vector<fs::path> data_dirs() {
    const char* v = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs = v && *v ? std::string_view(v) : std::string_view("/usr/local/share:/usr/share");
    std::vector<fs::path> out;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string_view::npos) end = dirs.size();
        if (end > start) out.emplace_back(std::string(dirs.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::vector<SettingsPanel> read_panels(const std::vector<fs::path>& dirs) {
    // By file name: the first data folder that has the file wins.
    std::map<std::string, fs::path> files;
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (fs::directory_iterator it(dir / "applications", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= PREFIX.size() + SUFFIX.size() || !name.starts_with(PREFIX) || !name.ends_with(SUFFIX))
                continue;
            files.emplace(name, it->path());
        }
    }
    std::vector<SettingsPanel> out;
    for (const auto& [name, path] : files) {
        std::string stem = name.substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size());
        if (auto p = read_panel(path, stem)) out.push_back(std::move(*p));
    }
    return out;
}

std::string panel_command(const SettingsPanel& panel) { return fmt::format("{} {}", SETTINGS_PROGRAM, panel.id); }

namespace {

// Starts the settings program on the panel; it stays open after we return,
// and the reaper collects its exit.
Status launch_panel(const std::string& panel) {
    auto program = util::find_program(SETTINGS_PROGRAM);
    if (!program)
        return fail(trf("没有安装系统设置程序（{}）", "No settings program is installed ({})", SETTINGS_PROGRAM));
    util::SpawnOptions o;
    o.argv = {program->string(), panel};
    o.null_stdin = true;
    o.new_process_group = true;
    auto child = util::spawn(o);
    if (!child)
        return fail(std::move(child.error()).context(
            trf("打开设置页 {} 失败", "Couldn't open the settings page {}", panel)));
    util::reap_in_background(std::move(*child));
    return {};
}

}  // namespace

ResultItem panel_item(const SettingsPanel& panel, uint32_t score) {
    const bool en = config::is_english();
    ResultItem item;
    item.id = fmt::format("settings-panes:{}", panel.id);
    item.title = en ? panel.name_en : panel.name_zh;
    std::string settings = tr("设置", "Settings");
    item.subtitle = panel.parent ? fmt::format("{} › {}", settings, en ? panel.parent->second : panel.parent->first)
                                 : settings;
    item.section = tr("系统设置", "System Settings");
    item.action_label = tr("打开设置", "Open Settings");
    const std::string command = panel_command(panel);
    item.handler = ItemHandler([id = panel.id, command](const FormValues&) -> Result<Outcome> {
        if (auto dry = dry_run::guard("open", command)) return Outcome::make_text(std::move(*dry));
        if (auto r = launch_panel(id); !r) return fail(r.error());
        return Outcome::done();
    });
    item.actions.emplace_back(tr("复制链接", "Copy Link"), std::string("⌘⇧C"), actions::copy_text(command));
    item.icon = Icon::file(panel.entry);
    item.score = score > 0 ? score - 1 : 0;
    return item;
}

Status SettingsPanesProvider::start() {
    std::vector<SettingsPanel> found;
    if (util::find_program(SETTINGS_PROGRAM)) found = read_panels(data_dirs());
    if (found.empty())
        util::warn(fmt::format("没有找到系统设置程序（{}）的设置面板，设置页不会出现在结果里", SETTINGS_PROGRAM));
    auto prepared = std::make_shared<std::vector<Prepared>>();
    for (auto& panel : found) {
        Prepared p;
        for (const auto& kw : panel.keywords) p.keys.push_back(matcher::SearchKeys::make(kw));
        p.keys.push_back(matcher::SearchKeys::make(panel.name_zh));
        p.keys.push_back(matcher::SearchKeys::make(panel.name_en));
        p.panel = std::move(panel);
        prepared->push_back(std::move(p));
    }
    std::lock_guard lock(mu_);
    panels_ = std::move(prepared);
    return {};
}

std::vector<ResultItem> SettingsPanesProvider::query(std::string_view query, std::stop_token) {
    std::string_view q = util::trim(query);
    std::vector<ResultItem> items;
    if (q.empty()) return items;
    std::shared_ptr<const std::vector<Prepared>> panels;
    {
        std::lock_guard lock(mu_);
        panels = panels_;
    }
    if (!panels) return items;
    const matcher::Query prepared_query(q);
    for (const auto& p : *panels) {
        std::optional<uint32_t> best;
        for (const auto& keys : p.keys)
            if (auto m = matcher::match_keys(prepared_query, keys); m && (!best || m->score > *best)) best = m->score;
        if (best) items.push_back(panel_item(p.panel, *best));
    }
    return items;
}

}  // namespace tovra::providers::settings_panes
