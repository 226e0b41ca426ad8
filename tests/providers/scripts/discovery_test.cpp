/*
 * Checks how a script's header comments become a command, a named problem or nothing, and how
 * folders of scripts are found and walked. The header tests feed text straight to parse_script and
 * split its variant result with two small helpers, so no script file has to exist. The scan tests
 * write real files, because read limits, links, permissions and change stamps need a disk. In the
 * walk test one ScriptScan goes through three scans in a row, and each later scan is judged
 * against what the earlier ones left in it.
 */
#include "providers/scripts/discovery.hpp"

#include <gtest/gtest.h>

#include "common.hpp"
#include "shared/query_text.hpp"
#include "tovra_test/support.hpp"

using namespace tovra;
using namespace tovra::providers::scripts;
namespace fs = std::filesystem;

namespace {
// Has a shebang, a schema version and a mode but no title, so HEAD by itself yields the
// missing-title problem.
const std::string HEAD = "#!/bin/sh\n# @raycast.schemaVersion 1\n# @raycast.mode compact\n";

// A valid command and NotAScript both come back as "<no problem>", so a test that must tell those
// two apart looks at the variant itself.
std::string problem(const std::string& text, bool exec = true) {
    auto o = parse_script("/s/x.sh", text, exec);
    auto* p = std::get_if<std::string>(&o);
    return p ? *p : std::string("<no problem>");
}
// Null stands for a problem as well as for NotAScript.
ScriptPtr command(const std::string& text, bool exec = true) {
    auto o = parse_script("/s/x.sh", text, exec);
    auto* p = std::get_if<ScriptPtr>(&o);
    return p ? *p : nullptr;
}
}  // namespace

TEST(ScriptHeader, CommentFormsAndKeys) {
    // Each variant must reduce to the same title: three comment marks, optional blanks around the
    // mark, a key in mixed case, and trailing blanks or a carriage return that are trimmed away.
    // The prefix, in contrast, is matched with its case.
    for (std::string line : {"# @raycast.title Hello", "// @raycast.title Hello", "-- @raycast.title Hello",
                             "#@raycast.title Hello", "  # @raycast.Title   Hello  ", "\t#\t@raycast.TITLE Hello\r"}) {
        auto c = command(HEAD + line + "\n");
        ASSERT_TRUE(c) << line;
        EXPECT_EQ(c->title, "Hello") << line;
        EXPECT_FALSE(c->own_header);
    }
    // Wrong prefix case, no key, and a non-comment line are not header lines.
    EXPECT_EQ(problem(HEAD + "# @Raycast.title Hello\n"), "缺少 @raycast.title");
    EXPECT_EQ(problem(HEAD + "# @raycast. Hello\n"), "缺少 @raycast.title");
    EXPECT_EQ(problem(HEAD + "@raycast.title Hello\n"), "缺少 @raycast.title");
    // A file without any key is no script at all.
    EXPECT_TRUE(std::holds_alternative<NotAScript>(parse_script("/s/x", "#!/bin/sh\necho hi\n", true)));
}

TEST(ScriptHeader, OwnPrefixWins) {
    // A @tovra line beats the @raycast line for the same key whichever comes first; this text and
    // the next one swap the order. Here no @raycast value survives, which is what own_header
    // reports.
    auto before = command("#!/bin/sh\n# @tovra.title Mine\n# @raycast.title Theirs\n# @tovra.mode silent\n");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->title, "Mine");
    EXPECT_TRUE(before->own_header);  // the raycast title is not in effect
    auto after = command("#!/bin/sh\n# @raycast.title Theirs\n# @tovra.title Mine\n# @tovra.mode silent\n");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->title, "Mine");
    EXPECT_TRUE(after->own_header);
    auto last = command("#!/bin/sh\n# @raycast.title A\n# @raycast.title B\n# @raycast.mode silent\n");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->title, "B");
    // The description has no @tovra rival, so a @raycast value stays in effect and own_header is
    // false.
    auto mixed = command("#!/bin/sh\n# @tovra.title A\n# @tovra.mode silent\n# @raycast.description d\n");
    ASSERT_TRUE(mixed);
    EXPECT_FALSE(mixed->own_header);
}

