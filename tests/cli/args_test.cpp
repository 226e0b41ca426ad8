/*
 * Feeds argument vectors to the command line's parse functions and compares the filled command, or
 * the error text word for word. Texts that depend on the interface language are produced inside a
 * wrapper that sets the language for the call, so parsing and turning the error into a string both
 * happen under it. The last tests pass hand-made actions and outcomes to the action lookup and the
 * outcome description, with no engine or provider involved.
 */
#include <gtest/gtest.h>

#include "cli/args.hpp"
#include "cli/outcome.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::cli;

namespace {

// Language 1 gives the English texts and 0, below, the Chinese ones. The result of f is handed
// back, so a message has to be built inside f, not merely compared there.
template <class F>
auto english(F&& f) { return config::with_ui_language(1, std::forward<F>(f)); }
template <class F>
auto chinese(F&& f) { return config::with_ui_language(0, std::forward<F>(f)); }

// EXPECT_FALSE records a failure but does not stop, so the value case needs its own return: there
// is no error to read then, and the placeholder makes the caller's comparison fail as well.
std::string error_of(const auto& result) {
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? std::string("<no error>") : result.error().to_string();
}

// The text is what running the action yields, so a test can tell from it which of several similar
// labels was picked.
ItemAction action(std::string label, std::string text) {
    return ItemAction(std::move(label), std::nullopt, actions::text_outcome(std::move(text)));
}

}  // namespace

TEST(ParseRun, IdWordsAndOptions) {
    // Options stand between the words on purpose: each takes the argument after it, and what
    // remains forms the query in its original order.
    Args a{"calculator:result", "1", "--form", "a=b=c", "", "+", "--scope", "s1", "2", "--action", "Copy",
           "--then", "x", "--form", "a=d", "--form", "k=", "--scope", "s2"};
    auto r = parse_run(a);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->id, "calculator:result");
    // An empty argument is a query word too.
    EXPECT_EQ(r->words, (std::vector<std::string>{"1", "", "+", "2"}));
    // Words are joined by one space each, so the empty word between "1" and "+" shows up as two
    // spaces.
    EXPECT_EQ(r->query(), "1  + 2");
    EXPECT_EQ(r->scope, "s2");  // a repeated option replaces the earlier value
    EXPECT_EQ(r->action, "Copy");
    EXPECT_EQ(r->then, "x");
    // A repeated key keeps its last value, so "b=c" gives way to "d". "k=" is a valid pair with an
    // empty value, unlike an argument with no equals sign at all.
    EXPECT_EQ(r->form, (FormValues{{"a", "d"}, {"k", ""}}));

    auto first = parse_run(Args{"id", "--form", "a=b=c"});
    ASSERT_TRUE(first);
    // Only the first equals sign splits key from value; later ones belong to the value.
    EXPECT_EQ(first->form.at("a"), "b=c");
}

TEST(ParseRun, TheIdIsTheSecondArgumentWhateverItLooksLike) {
    auto r = parse_run(Args{"--scope", "x"});
    ASSERT_TRUE(r);
    // The id is taken by position before options are looked at. "--scope" is therefore used up as
    // the id, "x" is left as a plain word, and no scope is set.
    EXPECT_EQ(r->id, "--scope");
    EXPECT_EQ(r->words, std::vector<std::string>{"x"});
    EXPECT_FALSE(r->scope);
}

