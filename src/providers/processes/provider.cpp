/*
 * Turns running processes and listening TCP ports into result rows, and carries out the quit and
 * kill actions attached to them. A query is tried as a port query and otherwise matched against
 * entry keywords or, inside the scope, against the process list. The process list and the port
 * list both build rows with process_item and then overwrite its id, subtitle and score. Row
 * handlers hold the shared process system and their own copy of the identity, so they don't depend
 * on the list they came from. Signals leave through kill_process, which looks up the owner just
 * before sending.
 */
#include "providers/processes/provider.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::processes {

namespace {

constexpr std::string_view PROCESS_KEYWORDS[] = {"进程",      "杀进程",  "结束进程",   "强制退出", "退出应用",
                                                 "kill process", "process", "force quit", "quit app"};
constexpr std::string_view PORT_KEYWORDS[] = {"端口", "占用端口", "监听端口", "port", "listening ports"};

const util::Clock* default_clock() { return &util::SteadyClock::instance(); }

// An identity without a path gets a generic symbol. quit_process uses the same test to choose
// between a signal and an app quit request.
Icon identity_icon(const ProcessIdentity& id) {
    if (id.path) return Icon::file(*id.path);
    return Icon::symbol("cpu", Tint::Graphite);
}

// NaN compares false with every number, so using it directly would give the sort an inconsistent
// order. Mapping it to minus infinity puts processes with no CPU reading after those that have
// one.
float cpu_key(float v) { return std::isnan(v) ? -INFINITY : v; }

Error own_pid_error() { return Error(tr("不能用 Tovra 结束 Tovra 自己", "Tovra can’t quit itself from here")); }

}  // namespace

ProcessesProvider::ProcessesProvider() : ProcessesProvider(Options{}) {}

// cache_ is built from system_, so system_ has to stay declared before cache_ in the class. Both
// then work on the same process system, whether passed in or created here.
ProcessesProvider::ProcessesProvider(Options options)
    : system_(options.system ? options.system : std::make_shared<ProcFsSystem>()),
      cache_(system_, options.clock ? options.clock : default_clock()) {}

std::vector<std::string> ProcessesProvider::scope_keywords() { return {"kill ", "进程 ", "ps "}; }

std::optional<Scope> ProcessesProvider::scope() {
    return make_scope("processes", tr("进程", "Processes"), scope_keywords(),
                      tr("按名字搜进程，输入 :3000 查端口", "Search processes; type :3000 for a port"), Tint::Red);
}

// Units are steps of 1024, and the switch to GB happens at 1024 MB. For example 1536000 kB is 1500
// MB, which is shown as "1.5 GB".
std::string memory_text(uint64_t rss_kb) {
    const double mb = static_cast<double>(rss_kb) / 1024.0;
    if (mb >= 1024.0) return fmt::format("{:.1f} GB", mb / 1024.0);
    return fmt::format("{:.0f} MB", mb);
}

ResultItem entry_item(std::string id, std::string title, std::string subtitle, std::string symbol, uint32_t score,
                      ItemHandler handler) {
    // Overrides whatever the caller's handler had set, so all entry rows behave alike.
    handler.keep_open = false;
    return scope_entry(std::move(id), std::move(title), std::move(subtitle), tr("进程", "Processes"), tr("打开", "Open"),
                       Icon::symbol(std::move(symbol), Tint::Red), score, std::move(handler));
}

// Stands in for the whole list when processes or ports can't be read. It has no handler, because
// there is nothing to act on.
ResultItem error_item(const Error& error) {
    ResultItem item;
    item.id = "processes:error";
    item.title = tr("读取进程列表失败", "Couldn’t list processes");
    item.subtitle = error.to_string();
    item.section = tr("进程", "Processes");
    item.icon = Icon::symbol("circle-x", Tint::Red);
    item.score = 0;
    return item;
}

// Enters the scope with a colon as its text, the same prefix a user types before a port number.
Outcome open_ports_scope() { return Outcome::enter_scope_with("processes", ":"); }

