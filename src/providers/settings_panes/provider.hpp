#pragma once
// The settings panes provider: "蓝牙", "network", "wifi" ... offer the
// matching panel of the desktop's settings program. The panels are the ones
// installed: GNOME Settings lays one desktop entry per panel
// (applications/gnome-<panel>-panel.desktop under the XDG data folders),
// with its names, keywords and icon; Return runs
// "gnome-control-center <panel>". Without the program nothing is listed.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/provider.hpp"
#include "matcher/matcher.hpp"

namespace tovra::providers::settings_panes {

struct SettingsPanel {
    // The panel name given to the settings program (X-GNOME-Settings-Panel).
    std::string id;
    std::string name_en;
    // The Chinese name (Name[zh_CN], else the English one).
    std::string name_zh;
    // Keywords, the Chinese ones after the entry's own.
    std::vector<std::string> keywords;
    // The parent panel (Chinese, English), from the entry's GNOME category.
    std::optional<std::pair<std::string, std::string>> parent;
    // The desktop entry, whose icon the row shows.
    std::string entry;
};

// The settings program that opens the panels.
inline constexpr std::string_view SETTINGS_PROGRAM = "gnome-control-center";

// The XDG data folders in order ($XDG_DATA_DIRS, else /usr/local/share and
// /usr/share).
std::vector<std::filesystem::path> data_dirs();

// The panels of the gnome-*-panel.desktop entries under
// <data folder>/applications, the first folder winning for a file name;
// ordered by file name. Unreadable and hidden entries are left out.
std::vector<SettingsPanel> read_panels(const std::vector<std::filesystem::path>& dirs);

// What opening the panel runs: "gnome-control-center <panel>".
std::string panel_command(const SettingsPanel& panel);

// The result row of a panel.
ResultItem panel_item(const SettingsPanel& panel, uint32_t pane_score);

class SettingsPanesProvider final : public Provider {
public:
    std::string_view id() const override { return "settings-panes"; }
    // Reads the installed panels; without the settings program or its panels
    // it lists nothing and says so once on standard error.
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

private:
    struct Prepared {
        SettingsPanel panel;
        std::vector<matcher::SearchKeys> keys;  // keywords, then both names
    };
    std::mutex mu_;
    std::shared_ptr<const std::vector<Prepared>> panels_;
};

}  // namespace tovra::providers::settings_panes
