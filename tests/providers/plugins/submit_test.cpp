// The package rules of `plugins submit` (everything before a program runs),
// and its small text helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "providers/plugins/submit.hpp"
#include "util/lang.hpp"

namespace fs = std::filesystem;
namespace sub = tovra::providers::plugins::submit;
namespace reg = tovra::providers::plugins::registry;

namespace {

// Creates the parent folders first and replaces an existing file. Binary mode keeps newlines and
// NUL bytes as given, which the size and text checks depend on.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The PNG signature followed by plain text, so no real image. Its first byte is not valid UTF-8,
// so a file with this content can't pass as text.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Gives each test a fresh package that breaks no rule, just plugin.json and README.md, so that a
// reported problem comes from what the test itself changed.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        tovra::config::set_thread_ui_language(1);
        // The process id and the test name keep runs at the same time out of each other's folders.
        root_ = fs::temp_directory_path() / ("tovra-package-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left under the same name.
        fs::remove_all(root_);
        write(root_ / "plugin.json", manifest(true));
        write(root_ / "README.md", "# Demo\n");
    }
    void TearDown() override {
        fs::remove_all(root_);
        // The language belongs to the thread and outlives the fixture, so a test's choice must not
        // carry over to the tests after it.
        tovra::config::set_thread_ui_language(2);
    }
    // Without the license the manifest is still well-formed JSON, which leaves the missing license
    // as its one problem.
    static std::string manifest(bool license) {
        return std::string(R"({"schemaVersion":1,"id":"com.example.demo","name":"Demo","version":"1.0.0","author":"A")") +
               (license ? R"(,"license":"MIT")" : "") +
               R"(,"commands":[{"id":"a","title":"A","action":{"type":"open","url":"https://example.com"}}]})";
    }
    // The error of a run without --yes, and what it printed.
    std::pair<std::string, std::string> run() {
        std::FILE* out = std::tmpfile();
        // Passing false stops a good package too: it comes back with the "Nothing submitted yet"
        // error, and its plan goes to the stream.
        auto r = sub::run(root_.string(), false, out);
        // The stream was just written, so it has to go back to the start before it can be read.
        std::rewind(out);
        std::string printed;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) printed.append(buf, n);
        std::fclose(out);
        return {r ? "" : r.error().to_string(), printed};
    }
    fs::path root_;
};

}  // namespace

TEST_F(Package, ReportsEveryProblemAtOnceInOrder) {
    write(root_ / "plugin.json", manifest(false));
    fs::remove(root_ / "README.md");
    write(root_ / "readme.md", "lower case does not count");
    write(root_ / "docs" / "README.md", "nor does a sub-folder");
    write(root_ / ".DS_Store", "x");
    // The folder is reported once under its own name, and the file inside gets no line.
    write(root_ / ".git" / "config", "never walked");
    fs::create_symlink("/etc/passwd", root_ / "link");
    // One byte over the limit: 524288 + 1 = 524289, the size shown in the message.
    write(root_ / "big.txt", std::string(reg::FILE_LIMIT + 1, 'a'));
    write(root_ / "icon.PNG", PNG);
    // The length of 3 is needed because a plain literal would end at the NUL byte, leaving only
    // "a", which is valid text.
    write(root_ / "zero.txt", std::string("a\0b", 3));
    // Same bytes as icon.PNG, but with the lower-case ending it is accepted and missing from the
    // list below.
    write(root_ / "icon.png", PNG);
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);  // never read: it would block
    auto [error, printed] = run();
    // The manifest problem comes first, then the entries sorted by name with capitals and dots
    // before lower case, and the missing README last.
    EXPECT_EQ(error,
              "The plugin can't be submitted yet:\n"
              "  - plugin.json needs a license (e.g. \"MIT\"); the plugin center requires one\n"
              "  - Hidden files aren't allowed: .DS_Store\n"
              "  - Hidden files aren't allowed: .git\n"
              "  - big.txt is too large (524289 bytes, limit 524288)\n"
              "  - icon.PNG isn't a text file (only UTF-8 text and png icons are allowed)\n"
              "  - Symlinks aren't allowed: link\n"
              "  - Couldn't read pipe\n"
              "  - zero.txt isn't a text file (only UTF-8 text and png icons are allowed)\n"
              "  - README.md is missing (explain what the plugin does and how to set it up)");
    // With problems found, no plan is printed.
    EXPECT_EQ(printed, "");
}

