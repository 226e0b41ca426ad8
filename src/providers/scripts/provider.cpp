#include "providers/scripts/provider.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "matcher/matcher.hpp"
#include "platform/pasteboard.hpp"
#include "providers/scripts/runner.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::scripts {

namespace fs = std::filesystem;

std::string display_label(const fs::path& path, const std::vector<fs::path>& folders) {
    std::optional<fs::path> best;
    size_t best_len = 0;
    for (const auto& f : folders) {
        fs::path rel = path.lexically_relative(f);
        if (rel.empty() || rel.native().starts_with("..") || rel == ".") continue;
        size_t n = std::distance(rel.begin(), rel.end());
        if (!best || n < best_len) best = rel, best_len = n;
    }
    return best ? best->string() : path.string();
}

namespace {

std::string arg_name(const ScriptCommand& s, size_t k) {
    const auto& a = s.arguments[k];
    return a.placeholder.empty() ? trf("参数{}", "Argument {}", k + 1) : a.placeholder;
}

std::string no_output_text(const ScriptCommand& s) {
    return trf("「{}」已完成（没有输出）", "“{}” finished with no output", s.title);
}

std::string trim_end(std::string_view s) {
    while (!s.empty()) {
        size_t i = s.size() - 1;
        while (i > 0 && !util::is_char_boundary(s, i)) --i;
        size_t j = i;
        if (!util::is_white_space(util::next_char(s, j))) break;
        s = s.substr(0, i);
    }
    return std::string(s);
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(sep) : std::string()) + v[i];
    return out;
}

}  // namespace

std::vector<std::string> prefill(const ScriptCommand& script, std::string_view text) {
    size_t n = script.arguments.size();
    std::vector<std::string> values(n);
    std::string_view rest = util::trim(text);
    if (n == 0 || rest.empty()) return values;
    for (size_t k = 0; k < n && !rest.empty(); ++k) {
        if (k + 1 == n) {
            values[k] = std::string(rest);
            break;
        }
        size_t i = 0;
        while (i < rest.size()) {
            size_t j = i;
            if (util::is_white_space(util::next_char(rest, j))) break;
            i = j;
        }
        values[k] = std::string(rest.substr(0, i));
        rest = util::trim(rest.substr(i));
    }
    for (size_t k = 0; k < n; ++k) {
        const auto& a = script.arguments[k];
        if (a.kind.kind == ArgumentKind::Kind::Dropdown && !values[k].empty())
            values[k] = args::find_choice(a.kind.choices, values[k]).value_or("");
    }
    return values;
}

std::optional<ResultItem> script_result(std::string_view text, const ScriptPtr& sp, const std::string& label,
                                        const OutputsPtr& outputs) {
    const ScriptCommand& s = *sp;
    bool confirmed = false;
    std::string typed(text);
    if (auto rest = args::strip_bang(text); rest && s.needs_confirmation) {
        typed = *rest;
        confirmed = true;
    }
    std::string q = util::trim_copy(typed);
    if (q.empty()) return std::nullopt;

    auto plain_score = [&]() -> std::optional<uint32_t> {
        auto [tm, ts] = matcher::score(q, s.title);
        std::optional<uint32_t> best;
        if (tm) best = ts;
        if (s.package_name) {
            auto [pm, ps] = matcher::score(q, *s.package_name);
            if (pm) {
                uint32_t v = ps > 100 ? ps - 100 : 0;
                best = best ? std::max(*best, v) : v;
            }
        }
        return best;
    };
    std::optional<uint32_t> score;
    std::string arg_text;
    if (!s.arguments.empty()) {
        if (auto r = args::strip_keyword(q, s.title)) {
            score = 1000, arg_text = *r;
        } else if (s.package_name && (r = args::strip_keyword(q, *s.package_name))) {
            score = 850, arg_text = *r;
        }
    }
    if (!score) score = plain_score();
    if (!score) return std::nullopt;

    ResultItem item(fmt::format("scripts:{}", s.path.string()), s.title);
    std::vector<std::string> sub;
    if (s.package_name) sub.push_back(*s.package_name);
    if (s.description) sub.push_back(*s.description);
    item.subtitle = join(sub, " · ");
    item.section = tr("脚本", "Scripts");
    item.action_label = tr("运行", "Run");
    item.icon = Icon::symbol("square-terminal", Tint::Graphite);
    item.score = *score;
    item.detail = detail(s, label, std::nullopt);
    fs::path path = s.path;
    std::string title = s.title;
    item.actions.emplace_back(tr("复制输出", "Copy Output"), std::string("⌘C"),
                              ItemHandler([path, title, outputs](const FormValues&) {
                                  return copy_output(path, title, outputs);
                              }));
    PreparedRun prepared{sp, prefill(s, arg_text), label, outputs, confirmed};
    if (!s.arguments.empty()) {
        std::vector<ItemFormField> form;
        for (size_t k = 0; k < s.arguments.size(); ++k) {
            const auto& a = s.arguments[k];
            ItemFormField f;
            f.id = fmt::format("argument{}", k + 1);
            f.label = arg_name(s, k);
            f.default_value = prepared.values[k];
            std::string hint = a.optional ? trf("{}（可选）", "{} (optional)", f.label) : f.label;
            switch (a.kind.kind) {
                case ArgumentKind::Kind::Text: f.kind = ItemFieldKind::text(hint); break;
                case ArgumentKind::Kind::Password: f.kind = ItemFieldKind::secret(hint); break;
                case ArgumentKind::Kind::Dropdown: {
                    std::vector<std::pair<std::string, std::string>> opts;
                    for (const auto& c : a.kind.choices) opts.emplace_back(c.title, c.value);
                    f.kind = ItemFieldKind::select(std::move(opts));
                    break;
                }
            }
            f.required = !a.optional;
            form.push_back(std::move(f));
        }
        item.form = std::move(form);
    }
    bool keep_open = s.needs_confirmation && !confirmed;
    item.handler = ItemHandler([prepared](const FormValues& v) { return run_with_arguments(prepared, v); }, keep_open);
    return item;
}

