/*
 * Runs one plugin action (open, copy, paste, HTTP request or script) and returns an Outcome or an
 * error. run_action builds the template variables; their preference callback records the secret
 * values it hands out in a shared list. The branch for the action type renders its templates and
 * acts, and the result or error is then masked with that list. HTTP hosts and script paths are
 * checked before anything is sent or run. The script runner and the paste services for tests are
 * process-wide and share one mutex; without a runner, script actions fail.
 */
#include "providers/plugins/exec.hpp"

#include <signal.h>
#include <string.h>

#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "engine/shared_actions.hpp"
#include "platform/pasteboard.hpp"
#include "shared/plugin_validate.hpp"
#include "util/http.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::plugins::exec {

namespace fs = std::filesystem;
namespace json = util::json;
using manifest::ActionSpec;

namespace {

// Guards both g_runner and g_paste_services; hold it for any access to either.
std::mutex g_mutex;
ScriptRunner g_runner;
std::optional<shared::paste::PasteServices> g_paste_services;

const std::string MASK = "••••";

// The pointer refers into the plugin's own preference list, so it is valid only while that plugin
// lives and the list is unchanged.
const manifest::Preference* find_pref(const Plugin& plugin, std::string_view id) {
    for (const auto& p : plugin.manifest.preferences)
        if (p.id == id) return &p;
    return nullptr;
}

// The last n lines (without their line ends), joined by line feeds.
std::string last_lines(std::string_view text, size_t n) {
    std::vector<std::string_view> lines;
    // The <= lets a text that ends in a line feed yield a final empty line, which counts towards
    // n. The caller trims the end first so that such lines don't use up the limit.
    for (size_t start = 0; start <= text.size();) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::string out;
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
        // Puts a line feed before every line but the first one kept. Testing `out` alone isn't
        // enough, because the first kept line may itself be empty.
        if (!out.empty() || (i > 0 && i != (lines.size() > n ? lines.size() - n : 0))) out += '\n';
        out += lines[i];
    }
    return out;
}

// Drops trailing whitespace but keeps the indentation. trim returns a view into s, so the pointer
// difference is the length of the leading whitespace: "  a " gives offset 2 plus size 1, hence "
// a".
std::string rtrim(std::string_view s) {
    const std::string_view t = util::trim(s);
    if (t.empty()) return {};
    return std::string(s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size()));
}

// Takes a raw wait status, not an exit code: 256 reads as exit code 1, and 9 as "signal: 9
// (SIGKILL)". Low bits of 127 don't denote a terminating signal and end in the last line.
std::string status_text(int status) {
    if ((status & 0x7f) == 0) return std::to_string((status >> 8) & 0xff);
    const int sig = status & 0x7f;
    if (sig >= 1 && sig <= 126) {
        const char* abbrev = ::sigabbrev_np(sig);
        if (abbrev) return fmt::format("signal: {} (SIG{})", sig, abbrev);
        return fmt::format("signal: {}", sig);
    }
    return fmt::format("unrecognized wait status: {}", status);
}

// Compares whole path components, so a folder "ab" isn't inside "a" as it would be with a text
// prefix. It doesn't resolve links or "..", so both paths must be canonical already.
bool inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty()) continue;  // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return true;
}

bool json_equal(const json::Value& a, const json::Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case json::Kind::Null: return true;
    case json::Kind::Bool: return a.boolean == b.boolean;
    case json::Kind::String: return a.text == b.text;
    case json::Kind::Number:
        // Numbers must agree in kind as well as value, so an unsigned 1 doesn't equal a
        // floating-point 1.
        if (a.number_kind != b.number_kind) return false;
        if (a.number_kind == json::NumberKind::Unsigned) return a.u == b.u;
        if (a.number_kind == json::NumberKind::Negative) return a.i == b.i;
        return a.f == b.f;
    case json::Kind::Array:
        if (a.items.size() != b.items.size()) return false;
        for (size_t i = 0; i < a.items.size(); ++i)
            if (!json_equal(a.items[i], b.items[i])) return false;
        return true;
    case json::Kind::Object: {
        // As maps: a repeated key counts with its last value.
        std::map<std::string_view, const json::Value*> ma, mb;
        for (const auto& m : a.members) ma[m.key] = &m.value;
        for (const auto& m : b.members) mb[m.key] = &m.value;
        if (ma.size() != mb.size()) return false;
        for (const auto& [k, v] : ma) {
            auto it = mb.find(k);
            if (it == mb.end() || !json_equal(*v, *it->second)) return false;
        }
        return true;
    }
    }
    return false;
}