std::vector<ResultItem> ProcessesProvider::query(std::string_view text, std::stop_token) {
    std::vector<ResultItem> out;
    auto q = util::trim(text);
    if (q.empty()) return out;
    // A bare number such as 3000 is not taken as a port here, since a global query may mean many
    // things; it needs a prefix such as ":3000". query_scope has no such test and hands its text
    // straight to the port parser.
    const bool digit_first = q.front() >= '0' && q.front() <= '9';
    if (!digit_first) {
        auto pq = parse_port_query(q);
        // A specific port answers the query alone. An AllPorts result is not handled here and goes
        // on to the keyword match below.
        if (auto* p = std::get_if<Port>(&pq)) return port_items(*this, *system_, p->value);
    }
    // Prepared once, on the first query that gets here, and reused by later ones.
    static const matcher::Keywords prepared_process_keywords(PROCESS_KEYWORDS);
    if (auto s = matcher::best_score(q, prepared_process_keywords)) {
        out.push_back(entry_item("processes:open", tr("进程", "Processes"),
                                 tr("查看、退出或强制退出正在运行的进程", "View, quit, or force quit running processes"),
                                 "activity", *s, actions::enter_scope("processes")));
    }
    // Independent of the match above, so one query can return both entries, each with its own
    // score.
    static const matcher::Keywords prepared_port_keywords(PORT_KEYWORDS);
    if (auto s = matcher::best_score(q, prepared_port_keywords)) {
        out.push_back(entry_item(
            "processes:ports", tr("监听端口", "Listening Ports"),
            tr("谁占着哪个端口；输入端口号筛选", "Which process is listening on which port"), "plug", *s,
            ItemHandler([](const FormValues&) -> Result<Outcome> { return open_ports_scope(); })));
    }
    return out;
}

// Takes the better of the name and executable scores. A query equal to the whole pid raises the
// result to at least 1000: "123" for pid 123 with a name score of 40 gives 1000, while "12" gets
// nothing from the pid. An empty query matches every process with 0, which leaves the order to CPU
// and memory.
std::optional<uint32_t> match_process(std::string_view query, const ProcessInfo& p) {
    if (query.empty()) return 0u;
    const auto pid = parse_i32(query);
    const bool pid_match = pid && *pid == p.pid;
    auto [n_ok, n_score] = matcher::score(query, p.name);
    auto [e_ok, e_score] = matcher::score(query, p.exe);
    if (n_ok || e_ok) {
        uint32_t s = 0;
        if (n_ok) s = n_score;
        if (e_ok) s = std::max(s, e_score);
        if (pid_match) s = std::max<uint32_t>(s, 1000);
        return s;
    }
    if (pid_match) return 1000u;
    return std::nullopt;
}

std::vector<ResultItem> ProcessesProvider::query_scope(std::string_view text, std::string_view /*tab*/) {
    // Port syntax is tested before process names, so text the parser accepts never reaches
    // match_process.
    auto pq = parse_port_query(text);
    if (std::holds_alternative<AllPorts>(pq)) return port_items(*this, *system_, std::nullopt);
    if (auto* p = std::get_if<Port>(&pq)) return port_items(*this, *system_, p->value);

    auto list = processes();
    if (!list) return {error_item(list.error())};
    auto q = util::trim(text);
    std::vector<std::pair<uint32_t, const ProcessInfo*>> scored;
    // The stored pointers refer into the process list, so list must stay alive until the rows are
    // built.
    for (auto& p : **list)
        if (auto s = match_process(q, p)) scored.emplace_back(*s, &p);
    // Higher score first, then higher CPU, then more memory. The stable sort keeps the list's own
    // order for full ties.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        const float ca = cpu_key(a.second->cpu), cb = cpu_key(b.second->cpu);
        if (ca != cb) return ca > cb;
        return a.second->rss_kb > b.second->rss_kb;
    });
    // Cut after sorting, so the rows dropped are the lowest ranked.
    if (scored.size() > 150) scored.resize(150);
    std::vector<ResultItem> out;
    out.reserve(scored.size());
    for (size_t i = 0; i < scored.size(); ++i) {
        const ProcessInfo& p = *scored[i].second;
        auto item = process_item(system_, p.identity());
        item.id = "processes:" + std::to_string(p.pid);
        item.subtitle = fmt::format("pid {} · {:.1f}% CPU · {}", p.pid, p.cpu, memory_text(p.rss_kb));
        // The executable name is added only when it tells more than the title does.
        if (p.name != p.exe) item.subtitle += " · " + p.exe;
        // The rank replaces the match score to carry the CPU and memory order into the result: the
        // first row gets 10000 and the 150th gets 9851. The cap above keeps the subtraction
        // positive.
        item.score = static_cast<uint32_t>(10000 - i);
        out.push_back(std::move(item));
    }
    return out;
}

