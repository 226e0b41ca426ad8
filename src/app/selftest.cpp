/*
 * Plays a scripted session against the running application and prints what it observes on standard
 * output. start() reads the environment variables once and turns them into one flat list of steps;
 * Run then plays them in order on the foreground executor, and each step returns the pause before
 * its successor. A step that returns a negative pause takes over the continuation and has to call
 * go() itself, usually from a poll. The steps share the key target and the last seen page through
 * Run, while the parsing and formatting functions keep no state.
 */
#include "app/selftest.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "mcp/ipc.hpp"
#include "settings/page.hpp"
#include "util/executor.hpp"
#include "util/unicode.hpp"

namespace tovra::app::selftest {

namespace {

// The newline joins the text before the single write, and the flush after it lets a reader at the
// other end of a pipe see each line as it happens.
void out(const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fflush(stdout);
}

// Text that is not valid UTF-8 counts as an unset variable, so its steps are left out. A variable
// that is set but empty still counts as present.
std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !util::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

int64_t now_ms() { return util::steady_now_ms(); }

// Milliseconds: the usual pause after a step that changes a window. The last key token waits twice
// this, 3000.
constexpr int64_t W = 1500;

// A run is a list of steps; each returns the pause before the next one.
struct Run : std::enable_shared_from_this<Run> {
    // Not owned; the executor has to outlive the run.
    util::Executor* ex = nullptr;
    Hooks h;
    // Complete before the first go() and not changed after that. The steps hold a plain Run
    // pointer: a shared one stored in here would make the Run own itself and never be freed.
    std::vector<std::function<int64_t()>> steps;
    size_t next = 0;
    bool settings_opened = false;  // the settings step opened the window: the default key target
    // Where the current key-script token goes: a capture window when one is
    // open, else the default target.
    enum class Target { Launcher, Capture, Settings } target = Target::Launcher;
    bool elsewhere() const { return target != Target::Launcher; }

    // Uses the target settled at the start of the token, so all the events of one drag go to the
    // same window even if another opens halfway.
    void pointer(const PointerEvent& e) {
        if (target == Target::Capture) h.capture_pointer(e);
        else if (target == Target::Settings) h.settings_pointer(e);
        else h.pointer(e);
    }
    uint64_t until_serial = 0;  // the page the last "until:" token found

    void go() {
        if (next >= steps.size()) return;
        // `next` moves on before the step is called. A step that raises it once more therefore
        // skips its successor, which is how a failed step leaves out its report.
        int64_t pause = steps[next++]();
        if (pause < 0) return;  // the step reschedules itself
        // The pending callback is what keeps the Run alive between two steps. After the last step
        // nothing is posted and the Run is freed.
        auto self = shared_from_this();
        ex->post_after(std::chrono::milliseconds(pause), [self] { self->go(); });
    }
    void line(std::string_view label) { out(snapshot(*h.launcher, h.window_active(), label)); }

    // Waits while active() equals `until_not` for at most 2 s, then prints the latency.
    void latency(const char* name, bool while_active) {
        // The clock starts after toggle() has returned, so the printed time covers the wait for
        // the window state and not the toggle call.
        int64_t t0 = now_ms();
        auto self = shared_from_this();
        auto poll = std::make_shared<std::function<void()>>();
        // The function refers to itself weakly and only the posted callback holds it strongly. A
        // strong reference inside it would be a cycle that keeps both it and the Run alive.
        std::weak_ptr<std::function<void()>> weak = poll;
        *poll = [self, t0, name, while_active, weak] {
            // Checked every 2 ms, which is also the precision of the result. Running out of time
            // is no error: a printed value of 2000 or more means the window did not change in
            // time.
            if (self->h.window_active() == while_active && now_ms() - t0 < 2000) {
                if (auto p = weak.lock()) self->ex->post_after(std::chrono::milliseconds(2), [p] { (*p)(); });
                return;
            }
            out(fmt::format("self-test {}: {} ms", name, now_ms() - t0));
            self->go();
        };
        (*poll)();
    }