Outcome mask_outcome(Outcome o, const UsedSecrets& used) {
    if (o.kind == Outcome::Kind::Text) o.text = mask_secrets(std::move(o.text), used);
    if (o.kind == Outcome::Kind::Detail && o.detail) {
        // The detail is shared and const, so the masking works on a clone and puts a new shared
        // object in its place.
        ItemDetail d = o.detail->clone();
        d.heading = mask_secrets(std::move(d.heading), used);
        for (auto& b : d.blocks) {
            b.text = mask_secrets(std::move(b.text), used);
            b.value = mask_secrets(std::move(b.value), used);
        }
        o.detail = std::make_shared<const ItemDetail>(std::move(d));
    }
    return o;
}

const shared::paste::PasteServices& paste_services() {
    // Built once, on the first call, and used whenever no replacement is set.
    static const shared::paste::PasteServices system = shared::paste::PasteServices::system();
    std::lock_guard lock(g_mutex);
    return g_paste_services ? *g_paste_services : system;
}

// ---- http ------------------------------------------------------------------

std::string authority_host(std::string_view authority) {
    std::string_view after_user = authority;
    // User information before the last @ isn't part of the host. Brackets stay around an IPv6 host
    // while its port is dropped, the form that is_loopback and the check at connect time compare
    // with.
    if (size_t at = after_user.rfind('@'); at != std::string_view::npos) after_user = after_user.substr(at + 1);
    if (after_user.starts_with('[')) {
        size_t close = after_user.find(']');
        return util::ascii_lower(close == std::string_view::npos ? after_user : after_user.substr(0, close + 1));
    }
    return util::ascii_lower(manifest::url_host(authority));
}

