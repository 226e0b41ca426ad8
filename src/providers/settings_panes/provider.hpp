#pragma once
// The settings panes provider: "蓝牙", "network", "屏幕录制" ... offer the
// matching page of the desktop's settings program. Each row of the built-in
// table names the panel of the settings program that shows it; a row
// without one, or a desktop without the program, answers that the page is
// not available here.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/provider.hpp"

namespace tovra::providers::settings_panes {

struct SettingsPane {
    std::string_view id;
    std::string_view name_zh;
    std::string_view name_en;
    std::span<const std::string_view> keywords;
    // The panel name given to the settings program; none when it has no such page.
    std::optional<std::string_view> panel;
    // The parent page (Chinese, English), shown in the subtitle.
    std::optional<std::pair<std::string_view, std::string_view>> parent;
};

// The 56 rows, in order.
std::span<const SettingsPane> panes();

// The settings program that opens the panels.
inline constexpr std::string_view SETTINGS_PROGRAM = "gnome-control-center";

// What opening the pane runs, "gnome-control-center <panel>"; none without a panel.
std::optional<std::string> pane_command(const SettingsPane& pane);

// The score of the query (trimmed, not blank) against the row's keywords and
// both names; none when nothing matches.
std::optional<uint32_t> pane_score(std::string_view query, const SettingsPane& pane);

// The result row of a pane.
ResultItem pane_item(const SettingsPane& pane, uint32_t pane_score);

class SettingsPanesProvider final : public Provider {
public:
    std::string_view id() const override { return "settings-panes"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
};

}  // namespace tovra::providers::settings_panes
