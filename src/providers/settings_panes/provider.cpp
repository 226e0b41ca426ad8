#include "providers/settings_panes/provider.hpp"


#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::settings_panes {

namespace {

// The names of the wifi row hold U+2011 NON-BREAKING HYPHEN; its keyword "wi-fi" the ASCII one.
constexpr std::string_view K_WIFI[] = {"wifi", "wi-fi", "无线", "无线局域网", "wlan"};
constexpr std::string_view K_BLUETOOTH[] = {"蓝牙", "bluetooth"};
constexpr std::string_view K_NETWORK[] = {"网络", "network", "以太网", "ethernet", "代理", "proxy", "dns"};
constexpr std::string_view K_VPN[] = {"vpn"};
constexpr std::string_view K_NOTIFICATIONS[] = {"通知", "notifications"};
constexpr std::string_view K_SOUND[] = {"声音", "音量", "sound", "audio", "volume"};
constexpr std::string_view K_FOCUS[] = {"专注模式", "勿扰", "focus", "do not disturb"};
constexpr std::string_view K_SCREEN_TIME[] = {"屏幕使用时间", "screen time"};
constexpr std::string_view K_GENERAL[] = {"通用", "general"};
constexpr std::string_view K_ABOUT[] = {"关于本机", "关于", "about", "about this mac", "序列号", "serial number"};
constexpr std::string_view K_SOFTWARE_UPDATE[] = {"软件更新", "系统更新", "software update", "update"};
constexpr std::string_view K_STORAGE[] = {"储存空间", "存储空间", "磁盘空间", "storage", "disk space"};
constexpr std::string_view K_AIRDROP[] = {"隔空投送", "接力", "airdrop", "handoff"};
constexpr std::string_view K_LOGIN_ITEMS[] = {"登录项", "开机启动", "扩展", "login items", "extensions"};
constexpr std::string_view K_LANGUAGE[] = {"语言与地区", "语言", "地区", "language", "region"};
constexpr std::string_view K_DATE_TIME[] = {"日期与时间", "时间", "时区", "date & time", "time zone"};
constexpr std::string_view K_SHARING[] = {"共享", "文件共享", "远程登录", "sharing", "remote login"};
constexpr std::string_view K_TIME_MACHINE[] = {"时间机器", "备份", "time machine", "backup"};
constexpr std::string_view K_TRANSFER_RESET[] = {"传输或还原", "抹掉", "transfer or reset", "erase"};
constexpr std::string_view K_STARTUP_DISK[] = {"启动磁盘", "startup disk"};
constexpr std::string_view K_PROFILES[] = {"设备管理", "描述文件", "device management", "profiles"};
constexpr std::string_view K_APPEARANCE[] = {"外观", "深色", "浅色", "appearance", "dark", "light"};
constexpr std::string_view K_ACCESSIBILITY[] = {"辅助功能", "无障碍", "accessibility"};
constexpr std::string_view K_CONTROL_CENTER[] = {"控制中心", "菜单栏", "control center", "menu bar"};
constexpr std::string_view K_SIRI[] = {"siri", "apple 智能", "apple intelligence", "听写"};
constexpr std::string_view K_SPOTLIGHT[] = {"聚焦", "spotlight"};
constexpr std::string_view K_PRIVACY[] = {"隐私与安全性", "隐私", "安全性", "privacy", "security", "filevault"};
constexpr std::string_view K_PRIVACY_ACCESSIBILITY[] = {"辅助功能权限", "辅助功能", "accessibility"};
constexpr std::string_view K_PRIVACY_SCREEN_RECORDING[] = {"屏幕录制", "录屏权限", "屏幕录制权限", "screen recording", "screen capture"};
constexpr std::string_view K_PRIVACY_FULL_DISK[] = {"完全磁盘访问", "完全磁盘访问权限", "磁盘访问", "full disk access"};
constexpr std::string_view K_PRIVACY_AUTOMATION[] = {"自动化", "自动化权限", "automation", "apple events"};
constexpr std::string_view K_PRIVACY_INPUT_MONITORING[] = {"输入监控", "键盘监控", "input monitoring"};
constexpr std::string_view K_PRIVACY_MICROPHONE[] = {"麦克风", "麦克风权限", "microphone"};
constexpr std::string_view K_PRIVACY_CAMERA[] = {"摄像头", "相机权限", "摄像头权限", "camera"};
constexpr std::string_view K_PRIVACY_LOCATION[] = {"定位服务", "定位", "位置", "location services", "location"};
constexpr std::string_view K_PRIVACY_FILES_FOLDERS[] = {"文件与文件夹", "files & folders", "files and folders"};
constexpr std::string_view K_PRIVACY_PHOTOS[] = {"照片权限", "photos access"};
constexpr std::string_view K_PRIVACY_CALENDARS[] = {"日历权限", "calendars access"};
constexpr std::string_view K_PRIVACY_DEVELOPER_TOOLS[] = {"开发者工具", "developer tools"};
constexpr std::string_view K_DESKTOP_DOCK[] = {"桌面与程序坞", "程序坞", "台前调度", "调度中心", "desktop & dock", "dock", "stage manager", "mission control", "hot corners", "触发角"};
constexpr std::string_view K_DISPLAYS[] = {"显示器", "分辨率", "夜览", "displays", "resolution", "night shift"};
constexpr std::string_view K_WALLPAPER[] = {"墙纸", "壁纸", "桌面背景", "wallpaper"};
constexpr std::string_view K_BATTERY[] = {"电池", "节能", "电源", "battery", "energy", "power"};
constexpr std::string_view K_LOCK_SCREEN[] = {"锁定屏幕", "屏幕保护程序", "lock screen", "screen saver"};
constexpr std::string_view K_TOUCH_ID[] = {"触控 id", "指纹", "登录密码", "touch id", "password"};
constexpr std::string_view K_USERS[] = {"用户与群组", "用户", "users & groups", "users"};
constexpr std::string_view K_PASSWORDS[] = {"密码", "passwords"};
constexpr std::string_view K_INTERNET_ACCOUNTS[] = {"互联网账户", "邮件账户", "internet accounts"};
constexpr std::string_view K_GAME_CENTER[] = {"游戏中心", "game center"};
constexpr std::string_view K_WALLET[] = {"钱包", "apple pay", "wallet"};
constexpr std::string_view K_KEYBOARD[] = {"键盘", "输入法", "快捷键", "keyboard", "input sources", "shortcuts"};
constexpr std::string_view K_MOUSE[] = {"鼠标", "mouse"};
constexpr std::string_view K_TRACKPAD[] = {"触控板", "trackpad"};
constexpr std::string_view K_PRINTERS[] = {"打印机与扫描仪", "打印机", "扫描仪", "printers", "scanners"};
constexpr std::string_view K_FAMILY[] = {"家人", "家人共享", "family", "family sharing"};
constexpr std::string_view K_APPLE_ACCOUNT[] = {"apple 账户", "apple id", "icloud", "apple account"};

constexpr std::pair<std::string_view, std::string_view> GENERAL{"通用", "General"};
constexpr std::pair<std::string_view, std::string_view> PRIVACY{"隐私与安全性", "Privacy & Security"};

const SettingsPane PANES[] = {
    {"wifi", "Wi‑Fi", "Wi‑Fi", K_WIFI, "wifi", std::nullopt},
    {"bluetooth", "蓝牙", "Bluetooth", K_BLUETOOTH, "bluetooth", std::nullopt},
    {"network", "网络", "Network", K_NETWORK, "network", std::nullopt},
    {"vpn", "VPN", "VPN", K_VPN, "network", std::nullopt},
    {"notifications", "通知", "Notifications", K_NOTIFICATIONS, "notifications", std::nullopt},
    {"sound", "声音", "Sound", K_SOUND, "sound", std::nullopt},
    {"focus", "专注模式", "Focus", K_FOCUS, "notifications", std::nullopt},
    {"screen-time", "屏幕使用时间", "Screen Time", K_SCREEN_TIME, std::nullopt, std::nullopt},
    {"general", "通用", "General", K_GENERAL, std::nullopt, std::nullopt},
    {"about", "关于本机", "About", K_ABOUT, "info-overview", GENERAL},
    {"software-update", "软件更新", "Software Update", K_SOFTWARE_UPDATE, std::nullopt, GENERAL},
    {"storage", "储存空间", "Storage", K_STORAGE, std::nullopt, GENERAL},
    {"airdrop", "隔空投送与接力", "AirDrop & Handoff", K_AIRDROP, std::nullopt, GENERAL},
    {"login-items", "登录项与扩展", "Login Items & Extensions", K_LOGIN_ITEMS, std::nullopt, GENERAL},
    {"language", "语言与地区", "Language & Region", K_LANGUAGE, "region", GENERAL},
    {"date-time", "日期与时间", "Date & Time", K_DATE_TIME, "datetime", GENERAL},
    {"sharing", "共享", "Sharing", K_SHARING, "sharing", GENERAL},
    {"time-machine", "时间机器", "Time Machine", K_TIME_MACHINE, std::nullopt, GENERAL},
    {"transfer-reset", "传输或还原", "Transfer or Reset", K_TRANSFER_RESET, std::nullopt, GENERAL},
    {"startup-disk", "启动磁盘", "Startup Disk", K_STARTUP_DISK, std::nullopt, GENERAL},
    {"profiles", "设备管理", "Device Management", K_PROFILES, std::nullopt, GENERAL},
    {"appearance", "外观", "Appearance", K_APPEARANCE, "background", std::nullopt},
    {"accessibility", "辅助功能", "Accessibility", K_ACCESSIBILITY, "universal-access", std::nullopt},
    {"control-center", "控制中心", "Control Center", K_CONTROL_CENTER, std::nullopt, std::nullopt},
    {"siri", "Apple 智能与 Siri", "Apple Intelligence & Siri", K_SIRI, std::nullopt, std::nullopt},
    {"spotlight", "聚焦", "Spotlight", K_SPOTLIGHT, "search", std::nullopt},
    {"privacy", "隐私与安全性", "Privacy & Security", K_PRIVACY, std::nullopt, std::nullopt},
    {"privacy-accessibility", "辅助功能权限", "Accessibility Access", K_PRIVACY_ACCESSIBILITY, std::nullopt, PRIVACY},
    {"privacy-screen-recording", "屏幕与系统录音权限", "Screen & System Audio Recording", K_PRIVACY_SCREEN_RECORDING, std::nullopt, PRIVACY},
    {"privacy-full-disk", "完全磁盘访问权限", "Full Disk Access", K_PRIVACY_FULL_DISK, std::nullopt, PRIVACY},
    {"privacy-automation", "自动化权限", "Automation", K_PRIVACY_AUTOMATION, std::nullopt, PRIVACY},
    {"privacy-input-monitoring", "输入监控权限", "Input Monitoring", K_PRIVACY_INPUT_MONITORING, std::nullopt, PRIVACY},
    {"privacy-microphone", "麦克风权限", "Microphone", K_PRIVACY_MICROPHONE, "microphone", PRIVACY},
    {"privacy-camera", "摄像头权限", "Camera", K_PRIVACY_CAMERA, "camera", PRIVACY},
    {"privacy-location", "定位服务", "Location Services", K_PRIVACY_LOCATION, "location", PRIVACY},
    {"privacy-files-folders", "文件与文件夹权限", "Files & Folders", K_PRIVACY_FILES_FOLDERS, std::nullopt, PRIVACY},
    {"privacy-photos", "照片权限", "Photos", K_PRIVACY_PHOTOS, std::nullopt, PRIVACY},
    {"privacy-calendars", "日历权限", "Calendars", K_PRIVACY_CALENDARS, std::nullopt, PRIVACY},
    {"privacy-developer-tools", "开发者工具权限", "Developer Tools", K_PRIVACY_DEVELOPER_TOOLS, std::nullopt, PRIVACY},
    {"desktop-dock", "桌面与程序坞", "Desktop & Dock", K_DESKTOP_DOCK, "multitasking", std::nullopt},
    {"displays", "显示器", "Displays", K_DISPLAYS, "display", std::nullopt},
    {"wallpaper", "墙纸", "Wallpaper", K_WALLPAPER, "background", std::nullopt},
    {"battery", "电池", "Battery", K_BATTERY, "power", std::nullopt},
    {"lock-screen", "锁定屏幕", "Lock Screen", K_LOCK_SCREEN, std::nullopt, std::nullopt},
    {"touch-id", "触控 ID 与密码", "Touch ID & Password", K_TOUCH_ID, "user-accounts", std::nullopt},
    {"users", "用户与群组", "Users & Groups", K_USERS, "user-accounts", std::nullopt},
    {"passwords", "密码", "Passwords", K_PASSWORDS, std::nullopt, std::nullopt},
    {"internet-accounts", "互联网账户", "Internet Accounts", K_INTERNET_ACCOUNTS, "online-accounts", std::nullopt},
    {"game-center", "游戏中心", "Game Center", K_GAME_CENTER, std::nullopt, std::nullopt},
    {"wallet", "钱包与 Apple Pay", "Wallet & Apple Pay", K_WALLET, std::nullopt, std::nullopt},
    {"keyboard", "键盘", "Keyboard", K_KEYBOARD, "keyboard", std::nullopt},
    {"mouse", "鼠标", "Mouse", K_MOUSE, "mouse", std::nullopt},
    {"trackpad", "触控板", "Trackpad", K_TRACKPAD, "mouse", std::nullopt},
    {"printers", "打印机与扫描仪", "Printers & Scanners", K_PRINTERS, "printers", std::nullopt},
    {"family", "家人", "Family", K_FAMILY, std::nullopt, std::nullopt},
    {"apple-account", "Apple 账户", "Apple Account", K_APPLE_ACCOUNT, std::nullopt, std::nullopt},
};

// The settings app's own desktop entry, whose icon the rows show.
constexpr std::string_view SETTINGS_ENTRY = "/usr/share/applications/org.gnome.Settings.desktop";

std::string not_available(const SettingsPane& pane) {
    return trf("此系统没有「{}」设置页", "This system has no “{}” settings page",
               config::is_english() ? pane.name_en : pane.name_zh);
}

// Starts the settings program on the panel; it stays open after we return,
// and the reaper collects its exit.
Status launch_panel(std::string_view panel) {
    auto program = util::find_program(SETTINGS_PROGRAM);
    if (!program)
        return fail(trf("没有安装系统设置程序（{}）", "No settings program is installed ({})", SETTINGS_PROGRAM));
    util::SpawnOptions o;
    o.argv = {program->string(), std::string(panel)};
    o.null_stdin = true;
    o.new_process_group = true;
    auto child = util::spawn(o);
    if (!child)
        return fail(std::move(child.error()).context(
            trf("打开设置页 {} 失败", "Couldn't open the settings page {}", panel)));
    util::reap_in_background(std::move(*child));
    return {};
}

ItemHandler open_pane(const SettingsPane& pane) {
    return ItemHandler([&pane](const FormValues&) -> Result<Outcome> {
        auto command = pane_command(pane);
        if (!command) return fail(not_available(pane));
        if (auto dry = dry_run::guard("open", *command)) return Outcome::make_text(std::move(*dry));
        if (auto r = launch_panel(*pane.panel); !r) return fail(r.error());
        return Outcome::done();
    });
}

// Copy Link copies what Return runs; a page without a counterpart has nothing to copy.
ItemHandler copy_link(const SettingsPane& pane) {
    auto command = pane_command(pane);
    if (command) return actions::copy_text(std::move(*command));
    return ItemHandler([&pane](const FormValues&) -> Result<Outcome> { return fail(not_available(pane)); });
}

}  // namespace