// Expects a host already lowercased by authority_host; the comparison is exact.
bool is_loopback(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

// The order of the steps matters: the URL, the permission and the headers are settled before the
// dry-run exit, so a dry run reports the same refusals as a real one, and sending comes last.
Result<Outcome> run_http(const ActionContext& ctx, const manifest::HttpSpec& spec, const TemplateVars& vars) {
    const std::string& title = ctx.title;
    auto rendered_url = render_template(spec.url, vars);
    if (!rendered_url) return fail(std::move(rendered_url.error()));
    const std::string url = util::trim_copy(*rendered_url);

    // H1: the scheme.
    const size_t sep = url.find("://");
    // An address without "://" gets an empty scheme and is refused below, so the later substr(sep
    // + 3) always has a valid position.
    const std::string scheme = sep == std::string::npos ? std::string() : util::ascii_lower(url.substr(0, sep));
    if (scheme != "http" && scheme != "https")
        return fail(trf("「{}」的地址不是 http(s) 链接，检查插件设置", "“{}”: the URL isn't an http(s) link. Check the plugin settings.",
                        title));
    // H2, H3: the host.
    std::string_view rest = std::string_view(url).substr(sep + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::string host = authority_host(authority);
    const bool loopback = is_loopback(host);
    // H4: the network permissions.
    bool permitted = false;
    // An entry must equal the whole host, ignoring case; permission for a domain doesn't extend to
    // its subdomains.
    for (const auto& entry : ctx.plugin->permissions.network)
        if (util::ascii_iequals(entry.first, host)) permitted = true;
    // In test mode a loopback host needs no entry.
    if (!permitted && loopback && config::is_test_mode()) permitted = true;
    auto blocked = [&](std::string_view h) {
        return Error(trf("「{}」要访问 {}，不在插件的网络权限里，已拦截",
                         "“{}” tried to reach {}, which isn't in the plugin's network permissions. Blocked.", title, h));
    };
    if (!permitted) return fail(blocked(host));

    // H5: headers.
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : spec.headers) {
        auto v = render_template(value, vars);
        if (!v) return fail(std::move(v.error()));
        // The check runs on the rendered value, since a query or preference may bring in a line
        // break that would start another header.
        if (v->find_first_of("\r\n") != std::string::npos)
            return fail(trf("请求头 {} 含换行，已拦截", "Header {} contains a line break. Blocked.", name));
        headers.emplace_back(name, std::move(*v));
    }
    // H6: the body.
    std::optional<std::string> body;
    // When a spec has both, `json` wins and `body` isn't rendered.
    if (spec.json) {
        auto j = render_json_body(*spec.json, vars);
        if (!j) return fail(std::move(j.error()));
        body = tmpl::json_text(*j);
        bool has_type = false;
        for (const auto& h : headers)
            if (util::ascii_iequals(h.first, "content-type")) has_type = true;
        // Added only when the spec's own headers have no content type in any letter case, so the
        // plugin's choice stands and the header isn't sent twice.
        if (!has_type) headers.emplace_back("Content-Type", "application/json");
    } else if (spec.body) {
        auto b = render_template(*spec.body, vars);
        if (!b) return fail(std::move(b.error()));
        body = std::move(*b);
    }
    const std::string method(shared::plugins::manifest::method_name(spec.method));
    // H7: dry run (loopback requests are sent, so a test can point a plugin at a local server).
    if (!loopback) {
        if (auto text = dry_run::guard("http", fmt::format("{} {} {}", method, url, body.value_or(""))))
            return Outcome::make_text(std::move(*text));
    }

    // H8: send. libcurl parses the URL once; that parsed URL is what it
    // connects to, and its host must be the host checked above.
    util::http::Request req;
    req.method = method;
    req.url = url;
    req.headers = std::move(headers);
    // These methods send a body even when it is empty. With other methods a rendered body isn't
    // put into the request.
    if (spec.method == manifest::HttpMethod::Post || spec.method == manifest::HttpMethod::Put ||
        spec.method == manifest::HttpMethod::Patch)
        req.body = body.value_or("");
    // Without a limit in the spec the request gets 10 seconds, and connecting may use all of it.
    req.total_timeout = std::chrono::milliseconds(spec.timeout_ms ? static_cast<int64_t>(*spec.timeout_ms) : 10000);
    req.connect_timeout = req.total_timeout;
    // A redirect could lead to a host whose permission wasn't checked. With none followed, a 3xx
    // answer is judged by its status like any other.
    req.max_redirects = 0;
    // Error statuses must come back as answers, because a spec may count them as success or name
    // an error_path into their body.
    req.fail_on_status = false;
    req.max_body = 16 * 1024 * 1024;
    std::optional<Error> refused;
    req.check_target = [&](const util::http::Target& t) -> Status {
        std::string parsed = util::ascii_lower(t.host);
        // The parsed host has no brackets around an IPv6 address, so "::1" becomes "[::1]" before
        // it is compared with the checked host.
        if (parsed.find(':') != std::string::npos) parsed = "[" + parsed + "]";
        if (parsed != host) {
            // Kept outside the callback so that the caller gets the permission message itself
            // rather than a "couldn't reach" text around it.
            refused = blocked(parsed);
            return fail(*refused);
        }
        return {};
    };
    auto resp = util::http::send(req);
    if (!resp) {
        if (refused) return fail(*refused);
        return fail(trf("「{}」连不上 {}：{}", "“{}” couldn't reach {}: {}", title, host, resp.error().root_cause()));
    }

    // H9: judge the answer.
    std::optional<json::Value> body_json;
    // A body that isn't JSON is no failure by itself; it only leaves the JSON paths below with
    // nothing to find.
    if (auto parsed = json::parse(resp->body)) body_json = std::move(*parsed);
    const auto& success = spec.success;
    // A status list replaces the 200 to 299 range instead of adding to it: with only 404 listed, a
    // 200 fails.
    bool status_ok = success.status.empty()
                         ? resp->status >= 200 && resp->status <= 299
                         : std::find(success.status.begin(), success.status.end(), resp->status) != success.status.end();
    bool check_ok = true;
    if (success.json_path && success.equals) {
        const json::Value* found = body_json ? tmpl::json_path(*body_json, *success.json_path) : nullptr;
        // `optional` excuses a missing value, including one missing because the body isn't JSON. A
        // value that is found but differs still fails.
        check_ok = found ? json_equal(*found, *success.equals) : success.optional;
    }
    if (status_ok && check_ok) {
        if (!spec.message) return Outcome::make_text(trf("「{}」已完成", "“{}” done", title));
        // The message template is the one place that sees the response, so it gets its own copy of
        // the variables.
        TemplateVars with_response = vars;
        with_response.response = body_json;
        auto message = render_template(spec.message->resolve(), with_response);
        if (!message) return fail(std::move(message.error()));
        return Outcome::make_text(std::move(*message));
    }
    std::string detail;
    // With no usable error_path the message shows up to 300 characters of the body instead. A text
    // value is shown without JSON quotes.
    const json::Value* at = (spec.error_path && body_json) ? tmpl::json_path(*body_json, *spec.error_path) : nullptr;
    if (at)
        detail = at->is_string() ? at->text : tmpl::json_text(*at);
    else
        detail = excerpt(resp->body, 300);
    if (status_ok)
        return fail(trf("「{}」失败：服务端返回 HTTP {}，但结果表示失败：{}",
                        "“{}” failed: the server answered HTTP {} but reported an error: {}", title, resp->status,
                        detail));
    return fail(trf("「{}」失败：HTTP {}：{}", "“{}” failed: HTTP {}: {}", title, resp->status, detail));
}

}  // namespace