TEST(ScriptHeader, ProblemTable) {
    const std::string T = "# @raycast.title T\n";
    struct Case { std::string text; std::string problem; };
    // Each text has just one defect, so the order in which the parser checks things doesn't decide
    // the outcome. Leaving out schemaVersion is no defect.
    std::vector<Case> cases = {
        {"#!/bin/sh\n# @raycast.schemaVersion 2\n# @raycast.mode compact\n" + T, "不支持的 schemaVersion 2（只支持 1）"},
        {HEAD + T + "# @raycast.platform linux\n", "platform 为 linux，不含 macOS"},
        {"#!/bin/sh\n# @raycast.title T\n", "缺少 @raycast.mode"},
        {"#!/bin/sh\n# @raycast.mode full\n" + T, "未知 mode full"},
        {HEAD + T + "# @raycast.needsConfirmation yes\n", "needsConfirmation 只能是 true/false，实际 yes"},
        {HEAD + T + "# @raycast.argument1 {oops\n", "argument1 不是合法 JSON："},
        {HEAD + T + "# @raycast.argument1 [1]\n", "argument1 应是 JSON 对象"},
        {HEAD + T + "# @raycast.argument2 {\"type\": \"number\"}\n", "argument2 的 type number 不支持"},
        {HEAD + T + "# @raycast.argument1 {\"type\": \"dropdown\", \"data\": []}\n",
         "argument1 是 dropdown，但 data 不是 [{title, value}] 数组"},
        {HEAD + T + "# @raycast.argument1 {\"type\": \"dropdown\", \"data\": [{\"title\": \"a\"}]}\n",
         "argument1 是 dropdown，但 data 不是 [{title, value}] 数组"},
    };
    // Compared by prefix, since the invalid JSON message goes on with the reader's own text and
    // position.
    for (const auto& c : cases) EXPECT_TRUE(problem(c.text).starts_with(c.problem)) << c.text << " -> " << problem(c.text);
    // Not executable and no "#!": a problem; with an execute bit it is listed.
    std::string no_bang = "# @raycast.mode compact\n" + T;
    EXPECT_EQ(problem(no_bang, false), "既没有 shebang 也不可执行");
    EXPECT_TRUE(command(no_bang, true));
    // Accepted values.
    EXPECT_TRUE(command(HEAD + T + "# @raycast.platform macOS, Linux\n"));
    auto full = command("#!/bin/sh\n# @raycast.mode FULLOUTPUT\n" + T + "# @raycast.needsConfirmation TRUE\n");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->mode, ScriptMode::FullOutput);
    EXPECT_TRUE(full->needs_confirmation);
}

// 1e400 lies above the largest double, about 1.8e308. Column 33 is the number's last digit: the
// number starts at column 29 of the JSON text, so positions count from the start of the argument's
// value, not of the header line.
TEST(ScriptHeader, ArgumentJsonIsReadStrictly) {
    // A number beyond double's range: the reader's error, a problem of this script, never an exception.
    EXPECT_EQ(problem(HEAD + "# @raycast.title T\n# @raycast.argument1 {\"placeholder\": \"n\", \"max\": 1e400}\n"),
              "argument1 不是合法 JSON：number out of range at line 1 column 33");
    // Nesting beyond the reader's depth limit is an error with a position, not a stack overflow.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string p = problem(HEAD + "# @raycast.title T\n# @raycast.argument1 " + deep + "\n");
    EXPECT_TRUE(p.starts_with("argument1 不是合法 JSON：") && p.find(" at line 1 column ") != std::string::npos) << p.substr(0, 200);
}

TEST(ScriptHeader, Arguments) {
    auto c = command(HEAD + "# @raycast.title T\n"
                     "# @raycast.argument2 {\"placeholder\": \"Size\", \"type\": \"dropdown\", \"optional\": true, "
                     "\"data\": [{\"title\": \"Large\", \"value\": \"l\", \"x\": 1}]}\n"
                     "# @raycast.argument3 {\"secure\": true, \"percentEncoded\": true}\n"
                     "# @raycast.packageName  Tools \n# @raycast.description\n");
    ASSERT_TRUE(c);
    // The header skips argument1 and the list closes the gap: index 0 is argument2 and index 1 is
    // argument3.
    ASSERT_EQ(c->arguments.size(), 2u);
    EXPECT_EQ(c->arguments[0].placeholder, "Size");
    EXPECT_EQ(c->arguments[0].kind.kind, ArgumentKind::Kind::Dropdown);
    EXPECT_EQ(c->arguments[0].kind.choices, (std::vector<args::DropdownChoice>{{"Large", "l"}}));
    EXPECT_TRUE(c->arguments[0].optional);
    EXPECT_EQ(c->arguments[1].kind.kind, ArgumentKind::Kind::Password);
    EXPECT_TRUE(c->arguments[1].percent_encoded);
    EXPECT_EQ(c->package_name, "Tools");
    // A key with no value after it leaves the field unset instead of holding an empty string.
    EXPECT_FALSE(c->description);
}

