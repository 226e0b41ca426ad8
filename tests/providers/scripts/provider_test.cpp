/*
 * Takes real shell scripts in a temporary folder through the provider, from query text to result,
 * form check, execution and copied output. script_result turns a query and a loaded script into a
 * result with a score, a form where arguments exist, and a handler; run and run_with_arguments
 * execute the script. A shared ScriptOutputs links those runs to copy_output, which is given the
 * script's path. Expected texts are in English, so the UI language is set before the first call
 * that produces them.
 */
#include "providers/scripts/provider.hpp"

#include <gtest/gtest.h>

#include "common.hpp"
#include "shared/query_text.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::providers::scripts;
namespace fs = std::filesystem;

namespace {
// Sets UI language 1 for the scope of a test. The destructor sets 2 rather than the value that was
// there before, so a guard inside another would end the outer one's effect too.
struct English {
    English() { config::set_thread_ui_language(1); }
    ~English() { config::set_thread_ui_language(2); }
};
ScriptPtr load(const fs::path& p) {
    auto o = read_script(p, true);
    auto* s = std::get_if<ScriptPtr>(&o);
    return s ? *s : nullptr;
}
std::string hdr(const std::string& title, const std::string& mode, const std::string& extra = "") {
    return "#!/bin/sh\n# @raycast.title " + title + "\n# @raycast.mode " + mode + "\n" + extra;
}
}  // namespace

TEST(ScriptArgs, StripKeywordAndChoice) {
    using args::strip_keyword;
    // The keyword must match from the start, without regard to case, and stop at a blank or at the
    // end of the query: "search we" fails because b follows. What remains is trimmed.
    EXPECT_EQ(strip_keyword("Search Web cats", "search web"), "cats");
    EXPECT_EQ(strip_keyword("Search Web cats", "search we"), std::nullopt);
    // An empty string means the keyword matched with nothing after it; nullopt means no match.
    EXPECT_EQ(strip_keyword("search", "Search"), "");
    EXPECT_EQ(strip_keyword("searchhello", "search"), std::nullopt);
    EXPECT_EQ(strip_keyword("ÉCRIRE  x ", "écrire"), "x");
    EXPECT_EQ(strip_keyword("x", ""), std::nullopt);
    std::vector<args::DropdownChoice> c = {{"Large", "l"}};
    EXPECT_EQ(args::find_choice(c, "large"), "l");
    EXPECT_EQ(args::find_choice(c, "L"), "l");
    EXPECT_EQ(args::find_choice(c, "huge"), std::nullopt);
}

TEST(ScriptsProvider, MatchingScoresAndPrefill) {
    English en;
    test::TempDir dir;
    auto search = load(write_script(dir / "search.sh", hdr("Search", "compact",
                                    "# @raycast.argument1 {\"placeholder\": \"Query\"}\n")));
    auto tools = load(write_script(dir / "t.sh", hdr("Zap", "compact", "# @raycast.packageName Tools\n")));
    auto three = load(write_script(dir / "three.sh", hdr("Three", "compact",
        "# @raycast.argument1 {}\n# @raycast.argument2 {}\n# @raycast.argument3 {\"optional\": true}\n")));
    auto outputs = std::make_shared<ScriptOutputs>();
    ASSERT_TRUE(search && tools && three);

    // The title counts as a keyword, so the words behind it don't lower the score from 1000; they
    // become the form's default value.
    auto r = script_result("search hello world", search, "search.sh", outputs);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->score, 1000u);
    ASSERT_TRUE(r->form);
    EXPECT_EQ((*r->form)[0].default_value, "hello world");
    EXPECT_EQ((*r->form)[0].label, "Query");
    EXPECT_EQ(r->id, "scripts:" + (dir / "search.sh").string());
    EXPECT_EQ(r->section, "Scripts");
    EXPECT_EQ(r->action_label, "Run");
    auto glued = script_result("searchhello", search, "search.sh", outputs);
    if (glued) {
        EXPECT_LT(glued->score, 1000u);
    }

    auto t = script_result("tools", tools, "t.sh", outputs);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->score, 900u);  // exact 1000 against the package name, minus 100
    EXPECT_EQ(t->subtitle, "Tools");
    EXPECT_FALSE(script_result("qqq", tools, "t.sh", outputs));
    EXPECT_FALSE(script_result("   ", tools, "t.sh", outputs));

    // With three arguments the first two take one word each and the last takes the rest, so "a b c
    // d" gives a, b and "c d". Too few words leave empty strings, and the list keeps one entry per
    // argument.
    EXPECT_EQ(prefill(*three, "a b c d"), (std::vector<std::string>{"a", "b", "c d"}));
    EXPECT_EQ(prefill(*three, " a "), (std::vector<std::string>{"a", "", ""}));
    auto f = script_result("three", three, "three.sh", outputs);
    ASSERT_TRUE(f && f->form);
    EXPECT_EQ((*f->form)[2].kind.placeholder, "Argument 3 (optional)");
    EXPECT_FALSE((*f->form)[2].required);
}