// Takes effect for later scripts; a run that has already copied the runner keeps the old one.
void set_script_runner(ScriptRunner runner) {
    std::lock_guard lock(g_mutex);
    g_runner = std::move(runner);
}

// Passing none brings the system services back.
void set_paste_services_for_tests(std::optional<shared::paste::PasteServices> services) {
    std::lock_guard lock(g_mutex);
    g_paste_services = std::move(services);
}

namespace {
// The callback shares ownership of the plugin and the list, so it can outlive the call that made
// it. The list grows while templates render, so it is complete only after the last one.
std::function<Result<std::string>(std::string_view)> pref_resolver(std::shared_ptr<const Plugin> plugin,
                                                                   std::shared_ptr<UsedSecrets> used, bool keep_empty) {
    return [plugin = std::move(plugin), used = std::move(used), keep_empty](std::string_view key) -> Result<std::string> {
        auto value = pref_value(*plugin, key);
        if (!value) return value;
        const manifest::Preference* pref = find_pref(*plugin, key);
        // keep_empty decides whether an unset secret is recorded too. mask_secrets skips empty
        // entries, so they change nothing there.
        if (pref && pref->type == manifest::PreferenceType::Secret && (keep_empty || !value->empty()))
            used->push_back(*value);
        return value;
    };
}
}  // namespace

// Records a secret only when it has a value; list_pref_resolver also records empty ones.
std::function<Result<std::string>(std::string_view)> action_pref_resolver(std::shared_ptr<const Plugin> plugin,
                                                                           std::shared_ptr<UsedSecrets> used) {
    return pref_resolver(std::move(plugin), std::move(used), false);
}

std::function<Result<std::string>(std::string_view)> list_pref_resolver(std::shared_ptr<const Plugin> plugin,
                                                                         std::shared_ptr<UsedSecrets> used) {
    return pref_resolver(std::move(plugin), std::move(used), true);
}

std::string read_clipboard() {
    // A dry run doesn't read the real clipboard, so its contents can't show up in dry-run text.
    if (dry_run::is_active()) return "[clipboard]";
    return platform::pasteboard().read_string().value_or("");
}

// Works on a copy of the parsed tree and renders text values at any depth; keys, numbers and
// booleans stay as written. Since rendering comes after parsing, quotes or braces in a preference
// or query remain text and can't alter the structure. The first failing template ends it.
Result<json::Value> render_json_body(const json::Value& value, const TemplateVars& vars) {
    json::Value out = value;
    if (out.kind == json::Kind::String) {
        auto r = render_template(out.text, vars);
        if (!r) return fail(std::move(r.error()));
        out.text = std::move(*r);
    } else if (out.kind == json::Kind::Array) {
        for (auto& item : out.items) {
            auto r = render_json_body(item, vars);
            if (!r) return r;
            item = std::move(*r);
        }
    } else if (out.kind == json::Kind::Object) {
        for (auto& m : out.members) {
            auto r = render_json_body(m.value, vars);
            if (!r) return r;
            m.value = std::move(*r);
        }
    }
    return out;
}

std::string mask_secrets(std::string text, const UsedSecrets& used) {
    for (const std::string& secret : used) {
        // Short values of up to 3 characters are left alone, since they would match inside
        // ordinary words. This also keeps out the empty secret, which find would match at every
        // position without end.
        if (util::char_count(secret) <= 3) continue;
        // The search resumes behind the inserted mask, so replaced text isn't scanned again.
        for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + MASK.size()))
            text.replace(pos, secret.size(), MASK);
    }
    return text;
}