Result<Outcome> run_with_arguments(const PreparedRun& p, const FormValues& form) {
    const ScriptCommand& s = *p.script;
    std::vector<std::string> values;
    std::vector<std::string> missing;
    std::optional<std::string> error;
    for (size_t k = 0; k < s.arguments.size(); ++k) {
        const auto& a = s.arguments[k];
        auto it = form.find(fmt::format("argument{}", k + 1));
        std::string v = it != form.end() ? it->second : (k < p.values.size() ? p.values[k] : std::string());
        if (a.kind.kind == ArgumentKind::Kind::Dropdown && !v.empty()) {
            auto c = args::find_choice(a.kind.choices, v);
            if (!c) {
                std::vector<std::string> titles;
                for (const auto& ch : a.kind.choices) titles.push_back(ch.title);
                error = trf("参数「{}」不能是 {}，可选：{}", "“{}” can’t be {}. Choose from: {}", arg_name(s, k), v,
                            join(titles, " / "));
                break;
            }
            v = *c;
        }
        if (a.percent_encoded) v = args::percent_encode(v);
        if (v.empty() && !a.optional) missing.push_back(arg_name(s, k));
        values.push_back(std::move(v));
    }
    if (!error && !missing.empty())
        error = trf("需要参数：{}", "Missing arguments: {}", join(missing, config::is_english() ? ", " : "、"));
    if (error)
        return Outcome::make_text(
            trf("「{}」{}，填好后回车", "“{}”: {}. Complete the form, then press Return.", s.title, *error));
    if (s.needs_confirmation && !p.confirmed) {
        auto script = p.script;
        auto label = p.label;
        auto outputs = p.outputs;
        ItemHandler confirm([script, values, label, outputs](const FormValues&) {
            return run(script, values, label, outputs);
        });
        return Outcome::make_detail(irreversible_detail(
            Icon::symbol("square-terminal", Tint::Graphite), trf("确定要运行「{}」吗？", "Run “{}”?", s.title),
            tr("这个脚本标记为需要确认（needsConfirmation），通常意味着操作不可撤销。",
               "This script is marked as needing confirmation (needsConfirmation), which usually means it can’t be "
               "undone."),
            tr("运行", "Run"), std::move(confirm)));
    }
    return run(p.script, values, p.label, p.outputs);
}