TEST(ParseRun, ErrorsInBothLanguages) {
    // Each row is parsed once per language. Apart from the empty vector and the pair without an
    // equals sign, the rows end right after an option, where its value would be.
    struct Case {
        Args args;
        std::string en, zh;
    } cases[] = {
        {{}, "Usage: tovra run <id> [query]", "用法：tovra run <id> [query]"},
        {{"id", "--form", "novalue"}, "--form expects key=value: novalue", "--form 要写成 键=值：novalue"},
        {{"id", "--form"}, "--form needs a value", "--form 后面缺少参数"},
        {{"id", "q", "--then"}, "--then needs a value", "--then 后面缺少参数"},
        {{"id", "--scope"}, "--scope needs a value", "--scope 后面缺少参数"},
        {{"id", "--action"}, "--action needs a value", "--action 后面缺少参数"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(english([&] { return error_of(parse_run(c.args)); }), c.en);
        EXPECT_EQ(chinese([&] { return error_of(parse_run(c.args)); }), c.zh);
    }
}

TEST(ParseQuery, WordsScopeAndMissingScopeId) {
    // The option and its value are lifted out of the middle, and the words on either side still
    // join into one query.
    auto r = parse_query(Args{"hello", "--scope", "devtools", "world"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->query(), "hello world");
    EXPECT_EQ(r->scope, "devtools");
    auto empty = parse_query(Args{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query(), "");
    EXPECT_FALSE(empty->scope);
    // The same mistake as in a run command, but here the message asks for a scope id rather than
    // just a value.
    EXPECT_EQ(english([] { return error_of(parse_query(Args{"x", "--scope"})); }), "--scope needs a scope id");
    EXPECT_EQ(chinese([] { return error_of(parse_query(Args{"--scope"})); }), "--scope 后面缺少范围 id");
}

TEST(ParseMcp, SubcommandsAndClientNames) {
    // With no subcommand the result is the same as with an explicit "serve".
    EXPECT_EQ(parse_mcp(Args{})->kind, McpCommand::Kind::Serve);
    EXPECT_EQ(parse_mcp(Args{"serve"})->kind, McpCommand::Kind::Serve);
    EXPECT_EQ(parse_mcp(Args{"status"})->kind, McpCommand::Kind::Status);
    // Client names match in any letter case, and Claude Code has a short, a hyphenated and a
    // joined spelling. The underscore spelling is refused further down.
    for (auto [name, agent] : {std::pair{"CLAUDE-CODE", Agent::ClaudeCode}, {"claude", Agent::ClaudeCode},
                               {"ClaudeCode", Agent::ClaudeCode}, {"codex", Agent::Codex}, {"Cursor", Agent::Cursor}}) {
        auto r = parse_mcp(Args{"install", name});
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->kind, McpCommand::Kind::Install);
        EXPECT_EQ(r->agent, agent) << name;
    }
    // A missing client name and an unknown one get the same usage line.
    for (const Args& bad : {Args{"install"}, Args{"install", "vim"}, Args{"install", "claude_code"}})
        EXPECT_EQ(english([&] { return error_of(parse_mcp(bad)); }), "Usage: tovra mcp install <claude|codex|cursor>");
    // Subcommands, unlike client names, are case-sensitive, so "Serve" is unknown.
    EXPECT_EQ(english([] { return error_of(parse_mcp(Args{"Serve"})); }),
              "Unknown subcommand \"Serve\" (use: tovra mcp, tovra mcp install <claude|codex|cursor>, tovra mcp status)");
    // A quote inside the subcommand comes back escaped with a backslash, which keeps the quoted
    // name in the message unambiguous.
    EXPECT_EQ(chinese([] { return error_of(parse_mcp(Args{"a\"b"})); }),
              "不认识的子命令 \"a\\\"b\"（可用：tovra mcp、tovra mcp install <claude|codex|cursor>、tovra mcp status）");
}

TEST(ParseUpdate, CheckInstallAndUsage) {
    EXPECT_EQ(parse_update(Args{"check"})->kind, UpdateCommand::Kind::Check);
    auto plain = parse_update(Args{"install"});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->yes);
    // The extra word is passed over without an error, and the flag after it still counts.
    auto yes = parse_update(Args{"install", "x", "--yes"});
    ASSERT_TRUE(yes);
    EXPECT_TRUE(yes->yes);
    // A flag alone does not stand in for a subcommand, and "Check" fails on its capital letter.
    for (const Args& bad : {Args{}, Args{"--yes"}, Args{"Check"}})
        EXPECT_EQ(english([&] { return error_of(parse_update(bad)); }),
                  "Usage: tovra update check | tovra update install [--yes]");
    EXPECT_EQ(chinese([] { return error_of(parse_update(Args{})); }),
              "用法：tovra update check | tovra update install [--yes]");
}

TEST(ParsePlugins, SubcommandsFlagsAndErrors) {
    EXPECT_EQ(parse_plugins(Args{})->kind, PluginsCommand::Kind::List);
    EXPECT_EQ(parse_plugins(Args{"available"})->kind, PluginsCommand::Kind::Available);
    // --json before or after the folder means the same.
    for (const Args& a : {Args{"validate", "--json", "dir"}, Args{"validate", "dir", "--json"}}) {
        auto r = parse_plugins(a);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, PluginsCommand::Kind::Validate);
        EXPECT_EQ(r->target, "dir");
        EXPECT_TRUE(r->json);
    }
    // The flag comes first, yet the target is "p": flags are not taken for the folder.
    auto submit = parse_plugins(Args{"submit", "--yes", "p"});
    ASSERT_TRUE(submit);
    EXPECT_EQ(submit->target, "p");
    EXPECT_TRUE(submit->yes);
    auto install = parse_plugins(Args{"install", "dev.example.hello"});
    ASSERT_TRUE(install);
    EXPECT_EQ(install->target, "dev.example.hello");

    english([] {
        // For the same reason a flag with no folder beside it still counts as a missing folder.
        EXPECT_EQ(error_of(parse_plugins(Args{"validate", "--json"})),
                  "Usage: tovra plugins validate <plugin folder> [--json]");
        EXPECT_EQ(error_of(parse_plugins(Args{"install"})), "Usage: tovra plugins install <plugin id>");
        EXPECT_EQ(error_of(parse_plugins(Args{"submit", "--yes"})), "Usage: tovra plugins submit <plugin folder> [--yes]");
        EXPECT_EQ(error_of(parse_plugins(Args{"remove"})),
                  "Unknown subcommand \"remove\" (use: tovra plugins, validate <folder>, available, install <id>, "
                  "submit <folder>)");
        // Gives the wrapper a value to hand back; the checks above have already run under English.
        return 0;
    });
    EXPECT_EQ(chinese([] { return error_of(parse_plugins(Args{"validate"})); }),
              "用法：tovra plugins validate <插件目录> [--json]");
}