TEST_F(Package, CountsFilesAndBytesAtTheirLimits) {
    // Counting from 100 gives every name three digits, so the last of the 62 files is f/161, the
    // one looked up in the plan.
    for (int i = 0; i < 62; ++i) write(root_ / "f" / std::to_string(100 + i), "x");  // 64 with plugin.json and README.md
    auto [ok, plan] = run();
    EXPECT_TRUE(ok.starts_with("Nothing submitted yet: run again with --yes")) << ok;
    EXPECT_NE(plan.find("  - f/161 · 1 B\n"), std::string::npos) << plan;
    write(root_ / "f" / "999", "x");
    EXPECT_EQ(run().first, "The plugin can't be submitted yet:\n  - Too many files (65, limit 64)");

    fs::remove_all(root_ / "f");
    for (int i = 0; i < 3; ++i) write(root_ / ("p" + std::to_string(i)), std::string(reg::FILE_LIMIT, 'a'));
    // Three full files take 1572864 of the 2097152 bytes. What is left for q, less the two small
    // files, stays under the limit for one file even with a byte added, so only the total can
    // fail.
    const uint64_t rest = reg::TOTAL_LIMIT - 3 * reg::FILE_LIMIT - fs::file_size(root_ / "plugin.json") -
                          fs::file_size(root_ / "README.md");
    write(root_ / "q", std::string(rest, 'a'));  // exactly 2 MiB in all
    EXPECT_TRUE(run().first.starts_with("Nothing submitted yet")) << run().first;
    write(root_ / "q", std::string(rest + 1, 'a'));
    EXPECT_EQ(run().first, "The plugin can't be submitted yet:\n  - 2097153 bytes in total, over the 2097152 limit");
}

// Names that would break the file table of the pull-request description
// (or put lines of their own into it) are refused, with their folders.
TEST_F(Package, RefusesNamesThatBreakTheFileTable) {
    write(root_ / "a|b.txt", "x");
    write(root_ / "tick`.sh", "x");
    write(root_ / "line\nbreak.txt", "x");
    // The folder's own name is refused, and inner.txt gets no line of its own.
    write(root_ / "tab\tdir" / "inner.txt", "x");
    write(root_ / "ok.txt", "x");
    // Names are printed quoted and escaped, so a line break inside one can't start a new line in
    // the report.
    EXPECT_EQ(run().first,
              "The plugin can't be submitted yet:\n"
              "  - File names can't contain |, ` or control characters: \"a|b.txt\"\n"
              "  - File names can't contain |, ` or control characters: \"line\\nbreak.txt\"\n"
              "  - File names can't contain |, ` or control characters: \"tab\\tdir\"\n"
              "  - File names can't contain |, ` or control characters: \"tick`.sh\"");
    // Language 0 switches the texts to Chinese; the rule and the quoting of the name stay the
    // same.
    tovra::config::set_thread_ui_language(0);
    fs::remove(root_ / "a|b.txt");
    fs::remove(root_ / "line\nbreak.txt");
    fs::remove_all(root_ / "tab\tdir");
    EXPECT_EQ(run().first, "插件还不能提交：\n  - 文件名不能包含 |、` 或控制字符：\"tick`.sh\"");
    fs::remove(root_ / "tick`.sh");
    EXPECT_TRUE(run().first.starts_with("还没有提交")) << run().first;
}

TEST_F(Package, ChineseTextsAndLoaderProblems) {
    tovra::config::set_thread_ui_language(0);
    write(root_ / "plugin.json", manifest(false));
    EXPECT_EQ(run().first, "插件还不能提交：\n  - plugin.json 要写 license（如 \"MIT\"），插件中心要求声明协议");
    write(root_ / "plugin.json", manifest(true));
    auto [error, plan] = run();
    EXPECT_EQ(error, "还没有提交：确认无误后加 --yes 再运行（替用户操作的 agent 必须先征得用户同意）");
    EXPECT_TRUE(plan.starts_with("将要把插件 com.example.demo 1.0.0 提交到插件中心（tovra-app/tovra-plugins）：\n")) << plan;
    // Without a manifest the run fails while loading, under a different heading from the one for
    // broken package rules.
    fs::remove(root_ / "plugin.json");
    EXPECT_TRUE(run().first.starts_with("插件校验失败，没有提交：\n  - ")) << run().first;
}

TEST(SubmitText, UrlLinesAndSafeNames) {
    // The line is found after other output, and the spaces and carriage return around it are
    // trimmed.
    EXPECT_EQ(sub::first_url_line("Creating pull request\r\n\r\n  https://github.com/o/r/pull/1  \r\nmore"),
              "https://github.com/o/r/pull/1");
    // Starting with "http" is enough, and a last line without a line break counts.
    EXPECT_EQ(sub::first_url_line("status\nhttp"), "http");
    // The match is case-sensitive, and no match gives nullopt rather than an empty string.
    EXPECT_EQ(sub::first_url_line("htt\nHTTPS://x\nnone"), std::nullopt);
    for (const char* good : {"tovra-app", "a.b_c-1", "X"}) EXPECT_TRUE(tovra::plugins::submit::is_safe_name(good)) << good;
    // The empty name, a non-ASCII letter and a trailing line break are refused as well as spaces
    // and slashes.
    for (const char* bad : {"", "a b", "a/b", "é", "a\n"}) EXPECT_FALSE(tovra::plugins::submit::is_safe_name(bad)) << bad;
}