TEST(ScriptScan, HeaderBeyondTheReadLimitIsNotSeen) {
    test::TempDir dir;
    // HEADER_BYTES newlines after the shebang push the title out of the part that is read. With no
    // key seen, the result is NotAScript and not a missing-title problem.
    auto late = write_script(dir / "late.sh", "#!/bin/sh\n" + std::string(HEADER_BYTES, '\n') + "# @raycast.title T\n");
    EXPECT_TRUE(std::holds_alternative<NotAScript>(read_script(late, true)));
}

TEST(ScriptScan, FoldersFromDataConfigAndEnvironment) {
    test::TempDir dir;
    test::EnvGuard env;
    env.set("TOVRA_DATA_DIR", (dir / "data").c_str());
    env.set("HOME", dir.path().c_str());
    // Empty entries are dropped, and /a, /a/ and /a/./ normalize to one folder. Together with the
    // data folder's scripts directory, which comes first, that makes two results.
    env.set("TOVRA_SCRIPT_DIRS", "::/a::/a/:/a/./");
    auto d = script_dirs();
    ASSERT_TRUE(d) << d.error().to_string();
    ASSERT_EQ(d->size(), 2u);
    EXPECT_EQ((*d)[0], dir / "data" / "scripts");
    EXPECT_TRUE(fs::is_directory((*d)[0]));
    EXPECT_EQ(fs::status((*d)[0]).permissions(), fs::perms::owner_all);  // made private
    EXPECT_EQ((*d)[1], fs::path("/a"));
    // HOME is required even though TOVRA_DATA_DIR still names the data folder.
    env.set("HOME", nullptr);
    auto h = script_dirs();
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), "HOME 未设置");
}

TEST(ScriptScan, WalkDepthLinksAndRescan) {
    test::TempDir dir;
    auto root = dir / "root";
    fs::path p = root;
    // Titles carry the depth: L1 sits in root/d and L20 twenty folders down, so the first and last
    // title show how far the walk went.
    for (int i = 0; i < 20; ++i) {
        p /= "d";
        write_script(p / "s.sh", HEAD + "# @raycast.title L" + std::to_string(i + 1) + "\n");
    }
    // A link loop and a second name for the same folder.
    fs::create_directory_symlink(root, root / "loop");
    fs::create_directory_symlink(root, dir / "alias");
    ScriptScan state;
    std::vector<fs::path> folders = {resolve_dir(root), resolve_dir(dir / "alias")};
    ASSERT_EQ(folders[0], folders[1]);
    folders.pop_back();
    testing::internal::CaptureStderr();
    scan(state, folders, true);
    scan(state, folders, false);
    std::string err = testing::internal::GetCapturedStderr();
    // Files directly in folders of depth 1..15 below the root are listed.
    EXPECT_EQ(state.scripts.size(), 15u);
    // Component-wise order puts the deepest folder first ("d" sorts before "s.sh").
    EXPECT_EQ(state.scripts.front()->title, "L15");
    EXPECT_EQ(state.scripts.back()->title, "L1");
    // One depth warning, printed once; one summary line (the second scan changed nothing).
    size_t warn = 0;
    for (size_t at = err.find("超过最大递归深度 16"); at != std::string::npos; at = err.find("超过最大递归深度 16", at + 1)) ++warn;
    EXPECT_EQ(warn, 1u) << err;
    EXPECT_NE(err.find("tovra: scripts 已加载 15 个脚本，跳过 0 个"), std::string::npos) << err;

    // An edit changes the stamp: the file is read again; a new problem is counted.
    write_script(root / "d" / "s.sh", HEAD + "# @raycast.title Renamed\n");
    // HEAD without a title is a problem, so it raises the skipped count, while the rewritten s.sh
    // keeps its place and the loaded count stays 15.
    write_script(root / "bad.sh", HEAD);
    testing::internal::CaptureStderr();
    scan(state, folders, false);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("跳过脚本 " + (folders[0] / "bad.sh").string() + "：缺少 @raycast.title"), std::string::npos) << err;
    EXPECT_NE(err.find("已加载 15 个脚本，跳过 1 个"), std::string::npos) << err;
    bool renamed = false;
    for (const auto& s : state.scripts) renamed |= s->title == "Renamed";
    EXPECT_TRUE(renamed);
}
