/*
 * Turns the session list in a shared AgentsCache into search results. start() fills the list once
 * and hands the poll state to a background thread that goes on refreshing it, while the query
 * methods read it under a shared lock. They pick sessions by keyword, tab, state or matching text,
 * give each a score and build its row through session_items. The picks are pointers into the
 * cached vector, so the lock has to be held until the last row is built.
 */
#include "providers/agents/provider.hpp"

#include <algorithm>
#include <cstdlib>

#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "providers/agents/jump.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::agents {

using Tag = SessionState::Tag;

namespace {

// An unset HOME gives none. A HOME set to nothing gives an empty path, which display_path treats
// like no home.
std::optional<fs::path> env_home() {
    const char* h = std::getenv("HOME");
    return h ? std::optional<fs::path>(h) : std::nullopt;
}

// A section heading with the highest score a session under it can get; the position in the list is
// taken off the base.
struct Group {
    std::string heading;
    uint32_t base;
};

// The bases are 100 apart and query_scope takes off at most 99, so the groups never overlap: the
// lowest waiting row has 999 - 99 = 900, still above the first running one at 899. Interrupted and
// Unknown fall into the last group.
Group group_of(const SessionState& s) {
    switch (s.tag) {
    case Tag::Waiting: return {tr("等你处理", "Waiting for You"), 999};
    case Tag::Running: return {tr("进行中", "In Progress"), 899};
    case Tag::Idle:
    case Tag::Done: return {tr("最近完成", "Recently Completed"), 799};
    default: return {tr("其他", "Other"), 699};
    }
}

// The sort is stable, so sessions with equal times keep their order in the cache.
std::vector<const AgentSession*> newest_first(std::vector<const AgentSession*> list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const AgentSession* a, const AgentSession* b) { return a->last_activity_ms > b->last_activity_ms; });
    return list;
}

// Compares with the two tab names that scope() leaves untranslated. The "All" tab changes with the
// language and so has no case of its own: whatever is not one of the two names lets both agents
// through.
bool passes_tab(const AgentSession& s, std::string_view tab) {
    if (tab == "Claude") return s.agent == AgentSource::Claude;
    if (tab == "Codex") return s.agent == AgentSource::Codex;
    return true;
}

}  // namespace

AgentsProvider::AgentsProvider()
    : AgentsProvider(env_home(), std::make_shared<AgentsCache>()) {}

// The icons are declared before home_ and so are set first, while the home parameter still holds
// its value. With home_ declared ahead of them, they would be looked up in a moved-from path.
AgentsProvider::AgentsProvider(std::optional<fs::path> home, AgentsCacheHandle cache, process::ProcessTable processes)
    : claude_icon(find_app_bundle("Claude.app", home)),
      codex_icon(find_app_bundle("ChatGPT.app", home)),
      home_(std::move(home)),
      cache_(std::move(cache)),
      processes_(std::move(processes)) {}

// The first refresh runs on the calling thread, before the state is moved away, so queries find a
// filled list as soon as start() returns.
Status AgentsProvider::start() {
    auto state = make_poll_state(processes_);
    if (!state) return fail(state.error());
    refresh(*state, *cache_);
    try {
        // The thread owns the poll state and shares the cache handle. It captures nothing of the
        // provider itself, because it is detached and poll_loop does not return, so it may outlive
        // the provider.
        auto t = util::spawn_named("tovra-agents-poll",
                                   [s = std::move(*state), c = cache_]() mutable { poll_loop(std::move(s), c); });
        t.detach();
    } catch (const std::system_error& e) {
        // The sessions of the first refresh stay in the cache; the error tells the caller that no
        // polling follows.
        return fail(e.what());
    }
    return {};
}

// With the home "/home/a/", the path "/home/a" gives "~" and "/home/a/src" gives "~/src", while
// "/home/ab" stays whole because a slash must follow the home. The result is text to show and
// match, not a path to open: bytes that are not UTF-8 are replaced.
std::string display_path(const fs::path& path, const std::optional<fs::path>& home) {
    // An empty home would leave "/" as the prefix and put each absolute path under "~".
    if (home && !home->empty()) {
        fs::path h = home->lexically_normal();
        // Normalising keeps a trailing slash, so it is cut here; a home of "/" keeps its one
        // character.
        std::string hs = h.string();
        while (hs.size() > 1 && hs.back() == '/') hs.pop_back();
        std::string ps = path.string();
        if (ps == hs || ps == hs + "/") return "~";
        // For the home "/" the prefix is the slash itself, so "/etc" loses one character and
        // becomes "~/etc".
        if (ps.starts_with(hs == "/" ? hs : hs + "/")) return "~/" + util::lossy_utf8(ps.substr(hs == "/" ? 1 : hs.size() + 1));
    }
    return util::lossy_utf8(path.string());
}