// Builds the parts shared by process and port rows. The id, subtitle and score are left for the
// caller to set.
ResultItem process_item(std::shared_ptr<ProcessSystem> system, const ProcessIdentity& identity) {
    ResultItem item;
    item.title = identity.name;
    item.section = tr("进程", "Processes");
    item.action_label = tr("退出", "Quit");
    item.icon = identity_icon(identity);
    if (identity.system) item.accessories.push_back(Accessory::badge(tr("系统", "System"), BadgeStyle::Warning));

    // Captures by value: the shared pointer keeps the system alive and the identity is a copy, so
    // the handler can run after this call has returned.
    ItemHandler quit([system, identity](const FormValues&) { return quit_process(*system, identity); });
    if (identity.system) {
        // For a system process the main action only builds a confirmation, which receives the real
        // quit handler. The result has to stay open to show it.
        item.handler = ItemHandler(
            [quit, identity](const FormValues&) -> Result<Outcome> {
                return Outcome::make_detail(irreversible_detail(
                    identity_icon(identity), trf("确定要退出「{}」吗？", "Quit “{}”?", identity.name),
                    tr("这是系统进程，退出后系统可能工作异常或立即把它重新启动。",
                       "This is a system process. Quitting it may make the system misbehave, or the system may "
                       "restart it right away."),
                    tr("退出", "Quit"), quit));
            },
            /*keep_open=*/true);
    } else {
        // Other processes are asked to quit at once, without a confirmation.
        item.handler = quit;
    }

    ItemHandler force([system, identity](const FormValues&) { return force_quit(*system, identity); });
    // Force quit asks for confirmation for every process, system or not, because SIGKILL can't be
    // caught and leaves no chance to save.
    item.actions.emplace_back(
        tr("强制退出", "Force Quit"), std::string("⌘↵"),
        ItemHandler(
            [force, identity](const FormValues&) -> Result<Outcome> {
                return Outcome::make_detail(irreversible_detail(
                    identity_icon(identity), trf("确定要强制退出「{}」吗？", "Force quit “{}”?", identity.name),
                    trf("进程 {} 会立即结束（SIGKILL），没保存的内容会丢失。",
                        "Process {} will stop immediately (SIGKILL). Unsaved work will be lost.", identity.pid),
                    tr("强制退出", "Force Quit"), force));
            },
            /*keep_open=*/true));
    item.actions.emplace_back(tr("复制 PID", "Copy PID"), std::string("⌘C"),
                              actions::copy_text(std::to_string(identity.pid)));
    return item;
}

// Joins the listening sockets with the process list by pid. No port means all ports.
std::vector<ResultItem> port_items(ProcessesProvider& provider, ProcessSystem& system, std::optional<uint16_t> port) {
    auto entries = listening_ports(system, port);
    if (!entries) return {error_item(entries.error())};
    if (entries->empty()) {
        ResultItem item;
        item.id = "processes:port-none";
        item.title = port ? trf("没有进程在监听 {} 端口", "Nothing is listening on port {}", *port)
                          : tr("没有监听中的 TCP 端口", "No listening TCP ports");
        item.subtitle = tr("只能看到当前用户的进程；系统服务的端口需要管理员权限才能查",
                           "Only your own processes are visible; system services need admin rights");
        item.section = tr("端口", "Ports");
        item.icon = Icon::symbol("plug", Tint::Gray);
        item.score = 1200;
        return {item};
    }
    auto map = system.running_apps();
    auto list = provider.processes();
    static const std::vector<ProcessInfo> empty;
    // A failed process list doesn't hide the ports. The static empty list gives the reference
    // something to bind to, and each row then falls back to what the port entry knows.
    const std::vector<ProcessInfo>& procs = list ? **list : empty;
    std::vector<ResultItem> out;
    for (size_t i = 0; i < entries->size(); ++i) {
        const PortEntry& e = (*entries)[i];
        auto found = std::find_if(procs.begin(), procs.end(), [&](const ProcessInfo& p) { return p.pid == e.pid; });
        // A listener absent from the process list still gets an identity, made from its pid,
        // command name and the running apps.
        ProcessIdentity identity = found != procs.end() ? found->identity() : identity_for(e.pid, e.command, 0, map);
        auto item = process_item(provider.system_handle(), identity);
        // Port and pid together keep rows apart when one process listens on several ports.
        item.id = fmt::format("processes:port:{}:{}", e.port, e.pid);
        item.title = fmt::format(":{} · {}", e.port, item.title);
        item.subtitle = trf("pid {} · 监听 {}:{}", "pid {} · listening on {}:{}", e.pid, e.host, e.port);
        if (found != procs.end()) item.subtitle += " · " + memory_text(found->rss_kb);
        item.section = tr("端口", "Ports");
        // Keeps the listing order: row 0 scores 1200 and row 1199 scores 1. Later rows get 0,
        // since the unsigned result would otherwise wrap to a huge score.
        item.score = i < 1200 ? static_cast<uint32_t>(1200 - i) : 0;
        out.push_back(std::move(item));
    }
    return out;
}

