/*
 * Turns the words of an import command into saved MCP servers. import_command() reads options and
 * names, asks for candidates from the chosen sources, and either prints them as a tab-separated
 * list or filters them and hands the rest to add_candidates(), which saves them one by one.
 * Candidates are pulled from a sequence that is used up as it is read, so one run either lists or
 * imports. Results go to `out`, the reasons for a failed save to `err`.
 */
#include "providers/mcp/import_cli.hpp"

#include <fmt/format.h>

#include <set>

#include "config/store.hpp"
#include "providers/mcp/servers.hpp"
#include "providers/mcp/settings.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp::cli {

namespace {

void print(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

// Expects `it` to stand just past the option and moves it past the value on success, so the
// caller's loop goes on with the next word. The value is not inspected: a word starting with "--"
// is taken too.
Result<std::string> take_value(std::vector<std::string>::const_iterator& it, std::vector<std::string>::const_iterator end,
                               std::string_view option) {
    if (it == end) return fail(trf("{} 后面缺少参数", "{} needs a value", option));
    return *it++;
}

std::optional<servers::ImportSource> parse_source(std::string_view text) {
    const std::string v = util::ascii_lower(text);
    if (v == "claude" || v == "claude-code") return servers::ImportSource::ClaudeCode;
    if (v == "codex") return servers::ImportSource::Codex;
    if (v == "cursor") return servers::ImportSource::Cursor;
    return std::nullopt;
}

}  // namespace

// One failure does not end the loop: the remaining candidates are still tried and servers already
// saved stay saved. With three candidates and one bad, two are added and the result is the error
// "1 not added".
Status add_candidates(const std::vector<servers::ImportCandidate>& candidates, std::FILE* out, std::FILE* err) {
    size_t failed = 0;
    for (const auto& c : candidates) {
        std::string why;
        if (!c.config) {
            why = c.config.error();
        } else {
            // The candidate is const, so a copy is changed. Its own name replaces whatever name
            // the config carries.
            config::ServerConfig s = *c.config;
            s.name = c.name;
            auto saved = config::save_mcp_server(std::nullopt, std::move(s), {});
            if (saved) {
                print(out, trf("已添加 {}", "Added {}", *saved) + "\n");
                if (c.note) print(out, "  " + *c.note + "\n");
                continue;
            }
            why = saved.error().to_string();
        }
        print(err, fmt::format("{}: {}\n", c.name, why));
        ++failed;
    }
    if (failed) return fail(trf("{} 个没有添加", "{} not added", failed));
    return {};
}

Status import_command(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    std::vector<servers::ImportSource> sources;
    std::optional<std::filesystem::path> project;
    bool list = false;
    std::set<std::string> names;
    // The loop has no step of its own: each branch moves `it`, by one word for a name or `--list`,
    // by two for an option with a value.
    for (auto it = words.cbegin(); it != words.cend();) {
        const std::string& w = *it++;
        if (w == "--from") {
            auto v = take_value(it, words.cend(), w);
            if (!v) return fail(v.error());
            auto source = parse_source(*v);
            if (!source)
                return fail(trf("不认识的来源 {}（可用：claude、codex、cursor）", "Unknown source {} (use claude, codex or cursor)",
                                util::debug_quote(*v)));
            sources.push_back(*source);
        } else if (w == "--project") {
            auto v = take_value(it, words.cend(), w);
            if (!v) return fail(v.error());
            project = std::filesystem::path(*v);
        } else if (w == "--list") {
            list = true;
        } else {
            names.insert(w);
        }
    }
    if (sources.empty())
        sources = {servers::ImportSource::ClaudeCode, servers::ImportSource::Codex, servers::ImportSource::Cursor};
    auto sequence = servers::import_all(sources, project);
    std::set<std::string> configured;
    for (const auto& s : config::current()->mcp.servers) configured.insert(s.name);

    if (list) {
        while (auto c = servers::import_candidates_next(sequence)) {
            std::string state = !c->config ? trf("unsupported: {}", "unsupported: {}", c->config.error())
                                : configured.contains(c->name) ? "exists"
                                                               : "new";
            std::string launch = c->config ? servers::command_line(c->config->transport) : std::string();
            print(out, fmt::format("{}\t{}\t{}\t{}\n", servers::source_label(c->source), c->name, state, launch));
        }
        return {};
    }
    std::vector<servers::ImportCandidate> keep;
    std::set<std::string> seen;
    while (auto c = servers::import_candidates_next(sequence)) {
        // A candidate that can't be used is passed over here, before `seen` is touched, so a later
        // usable one of the same name still gets in.
        if (!c->config) continue;
        if (!names.empty() && !names.contains(c->name)) continue;
        if (configured.contains(c->name)) continue;
        // The first candidate of a name wins, in the order the sequence yields them.
        if (!seen.insert(c->name).second) continue;
        keep.push_back(std::move(*c));
    }
    // Finding nothing to import is a success, not an error.
    if (keep.empty()) {
        print(out, tr("没有可以导入的新服务器", "No new servers to import") + "\n");
        return {};
    }
    return add_candidates(keep, out, err);
}

}  // namespace tovra::providers::mcp::cli