TEST(ScriptsProvider, ArgumentChecksAndEncoding) {
    English en;
    test::TempDir dir;
    auto s = load(write_script(dir / "a.sh", hdr("Pick", "compact",
        "# @raycast.argument1 {\"placeholder\": \"Size\", \"type\": \"dropdown\", \"data\": "
        "[{\"title\": \"Large\", \"value\": \"l\"}, {\"title\": \"Small\", \"value\": \"s\"}]}\n"
        "# @raycast.argument2 {\"placeholder\": \"Text\", \"percentEncoded\": true}\n"
        "# @raycast.argument3 {}\n") + "echo \"$1|$2|$3\"\n"));
    ASSERT_TRUE(s);
    auto outputs = std::make_shared<ScriptOutputs>();
    PreparedRun p{s, {"", "", ""}, "a.sh", outputs, false};
    // Bad input is a successful outcome carrying a message, not an error. Empty prefilled strings
    // count as missing, and the names follow argument order.
    auto missing = run_with_arguments(p, {});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text, "“Pick”: Missing arguments: Size, Text, Argument 3. Complete the form, then press Return.");
    // A wrong choice is reported ahead of missing values: Text and Argument 3 are absent here too
    // but not named.
    auto bad = run_with_arguments(p, {{"argument1", "huge"}});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->text, "“Pick”: “Size” can’t be huge. Choose from: Large / Small. Complete the form, then press Return.");
    // LARGE matches the title Large and is replaced by its value l; the percentEncoded argument
    // turns "a b" into a%20b; the third passes unchanged.
    auto ok = run_with_arguments(p, {{"argument1", "LARGE"}, {"argument2", "a b"}, {"argument3", "z"}});
    ASSERT_TRUE(ok) << ok.error().to_string();
    ASSERT_EQ(ok->kind, Outcome::Kind::Detail);
    EXPECT_EQ(ok->detail->blocks.at(0).text, "l|a%20b|z");
    config::with_ui_language(0, [&] {
        auto zh = run_with_arguments(p, {{"argument1", "s"}});
        ASSERT_TRUE(zh);
        EXPECT_EQ(zh->text, "「Pick」需要参数：Text、参数3，填好后回车");
    });
}

TEST(ScriptsProvider, ModesOutputsAndCopy) {
    English en;
    test::TempDir dir;
    test::EnvGuard env;
    // Dry run changes the copying in this test, while the scripts below still run and return their
    // output.
    env.set("TOVRA_DRY_RUN", "1");
    auto outputs = std::make_shared<ScriptOutputs>();
    auto compact = load(write_script(dir / "c.sh", hdr("C", "compact") + "echo one\necho ' two '\necho\n"));
    auto empty = load(write_script(dir / "e.sh", hdr("E", "inline") + "true\n"));
    auto full = load(write_script(dir / "f.sh", hdr("F", "fullOutput") + "echo out\necho err >&2\n"));
    auto silent = load(write_script(dir / "s.sh", hdr("S", "silent") + "echo x\n"));
    ASSERT_TRUE(compact && empty && full && silent);

    auto c = run(compact, {}, "c.sh", outputs);
    ASSERT_TRUE(c);
    // compact shows the last line that isn't blank, trimmed: of "one", " two " and an empty line
    // that is "two".
    EXPECT_EQ(c->detail->blocks.at(0).text, "two");
    EXPECT_EQ(c->detail->rows.back(), (std::pair<std::string, std::string>{"Exit Code", "0"}));
    EXPECT_EQ(c->detail->rows[1].second, "Raycast Script Commands · compact mode");
    auto f = run(full, {}, "f.sh", outputs);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->detail->blocks.at(0).text, "out\nerr");

    auto s = run(silent, {}, "s.sh", outputs);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, Outcome::Kind::Done);
    // A silent run leaves nothing to copy, even though the script printed x.
    auto none = copy_output(silent->path, "S", outputs);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "“S” has no output yet. Run it first.");

    // A run that prints nothing differs from no run: it leaves a line saying so, which can be
    // copied.
    ASSERT_TRUE(run(empty, {}, "e.sh", outputs));
    auto copied = copy_output(empty->path, "E", outputs);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text, "[dry-run] copy “E” finished with no output");
}