std::span<const SettingsPane> panes() { return PANES; }

std::optional<std::string> pane_command(const SettingsPane& pane) {
    if (!pane.panel) return std::nullopt;
    return fmt::format("{} {}", SETTINGS_PROGRAM, *pane.panel);
}

std::optional<uint32_t> pane_score(std::string_view query, const SettingsPane& pane) {
    std::optional<uint32_t> best;
    auto take = [&](uint32_t s) {
        if (!best || s > *best) best = s;
    };
    for (auto kw : pane.keywords) {
        auto keys = matcher::SearchKeys::make(kw);
        if (auto m = matcher::match_keys(query, keys)) take(m->score);
    }
    for (auto name : {pane.name_zh, pane.name_en}) {
        auto [ok, s] = matcher::score(query, name);
        if (ok) take(s);
    }
    return best;
}

ResultItem pane_item(const SettingsPane& pane, uint32_t score) {
    const bool en = config::is_english();
    ResultItem item;
    item.id = fmt::format("settings-panes:{}", pane.id);
    item.title = std::string(en ? pane.name_en : pane.name_zh);
    std::string settings = tr("系统设置", "System Settings");
    item.subtitle = pane.parent ? fmt::format("{} › {}", settings, en ? pane.parent->second : pane.parent->first)
                                : settings;
    item.section = settings;
    item.action_label = tr("打开设置", "Open Settings");
    item.handler = open_pane(pane);
    item.actions.emplace_back(tr("复制链接", "Copy Link"), std::string("⌘⇧C"), copy_link(pane));
    item.icon = Icon::file(std::string(SETTINGS_ENTRY));
    item.score = score > 0 ? score - 1 : 0;
    return item;
}

std::vector<ResultItem> SettingsPanesProvider::query(std::string_view query, std::stop_token) {
    std::string_view q = util::trim(query);
    std::vector<ResultItem> items;
    if (q.empty()) return items;
    // pane_score's matching with the query and the panes' texts prepared once.
    static const std::vector<std::vector<matcher::SearchKeys>> prepared = [] {
        std::vector<std::vector<matcher::SearchKeys>> all;
        for (const auto& pane : PANES) {
            std::vector<matcher::SearchKeys> keys;
            for (auto kw : pane.keywords) keys.push_back(matcher::SearchKeys::make(kw));
            keys.push_back(matcher::SearchKeys::make(pane.name_zh));
            keys.push_back(matcher::SearchKeys::make(pane.name_en));
            all.push_back(std::move(keys));
        }
        return all;
    }();
    const matcher::Query prepared_query(q);
    for (size_t i = 0; i < std::size(PANES); ++i) {
        std::optional<uint32_t> best;
        for (const auto& keys : prepared[i])
            if (auto m = matcher::match_keys(prepared_query, keys); m && (!best || m->score > *best)) best = m->score;
        if (best) items.push_back(pane_item(PANES[i], *best));
    }
    return items;
}

}  // namespace tovra::providers::settings_panes