Error mask_secrets(const Error& error, const UsedSecrets& used) {
    const auto& chain = error.chain();
    if (chain.empty()) return error;
    // The last entry of the chain is the root cause. The copy starts from it and adds the contexts
    // from the inside out: for three entries, [2], then [1], then [0].
    Error out(mask_secrets(chain.back(), used));
    for (size_t i = chain.size() - 1; i-- > 0;) out.context(mask_secrets(chain[i], used));
    return out;
}

// Counts characters, not bytes, so a multi-byte character is never cut. The ellipsis appears only
// when something was left out: "hello" with n = 3 gives "hel…", with n = 5 "hello".
std::string excerpt(std::string_view text, size_t n) {
    const std::string_view t = util::trim(text);
    size_t i = 0, chars = 0;
    while (i < t.size() && chars < n) {
        util::next_char(t, i);
        ++chars;
    }
    if (i >= t.size()) return std::string(t);
    return std::string(t.substr(0, i)) + "…";
}

Result<std::string> run_script(const Plugin& plugin, std::string_view title, const ScriptRequest& request,
                               const TemplateVars& vars) {
    if (!plugin.dir) return fail(tr("自带插件不能运行脚本", "Bundled plugins can't run scripts"));
    std::error_code ec;
    // canonical resolves links and ".." and fails for a path that doesn't exist. Both sides need
    // it, or a link inside the plugin folder could lead out of it unnoticed.
    const fs::path folder = fs::canonical(*plugin.dir, ec);
    if (ec) return fail(trf("插件目录 {} 不可用", "Plugin folder {} is unavailable", plugin.dir->string()));
    // An absolute request.path replaces the folder in this join; the inside check then refuses it
    // unless it points back into the folder.
    const fs::path script = fs::canonical(folder / request.path, ec);
    if (ec) return fail(trf("找不到脚本 {}", "Script {} not found", request.path));
    if (!inside(script, folder))
        return fail(trf("脚本 {} 指向插件目录之外，已拦截", "Script {} points outside the plugin folder. Blocked.",
                        request.path));

    std::vector<std::string> args;
    for (const std::string& a : request.args) {
        auto r = render_template(a, vars);
        if (!r) return fail(std::move(r.error()));
        args.push_back(std::move(*r));
    }
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& [name, value] : request.env) {
        auto r = render_template(value, vars);
        if (!r) return fail(std::move(r.error()));
        env.emplace_back(name, std::move(*r));
    }
    env.emplace_back("TOVRA_PLUGIN_DIR", folder.string());
    env.emplace_back("TOVRA_PLUGIN_ID", plugin.id());
    std::optional<std::string> input;
    // No stdin_text leaves the input unset, which the runner can tell apart from an empty text.
    if (request.stdin_text) {
        auto r = render_template(*request.stdin_text, vars);
        if (!r) return fail(std::move(r.error()));
        input = std::move(*r);
    }

    // The runner is copied under the lock and called after it is released, so a long script
    // doesn't block the setters or other actions.
    ScriptRunner runner;
    {
        std::lock_guard lock(g_mutex);
        runner = g_runner;
    }
    if (!runner) return fail(tr("脚本运行器不可用", "The script runner isn't available"));
    auto out = runner(script, args, folder, request.limit, env, input);
    if (!out) return fail(std::move(out.error()));
    if (out->status == 0) return std::move(out->stdout_text);
    std::string tail = rtrim(out->stderr_text);
    // Many scripts report errors on stdout, so that is used when stderr is blank. The message
    // keeps the last 10 lines of whichever was chosen.
    if (util::trim(tail).empty()) tail = rtrim(out->stdout_text);
    return fail(trf("「{}」的脚本失败（退出码 {}）：\n{}", "“{}”: the script failed (exit code {}):\n{}", title,
                    status_text(out->status), last_lines(tail, 10)));
}