TEST(ScriptsProvider, FailuresAndWorkingFolder) {
    English en;
    test::TempDir dir;
    auto outputs = std::make_shared<ScriptOutputs>();
    auto failing = load(write_script(dir / "x.sh",
        hdr("X", "compact") + "for i in $(seq 1 15); do echo line$i >&2; done\nexit 2\n"));
    // Fifteen lines go to standard error and the message keeps the last ten, line6 to line15.
    auto r = run(failing, {}, "x.sh", outputs);
    ASSERT_FALSE(r);
    std::string want = "Script “X” failed (exit code 2):";
    for (int i = 6; i <= 15; ++i) want += "\nline" + std::to_string(i);
    EXPECT_EQ(r.error().message(), want);
    // The shell kills itself, so there is a signal instead of an exit code; with no error text the
    // message ends without a colon.
    auto killed = load(write_script(dir / "k.sh", hdr("K", "compact") + "kill -9 $$\n"));
    auto k = run(killed, {}, "k.sh", outputs);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), "Script “K” failed (killed by signal 9)");

    auto cwd = load(write_script(dir / "w.sh", hdr("W", "compact", "# @raycast.currentDirectoryPath sub\n") + "pwd\n"));
    // A relative folder is taken from the script's own folder and checked at run time: the same
    // loaded script fails now and works once sub exists.
    auto missing = run(cwd, {}, "w.sh", outputs);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "currentDirectoryPath sub isn’t an existing folder (" + (dir / "sub").string() + ")");
    fs::create_directory(dir / "sub");
    auto ok = run(cwd, {}, "w.sh", outputs);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->detail->blocks.at(0).text, fs::canonical(dir / "sub").string());
}

TEST(ScriptsProvider, ConfirmationMark) {
    English en;
    test::TempDir dir;
    auto marker = dir / "ran";
    auto deploy = load(write_script(dir / "d.sh", hdr("Deploy", "silent", "# @raycast.needsConfirmation true\n") +
                                                      "touch '" + marker.string() + "'\n"));
    auto plain = load(write_script(dir / "p.sh", hdr("Deploy", "silent")));
    ASSERT_TRUE(deploy && plain);
    auto outputs = std::make_shared<ScriptOutputs>();

    auto ask = script_result("deploy", deploy, "d.sh", outputs);
    ASSERT_TRUE(ask);
    // The first handler call just builds the question, so keep_open is set; the script runs from
    // the page's first action.
    EXPECT_TRUE(ask->handler.keep_open);
    auto page = ask->handler();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->kind, Outcome::Kind::Detail);
    EXPECT_EQ(page->detail->heading, "Run “Deploy”?");
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_TRUE(page->detail->actions.at(0).handler());
    EXPECT_TRUE(fs::exists(marker));
    // Removed so that the next check can't pass on the file from the first run.
    fs::remove(marker);

    // The trailing "!" confirms in advance: it doesn't count against the match, which keeps the
    // score at 1000, and the handler runs the script directly.
    auto bang = script_result("deploy !", deploy, "d.sh", outputs);
    ASSERT_TRUE(bang);
    EXPECT_FALSE(bang->handler.keep_open);
    EXPECT_EQ(bang->score, 1000u);
    auto done = bang->handler();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->kind, Outcome::Kind::Done);
    EXPECT_TRUE(fs::exists(marker));
    // Without needsConfirmation the "!" stays part of the query.
    auto p = script_result("deploy !", plain, "p.sh", outputs);
    EXPECT_TRUE(!p || p->score < 1000u);
}

TEST(ScriptsProvider, StartScansFoldersAndQueries) {
    English en;
    test::TempDir dir;
    test::EnvGuard env;
    env.set("TOVRA_DATA_DIR", (dir / "data").c_str());
    env.set("HOME", dir.path().c_str());
    env.set("TOVRA_SCRIPT_DIRS", (dir / "extra").c_str());
    write_script(dir / "extra" / "tools" / "hello.sh", hdr("Hello There", "compact"));
    auto provider = std::make_shared<ScriptsProvider>();
    testing::internal::CaptureStderr();
    // start scans before it returns, so the summary is captured and query works right after. The
    // data folder adds no script of its own; the one counted comes from extra.
    ASSERT_TRUE(provider->start());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("已加载 1 个脚本，跳过 0 个"), std::string::npos) << err;
    auto items = provider->query("hello");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Hello There");
    // The label is the path relative to the script folder that was scanned, not the bare file
    // name.
    EXPECT_EQ(items[0].detail->rows.at(0), (std::pair<std::string, std::string>{"Script", "tools/hello.sh"}));
    EXPECT_TRUE(provider->query("nothing like it").empty());
}