TEST(ResolveAction, MatchesIgnoringAsciiCaseFirstWins) {
    // Two labels differ only in case, so "COPY" fits both, and the text shows that the earlier one
    // is taken.
    std::vector<ItemAction> list{action("Copy", "first"), action("copy", "second"), action("Paste", "third")};
    auto h = resolve_action(list, "COPY");
    ASSERT_TRUE(h);
    // The lookup only returns the handler; it runs here, with no form values.
    auto out = (*h)({});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "first");
}

TEST(ResolveAction, NoMatchListsTheLabels) {
    std::vector<ItemAction> list{action("Copy", "a"), action("复制", "b")};
    EXPECT_EQ(english([&] { return error_of(resolve_action(list, "Sa\"ve")); }),
              "No action named \"Sa\\\"ve\" (available: Copy / 复制)");
    EXPECT_EQ(chinese([&] { return error_of(resolve_action(list, "保存")); }), "没有名为「保存」的操作（可选：Copy / 复制）");
    // With no actions the list after "available:" is simply empty.
    EXPECT_EQ(english([] { return error_of(resolve_action({}, "x")); }), "No action named \"x\" (available: )");
}

TEST(DescribeOutcome, EdgeCases) {
    EXPECT_EQ(describe_outcome(Outcome::make_detail(ItemDetail{})), "");
    // Text passes through unchanged, including its final line break.
    EXPECT_EQ(describe_outcome(Outcome::make_text("two\nlines\n")), "two\nlines\n");
    EXPECT_EQ(describe_outcome(Outcome::dismiss()), "dismiss");
    EXPECT_EQ(describe_outcome(Outcome::open_settings()), "open settings");
    EXPECT_EQ(describe_outcome(Outcome::open_settings_at(settings::Page::Mcp)), "open settings: Mcp");
    ItemDetail page;
    page.actions = {action("A", ""), action("B", "")};
    // The page has no heading or rows, yet the actions line still starts with a line break.
    EXPECT_EQ(english([&] { return describe_outcome(Outcome::make_detail(page)); }), "\nActions: A / B");
    EXPECT_EQ(chinese([&] { return describe_outcome(Outcome::make_detail(page)); }), "\n操作：A / B");
}
