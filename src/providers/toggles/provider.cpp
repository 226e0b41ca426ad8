/*
 * Turns a typed query into result rows for the system toggles. A query whose last word holds a
 * digit is read as a keyword plus a value (a duration or a volume level); any other query is
 * scored whole against each keyword list. The builders put a ToggleOp into a row's handler, and
 * nothing on the system is changed until that handler passes it to run_item with the shared
 * runner. Current state comes through readers_ while the rows are built, so a row offers the
 * opposite of what is on. A leading or trailing bang handled by strip_bang skips the confirmation.
 */
#include "providers/toggles/provider.hpp"

#include <cmath>
#include <span>

#include <fmt/format.h>

#include "matcher/matcher.hpp"
#include "shared/query_text.hpp"
#include "shared/watch_flag.hpp"
#include "shared/confirmation.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::toggles {

using K = ToggleOp::Kind;

namespace {

constexpr std::string_view KEEP_AWAKE_KEYWORDS[] = {"防休眠", "防止休眠", "保持唤醒", "咖啡",
                                                    "caffeinate", "keep awake", "awake", "amphetamine"};
constexpr std::string_view VOLUME_KEYWORDS[] = {"音量", "声音大小", "volume", "vol"};
constexpr std::string_view MUTE_KEYWORDS[] = {"静音", "mute"};
constexpr std::string_view UNMUTE_KEYWORDS[] = {"取消静音", "unmute"};
constexpr std::string_view HIDDEN_FILES_KEYWORDS[] = {"隐藏文件", "显示隐藏文件", "隐藏隐藏文件", "hidden files",
                                                      "show hidden files", "hide hidden files", "dotfiles"};
constexpr std::string_view EJECT_KEYWORDS[] = {"弹出所有磁盘", "弹出磁盘", "推出磁盘", "eject all disks",
                                               "eject all", "eject"};

using matcher::best_score;

// The keyword lists above, prepared once.
struct PreparedKeywords {
    // The spans point into the constexpr arrays above, which have static storage, so they stay
    // valid as long as these lists do.
    matcher::Keywords keep_awake{std::span<const std::string_view>(KEEP_AWAKE_KEYWORDS)};
    matcher::Keywords volume{std::span<const std::string_view>(VOLUME_KEYWORDS)};
    matcher::Keywords mute{std::span<const std::string_view>(MUTE_KEYWORDS)};
    matcher::Keywords unmute{std::span<const std::string_view>(UNMUTE_KEYWORDS)};
    matcher::Keywords hidden_files{std::span<const std::string_view>(HIDDEN_FILES_KEYWORDS)};
    matcher::Keywords eject{std::span<const std::string_view>(EJECT_KEYWORDS)};
};

// The lists are built on the first call and shared by later ones; initialization of a local static
// is thread-safe, and the result is const.
const PreparedKeywords& prepared_keywords() {
    static const PreparedKeywords lists;
    return lists;
}

// The search goes on after the inserted text, so a replacement is not scanned again. `from` must
// not be empty: find would then succeed at every step and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// False for an empty string, so a lone "+" or "%" is not read as the number zero. Only ASCII
// digits count.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}


}  // namespace