    // Goes by the current state and not by the caller's wish, so the closing hide step expects the
    // launcher to be still visible when the key script ends.
    void toggle() {
        auto& l = *h.launcher;
        if (l.visible()) l.hide();
        else l.show(true);
        h.after_update();
    }

    void type_query(const std::string& text) {
        auto& l = *h.launcher;
        l.reset();
        l.run_query();
        l.set_query_text(text);
        // Read after the text is set, so that it belongs to this query. If it is 7 here,
        // wait_for_results() goes on once the applied generation is 7 or higher.
        typed_generation = l.generation();
        h.after_update();
    }

    // A step: waits (at most 60 s) until the results of the query typed last
    // (or of a later search) are applied, or a page holds them back, so a
    // loaded machine's slow search is not read before it is done.
    int64_t wait_for_results() {
        auto self = shared_from_this();
        const int64_t t0 = now_ms();
        auto poll = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weak = poll;
        *poll = [self, t0, weak] {
            const auto& l = *self->h.launcher;
            const bool done = l.applied_generation() >= self->typed_generation || l.detail();
            // When the time is up the run goes on all the same, and the next line prints whatever
            // results are there.
            if (!done && now_ms() - t0 < 60000) {
                if (auto p = weak.lock()) self->ex->post_after(std::chrono::milliseconds(20), [p] { (*p)(); });
                return;
            }
            self->go();
        };
        // The first check is posted and not called, so this step has returned its -1 before go()
        // runs again.
        ex->post([poll] { (*poll)(); });
        return -1;
    }
    uint64_t typed_generation = 0;
};

}  // namespace

// Takes modifiers off the front, hyphen by hyphen, then reads the rest as a named key or a single
// character. "cmd-shift-a" sets command and shift and leaves the key "a". An unknown modifier or a
// longer unknown name fails with a message that quotes it.
Result<launcher::KeyPress> parse_keystroke(std::string_view token) {
    if (token.empty()) return fail("空的按键");
    launcher::KeyPress k;
    std::string_view rest = token;
    while (true) {
        size_t dash = rest.find('-');
        // A hyphen at the very end is the key and not a separator: "ctrl--" is control with the
        // key "-". A hyphen in front of other text ends an empty modifier name, which fails below.
        if (dash == std::string_view::npos || dash + 1 >= rest.size()) break;
        std::string_view m = rest.substr(0, dash);
        if (m == "cmd") k.command = true;
        else if (m == "ctrl") k.control = true;
        else if (m == "alt") k.alt = true;
        else if (m == "shift") k.shift = true;
        else if (m == "fn") k.function = true;
        else return fail(fmt::format("不认识的修饰键 {}", util::debug_quote(m)));
        rest.remove_prefix(dash + 1);
    }
    static const char* named[] = {"enter", "escape", "tab", "backspace", "delete", "up", "down", "left", "right",
                                  "home", "end", "pageup", "pagedown", "space"};
    for (const char* n : named)
        if (rest == n) {
            k.key = rest;
            // Space is the one named key that carries text, and it does so whatever modifiers are
            // held.
            if (rest == "space") k.ch = " ";
            return k;
        }
    if (util::char_count(rest) == 1) {
        k.key = rest;
        // With command or control the key is a shortcut and types nothing. The character is taken
        // as written: "shift-a" gives the text "a", not "A".
        if (!k.command && !k.control) k.ch = std::string(rest);
        return k;
    }
    return fail(fmt::format("不认识的按键 {}", util::debug_quote(rest)));
}

// Accepts one leading plus and then digits only: "+15" gives 15, while "++15", "-1", "15s", a lone
// "+" and a number too large for 64 bits give nothing.
std::optional<uint64_t> parse_u64(std::string_view n) {
    if (n.starts_with('+')) n.remove_prefix(1);
    if (n.empty() || n.front() == '+' || n.front() == '-') return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
    if (ec != std::errc() || p != n.data() + n.size()) return std::nullopt;
    return v;
}

// The number is in seconds. A malformed one looks the same to the caller as no wait token, so
// "wait:x" ends up reported as an unknown key.
std::optional<uint64_t> parse_wait(std::string_view token) {
    if (!token.starts_with("wait:")) return std::nullopt;
    return parse_u64(token.substr(5));
}

// Pieces that are no number are dropped without an error: "10, x, 30" gives 10 and 30. The caller
// has to check how many came back.
std::vector<float> parse_numbers(std::string_view text) {
    std::vector<float> out;
    size_t pos = 0;
    // The position may equal the size after a trailing comma; the piece is then empty and is
    // dropped like the others.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string piece(util::trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos
                                                                                                  : comma - pos)));
        std::string_view v = piece;
        // from_chars does not accept a plus sign, so it is removed first.
        if (v.starts_with('+')) v.remove_prefix(1);
        float f = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), f);
        if (!v.empty() && ec == std::errc() && p == v.data() + v.size()) out.push_back(f);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return out;
}