// The system folder wins over the one in the home. Without a bundle in either, a general symbol
// stands in, so there is always an icon.
Icon find_app_bundle(std::string_view bundle, const std::optional<fs::path>& home) {
    std::vector<fs::path> candidates{fs::path("/Applications") / bundle};
    if (home) candidates.push_back(*home / "Applications" / bundle);
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_directory(fs::status(c, ec)) && !ec) return Icon::file(c.string());
    }
    return Icon::symbol("bot", Tint::Purple);
}

std::pair<bool, uint32_t> session_match(const AgentSession& s, std::string_view text,
                                        const std::optional<fs::path>& home) {
    std::vector<std::string> candidates{s.title};
    if (s.project) {
        fs::path p(*s.project);
        candidates.push_back(display_path(p, home));
        auto last = p.filename();
        // "/w/app/" has an empty last part, so its parent "/w/app" supplies "app". For "/" both
        // are empty and no name is added.
        if (last.empty()) last = p.parent_path().filename();
        if (!last.empty() && last != "." && last != "..") candidates.push_back(util::lossy_utf8(last.string()));
    }
    if (s.branch) candidates.push_back(*s.branch);
    bool matched = false;
    uint32_t best = 0;
    for (const auto& c : candidates) {
        auto [m, score] = matcher::score(text, c);
        // Weaker matches count as none: scores of 650 and 720 give {true, 720}, and 650 alone
        // gives {false, 0}.
        if (m && score >= 700) {
            matched = true;
            best = std::max(best, score);
        }
    }
    return {matched, best};
}

ResultItem session_items(const AgentsProvider& provider, const AgentSession& s, uint32_t score, std::string section,
                         uint64_t now) {
    std::string agent = s.agent == AgentSource::Claude ? "claude" : "codex";
    // The agent is part of the id, so a Claude and a Codex session with the same session id stay
    // apart.
    ResultItem item("agents:" + agent + ":" + s.id, s.title);
    std::vector<std::string> parts;
    std::optional<std::string> shown;
    if (s.project) shown = display_path(fs::path(*s.project), provider.home());
    if (shown) parts.push_back(*shown);
    if (s.branch) parts.push_back(*s.branch);
    std::string when = relative_time(now, s.last_activity_ms);
    parts.push_back(when);
    for (size_t i = 0; i < parts.size(); ++i) item.subtitle += (i ? " · " : "") + parts[i];
    item.section = std::move(section);
    auto [badge, tone] = state_badge(s.state);
    // state_badge gives the tone as a plain number, so its numbers have to follow the values of
    // BadgeStyle.
    auto style = static_cast<BadgeStyle>(tone);
    item.accessories.push_back(Accessory::badge(badge, style));
    item.icon = s.agent == AgentSource::Claude ? provider.claude_icon : provider.codex_icon;
    item.action_label = tr("跳转到会话", "Switch to Session");
    // The target is captured by value: the handler runs later, when a refresh may have replaced
    // the session.
    item.handler = ItemHandler([target = s.target](const FormValues&) { return open_session(target); });
    // The actions take the path as it is, not the shortened form. One that is not UTF-8 is shown
    // with replacements but gets no path actions.
    if (s.project && util::is_valid_utf8(*s.project)) {
        item.actions.emplace_back(tr("在文件管理器中显示项目", "Show Project in File Manager"), "⌘↵",
                                  actions::reveal_in_finder(*s.project));
        item.actions.emplace_back(tr("复制项目路径", "Copy Project Path"), "⌘⇧C", actions::copy_text(*s.project));
    }
    item.actions.emplace_back(tr("复制会话 ID", "Copy Session ID"), std::nullopt, actions::copy_text(s.id));
    ItemDetail d;
    d.heading = s.title;
    d.badge = std::pair{state_label(s.state), style};
    if (shown) d.rows.emplace_back(tr("项目", "Project"), *shown);
    if (s.branch) d.rows.emplace_back(tr("分支", "Branch"), *s.branch);
    bool link = s.target.tag == SessionTarget::Tag::Link;
    std::string source = s.agent == AgentSource::Claude
                             ? (link ? tr("Claude 桌面版", "Claude Desktop") : tr("Claude Code 终端", "Claude Code (Terminal)"))
                             : (link ? tr("Codex 桌面版", "Codex Desktop") : std::string("Codex CLI"));
    d.rows.emplace_back(tr("来源", "Source"), source);
    d.rows.emplace_back(tr("最后活动", "Last Activity"), when);
    if (s.detail) {
        d.blocks.push_back(DetailBlock::title(tr("最后一条消息", "Last Message"), false));
        d.blocks.push_back(DetailBlock::body(*s.detail));
    }
    d.icon = item.icon;
    item.detail = std::move(d);
    item.score = score;
    return item;
}

