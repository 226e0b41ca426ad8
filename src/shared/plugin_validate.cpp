/*
 * Turns the text of plugin.json into a Manifest or a list of problems. parse reads the JSON, then
 * the fields, then calls validate; a failure in the first two steps ends with one message carrying
 * a line and column, while validate goes on past a problem and gathers more. Validator walks the
 * manifest from the top and extends a path string as it descends, so each problem says which field
 * it concerns. check_http_url decides which host a URL means both here and when permissions are
 * derived, so a change to it affects both.
 */
#include "shared/plugin_validate.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "shared/lucide_names.hpp"
#include "shared/plugin_template.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::shared::plugins::manifest {

namespace fs = std::filesystem;
using util::json::Value;

namespace {

using Problems = std::vector<std::string>;
using Folder = std::optional<fs::path>;

// These shared messages are functions, so tr and trf pick the language at the time of the call.
std::string msg_empty() { return tr("不能为空", "must not be empty"); }
std::string msg_bad_key(std::string_view v) {
    return trf("id {} 只能用字母、数字、_ 和 -，并以字母或数字开头",
               "id {} may only contain letters, digits, _ and -, starting with a letter or digit", quote(v));
}
std::string msg_duplicate_id(std::string_view v) { return trf("id {} 重复", "duplicate id {}", quote(v)); }
std::string msg_only_selects() { return tr("只有 select 能有 options", "only selects have options"); }
std::string msg_range(uint64_t max) { return trf("要在 1 到 {} 毫秒之间", "must be between 1 and {} milliseconds", max); }
std::string msg_no_preference(std::string_view id) {
    return trf("没有偏好设置 {}（先在 preferences 里声明）", "no preference {} (declare it in preferences)", quote(id));
}

// join and index build the path shown before a problem: join(index("commands", 0), "id") gives
// "commands[0].id".
std::string join(std::string_view a, std::string_view b) { return fmt::format("{}.{}", a, b); }
std::string index(std::string_view a, size_t k) { return fmt::format("{}[{}]", a, k); }

// Text made only of white space counts as empty.
bool is_blank(std::string_view s) { return util::trim(s).empty(); }

// The components of a relative path: none may be a root or "..".
bool plain_relative(std::string_view v) {
    if (v.empty() || v.front() == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = v.find('/', start);
        std::string_view seg = v.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Only a whole segment counts, so "a/../b" is refused while "a..b" is an ordinary name.
        // The test reads text alone; links on disk are the concern of leads_outside.
        if (seg == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows symbolic links; errors count as missing
}

// Whether the file, with every link followed, lies outside the folder.
bool leads_outside(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    // Both sides are resolved, because the plugin folder may itself be reached through a link.
    // Comparing a resolved file with an unresolved folder would then place files inside it
    // outside.
    const fs::path base = fs::canonical(folder, ec);
    if (ec) return false;
    const fs::path target = fs::canonical(file, ec);
    if (ec) return false;
    // For base /p/a and target /p/b/x.sh the relative path is ../b/x.sh, whose first component
    // shows that it leaves the folder. An empty result means no relative path exists, as between
    // different root names, and counts as outside too.
    const fs::path rel = target.lexically_relative(base);
    return rel.empty() || *rel.begin() == "..";
}

// Holds references only, so the manifest, folder and problem list must outlive it. It needs the
// whole manifest because actions and servers refer to preferences and permissions declared
// elsewhere in it.
struct Validator {
    const Manifest& m;
    const Folder& folder;
    Problems& out;

    void push(std::string_view path, std::string_view message) { push_problem(out, path, message); }

    // The first preference with the id wins. The pointer put in found points into the manifest,
    // and found is left untouched when nothing matches, so read it only after a true result.
    bool has_pref(std::string_view id, const Preference** found = nullptr) const {
        for (const auto& p : m.preferences)
            if (p.id == id) {
                if (found) *found = &p;
                return true;
            }
        return false;
    }

    // Rule X.
    void check_text(const Text& t, const std::string& path) {
        // A text is either one string or a map by language tag, so map() is dereferenced only once
        // plain() has given null.
        if (const auto* s = t.plain()) {
            if (is_blank(*s)) push(path, msg_empty());
            return;
        }
        const auto& map = *t.map();
        if (!map.contains("en"))
            push(path, tr("多语言文案必须有 \"en\"（英文兜底）", "localized text needs an \"en\" entry (the fallback)"));
        // The checks are independent: a map holding only "fr" with blank text gives three
        // problems, for the missing "en", the unsupported tag and the empty text.
        for (const auto& [tag, text] : map) {
            if (tag != "en" && tag != "zh-Hans")
                push(path, trf("不支持的语言 {}（可用：en、zh-Hans）", "unsupported language {} (use en or zh-Hans)",
                               quote(tag)));
            if (is_blank(text)) push(join(path, tag), msg_empty());
        }
    }

    // Rule I.
    void check_icon(const std::string& v, const std::string& path) {
        // The ending decides the kind of icon, and case counts: "logo.png" is a file in the plugin
        // folder, while "logo.PNG" is taken as a built-in name and refused for its dot.
        if (v.ends_with(".png")) {
            if (!plain_relative(v)) {
                push(path, tr("图标路径必须相对插件目录，不能含 ..", "icon path must be relative to the plugin folder without .."));
                return;
            }
            // Without a folder there is nothing on disk to look at, so only the form of the path
            // is checked.
            if (folder && !file_exists(*folder / v))
                push(path, trf("找不到图标文件 {}", "icon file {} not found", v));
            return;
        }
        if (!tmpl::is_valid_key(v) || !icons::is_lucide_name(v))
            push(path, trf("没有名为 {} 的内置图标（用 Lucide 图标名，如 notebook-pen，或插件目录里的 .png）",
                           "no built-in icon named {} (use a Lucide icon name such as notebook-pen, or a .png in the "
                           "plugin folder)",
                           quote(v)));
    }

    void check_tint(const std::string& v, const std::string& path) {
        if (!parse_tint(v))
            push(path, trf("不认识的底色 {}（可用：blue、indigo、purple、orange、teal、green、red、gray、graphite）",
                           "unknown tint {} (use blue, indigo, purple, orange, teal, green, red, gray or graphite)",
                           quote(v)));
    }

    // Rule S.
    void check_script_path(std::string_view v, const std::string& path) {
        // This must come before the path is joined to the folder, since joining an absolute path
        // with operator/ discards the folder and would look up a file elsewhere.
        if (!plain_relative(v)) {
            push(path, tr("脚本路径必须相对插件目录，不能是绝对路径，也不能含 ..",
                          "script path must be relative to the plugin folder, not absolute, and without .."));
            return;
        }
        if (!folder) return;
        // Existence is tested first because leads_outside can resolve only a file that is there. A
        // missing script is thus reported as not found, and a link is judged by where it ends.
        if (!file_exists(*folder / std::string(v)))
            push(path, trf("找不到脚本 {}", "script {} not found", v));
        else if (leads_outside(*folder, *folder / std::string(v)))
            // Running it would be refused: a script runs only from inside its folder.
            push(path, trf("脚本 {} 是指向插件目录之外的链接", "script {} is a link leading out of the plugin folder", v));
    }

    // Rule E.
    void check_env_names(const std::map<std::string, std::string>& env, const std::string& path) {
        for (const auto& [name, value] : env) {
            // The empty test guards name[0]. The casts are needed because passing a negative char
            // to std::isalpha or std::isalnum is undefined. "_TOKEN" and "A1" pass, "1A" and "A-B"
            // do not.
            bool ok = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
            for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
            if (!ok)
                push(join(path, name),
                     tr("环境变量名只能用字母、数字和 _", "environment variable names may only use letters, digits and _"));
        }
    }

    // Rule O.
    void check_options(const std::vector<Choice>& options, const std::string& path) {
        // Serves select preferences and select form fields alike, so both follow the same rule.
        if (options.empty()) {
            push(path, tr("select 至少要有一个选项", "a select needs at least one option"));
            return;
        }
        for (size_t k = 0; k < options.size(); ++k) {
            check_text(options[k].title, join(index(path, k), "title"));
            // Each value is compared with earlier ones only, and the loop stops at the first
            // match. For values a, b, a, a the options at 2 and 3 are reported once each, and the
            // first a not at all.
            for (size_t j = 0; j < k; ++j)
                if (options[j].value == options[k].value) {
                    push(join(index(path, k), "value"),
                         trf("选项值 {} 重复", "duplicate option value {}", quote(options[k].value)));
                    break;
                }
        }
    }

    // Rule T.
    void check_template(std::string_view text, const std::string& path, TemplateContext ctx,
                        const std::vector<FormField>& form) {
        // The parser stops at its first error, so a template that doesn't parse gives one problem
        // and its variables are not examined.
        auto parsed = tmpl::parse(text);
        if (!parsed) {
            push(path, parsed.error().to_string());
            return;
        }
        using K = tmpl::TemplateVar::Kind;
        for (const auto& part : *parsed) {
            if (part.is_literal) continue;
            const auto& var = part.var;
            // A variable that parses may still be out of place: ctx says where the text is used,
            // and the cases below decide what that place can supply. Query, date and time are
            // available everywhere.
            switch (var.kind) {
                case K::Query:
                case K::Date:
                case K::Time: break;
                case K::Clipboard:
                    // Both contexts are refused even when "clipboard.read" is declared; elsewhere
                    // the declaration is enough.
                    if (ctx == TemplateContext::FormDefault || ctx == TemplateContext::ListScriptInput) {
                        push(path, tr("这里不能读剪贴板（查询时就会渲染）",
                                      "the clipboard can't be read here (rendered while typing)"));
                    } else if (std::find(m.permissions.begin(), m.permissions.end(), "clipboard.read") ==
                               m.permissions.end()) {
                        // This text goes through tr, which does no formatting, so its braces are
                        // written once. In the trf messages below they have to be doubled.
                        push(path, tr("用了 {{clipboard}}，要在 permissions 里声明 \"clipboard.read\"",
                                      "uses {{clipboard}}, so permissions must include \"clipboard.read\""));
                    }
                    break;
                case K::Form: {
                    bool known = false;
                    for (const auto& f : form) known = known || f.id == var.key;
                    if (known) break;
                    if (ctx == TemplateContext::FormDefault)
                        push(path, tr("表单初值不能引用表单字段", "form defaults can't reference form fields"));
                    else if (ctx == TemplateContext::ListScriptInput)
                        push(path, tr("列表脚本不能用表单字段", "list scripts can't use form fields"));
                    else
                        push(path, trf("这个命令没有表单字段 {}", "this command has no form field {}", quote(var.key)));
                    break;
                }
                case K::Pref: {
                    // p is set only when has_pref returns true, so the type is read in the else
                    // branch alone.
                    const Preference* p = nullptr;
                    if (!has_pref(var.key, &p)) push(path, msg_no_preference(var.key));
                    else if (ctx == TemplateContext::FormDefault && p->type == PreferenceType::Secret)
                        push(path, tr("表单初值不能用 secret 偏好设置", "form defaults can't use secret preferences"));
                    break;
                }
                case K::Item:
                    // The variable depends on a chosen list item, so it has a value only in the
                    // action of a list. There the key must also be one of the five fields an item
                    // has.
                    if (ctx == TemplateContext::ListAction) {
                        static constexpr std::string_view keys[] = {"title", "subtitle", "arg", "uid", "url"};
                        if (std::find(std::begin(keys), std::end(keys), var.key) == std::end(keys))
                            push(path, trf("列表项没有字段 {}（可用：title、subtitle、arg、uid、url）",
                                           "list items have no field {} (available: title, subtitle, arg, uid, url)",
                                           quote(var.key)));
                    } else {
                        push(path, trf("{{{{item.{}}}}} 只能用在 list.action 里",
                                       "{{{{item.{}}}}} is only available in list.action", var.key));
                    }
                    break;
                case K::Response:
                    if (ctx != TemplateContext::HttpMessage)
                        push(path, tr("{{response.*}} 只能用在 http 的 message 里",
                                      "{{response.*}} is only available in an http message"));
                    break;
            }
        }
    }

    // Every string inside a JSON value, with its path below `path`.
    void json_string_fields(const Value& v, const std::string& path,
                            std::vector<std::pair<std::string, std::string>>& fields) {
        // Collects string values only; object keys, numbers, booleans and null are passed over and
        // so are not treated as templates. Below "json", the value {"a": ["x", {"b": "y"}]} gives
        // "json.a[0]" and "json.a[1].b".
        switch (v.kind) {
            case util::json::Kind::String: fields.emplace_back(path, v.text); break;
            case util::json::Kind::Array:
                for (size_t k = 0; k < v.items.size(); ++k) json_string_fields(v.items[k], index(path, k), fields);
                break;
            case util::json::Kind::Object:
                for (const auto& mem : v.members) json_string_fields(mem.value, join(path, mem.key), fields);
                break;
            default: break;
        }
    }

    // Rule A.
    void check_action(const ActionSpec& a, const std::string& path, TemplateContext ctx,
                      const std::vector<FormField>& form) {
        // Carries the context and form of this action to its template fields, so each branch names
        // only the text and its path.
        auto t = [&](std::string_view text, const std::string& p) { check_template(text, p, ctx, form); };
        if (const auto* o = a.open()) {
            t(o->url, join(path, "url"));
            const size_t colon = o->url.find(':');
            bool scheme = colon != std::string::npos && colon > 0 &&
                          std::isalpha(static_cast<unsigned char>(o->url[0]));
            for (size_t k = 1; scheme && k < colon; ++k) {
                const char c = o->url[k];
                scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
            }
            // A URL that opens with a template has no scheme to check yet and is let through.
            // Permissions::add_action makes the same distinction and records it as opening
            // anything.
            if (!scheme && !o->url.starts_with("{{"))
                push(join(path, "url"), tr("要以 scheme 开头（https:、obsidian: …），或整段来自模板",
                                           "must start with a scheme (https:, obsidian: …) or be a template"));
        } else if (const auto* h = a.http()) {
            t(h->url, join(path, "url"));
            for (const auto& [name, value] : h->headers) t(value, join(join(path, "headers"), name));
            if (h->body) t(*h->body, join(path, "body"));
            // Strings inside the JSON body are templates too, and each is reported under its own
            // path.
            if (h->json) {
                std::vector<std::pair<std::string, std::string>> strings;
                json_string_fields(*h->json, join(path, "json"), strings);
                for (const auto& [p, s] : strings) t(s, p);
            }
            // The template check above looks at syntax and variables, this one at the host, so one
            // bad URL can yield two problems.
            if (auto target = check_http_url(h->url, m.preferences); !target) push(join(path, "url"), target.error());
            if (h->json && h->body) push(path, tr("json 和 body 只能写一个", "use either json or body, not both"));
            if ((h->method == HttpMethod::Get || h->method == HttpMethod::Delete) && (h->json || h->body))
                push(path, trf("{} 请求不能带正文", "{} requests can't have a body", method_name(h->method)));
            for (const auto& [name, value] : h->headers) {
                bool ok = !name.empty();
                // These are the characters HTTP allows in a header name; a space or a colon is
                // refused.
                for (char c : name)
                    ok = ok && (std::isalnum(static_cast<unsigned char>(c)) ||
                                std::string_view("!#$%&'*+-.^_|~`").find(c) != std::string_view::npos);
                if (!ok) push(join(path, "headers"), trf("请求头名 {} 不合法", "invalid header name {}", quote(name)));
            }
            // A missing timeout is fine. Both ends are allowed, so 1 and 30000 pass while 0 and
            // 30001 fail. Scripts have their own limits: 120000 for an action and 3000 for a list.
            if (h->timeout_ms && (*h->timeout_ms < 1 || *h->timeout_ms > 30000))
                push(join(path, "timeoutMs"), msg_range(30000));
            for (size_t k = 0; k < h->success.status.size(); ++k) {
                const uint16_t s = h->success.status[k];
                if (s < 100 || s > 599)
                    push(index(join(join(path, "success"), "status"), k),
                         trf("{} 不是 HTTP 状态码", "{} isn't an HTTP status code", s));
            }
            // True when exactly one of the two is present: a path without a value to compare, or a
            // value without a path.
            if (h->success.json_path.has_value() != h->success.equals.has_value())
                push(join(path, "success"), tr("jsonPath 和 equals 要一起写", "jsonPath and equals go together"));
            if (h->message) {
                check_text(*h->message, join(path, "message"));
                // The message has its own context and an empty form: {{response.x}} is allowed
                // here and nowhere else, while form and item variables are refused even if the
                // surrounding action may use them. Each language's text is checked, all under the
                // same path.
                for (std::string_view s : h->message->texts())
                    check_template(s, join(path, "message"), TemplateContext::HttpMessage, {});
            }
        } else if (const auto* s = a.script()) {
            // Arguments, environment values and standard input are templates. The script path is
            // not, since the file is looked up on disk now.
            for (size_t k = 0; k < s->args.size(); ++k) t(s->args[k], index(join(path, "args"), k));
            for (const auto& [name, value] : s->env) t(value, join(join(path, "env"), name));
            if (s->stdin_text) t(*s->stdin_text, join(path, "stdin"));
            check_script_path(s->path, join(path, "path"));
            check_env_names(s->env, join(path, "env"));
            if (s->timeout_ms && (*s->timeout_ms < 1 || *s->timeout_ms > 120000))
                push(join(path, "timeoutMs"), msg_range(120000));
        } else if (const auto* x = a.text()) {
            t(x->text, join(path, "text"));
        }
    }

    // Rule P.
    void check_preference(const Preference& p, size_t i) {
        const std::string path = index("preferences", i);
        if (!tmpl::is_valid_key(p.id)) push(join(path, "id"), msg_bad_key(p.id));
        // Looks back only, so the later of two equal ids is the one reported.
        for (size_t j = 0; j < i; ++j)
            if (m.preferences[j].id == p.id) {
                push(join(path, "id"), msg_duplicate_id(p.id));
                break;
            }
        check_text(p.title, join(path, "title"));
        switch (p.type) {
            case PreferenceType::Secret:
                if (p.default_value)
                    push(join(path, "default"), tr("secret 不能有默认值（密钥不写进清单）",
                                                   "secrets can't have a default (keys don't belong in the manifest)"));
                break;
            case PreferenceType::Select: {
                check_options(p.options, join(path, "options"));
                if (p.default_value) {
                    // The default is compared with the option values, not with their titles.
                    bool found = false;
                    for (const auto& o : p.options) found = found || o.value == *p.default_value;
                    if (!found)
                        push(join(path, "default"), tr("默认值要是某个选项的 value", "default must be one of the option values"));
                }
                break;
            }
            case PreferenceType::Checkbox:
                // The default is held as text, so only these exact spellings pass; "True" or "1"
                // is refused.
                if (p.default_value && *p.default_value != "true" && *p.default_value != "false")
                    push(join(path, "default"), tr("checkbox 的默认值只能是 \"true\" 或 \"false\"",
                                                   "a checkbox default must be \"true\" or \"false\""));
                break;
            case PreferenceType::Text: break;
        }
        // Kept outside the switch because it holds for each type except select, whose options were
        // checked above.
        if (!p.options.empty() && p.type != PreferenceType::Select) push(join(path, "options"), msg_only_selects());
        if (!p.allowed_hosts.empty() && (p.type == PreferenceType::Select || p.type == PreferenceType::Checkbox))
            push(join(path, "allowedHosts"),
                 tr("只有 text / secret 能声明 allowedHosts", "only text and secret preferences can declare allowedHosts"));
        for (size_t j = 0; j < p.allowed_hosts.size(); ++j) {
            const std::string& h = p.allowed_hosts[j];
            // The same host rule as in check_http_url, but without lowering the case first:
            // "Api.example.com" is refused here and accepted in a URL. The empty test must come
            // first, since front and back need a character. 253 is the longest a DNS name can be
            // in text form.
            bool ok = !h.empty() && h.size() <= 253 && h.front() != '.' && h.back() != '.';
            for (char c : h) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
            if (!ok)
                push(index(join(path, "allowedHosts"), j),
                     trf("{} 不是小写主机名（不带协议和端口）", "{} isn't a lowercase host name (no scheme or port)", quote(h)));
        }
    }

    // Rule M.
    void check_server(const std::string& name, const McpServerSpec& s) {
        const std::string path = join("mcpServers", name);
        if (!tmpl::is_valid_key(name)) push(path, msg_bad_key(name));
        // A server is reached either by URL or by starting a command. Having both or neither falls
        // to the last branch, where only that conflict is reported.
        if (s.url && !s.command) {
            if (s.url->find("{{") != std::string::npos)
                push(join(path, "url"), tr("MCP 服务器的地址不能用模板（主机名要在启用前确定）",
                                           "an MCP server URL can't use templates (the host must be known before enabling)"));
            else if (auto target = check_http_url(*s.url, m.preferences); !target)
                push(join(path, "url"), target.error());
            if (s.cwd || !s.args.empty() || !s.env.empty())
                push(path, tr("http 服务器不能有 args / env / cwd", "http servers can't have args, env or cwd"));
        } else if (s.command && !s.url) {
            const std::string& c = *s.command;
            // A leading "./" marks a file in the plugin folder, checked like a script with the
            // prefix removed. Other commands are program names, which can hold no slash.
            if (c.starts_with("./")) {
                check_script_path(std::string_view(c).substr(2), join(path, "command"));
            } else {
                bool ok = !c.empty() && c.find('/') == std::string::npos;
                // next_char moves i forward itself, so the loop header has no increment. White
                // space anywhere fails, so "npx -y" is refused and its argument belongs in args.
                for (size_t i = 0; ok && i < c.size();) ok = !util::is_white_space(util::next_char(c, i));
                if (!ok)
                    push(join(path, "command"),
                         tr("要么是程序名（如 npx、uvx，在 PATH 里找），要么是插件目录里的 ./相对路径；参数写进 args",
                            "use a program name (npx, uvx… looked up on PATH) or a ./relative path in the plugin "
                            "folder; put arguments in args"));
            }
            if (s.cwd) {
                // Only the form of the directory is checked here, not whether it exists.
                bool ok = !s.cwd->empty() && plain_relative(*s.cwd);
                if (!ok)
                    push(join(path, "cwd"),
                         tr("工作目录必须相对插件目录，不能含 ..", "cwd must be relative to the plugin folder without .."));
            }
            if (!s.headers.empty())
                push(join(path, "headers"), tr("stdio 服务器没有请求头", "stdio servers have no headers"));
            check_env_names(s.env, join(path, "env"));
        } else {
            push(path, tr("command 和 url 必须写一个且只写一个", "needs exactly one of command or url"));
        }
        // Environment and header values may mix literal text with preference variables: "Bearer
        // {{pref.token}}" passes if the preference token is declared. A query or form variable has
        // no value here, as a server does not belong to a command.
        auto pref_only = [&](const std::map<std::string, std::string>& values, const std::string& base) {
            for (const auto& [key, value] : values) {
                const std::string p = join(base, key);
                auto parsed = tmpl::parse(value);
                if (!parsed) {
                    push(p, parsed.error().to_string());
                    // Goes on to the next entry, so one broken template does not hide problems in
                    // the others.
                    continue;
                }
                for (const auto& part : *parsed) {
                    if (part.is_literal) continue;
                    if (part.var.kind != tmpl::TemplateVar::Kind::Pref)
                        push(p, tr("MCP 服务器的 env / headers 只能用 {{pref.<id>}}",
                                   "MCP server env and headers may only use {{pref.<id>}}"));
                    else if (!has_pref(part.var.key))
                        push(p, msg_no_preference(part.var.key));
                }
            }
        };
        // Both maps are checked for either kind of server, even where the map as a whole was
        // already reported above.
        pref_only(s.env, join(path, "env"));
        pref_only(s.headers, join(path, "headers"));
    }

    // Rule C.
    void check_command(const Command& c, size_t i) {
        const std::string path = index("commands", i);
        if (!tmpl::is_valid_key(c.id)) push(join(path, "id"), msg_bad_key(c.id));
        // Ids need to be unique among commands only; a command may share its id with a preference.
        for (size_t j = 0; j < i; ++j)
            if (m.commands[j].id == c.id) {
                push(join(path, "id"), msg_duplicate_id(c.id));
                break;
            }
        check_text(c.title, join(path, "title"));
        if (c.subtitle) check_text(*c.subtitle, join(path, "subtitle"));
        if (c.icon) check_icon(*c.icon, join(path, "icon"));
        if (c.tint) check_tint(*c.tint, join(path, "tint"));
        for (size_t j = 0; j < c.keywords.size(); ++j)
            if (is_blank(c.keywords[j])) push(index(join(path, "keywords"), j), msg_empty());
        // Field ids are compared within this form alone, so two commands may use the same field
        // id.
        for (size_t j = 0; j < c.form.size(); ++j) {
            const FormField& f = c.form[j];
            const std::string fp = index(join(path, "form"), j);
            if (!tmpl::is_valid_key(f.id)) push(join(fp, "id"), msg_bad_key(f.id));
            for (size_t k = 0; k < j; ++k)
                if (c.form[k].id == f.id) {
                    push(join(fp, "id"), msg_duplicate_id(f.id));
                    break;
                }
            check_text(f.label, join(fp, "label"));
            if (f.type == FormFieldType::Select) check_options(f.options, join(fp, "options"));
            else if (!f.options.empty()) push(join(fp, "options"), msg_only_selects());
            if (f.default_value) check_template(*f.default_value, join(fp, "default"), TemplateContext::FormDefault, c.form);
        }
        // When both are present only the conflict is reported, and the contents of neither are
        // checked until one is removed.
        if (c.action && c.list) {
            push(path, tr("action 和 list 只能写一个", "use either action or list, not both"));
        } else if (c.action) {
            check_action(*c.action, join(path, "action"), TemplateContext::CommandAction, c.form);
        } else if (c.list) {
            const std::string lp = join(path, "list");
            const std::string sp = join(lp, "script");
            if (!c.form.empty()) push(join(path, "form"), tr("列表命令不能带表单", "list commands can't have a form"));
            check_script_path(c.list->script.path, join(sp, "path"));
            check_env_names(c.list->script.env, join(sp, "env"));
            // Far below the 120000 of an action's script, because this one runs while the user
            // types.
            if (const auto& t = c.list->script.timeout_ms; t && (*t < 1 || *t > 3000))
                push(join(sp, "timeoutMs"), msg_range(3000));
            // The empty form together with ListScriptInput makes any form variable a problem, in
            // arguments and environment values alike.
            for (size_t k = 0; k < c.list->script.args.size(); ++k)
                check_template(c.list->script.args[k], index(join(sp, "args"), k), TemplateContext::ListScriptInput, {});
            for (const auto& [name, value] : c.list->script.env)
                check_template(value, join(join(sp, "env"), name), TemplateContext::ListScriptInput, {});
            // The action gets the item variables through its context and no form fields, in line
            // with the rule above that a list command has no form.
            if (c.list->action) check_action(*c.list->action, join(lp, "action"), TemplateContext::ListAction, {});
        } else {
            push(path, tr("要有 action 或 list", "needs an action or a list"));
        }
    }

    // The order of the checks is the order in which problems are listed. A failed check does not
    // stop the walk, so an author can see mistakes from several parts of the manifest at once.
    void run() {
        if (m.schema_version != 1)
            push("schemaVersion", trf("这个版本的 Tovra 只支持 {}", "this version of Tovra only supports {}", 1));
        if (!is_valid_id(m.id))
            push("id", trf("{} 不是反向域名形式的 id（如 com.example.my-plugin，小写字母、数字、-）",
                           "{} isn't a reverse-DNS id (e.g. com.example.my-plugin: lowercase letters, digits, -)",
                           quote(m.id)));
        check_text(m.name, "name");
        if (m.description) check_text(*m.description, "description");
        if (!is_version(m.version))
            push("version", trf("{} 不是 x.y.z 形式的版本号", "{} isn't an x.y.z version", quote(m.version)));
        if (is_blank(m.author)) push("author", msg_empty());
        if (m.icon) check_icon(*m.icon, "icon");
        if (m.tint) check_tint(*m.tint, "tint");
        // Network, open, script and clipboard-write permissions can't be declared here;
        // Permissions::derive finds them from the manifest's content, so a declaration can't
        // disagree with it.
        for (size_t i = 0; i < m.permissions.size(); ++i)
            if (m.permissions[i] != "clipboard.read")
                push(index("permissions", i),
                     trf("不认识的权限 {}。只能声明 \"clipboard.read\"；网络、打开链接、运行脚本等权限由清单内容自动推导",
                         "unknown permission {}. Only \"clipboard.read\" can be declared; network, open and script "
                         "permissions are derived from the manifest",
                         quote(m.permissions[i])));
        for (size_t i = 0; i < m.preferences.size(); ++i) check_preference(m.preferences[i], i);
        for (const auto& [name, server] : m.mcp_servers) check_server(name, server);
        // A plugin with no commands is valid as long as it has a server.
        if (m.commands.empty() && m.mcp_servers.empty())
            push("commands", tr("至少要有一个命令（或一个 mcpServers）", "needs at least one command (or an mcpServers entry)"));
        for (size_t i = 0; i < m.commands.size(); ++i) check_command(m.commands[i], i);
    }

    // Exactly three dot-separated groups of digits: "1.20.3" passes, "1.2" has too few groups, and
    // "1.2.3-beta" fails at the hyphen. A trailing dot leaves an empty group and fails too.
    static bool is_version(std::string_view v) {
        int parts = 0;
        size_t start = 0;
        for (;;) {
            const size_t dot = v.find('.', start);
            std::string_view seg = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            if (seg.empty()) return false;
            for (char c : seg)
                if (c < '0' || c > '9') return false;
            ++parts;
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        return parts == 3;
    }
};

// The position at the end of a reader message "… at line L column C".
util::json::Pos position_of(std::string_view message) {
    // Returned unchanged when the message does not have the expected form, so a caller always gets
    // a usable position.
    util::json::Pos pos;
    // Searched from the end, because the text before the position could contain the same words.
    const size_t at = message.rfind(" at line ");
    if (at == std::string_view::npos) return pos;
    std::string_view rest = message.substr(at + 9);
    const size_t col = rest.find(" column ");
    if (col == std::string_view::npos) return pos;
    std::from_chars(rest.data(), rest.data() + col, pos.line);
    std::from_chars(rest.data() + col + 8, rest.data() + rest.size(), pos.column);
    return pos;
}

// Used for errors tied to a place in the text. Problems from validate have a field path in place
// of a line and column.
std::string framed(util::json::Pos pos, std::string_view description) {
    return trf("plugin.json 第 {} 行第 {} 列：{}", "plugin.json line {}, column {}: {}", pos.line, pos.column,
               description);
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    // next_char reads one code point and advances i, so characters of several bytes are kept
    // whole.
    for (size_t i = 0; i < s.size();) {
        const char32_t c = util::next_char(s, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
                else util::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

void push_problem(std::vector<std::string>& problems, std::string_view path, std::string_view message) {
    problems.push_back(fmt::format("{}: {}", path, message));
}

bool is_valid_id(std::string_view id) {
    // The limit is in bytes, which equal characters here because only ASCII passes below.
    if (id.size() > 100) return false;
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = id.find('.', start);
        std::string_view part = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The empty test comes first, as front and back need a character. A hyphen is allowed
        // inside a part but not at its ends.
        if (part.empty() || part.front() == '-' || part.back() == '-') return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // "com.example.my-plugin" has three parts and passes; "plugin" has one and does not.
    return parts >= 2;
}

std::string_view url_host(std::string_view authority) {
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (const size_t colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    return authority;
}

std::expected<HttpUrlTarget, std::string> check_http_url(std::string_view url, const std::vector<Preference>& prefs) {
    // A URL that opens with a template has no fixed host. It is accepted only when that template
    // is a preference, whose allowed hosts then stand in for the host.
    if (url.starts_with("{{")) {
        std::string_view inner = url.substr(2);
        // For "{{pref.base}}/v1" this leaves "pref.base". A filter would stay part of the id, so
        // "{{pref.base | trim}}" matches no preference and is refused.
        if (const size_t close = inner.find("}}"); close != std::string_view::npos) inner = inner.substr(0, close);
        inner = util::trim(inner);
        if (inner.starts_with("pref.")) {
            const std::string_view id = inner.substr(5);
            for (const auto& p : prefs) {
                if (p.id != id) continue;
                // Without a list there would be no host to show the user before the plugin is
                // enabled.
                if (p.allowed_hosts.empty())
                    return std::unexpected(trf("地址来自偏好设置 {}，它必须声明 allowedHosts（允许访问的主机名）",
                                               "the URL comes from preference {}, which must declare allowedHosts",
                                               quote(id)));
                return HttpUrlTarget{HttpUrlTarget::FromPref{p.id, p.allowed_hosts}};
            }
        }
        // Reached by other variables and also by a preference id that is not declared.
        return std::unexpected(tr("地址的主机部分不能是模板；整段地址来自偏好设置时要写成 {{pref.<id>}} 开头",
                                  "the host can't be a template; when the whole URL comes from a preference, start "
                                  "with {{pref.<id>}}"));
    }
    const size_t sep = url.find("://");
    const std::string_view scheme = sep == std::string_view::npos ? url : url.substr(0, sep);
    // The scheme is compared as written, so it has to be in lower case.
    if (sep == std::string_view::npos || (scheme != "http" && scheme != "https"))
        return std::unexpected(tr("要以 https:// 或 http:// 开头", "must start with https:// or http://"));
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find("{{") != std::string_view::npos)
        return std::unexpected(tr("主机名不能是模板（网络权限要在启用前就能确定）",
                                  "the host can't be a template (network access must be known before enabling)"));
    // Lowered before the check, so a host written in capitals passes and gives the same permission
    // key as in small letters.
    const std::string host = util::ascii_lower(url_host(authority));
    bool ok = !host.empty() && host.size() <= 253 && host.front() != '.' && host.back() != '.';
    for (char c : host) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    if (!ok) return std::unexpected(trf("主机名 {} 不合法", "invalid host {}", quote(host)));
    return HttpUrlTarget{host};
}

// Appends to problems without clearing it, so an empty list means success only if it was empty
// before the call. Without a folder, checks that files exist are skipped.
void validate(const Manifest& m, const std::optional<fs::path>& folder, std::vector<std::string>& problems) {
    Validator{m, folder, problems}.run();
}

std::expected<Manifest, std::vector<std::string>> parse(std::string_view text, const std::optional<fs::path>& folder) {
    auto value = util::json::parse(text);
    if (!value) {
        // The JSON reader's position is taken back out of its message text, whereas errors from
        // Manifest::read carry theirs as a field.
        const std::string description = value.error().to_string();
        return std::unexpected(std::vector<std::string>{framed(position_of(description), description)});
    }
    auto manifest = Manifest::read(*value);
    if (!manifest) return std::unexpected(std::vector<std::string>{framed(manifest.error().pos, manifest.error().text())});
    std::vector<std::string> problems;
    validate(*manifest, folder, problems);
    // One problem is enough to refuse the manifest, so a returned Manifest has passed every check
    // in validate.
    if (!problems.empty()) return std::unexpected(std::move(problems));
    // The value is moved out explicitly because the function returns a different expected type,
    // and a plain *manifest would be copied.
    return std::move(*manifest);
}

}  // namespace tovra::shared::plugins::manifest