// An identity with a path is asked to quit through terminate_app; one without gets SIGTERM from
// kill_process. The own pid is refused before either.
Result<Outcome> quit_process(ProcessSystem& system, const ProcessIdentity& identity) {
    if (identity.pid == system.own_pid()) return fail(own_pid_error());
    if (!identity.path) return kill_process(system, identity, false);
    // A dry run returns its text here, before anything is sent.
    if (auto dry = dry_run::guard("terminate", fmt::format("{} {}", identity.pid, identity.name)))
        return Outcome::make_text(std::move(*dry));
    // Three answers are possible: an error is reported as already quit, false means the request
    // was not accepted, and true means it was.
    auto answer = system.terminate_app(identity.pid);
    if (!answer) return fail(trf("「{}」已经退出了", "“{}” has already quit", identity.name));
    if (!*answer)
        return fail(trf("「{}」没有响应退出请求，可以试试强制退出（Ctrl+Enter）",
                        "“{}” didn’t accept the quit request. Try Force Quit (Ctrl+Enter).", identity.name));
    return Outcome::done();
}

Result<Outcome> force_quit(ProcessSystem& system, const ProcessIdentity& identity) {
    return kill_process(system, identity, true);
}

// Returns an error instead of signalling when the pid is our own, not positive, gone or owned by
// another user. The own pid check is repeated here because force_quit comes in directly.
Result<Outcome> kill_process(ProcessSystem& system, const ProcessIdentity& identity, bool force) {
    if (identity.pid == system.own_pid()) return fail(own_pid_error());
    const char* sig_name = force ? "SIGKILL" : "SIGTERM";
    // This comes before the pid and owner checks, so a dry run reports the intended signal without
    // looking the process up.
    if (auto dry = dry_run::guard("kill", fmt::format("{} {} {}", sig_name, identity.pid, identity.name)))
        return Outcome::make_text(std::move(*dry));
    // 0 and negative pids would signal whole process groups.
    if (identity.pid <= 0)
        return fail(Error(std::string(std::strerror(ESRCH)))
                        .context(trf("结束进程 {} 失败", "Couldn’t stop process {}", identity.pid)));
    auto not_allowed = [&] {
        return fail(trf("没有权限结束进程 {}（{}）", "Not allowed to stop process {} ({})", identity.pid, identity.name));
    };
    auto gone = [&] {
        return fail(trf("进程 {}（{}）已经不在了", "Process {} ({}) is no longer running", identity.pid, identity.name));
    };
    // Only the user's own processes, also when the program runs with more rights.
    auto owner = system.owner_uid(identity.pid);
    // No owner is taken to mean that the process has ended.
    if (!owner) return gone();
    if (*owner != system.own_uid()) return not_allowed();
    // The result is an errno value, with 0 for success. The process can still exit after the owner
    // lookup, so ESRCH gets the same message as a missing owner.
    const int err = system.send_signal(identity.pid, force ? SIGKILL : SIGTERM);
    if (err == 0) return Outcome::done();
    if (err == EPERM) return not_allowed();
    if (err == ESRCH) return gone();
    return fail(errno_error(err).context(trf("结束进程 {} 失败", "Couldn’t stop process {}", identity.pid)));
}

}  // namespace tovra::providers::processes