// Rewrites the Chinese units to h, m and s, then reads either plain minutes or a run of
// number-unit pairs that are added up. "1小时30分" becomes "1h30m", which gives 3600 + 1800 = 5400
// seconds.
std::optional<uint64_t> parse_duration(std::string_view tail) {
    std::string s = util::to_lower(tail);
    replace_all(s, "小时", "h");
    // 分钟 has to go before 分; the other way round "30分钟" would become "30m钟" and fail on the
    // leftover character.
    replace_all(s, "分钟", "m");
    replace_all(s, "分", "m");
    replace_all(s, "秒", "s");
    std::string_view v = s;
    // The plus sign is dropped for the plain-minutes form only: "+30" gives 1800 seconds, while
    // the loop below still sees the sign in "+2h" and returns none.
    std::string_view digits = v.starts_with('+') ? v.substr(1) : v;
    if (all_digits(digits)) {
        uint64_t minutes = 0;
        for (char c : digits) {
            // Every step is checked for overflow, so a very long number gives none and does not
            // wrap round to a short duration.
            if (__builtin_mul_overflow(minutes, 10, &minutes) || __builtin_add_overflow(minutes, c - '0', &minutes))
                return std::nullopt;
        }
        uint64_t secs = 0;
        if (minutes == 0 || __builtin_mul_overflow(minutes, 60, &secs)) return std::nullopt;
        return secs;
    }
    uint64_t total = 0;
    size_t i = 0;
    if (v.empty()) return std::nullopt;
    while (i < v.size()) {
        size_t start = i;
        int dots = 0;
        while (i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.')) dots += v[i++] == '.';
        std::string_view num = v.substr(start, i - start);
        // Rejects a missing number ("h"), two dots ("1.2.3h"), a lone dot, and a number with no
        // unit after it, so "1h30" gives none.
        if (num.empty() || dots > 1 || num == "." || i >= v.size()) return std::nullopt;
        double unit = v[i] == 'h' ? 3600 : v[i] == 'm' ? 60 : v[i] == 's' ? 1 : 0;
        if (unit == 0) return std::nullopt;
        ++i;
        // Rounding is done per pair, before adding: "1.5h" is 5400 and "0.5s" is 1, while "0.4s"
        // is 0 and ends as none below.
        double secs = std::round(std::stod(std::string(num)) * unit);  // halves away from zero
        // Converting a double beyond the range of uint64_t is undefined, so the bound sits just
        // under 2^64 (about 1.845e19). The negated form turns away NaN as well.
        if (!(secs < 1.8e19)) return std::nullopt;
        if (__builtin_add_overflow(total, static_cast<uint64_t>(secs), &total)) return std::nullopt;
    }
    if (total == 0) return std::nullopt;
    return total;
}

// Takes off trailing percent signs and one leading plus, then needs digits only; leading zeros do
// no harm.
std::optional<uint8_t> parse_level(std::string_view tail) {
    while (tail.ends_with('%')) tail.remove_suffix(1);
    if (tail.starts_with('+')) tail.remove_prefix(1);
    if (!all_digits(tail)) return std::nullopt;
    unsigned v = 0;
    for (char c : tail) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so v is at most 100 before the next multiplication and cannot
        // overflow however long the input is. "101" goes 1, 10, 101 and gives none.
        if (v > 100) return std::nullopt;
    }
    return static_cast<uint8_t>(v);
}

// Delegates with the real runner and system readers, then sets prime_. The other constructor
// leaves prime_ false, so start() does not call readers that were passed in.
TogglesProvider::TogglesProvider()
    : TogglesProvider(std::make_shared<RealToggleRunner>(),
                      Readers{system::confirm_dangerous_setting, keep_awake_status, hidden_files_shown_recent}) {
    prime_ = true;
}

Status TogglesProvider::start() {
    // Read once here, not in the first search; a process that searches once
    // reads it in that search, and only if the search asks for it.
    if (prime_ && shared::later_searches()) (void)readers_.hidden_files();
    return {};
}

TogglesProvider::TogglesProvider(std::shared_ptr<ToggleRunner> runner, Readers readers)
    : runner_(std::move(runner)), readers_(std::move(readers)) {}

// The handler holds copies of the op and the runner pointer, not `this`. The op is fixed when the
// row is built, so running it does what the title said even if the state has changed since.
ResultItem TogglesProvider::toggle_item(std::string_view suffix, std::string title, std::string subtitle, Icon icon,
                                        uint32_t score, ToggleOp op) const {
    ResultItem item;
    item.id = fmt::format("toggles:{}", suffix);
    item.title = std::move(title);
    item.subtitle = std::move(subtitle);
    item.section = tr("系统开关", "System Toggles");
    item.action_label = tr("执行", "Run");
    item.icon = std::move(icon);
    item.score = score;
    item.handler = ItemHandler([op, runner = runner_](const FormValues&) { return run_item(op, runner); });
    return item;
}

// Only hidden files and eject go through here; the other rows run at once. With a bang the setting
// is not even read.
ResultItem TogglesProvider::confirmed_toggle_item(std::string_view suffix, std::string title, std::string subtitle,
                                                  Icon icon, uint32_t score, ToggleOp op, std::string confirm_title,
                                                  std::string confirm_message, bool bang) const {
    ResultItem item = toggle_item(suffix, std::move(title), std::move(subtitle), std::move(icon), score, op);
    if (!bang && readers_.confirm_setting())
        system::ask_for_confirmation(item, std::move(confirm_title), std::move(confirm_message));
    return item;
}

