/*
 * Matches the typed text against a fixed table of commands and turns each hit into a result row
 * with localised text, an icon, a handler and a score. BuiltinProvider::query gets the
 * executable's path from exe_path_ and passes it with the text to commands, which scores the
 * prepared keywords and lets enclosing_bundle decide the icon. command_handler picks what a row
 * does when it is run. The table and its prepared keys are function-local statics, built on first
 * use and only read afterwards, so queries share them without a lock.
 */
#include "providers/builtin/builtin.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "hotkey/keycaps.hpp"
#include "matcher/matcher.hpp"
#include "shared/check_request.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::builtin {

namespace {

struct Command {
    std::string_view id;
    std::string_view glyph;
    Tint tint;
    std::string_view title_zh, title_en;
    std::string_view subtitle_zh, subtitle_en;
    std::string_view action_zh, action_en;
    std::string_view key_hint;  // empty: none
    std::vector<std::string_view> keywords;
};

const std::array<Command, 3>& table() {
    static const std::array<Command, 3> t = {{
        {"settings", "settings", Tint::Blue, "Tovra 设置", "Tovra Settings",
         "Tovra 自己的设置：快捷键、扩展、插件、模型", "Tovra's own settings: shortcuts, extensions, plugins, models",
         "打开设置", "Open Settings", "⌘,",
         {"tovra 设置", "tovra settings", "tovra 偏好设置", "tovra preferences", "设置", "偏好设置", "settings",
          "preferences"}},
        {"check-updates", "refresh-cw", Tint::Green, "检查 Tovra 更新", "Check for Tovra Updates",
         "打开设置 › 关于并立即检查新版本", "Opens Settings › About and checks for a new version", "检查更新",
         "Check for Updates", "",
         {"检查更新", "tovra 更新", "更新 tovra", "check for updates", "update tovra", "tovra update"}},
        {"quit", "power", Tint::Graphite, "退出 Tovra", "Quit Tovra", "Quit Tovra", "Tovra", "退出", "Quit", "",
         {"退出 Tovra", "quit tovra"}},
    }};
    return t;
}

// The keywords prepared once for the life of the process.
const std::vector<std::vector<matcher::SearchKeys>>& prepared_keys() {
    // Row ci, column ki holds the key of table()[ci].keywords[ki]; commands indexes both with the
    // same numbers, so the order must stay equal.
    static const auto keys = [] {
        std::vector<std::vector<matcher::SearchKeys>> out;
        for (const auto& c : table()) {
            auto& row = out.emplace_back();
            for (auto kw : c.keywords) row.push_back(matcher::SearchKeys::make(kw));
        }
        return out;
    }();
    return keys;
}

// A substring test, so "tovra settings" counts as generic just like "settings", and "偏好设置" does
// through "设置". It is case-sensitive and relies on the table spelling these words in lower case.
bool generic_keyword(std::string_view kw) {
    return kw.find("设置") != std::string_view::npos || kw.find("setting") != std::string_view::npos ||
           kw.find("preferences") != std::string_view::npos;
}

// An id that matches neither test gets the quit handler, so a new table row needs its own branch
// before the last return.
ItemHandler command_handler(std::string_view id) {
    if (id == "settings") return ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::open_settings(); });
    if (id == "check-updates")
        return ItemHandler([](const FormValues&) -> Result<Outcome> {
            // Stored before the outcome is returned, so the request already stands when the
            // settings page is opened.
            updates::CHECK_REQUESTED.store(true, std::memory_order_release);
            return Outcome::open_settings_at(settings::Page::About);
        });
    return ItemHandler([](const FormValues&) -> Result<Outcome> {
        // Ends at once: detached threads may still run, so no static destructors.
        std::fflush(stdout);
        // _exit skips the flushing that exit does, so both streams are flushed by hand or their
        // buffered text would be lost.
        std::fflush(stderr);
        ::_exit(0);
    });
}

// On Linux this link points to the running program's file. The error_code overload turns a failed
// read into none instead of an exception.
std::optional<std::filesystem::path> self_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace

// Walks upwards from the folder that holds the executable: /opt/X.app/bin/x tests "bin", then
// "X.app", and returns /opt/X.app. The file's own name is not tested.
std::optional<std::filesystem::path> enclosing_bundle(const std::filesystem::path& exe) {
    for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        std::string name = dir.filename().string();
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "app") return dir;
        // The parent of "/" is "/" itself, so without this test the loop would not end. A relative
        // path ends through its empty parent instead.
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
}

BuiltinProvider::BuiltinProvider(ExePathFn exe_path) : exe_path_(std::move(exe_path)) {
    // The process's own executable is read once, not on every keystroke.
    if (!exe_path_)
        exe_path_ = [] {
            // Shared by every provider that uses this default; a failed read is kept as none and
            // not tried again.
            static const std::optional<std::filesystem::path> exe = self_exe();
            return exe;
        };
}

std::vector<ResultItem> BuiltinProvider::query(std::string_view query, std::stop_token) { return commands(query, exe_path_()); }

std::vector<ResultItem> commands(std::string_view query, const std::optional<std::filesystem::path>& exe_path) {
    std::vector<ResultItem> items;
    matcher::Query q(query);
    if (q.empty()) return items;
    // Tested on the lowered text, so "TOVRA set" lifts the cap on generic words as well.
    const bool names_app = util::to_lower(query).find("tovra") != std::string::npos;
    // Looked for with the first row.
    std::optional<std::optional<std::filesystem::path>> bundle;

    const auto& keys = prepared_keys();
    for (size_t ci = 0; ci < table().size(); ++ci) {
        const Command& c = table()[ci];
        std::optional<uint32_t> best;
        for (size_t ki = 0; ki < c.keywords.size(); ++ki) {
            auto m = matcher::match_keys(q, keys[ci][ki]);
            if (!m) continue;
            uint32_t s = m->score;
            // Generic words rank the app's settings below other results
            // unless the app's name was typed; never raises a weaker match.
            if (!names_app && generic_keyword(c.keywords[ki])) s = std::min<uint32_t>(s, 500);
            // The row takes its best keyword's score: generic hits of 700 and 300 become 500 and
            // 300, so best is 500.
            best = std::max(best.value_or(0), s);
        }
        if (!best) continue;

        ResultItem item;
        item.id = "builtin:" + std::string(c.id);
        item.title = tr(c.title_zh, c.title_en);
        item.subtitle = tr(c.subtitle_zh, c.subtitle_en);
        item.action_label = tr(c.action_zh, c.action_en);
        item.section = tr("命令", "Commands");
        if (!c.key_hint.empty()) item.accessories.push_back(Accessory::keycaps(hotkey::keycaps(c.key_hint)));
        // Inside the app's bundle the rows show the program's own icon (a file
        // icon of the bundle would be a folder on Linux).
        if (!bundle) bundle = exe_path ? enclosing_bundle(*exe_path) : std::nullopt;
        // The outer optional records that the search was made, the inner one whether it found a
        // bundle, so a miss is not searched again for the next row.
        item.icon = *bundle ? Icon::named("AppIcon") : Icon::symbol(std::string(c.glyph), c.tint);
        item.handler = command_handler(c.id);
        item.score = *best;
        items.push_back(std::move(item));
    }
    // Rows stay in table order; the ranking is carried by score alone.
    return items;
}

}  // namespace tovra::providers::builtin
