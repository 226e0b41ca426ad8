/*
 * Turns the configuration into a list of wanted shortcuts, brings the hot key service in line with
 * it, and publishes the outcome for readers on other threads. The binding functions build the
 * list, register_all changes a RegistryState that the caller owns, and commit copies that state
 * into the process-wide registry under its mutex. Readers see a new registration only after
 * commit. The list starts with the toggle, followed by the quick commands in table order; the
 * provider check and the duplicate rule both depend on that order.
 */
#include "hotkey/registry.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "hotkey/keycaps.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::hotkey {

// A count instead of a flag, so one recorder stopping does not end the suspension while another is
// still recording.
std::atomic<uint32_t> SUSPEND_COUNT{0};
bool suspended() { return SUSPEND_COUNT.load() > 0; }

std::string GlobalCommand::debug() const {
    switch (kind) {
        case Kind::Toggle: return "Toggle";
        case Kind::Scope: return fmt::format("Scope({})", util::debug_quote(id));
        case Kind::RunItem:
            return fmt::format("RunItem {{ id: {}, query: {} }}", util::debug_quote(id), util::debug_quote(query));
    }
    return {};
}

// Built on the first call and kept until the process ends, so pointers into it stay valid. The
// order matters: bindings finds a row by position, and when two rows want the same shortcut the
// earlier one gets it.
const std::array<QuickCommand, 5>& quick_commands() {
    static const std::array<QuickCommand, 5> table = {{
        {GlobalCommand::scope("clipboard"), "clipboard", "clipboard", "剪贴板历史", "Clipboard History", "cmd-shift-v"},
        {GlobalCommand::run_item("screenshot:clipboard", "截图"), "screenshot", "screenshot-capture", "截图",
         "Screenshot", "cmd-shift-1"},
        {GlobalCommand::run_item("screenshot:ocr-screen", "截图识别文字"), "screenshot", "screenshot", "截图识别文字",
         "Recognize Text in Screenshot", "cmd-shift-2"},
        {GlobalCommand::scope("translate"), "translate", "translate", "翻译选中文字", "Translate Selection",
         "alt-shift-t"},
        {GlobalCommand::scope("agents"), "agents", "agents", "Agent 会话", "Agent Sessions", "ctrl-alt-a"},
    }};
    return table;
}

namespace {
// Compares the whole command, query included: the item "screenshot:clipboard" with an empty query
// is not found.
const QuickCommand* quick_of(const GlobalCommand& c) {
    for (const auto& q : quick_commands())
        if (q.command == c) return &q;
    return nullptr;
}
}  // namespace

// The toggle has no table row, so its default is given here; register_at_launch falls back to the
// same "alt-space".
std::optional<std::string_view> default_shortcut(const GlobalCommand& c) {
    if (c.kind == GlobalCommand::Kind::Toggle) return "alt-space";
    if (const QuickCommand* q = quick_of(c)) return q->default_shortcut;
    return std::nullopt;
}

std::string command_label(const GlobalCommand& c) {
    if (c.kind == GlobalCommand::Kind::Toggle) return tr("唤起 Tovra", "Open Tovra");
    if (const QuickCommand* q = quick_of(c)) return tr(q->label_zh, q->label_en);
    return tr("Tovra 命令", "a Tovra command");
}

// Shortcut ids differ from provider and item ids: "screenshot-capture" gives the item
// "screenshot:clipboard", while "screenshot" gives "screenshot:ocr-screen". The toggle has no id
// here.
std::optional<GlobalCommand> command_for_id(std::string_view shortcut_id) {
    for (const auto& q : quick_commands())
        if (q.shortcut_id == shortcut_id) return q.command;
    return std::nullopt;
}

// Element 0 is the toggle and element i + 1 is quick command i. Texts are passed on unparsed, and
// disabled providers are still included.
std::vector<HotkeyBinding> configured_bindings(const config::Config& c) {
    std::vector<HotkeyBinding> out;
    out.push_back({GlobalCommand::toggle(), c.general.hotkey, "唤起 Tovra"});
    for (const auto& q : quick_commands()) {
        // Three cases: no extension entry or no hotkey in it keeps the default, a blank hotkey
        // means no shortcut at all, and other text replaces the default.
        std::optional<std::string> shortcut = std::string(q.default_shortcut);
        auto it = c.extensions.find(std::string(q.shortcut_id));
        if (it != c.extensions.end() && it->second.hotkey) {
            if (util::trim(*it->second.hotkey).empty()) shortcut.reset();
            else shortcut = *it->second.hotkey;
        }
        out.push_back({q.command, std::move(shortcut), std::string(q.label_zh)});
    }
    return out;
}

// Drops the shortcuts of disabled providers but keeps their elements, because register_all
// releases a shortcut only for a command that is in its list.
std::vector<HotkeyBinding> bindings(const config::Config& c) {
    std::vector<HotkeyBinding> out = configured_bindings(c);
    for (size_t i = 1; i < out.size(); ++i) {
        // Index 0 is the toggle, which no provider can disable, hence the offset of one. The
        // lookup is by provider, not shortcut id: disabling "screenshot" clears both cmd-shift-1
        // and cmd-shift-2.
        const QuickCommand& q = quick_commands()[i - 1];
        auto it = c.extensions.find(std::string(q.provider));
        if (it != c.extensions.end() && !it->second.enabled) out[i].shortcut.reset();
    }
    return out;
}