ResultItem TogglesProvider::keep_awake_item(uint32_t score, std::optional<uint64_t> duration) const {
    KeepAwakeState st = readers_.keep_awake();
    const Icon icon = Icon::symbol("coffee", Tint::Orange);
    // A running inhibitor wins over a typed duration: "caffeinate 2h" then offers to turn it off,
    // not to change the limit.
    if (st.running) {
        ResultItem item = toggle_item("caffeinate", tr("关闭防休眠", "Turn Off Keep Awake"),
                                      tr("防休眠已开启，回车让电脑恢复正常睡眠",
                                         "Keep Awake is on; press Return to let this computer sleep normally"),
                                      icon, score, ToggleOp{K::StopKeepAwake});
        item.action_label = tr("关闭", "Turn Off");
        std::string badge;
        if (!st.remaining_seconds) {
            badge = tr("已开启", "On");
        } else {
            uint64_t s = *st.remaining_seconds;
            // Rounds up without adding to s first, so it cannot overflow: 61 seconds show as 2
            // minutes. From 60 minutes on the badge uses hours, so 3541 seconds show as 1:00 and
            // 5400 as 1:30.
            uint64_t m = s / 60 + (s % 60 != 0 ? 1 : 0);
            badge = m <= 59 ? trf("剩余 {} 分钟", "{} min left", m)
                            : trf("剩余 {}:{:02}", "{}:{:02} left", m / 60, m % 60);
        }
        item.accessories.push_back(Accessory::badge(std::move(badge), BadgeStyle::Info));
        return item;
    }
    std::string subtitle =
        duration ? trf("阻止电脑和显示器睡眠，{} 后自动关闭", "Keep this computer and display awake; turns off after {}",
                       format_duration(*duration))
                 : tr("阻止电脑和显示器睡眠，再执行一次关闭 · 加时长如「防休眠 2h」到时自动关闭",
                      "Keep this computer and display awake until you turn it off · Add a duration like “caffeinate 2h”");
    ToggleOp op = duration ? ToggleOp{K::KeepAwakeFor, *duration} : ToggleOp{K::KeepAwake};
    ResultItem item = toggle_item("caffeinate", tr("开启防休眠", "Keep Awake"), std::move(subtitle), icon, score, op);
    item.action_label = tr("开启", "Turn On");
    // A local copy lets the action handlers below capture the runner without capturing `this`.
    auto runner = runner_;
    // Both timed actions are added whether or not a duration was typed; the row's main action
    // keeps the typed one.
    for (auto [secs, zh, en] : {std::tuple{3600ull, "1 小时后自动关闭", "Turn Off After 1 Hour"},
                                std::tuple{7200ull, "2 小时后自动关闭", "Turn Off After 2 Hours"}}) {
        ToggleOp timed{K::KeepAwakeFor, secs};
        item.actions.emplace_back(tr(zh, en), std::nullopt, ItemHandler([timed, runner](const FormValues&) {
                                      return run_item(timed, runner);
                                  }));
    }
    return item;
}

ResultItem TogglesProvider::volume_item(uint32_t score, std::optional<uint8_t> level) const {
    const Icon icon = Icon::symbol("volume-1", Tint::Blue);
    if (level) {
        ResultItem item = toggle_item("volume", trf("把音量调到 {}%", "Set Volume to {}%", *level),
                                      tr("设置输出音量并取消静音", "Set the output volume and unmute"), icon, score,
                                      ToggleOp{K::SetVolume, 0, *level});
        item.action_label = tr("设置", "Set");
        return item;
    }
    // ToggleOp{} is only a placeholder here. Its default kind is KeepAwake, so the handler must be
    // replaced below, or this row would turn on keep awake.
    ResultItem item = toggle_item("volume", tr("音量", "Volume"),
                                  tr("在后面加数字设置音量，如「音量 30」", "Add a number to set the volume, e.g. “vol 30”"),
                                  icon, score, ToggleOp{});
    item.action_label = tr("设置", "Set");
    item.handler = ItemHandler(
        [](const FormValues&) -> Result<Outcome> {
            return Outcome::make_text(tr("在后面加 0–100 的数字，如「音量 30」", "Add a number from 0 to 100, e.g. “vol 30”"));
        },
        /*keep_open=*/true);
    return item;
}