Result<Outcome> run(const ScriptPtr& sp, const std::vector<std::string>& values, const std::string& label,
                    const OutputsPtr& outputs) {
    const ScriptCommand& s = *sp;
    fs::path folder = s.path.parent_path();
    fs::path cwd = folder;
    if (s.current_directory_path) {
        const std::string& v = *s.current_directory_path;
        if (v == "~" || v.starts_with("~/")) {
            const char* home = std::getenv("HOME");
            if (!home) return fail(std::string("HOME 未设置"));
            cwd = v == "~" ? fs::path(home) : fs::path(home) / v.substr(2);
        } else {
            cwd = folder / v;
        }
        std::error_code ec;
        if (!fs::is_directory(cwd, ec))
            return fail(trf("currentDirectoryPath {} 不是存在的目录（{}）",
                            "currentDirectoryPath {} isn’t an existing folder ({})", v, cwd.string()));
    }
    auto r = runner::run(s.path, values, cwd, std::chrono::seconds(30), {}, std::nullopt);
    if (!r) return fail(r.error());
    if (r->exited() && r->exit_code() == 0) {
        if (s.mode == ScriptMode::Silent) return Outcome::done();
        std::string text;
        if (s.mode == ScriptMode::FullOutput) {
            std::vector<std::string> parts;
            for (const auto* t : {&r->stdout_text, &r->stderr_text}) {
                std::string e = trim_end(*t);
                if (!e.empty()) parts.push_back(std::move(e));
            }
            text = join(parts, "\n");
        } else {
            std::string_view out = r->stdout_text;
            size_t end = out.size();
            while (end > 0) {
                size_t start = out.rfind('\n', end - 1);
                start = start == std::string_view::npos ? 0 : start + 1;
                std::string_view line = util::trim(out.substr(start, end - start));
                if (!line.empty()) {
                    text = std::string(line);
                    break;
                }
                end = start == 0 ? 0 : start - 1;
            }
        }
        if (text.empty()) text = no_output_text(s);
        {
            std::lock_guard lock(outputs->mu);
            outputs->texts[s.path] = text;
        }
        return Outcome::make_detail(detail(s, label, std::make_pair(text, 0)));
    }
    std::string reason = r->exited() ? trf("退出码 {}", "exit code {}", r->exit_code())
                                     : trf("被信号 {} 终止", "killed by signal {}", r->signal());
    std::string tail = util::trim(r->stderr_text).empty() ? r->stdout_text : r->stderr_text;
    tail = trim_end(tail);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (!tail.empty() && pos <= tail.size()) {
        size_t nl = tail.find('\n', pos);
        lines.push_back(tail.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (lines.size() > 10) lines.erase(lines.begin(), lines.end() - 10);
    tail = join(lines, "\n");
    if (tail.empty()) return fail(trf("脚本「{}」失败，{}", "Script “{}” failed ({})", s.title, reason));
    return fail(trf("脚本「{}」失败，{}：\n{}", "Script “{}” failed ({}):\n{}", s.title, reason, tail));
}

ItemDetail detail(const ScriptCommand& s, const std::string& label,
                  const std::optional<std::pair<std::string, int>>& output) {
    ItemDetail d;
    d.heading = s.title;
    if (s.description) d.rows.emplace_back(tr("说明", "Description"), *s.description);
    d.rows.emplace_back(tr("脚本", "Script"), label);
    std::string source = s.own_header ? tr("Tovra 脚本", "Tovra Script") : std::string("Raycast Script Commands");
    d.rows.emplace_back(tr("来源", "Source"), trf("{} · 输出模式 {}", "{} · {} mode", source, mode_name(s.mode)));
    if (output) {
        d.rows.emplace_back(tr("退出码", "Exit Code"), std::to_string(output->second));
        d.blocks.push_back(DetailBlock::body(output->first));
    }
    d.icon = Icon::symbol("square-terminal", Tint::Graphite);
    return d;
}

Result<Outcome> copy_output(const fs::path& path, const std::string& title, const OutputsPtr& outputs) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(outputs->mu);
        if (auto it = outputs->texts.find(path); it != outputs->texts.end()) text = it->second;
    }
    if (!text) return fail(trf("「{}」还没有输出：先运行一次", "“{}” has no output yet. Run it first.", title));
    if (auto g = dry_run::guard("copy", *text)) return Outcome::make_text(*g);
    auto st = platform::pasteboard().copy_text(*text);
    if (!st) return fail(Error(st.error()).context(tr("写入剪贴板失败", "Couldn't write to the clipboard")));
    return Outcome::done();
}

ScriptsProvider::ScriptsProvider()
    : scan_(std::make_shared<ScriptScan>()),
      outputs_(std::make_shared<ScriptOutputs>()),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

ScriptsProvider::~ScriptsProvider() { stop_->store(true); }

Status ScriptsProvider::start() {
    auto dirs = script_dirs();
    if (!dirs) return fail(dirs.error());
    std::vector<fs::path> resolved;
    for (const auto& d : *dirs) resolved.push_back(resolve_dir(d));
    scan(*scan_, resolved, true);
    try {
        auto state = scan_;
        auto stop = stop_;
        util::spawn_named("tovra-scripts-watch", [state, stop, folders = *dirs, resolved] {
            watch_loop(*state, folders, resolved, *stop, std::chrono::seconds(5));
        }).detach();
    } catch (const std::system_error& e) {
        return fail(Error(e.what()).context(tr("启动脚本目录轮询线程", "Couldn't start the script folder watcher")));
    }
    return {};
}

std::vector<ResultItem> ScriptsProvider::query(std::string_view text, std::stop_token) {
    std::vector<ResultItem> out;
    std::shared_lock lock(scan_->mu);
    for (const auto& s : scan_->scripts) {
        if (auto item = script_result(text, s, display_label(s->path, scan_->folders), outputs_))
            out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace tovra::providers::scripts