std::vector<ResultItem> AgentsProvider::query(std::string_view text, std::stop_token) {
    uint64_t now = now_ms();
    std::shared_lock lock(cache_->lock);
    const auto& list = cache_->sessions;
    std::string key = util::to_lower(util::trim(text));
    std::string section = tr("Agent 会话", "Agent Sessions");
    std::vector<ResultItem> out;
    // The outer optional tells whether the text was a keyword, the inner one which agent it names.
    // A set outer with an empty inner means both agents; an unset outer leads to the text match
    // below.
    std::optional<std::optional<AgentSource>> chosen;
    if (key.empty() || key == "agent" || key == "agents" || key == "会话" || key == "session" || key == "sessions")
        chosen = std::optional<AgentSource>();
    else if (key == "claude")
        chosen = AgentSource::Claude;
    else if (key == "codex")
        chosen = AgentSource::Codex;
    if (chosen) {
        std::vector<const AgentSession*> picked;
        for (const auto& s : list)
            if (!*chosen || s.agent == **chosen) picked.push_back(&s);
        picked = newest_first(std::move(picked));
        for (size_t k = 0; k < picked.size(); ++k) {
            // The position counts through the whole list, whatever the state: a waiting session in
            // fourth place gets 999 - 3 = 996, a running one in first place 899. From the
            // hundredth place on, the scores stay at 900 and 800.
            uint32_t base = picked[k]->state.tag == Tag::Waiting ? 999 : 899;
            out.push_back(session_items(*this, *picked[k], base - static_cast<uint32_t>(std::min<size_t>(k, 99)),
                                        section, now));
        }
        return out;
    }
    for (const auto& s : list) {
        auto [m, score] = session_match(s, text, home_);
        if (!m) continue;
        // A match of 700 becomes 650, or 670 when the session waits for the user.
        uint32_t v = score > 50 ? score - 50 : 0;
        if (s.state.tag == Tag::Waiting) v += 20;
        out.push_back(session_items(*this, s, v, section, now));
    }
    return out;
}

std::vector<std::string> AgentsProvider::scope_keywords() { return {"ag ", "agent "}; }

std::optional<Scope> AgentsProvider::scope() {
    return make_scope("agents", tr("Agent 会话", "Agent Sessions"), scope_keywords(),
                      tr("按标题、项目或分支筛选", "Filter by title, project, or branch"), Tint::Purple,
                      {tr("全部", "All"), "Claude", "Codex"});
}

std::vector<ResultItem> AgentsProvider::query_scope(std::string_view text, std::string_view tab) {
    uint64_t now = now_ms();
    std::shared_lock lock(cache_->lock);
    std::vector<ResultItem> out;
    // With text, the rows keep the order of the cache and carry the plain match score; the state
    // decides the heading alone.
    if (!util::trim(text).empty()) {
        for (const auto& s : cache_->sessions) {
            if (!passes_tab(s, tab)) continue;
            auto [m, score] = session_match(s, text, home_);
            if (m) out.push_back(session_items(*this, s, score, group_of(s.state).heading, now));
        }
        return out;
    }
    std::vector<const AgentSession*> picked;
    for (const auto& s : cache_->sessions)
        if (passes_tab(s, tab)) picked.push_back(&s);
    picked = newest_first(std::move(picked));
    for (size_t k = 0; k < picked.size(); ++k) {
        Group g = group_of(picked[k]->state);
        // An idle session in third place gets 799 - 2 = 797, below the waiting and running ones
        // even if they are older.
        out.push_back(session_items(*this, *picked[k], g.base - static_cast<uint32_t>(std::min<size_t>(k, 99)),
                                    g.heading, now));
    }
    return out;
}

// Takes the sessions in the Waiting state, not those tagged Idle, and scores them from 999 down to
// 900.
std::vector<ResultItem> AgentsProvider::idle_items() {
    uint64_t now = now_ms();
    std::shared_lock lock(cache_->lock);
    std::vector<const AgentSession*> picked;
    for (const auto& s : cache_->sessions)
        if (s.state.tag == Tag::Waiting) picked.push_back(&s);
    picked = newest_first(std::move(picked));
    std::vector<ResultItem> out;
    for (size_t k = 0; k < picked.size(); ++k)
        out.push_back(session_items(*this, *picked[k], 999 - static_cast<uint32_t>(std::min<size_t>(k, 99)),
                                    tr("等你处理", "Waiting for You"), now));
    return out;
}

}  // namespace tovra::providers::agents