// Turns one token into the events that play it. "drag:0,0,100,50" gives a press at 0,0, moves to
// 50,25 and 100,50 and a release at 100,50. An unknown prefix or a wrong count of numbers gives
// nothing, and add_token then goes on to its other forms.
std::optional<std::vector<PointerEvent>> pointer_events(std::string_view token) {
    using K = PointerEvent::Kind;
    using B = PointerEvent::Button;
    struct Form {
        std::string_view prefix;
        size_t count;
    };
    static const Form forms[] = {{"click:", 2}, {"dclick:", 2}, {"rclick:", 2}, {"drag:", 4}, {"scroll:", 3}};
    for (const auto& f : forms) {
        if (!token.starts_with(f.prefix)) continue;
        auto n = parse_numbers(token.substr(f.prefix.size()));
        if (n.size() != f.count) return std::nullopt;
        std::vector<PointerEvent> ev;
        if (f.prefix == "drag:") {
            ev.push_back({K::Press, B::Left, n[0], n[1], 1, 0});
            ev.push_back({K::Move, B::Left, (n[0] + n[2]) / 2, (n[1] + n[3]) / 2, 1, 0});
            ev.push_back({K::Move, B::Left, n[2], n[3], 1, 0});
            ev.push_back({K::Release, B::Left, n[2], n[3], 1, 0});
        } else if (f.prefix == "scroll:") {
            // The third number fills the last field, which stays 0 in the other events.
            ev.push_back({K::Scroll, B::None, n[0], n[1], 1, n[2]});
        } else {
            const B b = f.prefix == "rclick:" ? B::Right : B::Left;
            // A double click is a single press and release that carry the click count 2, not two
            // pairs.
            const int clicks = f.prefix == "dclick:" ? 2 : 1;
            // The pointer arrives with no button down before it presses, as a real one would.
            ev.push_back({K::Move, B::None, n[0], n[1], 1, 0});
            ev.push_back({K::Press, b, n[0], n[1], clicks, 0});
            ev.push_back({K::Release, b, n[0], n[1], clicks, 0});
        }
        return ev;
    }
    return std::nullopt;
}

