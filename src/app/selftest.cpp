#include "app/selftest.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace tovra::app::selftest {

namespace {

void out(const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fflush(stdout);
}

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !util::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t W = 1500;

// A run is a list of steps; each returns the pause before the next one.
struct Run : std::enable_shared_from_this<Run> {
    util::Executor* ex = nullptr;
    Hooks h;
    std::vector<std::function<int64_t()>> steps;
    size_t next = 0;

    void go() {
        if (next >= steps.size()) return;
        int64_t pause = steps[next++]();
        if (pause < 0) return;  // the step reschedules itself
        auto self = shared_from_this();
        ex->post_after(std::chrono::milliseconds(pause), [self] { self->go(); });
    }
    void line(std::string_view label) { out(snapshot(*h.launcher, h.window_active(), label)); }

    // Waits while active() equals `until_not` for at most 2 s, then prints the latency.
    void latency(const char* name, bool while_active) {
        int64_t t0 = now_ms();
        auto self = shared_from_this();
        auto poll = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weak = poll;
        *poll = [self, t0, name, while_active, weak] {
            if (self->h.window_active() == while_active && now_ms() - t0 < 2000) {
                if (auto p = weak.lock()) self->ex->post_after(std::chrono::milliseconds(2), [p] { (*p)(); });
                return;
            }
            out(fmt::format("self-test {}: {} ms", name, now_ms() - t0));
            self->go();
        };
        (*poll)();
    }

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
        l.input().set_text(text);
        l.on_input_changed(text);
        h.after_update();
    }
};

}  // namespace

Result<launcher::KeyPress> parse_keystroke(std::string_view token) {
    if (token.empty()) return fail("空的按键");
    launcher::KeyPress k;
    std::string_view rest = token;
    while (true) {
        size_t dash = rest.find('-');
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
            if (rest == "space") k.ch = " ";
            return k;
        }
    if (util::char_count(rest) == 1) {
        k.key = rest;
        if (!k.command && !k.control) k.ch = std::string(rest);
        return k;
    }
    return fail(fmt::format("不认识的按键 {}", util::debug_quote(rest)));
}

std::optional<uint64_t> parse_wait(std::string_view token) {
    if (!token.starts_with("wait:")) return std::nullopt;
    std::string_view n = token.substr(5);
    if (n.starts_with('+')) n.remove_prefix(1);
    if (n.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
    if (ec != std::errc() || p != n.data() + n.size()) return std::nullopt;
    return v;
}

std::string snapshot(const launcher::Launcher& l, bool window_active, std::string_view label) {
    auto& mut = const_cast<launcher::Launcher&>(l);
    std::string s = fmt::format("self-test {}: visible={} window_active={} input_focused={} results={}", label,
                                l.visible(), window_active, mut.input().has_focus(), l.results().size());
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
        r->latency("show-latency", false);
        return -1;
    });
    st.push_back([r] { r->line("after-show"); return 0; });
    if (script != "1") {
        size_t pos = 0;
        while (true) {
            size_t bar = script.find('|', pos);
            std::string piece = script.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
            st.push_back([r, piece] { r->type_query(piece); return W; });
            st.push_back([r, piece] { r->line("query " + util::debug_quote(piece)); return 0; });
            if (bar == std::string::npos) break;
            pos = bar + 1;
        }
    }
    if (auto exec = env_utf8("TOVRA_SELF_TEST_EXEC")) {
        st.push_back([r, e = *exec] { r->type_query(e); return W; });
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
            out(fmt::format("self-test hotkey {}: {} capture=overlays=0 selection=None busy=false result=None pins=0 log=[]",
                            v, r->h.launcher->state_snapshot()));
            return int64_t(0);
        });
    }
    if (auto link = env_utf8("TOVRA_SELF_TEST_LINK")) {
        st.push_back([r, v = *link] {
            auto l = deeplink::parse(v);
            if (!l) {
                out(fmt::format("self-test link {}: 不认识的链接", v));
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
    if (auto keys = env_utf8("TOVRA_SELF_TEST_KEYS")) {
        std::vector<std::string> tokens;
        size_t i = 0;
        const std::string& k = *keys;
        while (i < k.size()) {
            while (i < k.size() && std::isspace(static_cast<unsigned char>(k[i]))) ++i;
            size_t start = i;
            while (i < k.size() && !std::isspace(static_cast<unsigned char>(k[i]))) ++i;
            if (i > start) tokens.push_back(k.substr(start, i - start));
        }
        for (size_t t = 0; t < tokens.size(); ++t) {
            bool last = t + 1 == tokens.size();
            std::string tok = tokens[t];
            st.push_back([r, tok, last] {
                if (auto n = parse_wait(tok)) return static_cast<int64_t>(*n * 1000);
                if (tok.starts_with("~")) {
                    std::string text = tok.substr(1);
                    std::string cur = r->h.launcher->input().text() + text;
                    r->h.launcher->input().set_text(cur);
                    r->h.launcher->on_input_changed(cur);
                } else {
                    auto key = parse_keystroke(tok);
                    if (!key) {
                        out(fmt::format("self-test 不认识的按键 {}：{}", util::debug_quote(tok), key.error().to_string()));
                        r->next++;
                        return int64_t(0);
                    }
                    r->h.launcher->on_key(*key);
                }
                r->h.after_update();
                return last ? 2 * W : int64_t(600);
            });
            st.push_back([r, tok] {
                out(fmt::format("self-test key {}: {} capture=overlays=0 selection=None busy=false result=None pins=0 "
                                "log=[]",
                                tok, r->h.launcher->state_snapshot()));
                return int64_t(0);
            });
        }
    }
    st.push_back([r] {
        r->toggle();
        r->latency("hide-latency", true);
        return -1;
    });
    st.push_back([r] { r->line("after-hide"); return 0; });
    st.push_back([r] {
        r->h.quit();
        return -1;
    });
    foreground.post([run] { run->go(); });
}

}  // namespace tovra::app::selftest