// The dry-run exit comes before the clipboard is touched. After that the copy comes first, so when
// the key can't be posted the text is already on the clipboard and the user gets a message instead
// of an error.
Result<Outcome> paste(const shared::paste::PasteServices& services, std::string_view text) {
    if (auto t = dry_run::guard("paste", text)) return Outcome::make_text(std::move(*t));
    if (services.pasteboard == nullptr) return fail(tr("剪贴板不可用", "The clipboard isn't available"));
    auto copied = shared::paste::copy_text(*services.pasteboard, text);
    if (!copied) return fail(std::move(copied.error()));
    // The null tests come first in this chain, so accessibility is used only when present, and
    // posting starts only with keys and frontmost available.
    if (!services.accessibility || !services.accessibility->is_process_trusted() || !services.keys ||
        !services.frontmost)
        return Outcome::make_text(shared::paste::no_key_posting_text());
    services.sleep(std::chrono::milliseconds(150));
    auto posted = shared::paste::post_paste_key(services, text);
    if (!posted) return fail(std::move(posted.error()));
    return Outcome::done();
}

Result<Outcome> paste(std::string_view text) { return paste(paste_services(), text); }

Result<Outcome> run_action(const ActionContext& ctx, const ActionSpec& action) {
    // Shared with the preference callback, which fills it during run(); the masking afterwards
    // reads the same list.
    auto used = std::make_shared<UsedSecrets>();
    TemplateVars vars;
    vars.query = ctx.query;
    vars.form = ctx.form;
    vars.item = ctx.item;
    vars.pref = action_pref_resolver(ctx.plugin, used);
    // Read when a template asks for it, so actions that don't use the clipboard leave it alone.
    // The time below is taken once, so all templates of an action agree on it.
    vars.clipboard = [] { return Result<std::string>(read_clipboard()); };
    vars.now = now_seconds();

    // Being a lambda, its early returns all lead to the masking below; a return placed outside it
    // would skip that step.
    auto run = [&]() -> Result<Outcome> {
        switch (action.type) {
        case ActionSpec::Type::Open: {
            auto url = render_template(action.open()->url, vars);
            if (!url) return fail(std::move(url.error()));
            // Checked after rendering, because a template can turn out empty when a preference or
            // field is.
            std::string target = util::trim_copy(*url);
            if (target.empty()) return fail(trf("「{}」要打开的地址是空的", "“{}” has nothing to open", ctx.title));
            return actions::open_target(std::move(target))();
        }
        case ActionSpec::Type::Copy: {
            auto text = render_template(action.text()->text, vars);
            if (!text) return fail(std::move(text.error()));
            return actions::copy_text(std::move(*text))();
        }
        case ActionSpec::Type::Paste: {
            auto text = render_template(action.text()->text, vars);
            if (!text) return fail(std::move(text.error()));
            return paste(*text);
        }
        case ActionSpec::Type::Http:
            return run_http(ctx, *action.http(), vars);
        case ActionSpec::Type::Script: {
            const manifest::ScriptSpec& spec = *action.script();
            ScriptRequest req;
            req.path = spec.path;
            req.args = spec.args;
            req.env = spec.env;
            req.stdin_text = spec.stdin_text;
            // Without a timeout in the spec the limit keeps the default set in ScriptRequest.
            if (spec.timeout_ms) req.limit = std::chrono::milliseconds(static_cast<int64_t>(*spec.timeout_ms));
            auto out = run_script(*ctx.plugin, ctx.title, req, vars);
            if (!out) return fail(std::move(out.error()));
            // Removes the line end that commands usually print, so it isn't copied or pasted;
            // leading whitespace survives.
            std::string output = rtrim(*out);
            switch (spec.output) {
            case manifest::OutputMode::Message: {
                if (util::trim(output).empty())
                    return Outcome::make_text(trf("「{}」已完成（没有输出）", "“{}” finished with no output", ctx.title));
                ItemDetail d;
                d.heading = ctx.title;
                d.icon = ctx.icon;
                d.blocks.push_back(DetailBlock::body(std::move(output)));
                return Outcome::make_detail(std::move(d));
            }
            case manifest::OutputMode::Silent:
                return Outcome::done();
            case manifest::OutputMode::Copy:
                return actions::copy_text(std::move(output))();
            case manifest::OutputMode::Paste:
                // Goes through the same paste as the paste action, including its dry-run exit.
                return paste(output);
            }
            return Outcome::done();
        }
        }
        return Outcome::done();
    };
    auto result = run();
    // Masking covers what is reported back. Text that was copied, pasted or sent has already gone
    // out with its real values.
    if (!result) return fail(mask_secrets(result.error(), *used));
    return mask_outcome(std::move(*result), *used);
}

}  // namespace tovra::providers::plugins::exec