// The table is indexed by the distance from 'a', so its 26 entries must stay in alphabetical
// order: 'c' takes the entry at index 2. Since 0 is a valid code, a character without one gives
// nullopt, and callers must test the optional and not the number.
std::optional<uint16_t> native_key_code(char32_t c) {
    static const uint16_t letters[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                         45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
    if (c >= 'a' && c <= 'z') return letters[c - 'a'];
    switch (c) {
        case '1': return 18;
        case '2': return 19;
        case '^': return 36;
        case '_': return 49;
        default: return std::nullopt;
    }
}

namespace {
// The shortest text that reads back exactly, always with a decimal point.
std::string float_text(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, p);
    // 3 is written as "3" and becomes "3.0"; "0.5" and forms with an exponent stay as they are.
    // The "n" in the set keeps "inf" and "nan" from getting a decimal point.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}
}  // namespace

// An empty optional means that the kind is no capture state at all; add_token uses this to tell
// such kinds from its others. The log is searched whole, so an entry left by an earlier token
// counts too.
std::optional<bool> capture_state_reached(std::string_view kind, const CaptureView& view) {
    auto logged = [&](std::string_view what) {
        for (const auto& e : view.log)
            if (e.find(what) != std::string::npos) return true;
        return false;
    };
    if (kind == "capture") return view.overlays > 0;
    if (kind == "copied") return logged("copy image ");
    if (kind == "saved") return logged("saved ");
    if (kind == "pinned") return logged("pinned ");
    if (kind == "recognized") return logged("recognized");
    return std::nullopt;
}

std::string capture_state(const CaptureView& c) {
    std::string selection = "None";
    if (c.selection) {
        const auto& r = *c.selection;
        selection = fmt::format("Some(({}, {}, {}, {}))", float_text(r[0]), float_text(r[1]), float_text(r[2]),
                                float_text(r[3]));
    }
    std::string log = "[";
    for (size_t i = 0; i < c.log.size(); ++i) log += (i ? ", " : "") + util::debug_quote(c.log[i]);
    log += "]";
    return fmt::format("overlays={} selection={} busy={} result={} pins={} log={}", c.overlays, selection, c.busy,
                       c.result ? "Some(" + util::debug_quote(*c.result) + ")" : std::string("None"), c.pins, log);
}

std::string snapshot(const launcher::Launcher& l, bool window_active, std::string_view label) {
    // The cast only serves the question whether the input has the focus; this function changes
    // nothing.
    auto& mut = const_cast<launcher::Launcher&>(l);
    std::string s = fmt::format("self-test {}: visible={} window_active={} input_focused={} results={}", label,
                                l.visible(), window_active, mut.input().has_focus(), l.results().size());
    // The count above covers all results but at most three are listed: with 12 results the line
    // says 12 and three rows follow.
    for (size_t i = 0; i < l.results().size() && i < 3; ++i) {
        const auto& r = l.results()[i];
        s += fmt::format("\n  {}\t{}\t{}", r.section, r.title, r.subtitle);
    }
    if (l.detail()) {
        std::string texts;
        for (const auto& b : l.detail()->detail.blocks) {
            if (!texts.empty()) texts += "\n";
            texts += b.text;
        }
        s += "\n  message: " + texts;
    }
    return s;
}

namespace {

// A character between single quotes, escaped like a quoted text.
std::string quote_char(char32_t c) {
    std::string ch;
    util::append_utf8(ch, c);
    // Inside single quotes the two quote marks change roles: the single one needs the backslash
    // and the double one does not. Other characters keep the escape from debug_quote and only swap
    // its outer marks.
    if (c == '\'') return "'\\''";
    std::string q = util::debug_quote(ch);  // "\"x\""
    if (ch == "\"") return "'\"'";
    return "'" + q.substr(1, q.size() - 2) + "'";
}

// The steps of one key-script token. Its target is settled first: a capture
// window when one is open, else the settings window once the settings step
// opened it, else the launcher.
void add_token(Run& run, const std::string& tok, bool last) {
    Run* r = &run;
    auto& st = run.steps;
    const int64_t after_key = last ? 2 * W : 600;
    // Decided when the token is played and not when the list is built, because an earlier token
    // may have opened or closed a capture window.
    st.push_back([r] {
        using T = Run::Target;
        r->target = r->h.capture_target() ? T::Capture : r->settings_opened ? T::Settings : T::Launcher;
        return int64_t(0);
    });
    auto capture_line = [r, tok] {
        if (r->elsewhere()) out(fmt::format("self-test key {}: capture={}", tok, capture_state(r->h.captures())));
        return int64_t(0);
    };
    auto key_line = [r, tok] {
        std::string line = fmt::format("self-test key {}: {} capture={}", tok, r->h.launcher->state_snapshot(),
                                       capture_state(r->h.captures()));
        // What the panel draws besides: the page's rows and the form's fields.
        if (const auto& d = r->h.launcher->detail(); d && !d->detail.rows.empty()) {
            std::string rows;
            for (const auto& [label, value] : d->detail.rows)
                rows += fmt::format("{}{} = {}", rows.empty() ? "" : " | ", label, value);
            line += "\n  rows: " + rows;
        }
        if (std::string form = r->h.drawn_form(); !form.empty()) line += "\n  drawn form: " + form;
        out(line);
        return int64_t(0);
    };
    if (auto n = parse_wait(tok)) {
        // Seconds to milliseconds: "wait:2" returns 2000. The cap keeps the product from
        // overflowing into a negative pause, which go() would take as a step that continues by
        // itself.
        st.push_back([n = *n] { return static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX / 1000) * 1000); });
        st.push_back([r, tok] {
            // A line appears only if the token did not start at the launcher and a capture window
            // is open once the wait is over.
            if (r->elsewhere() && r->h.capture_target())
                out(fmt::format("self-test key {}: capture={}", tok, capture_state(r->h.captures())));
            return int64_t(0);
        });
        return;
    }
    if (tok.starts_with("until:")) {
        // Waits (at most 60 s) for a state, checked every 20 ms: the capture
        // windows' (then printed as a capture token's line), the panel hidden
        // or in a scope (then printed as a key's line), else the next page of
        // the item with this id, such as an agent's request arriving on the
        // agent socket.
        const std::string kind = tok.substr(6);
        std::function<bool(Run&)> reached;
        // Prints nothing unless replaced below, so waiting for a page leaves no line of its own.
        std::function<void(Run&)> report = [](Run&) {};
        // Only asks whether the kind is known: the test is on the optional, not on the answer for
        // the empty view.
        if (capture_state_reached(kind, CaptureView{})) {
            reached = [kind](Run& x) { return *capture_state_reached(kind, x.h.captures()); };
            report = [tok](Run& x) {
                out(fmt::format("self-test key {}: capture={}", tok, capture_state(x.h.captures())));
            };
        } else if (kind == "hidden" || kind.starts_with("scope=")) {
            if (kind == "hidden") {
                reached = [](Run& x) { return !x.h.launcher->visible(); };
            } else {
                reached = [id = kind.substr(6)](Run& x) {
                    const auto& scope = x.h.launcher->scope();
                    return scope && scope->id == id;
                };
            }
            report = [tok](Run& x) {
                out(snapshot(*x.h.launcher, x.h.window_active(), "key " + tok) + "\n  " +
                    x.h.launcher->state_snapshot());
            };
        } else {
            // The next page of the item that no earlier "until:" found: with
            // "page=ID" any page of it (a failure page, a text outcome), else
            // one that asks for an answer (it has actions).
            const bool any_page = kind.starts_with("page=");
            reached = [id = any_page ? kind.substr(5) : kind, any_page](Run& x) {
                const auto& d = x.h.launcher->detail();
                // Serials at or below the last one found are passed over. After a match on serial
                // 4, the next "until:" for the same item waits for 5 or higher. The match is
                // recorded as it is found, so a second call for the same page would answer false.
                const bool shown = d && d->item_id == id && d->serial > x.until_serial &&
                                   (any_page || !d->detail.actions.empty());
                if (shown) x.until_serial = d->serial;
                return shown;
            };
        }
        st.push_back([r, reached, report] {
            auto self = r->shared_from_this();
            const int64_t t0 = now_ms();
            auto poll = std::make_shared<std::function<void()>>();
            std::weak_ptr<std::function<void()>> weak = poll;
            *poll = [self, reached, report, t0, weak] {
                // A timeout also reaches the report, so a printed line shows the state at that
                // moment and does not prove that the awaited one came.
                if (!reached(*self) && now_ms() - t0 < 60000) {
                    if (auto p = weak.lock()) self->ex->post_after(std::chrono::milliseconds(20), [p] { (*p)(); });
                    return;
                }
                report(*self);
                self->go();
            };
            r->ex->post([poll] { (*poll)(); });
            return int64_t(-1);
        });
        return;
    }
    if (auto events = pointer_events(tok)) {
        // One step for each event, 80 ms apart, so that the window can handle one before the next.
        // A click has three events and takes 3 * 80 + 500 = 740 ms.
        for (const auto& e : *events)
            st.push_back([r, e] {
                r->pointer(e);
                return int64_t(80);
            });
        st.push_back([] { return int64_t(500); });
        st.push_back(capture_line);  // aimed at the launcher: no line
        return;
    }
    if (tok.starts_with("snap:")) {
        const char* dir = std::getenv("TOVRA_SNAPSHOT_DIR");
        // The name may not leave the folder: it is kept to letters, digits and hyphens.
        std::string path = fmt::format("{}/{}.png", dir ? dir : ".", deeplink::safe_prefix(tok.substr(5)));
        // Moves the pointer to negative coordinates, away from the content, before the picture is
        // taken. Two rounds of 1500 ms give the window three seconds to redraw.
        for (int i = 0; i < 2; ++i)
            st.push_back([r] {
                r->pointer(PointerEvent{PointerEvent::Kind::Move, PointerEvent::Button::None, -10, -10, 1, 0});
                return W;
            });
        st.push_back([r, path] {
            using T = Run::Target;
            auto s = r->target == T::Capture    ? r->h.save_capture_snapshot(path)
                     : r->target == T::Settings ? r->h.save_settings_snapshot(path)
                                                : r->h.save_snapshot(path);
            // A failed picture is only reported and the script goes on; a saved one prints
            // nothing.
            if (!s) out(fmt::format("self-test snap {} 失败：{}", path, s.error().to_string()));
            return int64_t(0);
        });
        return;
    }
    if (tok.starts_with("native:")) {
        for (char32_t c : util::decode_utf8(tok.substr(7)))
            st.push_back([r, c] {
                std::string ch;
                util::append_utf8(ch, c);
                if (!r->h.panel_exists()) return int64_t(60);
                // Asked again for each character, as the window may lose the focus between two
                // keys. The key is then reported and not posted. This form ignores the token's
                // target.
                if (!r->h.window_active()) {
                    out(fmt::format("self-test native: 面板不是 key window，不发送按键 {}", quote_char(c)));
                } else if (auto code = native_key_code(c); !code) {
                    out(fmt::format("self-test native: 不支持的键 {}", quote_char(c)));
                } else if (auto s = r->h.post_key(*code); !s) {
                    out(fmt::format("self-test native: 发键失败：{}", s.error().to_string()));
                }
                return int64_t(60);
            });
        st.push_back([after_key] { return after_key; });
        st.push_back(key_line);
        return;
    }
    if (tok.starts_with("~")) {
        for (char32_t c : util::decode_utf8(tok.substr(1)))
            st.push_back([r, c] {
                std::string ch;
                util::append_utf8(ch, c);
                // Only the settings window is treated apart; for the other targets the text goes
                // to the launcher hook.
                if (r->target == Run::Target::Settings) {
                    r->h.settings_type_char(ch);
                } else {
                    r->h.type_char(ch);
                    r->h.after_update();
                }
                return int64_t(30);
            });
        st.push_back([after_key] { return after_key; });
        st.push_back(key_line);
        return;
    }
    st.push_back([r, tok, after_key] {
        auto key = parse_keystroke(tok);
        if (!key) {
            out(fmt::format("self-test 不认识的按键 {}：{}", util::debug_quote(tok), key.error().to_string()));
            // Outside the launcher the usual pause and state line still follow an unknown key; for
            // the launcher the line is skipped.
            if (r->elsewhere()) return after_key;
            r->next++;  // no after-key step for the launcher
            return int64_t(0);
        }
        if (r->target == Run::Target::Capture) {
            r->h.capture_key(*key);
            return after_key;
        }
        if (r->target == Run::Target::Settings) {
            r->h.settings_key(*key);
            return after_key;
        }
        r->h.launcher->on_key(*key);
        r->h.after_update();
        return after_key;
    });
    st.push_back(key_line);
}

}  // namespace

