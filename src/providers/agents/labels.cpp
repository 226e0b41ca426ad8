/*
 * Turns session states and times into the short texts shown to the user, in Chinese or English.
 * Waiting reasons arrive as Chinese strings that double as keys: waiting_text translates the known
 * ones, and state_label and state_badge build on it. Changing such a string where it is produced
 * means changing the comparisons here too.
 */
#include <fmt/format.h>

#include <chrono>

#include "providers/agents/session.hpp"
#include "util/lang.hpp"

namespace tovra::providers::agents {

using Tag = SessionState::Tag;

std::string waiting_text(std::string_view reason) {
    if (!config::is_english()) return std::string(reason);
    if (reason == "等你") return "Waiting for you";
    if (reason == "等你回答") return "Waiting for your answer";
    if (reason == "等你确认权限") return "Waiting for permission";
    constexpr std::string_view named = "等你：";
    // The text after the prefix is kept as it is: "等你：Bash" becomes "Waiting for Bash". A reason
    // that matches nothing is returned unchanged.
    if (reason.starts_with(named)) return "Waiting for " + std::string(reason.substr(named.size()));
    return std::string(reason);
}

std::string state_label(const SessionState& state) {
    switch (state.tag) {
    case Tag::Running: return tr("运行中", "Running");
    case Tag::Waiting: return waiting_text(state.reason);
    case Tag::Idle: return tr("空闲", "Idle");
    case Tag::Done: return tr("已完成", "Done");
    case Tag::Interrupted:
        // These two reasons would add nothing to the label, so the brackets are left out.
        if (state.reason.empty() || state.reason == "interrupted") return tr("已中断", "Interrupted");
        return trf("已中断（{}）", "Interrupted ({})", state.reason);
    case Tag::Unknown: break;
    }
    return tr("状态未知", "Unknown");
}

std::pair<std::string, uint8_t> state_badge(const SessionState& state) {
    switch (state.tag) {
    case Tag::Waiting: {
        const std::string& r = state.reason;
        bool en = config::is_english();
        // A prefix test, so "等你确认权限" matches as well. The number beside the text is 1 for waiting,
        // 2 for running, 3 for done and 0 for the rest.
        if (r.starts_with("等你确认")) return {tr("等你确认", "Needs permission"), 1};
        if (r.starts_with("等你：")) return {tr("等你处理", "Needs you"), 1};
        if (en && r == "等你回答") return {"Needs answer", 1};
        if (en && r == "等你") return {"Needs you", 1};
        return {waiting_text(r), 1};
    }
    case Tag::Running: return {state_label(state), 2};
    case Tag::Done: return {state_label(state), 3};
    // The row's badge stays short; the reason is in the session's detail.
    case Tag::Interrupted: return {tr("已中断", "Interrupted"), 0};
    default: return {state_label(state), 0};
    }
}

// Both times are in milliseconds. A time in the future counts as zero elapsed, which keeps the
// unsigned subtraction from wrapping. Division rounds down: 150,000 ms gives "2 min ago".
std::string relative_time(uint64_t now, uint64_t then) {
    uint64_t elapsed = then > now ? 0 : now - then;
    if (elapsed < 60'000) return tr("刚刚", "Just now");
    if (elapsed < 3'600'000) return trf("{} 分钟前", "{} min ago", elapsed / 60'000);
    if (elapsed < 86'400'000) return trf("{} 小时前", "{} hr ago", elapsed / 3'600'000);
    if (elapsed < 172'800'000) return tr("1 天前", "1 day ago");
    return trf("{} 天前", "{} days ago", elapsed / 86'400'000);
}

uint64_t now_ms() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace tovra::providers::agents