std::optional<std::string> configured_shortcut(const config::Config& c, const GlobalCommand& command) {
    for (auto& b : configured_bindings(c)) {
        if (b.command != command) continue;
        // The toggle's text arrives from the configuration unchecked, so a blank one has to be
        // caught here.
        if (!b.shortcut || util::trim(*b.shortcut).empty()) return std::nullopt;
        return b.shortcut;
    }
    return std::nullopt;
}

// The id is what a press event carries back, and deliver_presses matches on it. A key code outside
// the table gives an empty code name.
platform::HotkeyCombo combo_of(const ParsedShortcut& s) {
    const KeyRow* r = row_by_code(s.key);
    return {s.id, s.mods, r ? std::string(r->code_name) : std::string()};
}

// Works in four steps: parse, settle duplicates, release what changes, register what is new.
// Commands not in the list keep their registration and state. The caller's state is edited in
// place, and the returned messages are for report.
std::vector<std::string> register_all(RegistryState& state, platform::Hotkeys& service,
                                      const std::vector<HotkeyBinding>& list) {
    std::vector<std::string> messages;
    for (const auto& b : list) state.states.erase(b.command);

    struct Wanted {
        GlobalCommand command;
        std::string label;
        std::optional<ParsedShortcut> shortcut;
    };
    auto active_of = [&](const GlobalCommand& c) -> std::optional<ParsedShortcut> {
        auto it = state.active.find(c);
        if (it == state.active.end()) return std::nullopt;
        return it->second;
    };

    std::vector<Wanted> wanted;
    for (const auto& b : list) {
        // Starts from the shortcut now in force, so an invalid text leaves the working one
        // registered. A binding without a shortcut clears it, which leads to its release.
        Wanted w{b.command, b.label, active_of(b.command)};
        if (!b.shortcut) {
            w.shortcut.reset();
        } else if (auto parsed = parse_shortcut(*b.shortcut)) {
            w.shortcut = *parsed;
        } else {
            messages.push_back(fmt::format("「{}」的快捷键无效：{}", b.label, parsed.error().to_string()));
            RegistrationState s;
            s.kind = RegistrationState::Kind::Invalid;
            s.text = *b.shortcut;
            state.states[b.command] = s;
        }
        wanted.push_back(std::move(w));
    }

    // Duplicates: the first binding wins.
    std::vector<size_t> accepted;
    auto held_by_accepted = [&](const ParsedShortcut& s) -> const Wanted* {
        for (size_t a : accepted)
            if (wanted[a].shortcut == s) return &wanted[a];
        return nullptr;
    };
    for (size_t i = 0; i < wanted.size(); ++i) {
        Wanted& w = wanted[i];
        if (!w.shortcut) continue;
        const Wanted* holder = held_by_accepted(*w.shortcut);
        if (!holder) {
            accepted.push_back(i);
            continue;
        }
        // Copied because w.shortcut is replaced below while the conflict state still needs the
        // disputed value.
        ParsedShortcut disputed = *w.shortcut;
        messages.push_back(fmt::format("「{}」的快捷键 {} 与「{}」冲突，未生效", w.label, shortcut_label(disputed),
                                       holder->label));
        RegistrationState s;
        s.kind = RegistrationState::Kind::Conflict;
        s.with = holder->command;
        s.shortcut = disputed;
        state.states[w.command] = s;
        auto previous = active_of(w.command);
        // The loser may stay on its current shortcut, but only if no accepted binding holds it.
        // The loop below also looks at later bindings, so a fallback does not take a shortcut that
        // another command asks for.
        bool keep = previous && *previous != disputed && !held_by_accepted(*previous);
        if (keep) {
            for (size_t j = 0; j < wanted.size(); ++j)
                if (j != i && wanted[j].command != w.command && wanted[j].shortcut == previous) keep = false;
        }
        if (keep) {
            w.shortcut = previous;
            // Joins the accepted list so later bindings are checked against the kept shortcut too.
            accepted.push_back(i);
        } else {
            w.shortcut.reset();
        }
    }

    // Unchanged registrations are not touched, so they have no gap. A command that failed earlier
    // has nothing active and therefore counts as changed, which is how a retry reaches it.
    std::vector<size_t> changed;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i].shortcut != active_of(wanted[i].command)) changed.push_back(i);
    if (changed.empty()) return messages;

    // Everything that changes is released before anything is registered, so two commands can swap:
    // with A going from cmd-1 to cmd-2 and B the other way, each finds its new combination free.
    std::map<GlobalCommand, ParsedShortcut> previous;
    for (size_t i : changed) {
        const Wanted& w = wanted[i];
        auto cur = active_of(w.command);
        if (!cur) continue;
        state.active.erase(w.command);
        previous[w.command] = *cur;
        if (auto r = service.unregister_combo(combo_of(*cur)); !r)
            messages.push_back(fmt::format("注销「{}」的旧快捷键失败：{}", w.label, r.error().to_string()));
    }
    for (size_t i : changed) {
        const Wanted& w = wanted[i];
        if (!w.shortcut) continue;
        auto r = service.register_combo(combo_of(*w.shortcut));
        if (r) {
            state.active[w.command] = *w.shortcut;
            continue;
        }
        // When the new shortcut is refused, the old one is tried again, unless another command in
        // this same loop has already taken it. If that fails too, the command ends with no
        // shortcut and kept stays empty.
        std::optional<ParsedShortcut> kept;
        if (auto p = previous.find(w.command); p != previous.end()) {
            bool taken = false;
            for (const auto& [c, s] : state.active)
                if (s == p->second) taken = true;
            if (!taken && service.register_combo(combo_of(p->second))) {
                kept = p->second;
                state.active[w.command] = p->second;
            }
        }
        RegistrationState s;
        s.kind = RegistrationState::Kind::Failed;
        s.wanted = *w.shortcut;
        s.kept = kept;
        state.states[w.command] = s;
        if (kept)
            messages.push_back(fmt::format("「{}」的快捷键 {} 注册失败（可能被系统或其他 App 占用），继续使用 {}：{}",
                                           w.label, shortcut_label(*w.shortcut), shortcut_label(*kept),
                                           r.error().to_string()));
        else
            messages.push_back(fmt::format("「{}」的快捷键 {} 注册失败（可能被系统或其他 App 占用），目前没有快捷键：{}",
                                           w.label, shortcut_label(*w.shortcut), r.error().to_string()));
    }
    return messages;
}