// Builds the whole list and returns at once. The order is fixed: show, queries, exec, hotkey,
// link, agent confirmation, settings, keys, hide, reshow, quit. The environment is read only while
// building, so later changes to it have no effect on the run.
void start(util::Executor& foreground, Hooks hooks) {
    auto run = std::make_shared<Run>();
    run->ex = &foreground;
    run->h = std::move(hooks);
    Run* r = run.get();
    std::string script = util::lossy_utf8(std::getenv("TOVRA_SELF_TEST") ? std::getenv("TOVRA_SELF_TEST") : "");
    auto& st = run->steps;

    st.push_back([] { return 3000; });
    st.push_back([r] { r->line("initial"); return 0; });
    st.push_back([r] {
        r->toggle();
        // With false it waits for as long as the window is not active; the hide step passes true
        // for the reverse.
        r->latency("show-latency", false);
        return -1;
    });
    st.push_back([r] { r->line("after-show"); return 0; });
    // The script "1" alone asks for no queries. Otherwise it is split at bars, and "a|b" plays two
    // queries, each typed, waited for and printed before the next.
    if (script != "1") {
        size_t pos = 0;
        while (true) {
            size_t bar = script.find('|', pos);
            std::string piece = script.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
            st.push_back([r, piece] { r->type_query(piece); return W; });
            st.push_back([r] { return r->wait_for_results(); });
            st.push_back([r, piece] { r->line("query " + util::debug_quote(piece)); return 0; });
            if (bar == std::string::npos) break;
            pos = bar + 1;
        }
    }
    if (auto exec = env_utf8("TOVRA_SELF_TEST_EXEC")) {
        st.push_back([r, e = *exec] { r->type_query(e); return W; });
        // The search has to be applied before the next step activates the selected result, or it
        // would act on an older list.
        st.push_back([r] { return r->wait_for_results(); });
        st.push_back([r] { r->h.launcher->activate_selected(); return W; });
        st.push_back([r, e = *exec] { r->line("exec " + util::debug_quote(e)); return 0; });
    }
    if (auto hk = env_utf8("TOVRA_SELF_TEST_HOTKEY")) {
        st.push_back([r, v = *hk] {
            auto c = hotkey::command_for_id(v);
            if (!c) {
                out(fmt::format("self-test hotkey {}: 没有这个扩展的快捷键", v));
                r->next++;  // skip the report step
                return int64_t(0);
            }
            r->h.dispatch_hotkey(*c);
            return W;
        });
        st.push_back([r, v = *hk] {
            out(fmt::format("self-test hotkey {}: {} capture={}", v, r->h.launcher->state_snapshot(),
                            capture_state(r->h.captures())));
            return int64_t(0);
        });
    }
    if (auto link = env_utf8("TOVRA_SELF_TEST_LINK")) {
        st.push_back([r, v = *link] {
            auto l = deeplink::parse(v);
            if (!l) {
                out(fmt::format("self-test link {}: 不认识的链接", v));
                // As for an unknown hotkey, the report step is left out.
                r->next++;
                return int64_t(0);
            }
            r->h.dispatch_link(*l);
            return W;
        });
        st.push_back([r, v = *link] {
            out(fmt::format("self-test link {}: {}", v, r->h.launcher->state_snapshot()));
            return int64_t(0);
        });
    }
    if (auto ac = env_utf8("TOVRA_SELF_TEST_AGENT_CONFIRM")) {
        st.push_back([r, v = *ac] {
            // The form is "query|id", split at the first bar. Without an id the first result is
            // taken, otherwise the first one with that id.
            size_t bar = v.find('|');
            std::string query = v.substr(0, bar);
            std::string id = bar == std::string::npos ? std::string() : v.substr(bar + 1);
            const engine::Engine* e = engine::EngineGlobal::get();
            std::optional<ResultItem> chosen;
            if (e)
                for (auto& res : e->search(query))
                    if (id.empty() || res.id == id) {
                        chosen = std::move(res);
                        break;
                    }
            // The step after this prints its line in either case, so a missing result shows up as
            // this message followed by a launcher without the request.
            if (!chosen)
                out(fmt::format("self-test agent-confirm: 查询 {} 没有结果 {}", util::debug_quote(query), id));
            else {
                // Nobody reads the decision: whatever the key script chooses goes nowhere.
                auto pending = std::make_shared<mcp::ipc::PendingApproval>();
                pending->sender = std::make_unique<mcp::ipc::Decision::Sender>();
                pending->sender->d = std::make_shared<mcp::ipc::Decision>();
                pending->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                auto item = mcp::ipc::show_approval("Claude Code", query, *chosen, chosen->action_label,
                                                    chosen->handler, {}, pending);
                r->h.show_approval(item);
            }
            return W;
        });
        st.push_back([r] { r->line("agent-confirm"); return int64_t(0); });
    }
    if (auto page = env_utf8("TOVRA_SELF_TEST_SETTINGS")) {
        st.push_back([r, v = *page] {
            auto p = settings::parse_page(v);
            if (!p) {
                out(fmt::format("self-test 没有这个设置页：{}", v));
                r->next++;
                return int64_t(0);
            }
            // Later key tokens read this flag to choose their target, which is why the settings
            // steps come before the key script.
            r->settings_opened = r->h.open_settings(*p);
            return W;
        });
        st.push_back([r] {
            // Without a settings window the key script keeps the launcher as its target.
            if (!r->settings_opened) out("self-test 设置窗口没有打开");
            return int64_t(0);
        });
    }
    if (auto keys = env_utf8("TOVRA_SELF_TEST_KEYS")) {
        // Split at runs of white space.
        std::vector<std::string> tokens;
        // Works on code points, so white space outside ASCII separates too, and a run of it makes
        // no empty token. A token therefore cannot contain a space; the key named "space" types
        // one.
        std::u32string cur;
        for (char32_t c : util::decode_utf8(*keys)) {
            if (util::is_white_space(c)) {
                if (!cur.empty()) tokens.push_back(util::encode_utf8(cur));
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) tokens.push_back(util::encode_utf8(cur));
        for (size_t t = 0; t < tokens.size(); ++t) add_token(*r, tokens[t], t + 1 == tokens.size());
    }
    st.push_back([r] {
        r->toggle();
        r->latency("hide-latency", true);
        return -1;
    });
    st.push_back([r] { r->line("after-hide"); return 0; });
    if (auto re = env_utf8("TOVRA_SELF_TEST_RESHOW"))
        if (auto n = parse_u64(*re)) {
            const uint64_t secs = *n;
            // The launcher stays hidden for this long, then is shown again. The printed query
            // tells whether its text outlived the pause. The cap is the same as for "wait:".
            st.push_back([secs] { return static_cast<int64_t>(std::min<uint64_t>(secs, INT64_MAX / 1000) * 1000); });
            st.push_back([r] { r->toggle(); return W; });
            st.push_back([r, secs] {
                out(fmt::format("self-test reshow after {}s: query={}", secs, util::debug_quote(r->h.launcher->query())));
                return int64_t(0);
            });
        }
    // The last step. Its -1 schedules nothing more, so the Run goes away with the callback that
    // played it.
    st.push_back([r] {
        r->h.quit();
        return -1;
    });
    // From here the posted callback owns the Run, as the local pointer ends with this function.
    foreground.post([run] { run->go(); });
}

}  // namespace tovra::app::selftest