std::vector<ResultItem> TogglesProvider::query(std::string_view query, std::stop_token) {
    std::vector<ResultItem> items;
    std::string_view trimmed = util::trim(query);
    if (trimmed.empty()) return items;
    auto stripped = scripts::args::strip_bang(trimmed);
    const bool bang = stripped.has_value();
    const std::string text = bang ? *stripped : std::string(trimmed);

    // The last white-space character (Unicode White_Space, a full-width space included).
    size_t last_space = std::string::npos, space_end = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        if (util::is_white_space(util::next_char(text, i))) {
            last_space = at;
            space_end = i;
        }
    }
    if (last_space != std::string::npos) {
        std::string_view tail = util::trim(std::string_view(text).substr(space_end));
        bool has_digit = tail.find_first_of("0123456789") != std::string_view::npos;
        // A digit in the tail settles the reading: the function returns from this branch even if
        // nothing parsed, so "vol 200" gives no volume row. A plain "30" is both a valid duration
        // and a valid level, and the head's score decides which rows appear.
        if (has_digit) {
            std::string_view head = util::trim(std::string_view(text).substr(0, last_space));
            if (auto d = parse_duration(tail))
                if (auto s = best_score(head, prepared_keywords().keep_awake)) items.push_back(keep_awake_item(*s, d));
            if (auto lv = parse_level(tail))
                if (auto s = best_score(head, prepared_keywords().volume)) items.push_back(volume_item(*s, lv));
            return items;
        }
    }

    const PreparedKeywords& lists = prepared_keywords();
    // The query is prepared once and scored against each list on its own, so one text can give
    // several rows, in this fixed order.
    const matcher::KeywordQuery q(text);
    if (auto s = best_score(q, lists.keep_awake)) items.push_back(keep_awake_item(*s, std::nullopt));
    if (auto s = best_score(q, lists.volume)) items.push_back(volume_item(*s, std::nullopt));
    // The braces fill ToggleOp in field order (kind, seconds, level, flag), so the last value is
    // the mute state. Mute and unmute are offered by keyword alone; the current state is not read.
    if (auto s = best_score(q, lists.mute))
        items.push_back(toggle_item("mute", tr("静音", "Mute"), tr("关闭声音输出", "Silence the sound output"),
                                    Icon::symbol("volume-x", Tint::Gray), *s, ToggleOp{K::SetMuted, 0, 0, true}));
    if (auto s = best_score(q, lists.unmute))
        items.push_back(toggle_item("unmute", tr("取消静音", "Unmute"), tr("恢复声音输出", "Turn the sound back on"),
                                    Icon::symbol("volume-2", Tint::Blue), *s, ToggleOp{K::SetMuted, 0, 0, false}));
    // The setting is read only after a keyword matched. Both variants share one id, and the flag
    // is the new value: false hides dotfiles, true shows them.
    if (auto s = best_score(q, lists.hidden_files)) {
        const std::string message = tr("文件管理器和文件对话框会按新的设置显示，不会重启任何程序。",
                                       "The file manager and file dialogs follow the new setting; nothing is restarted.");
        if (readers_.hidden_files())
            items.push_back(confirmed_toggle_item(
                "hidden-files", tr("隐藏隐藏文件", "Hide Hidden Files"),
                tr("文件管理器和文件对话框不再显示以 . 开头的文件", "Hide dotfiles in the file manager and file dialogs"),
                Icon::symbol("eye-off", Tint::Graphite), *s, ToggleOp{K::SetHiddenFiles, 0, 0, false},
                tr("隐藏隐藏文件？", "Hide hidden files?"), message, bang));
        else
            items.push_back(confirmed_toggle_item(
                "hidden-files", tr("显示隐藏文件", "Show Hidden Files"),
                tr("让文件管理器和文件对话框显示以 . 开头的文件", "Show dotfiles in the file manager and file dialogs"),
                Icon::symbol("eye", Tint::Graphite), *s, ToggleOp{K::SetHiddenFiles, 0, 0, true},
                tr("显示隐藏文件？", "Show hidden files?"), message, bang));
    }
    if (auto s = best_score(q, lists.eject))
        items.push_back(confirmed_toggle_item(
            "eject-all", tr("弹出所有磁盘", "Eject All Disks"),
            tr("外置磁盘、磁盘映像与网络卷", "External disks, disk images and network volumes"),
            Icon::symbol("hard-drive", Tint::Gray), *s, ToggleOp{K::EjectAll},
            tr("弹出所有磁盘？", "Eject all disks?"),
            tr("所有可弹出的磁盘都会被推出，正在读写它们的应用可能报错。",
               "Every ejectable disk will be ejected; apps using them may report errors."),
            bang));
    return items;
}

}  // namespace tovra::providers::toggles