void report(const std::vector<std::string>& messages) {
    for (const auto& m : messages) util::warn(m);
}

namespace {
// The mutex guards initialized and state. The generation is atomic so that readers can poll for a
// change without the lock.
struct Registry {
    std::mutex mu;
    bool initialized = false;
    RegistryState state;
    std::atomic<uint64_t> generation{0};
};
Registry& registry() {
    static Registry* r = new Registry();  // immortal: read by tasks until the process ends
    return *r;
}
// Has its own mutex, so sending a ping does not hold up readers of the registry.
struct Recheck {
    std::mutex mu;
    std::function<void()> ping;
};
Recheck& recheck() {
    static Recheck* r = new Recheck();
    return *r;
}
}  // namespace

void commit(const RegistryState& state) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    // An equal state leaves the generation alone, so pollers see no change. The first commit goes
    // through even when the state is empty.
    if (r.initialized && r.state == state) return;
    r.state = state;
    r.initialized = true;
    // Raised while the lock is held: a reader that sees the new number and then takes the lock
    // gets this state or a later one.
    r.generation.fetch_add(1);
}

uint64_t registry_generation() { return registry().generation.load(); }
bool registry_initialized() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    return r.initialized;
}
RegistryState registry_snapshot() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    return r.state;
}
// Empty both before the first commit and when the last attempt left no problem; use
// registry_initialized to tell them apart.
std::optional<RegistrationState> registration_state(const GlobalCommand& c) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (!r.initialized) return std::nullopt;
    auto it = r.state.states.find(c);
    if (it == r.state.states.end()) return std::nullopt;
    return it->second;
}
std::optional<ParsedShortcut> active_shortcut(const GlobalCommand& c) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.state.active.find(c);
    if (it == r.state.active.end()) return std::nullopt;
    return it->second;
}

// A blank or unparsable configured text gives no shortcut. The two registry calls lock separately,
// which works because initialized never returns to false.
std::optional<ParsedShortcut> shortcut_in_force(const GlobalCommand& c, const config::Config& cfg) {
    // Before the first registration, and while a recording holds every
    // registration back, the configured shortcut is the one that applies.
    if (registry_initialized() && !suspended()) return active_shortcut(c);
    auto text = configured_shortcut(cfg, c);
    if (!text) return std::nullopt;
    auto parsed = parse_shortcut(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Uses the registered shortcut, not the configured one, so a result shows no hint while its
// shortcut is refused or released.
std::vector<Accessory> shortcut_hint(std::string_view shortcut_id) {
    auto c = command_for_id(shortcut_id);
    if (!c) return {};
    auto s = active_shortcut(*c);
    if (!s) return {};
    return {Accessory::keycaps(keycaps(format_shortcut(*s)))};
}

void set_recheck(std::function<void()> ping) {
    Recheck& r = recheck();
    std::lock_guard lock(r.mu);
    // An empty function does not use up the single chance to set the sender.
    if (!r.ping) r.ping = std::move(ping);
}

// Does nothing until a sender is set. The sender runs with the mutex held, so it must not call
// request_recheck or set_recheck itself.
void request_recheck() {
    Recheck& r = recheck();
    std::lock_guard lock(r.mu);
    if (r.ping) r.ping();
}

}  // namespace tovra::hotkey
