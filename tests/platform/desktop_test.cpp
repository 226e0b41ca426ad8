#include "platform/linux/desktop.hpp"
#include "platform/sim/sim.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/lang.hpp"

namespace fs = std::filesystem;
using namespace tovra;
using namespace tovra::platform;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A folder of stub tools put first on PATH for the test's lifetime. Each stub
// records its arguments (one per line), its input and LANG/LC_ALL, and exits
// with the status in the file "<name>.status" when there is one.
class StubPath : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tovra-stubs-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_path_ = std::getenv("PATH");
        // Only the stub folder and the basics, so a real xclip is never reached.
        ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        config::store_ui_is_english(true);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void stub(const std::string& name) {
        fs::path p = dir_ / name;
        std::string d = dir_.string();
        std::ofstream(p) << "#!/bin/sh\n"
                         << "printf '%s\\n' \"$@\" > '" << d << "/" << name << ".args'\n"
                         << "cat > '" << d << "/" << name << ".in'\n"
                         << "printf '%s|%s' \"$LANG\" \"$LC_ALL\" > '" << d << "/" << name << ".env'\n"
                         << "[ -f '" << d << "/" << name << ".status' ] && exit $(cat '" << d << "/" << name
                         << ".status')\nexit 0\n";
        ::chmod(p.c_str(), 0755);
    }
    void exit_with(const std::string& name, int status) { std::ofstream(dir_ / (name + ".status")) << status; }
    std::string recorded(const std::string& name, const std::string& what) {
        return slurp(dir_ / (name + "." + what));
    }
    fs::path dir_;
    std::string old_path_;
};

}  // namespace

TEST_F(StubPath, CopyWritesTheBytesToXclipWithAUtf8Locale) {
    stub("xclip");
    linux_desktop::LinuxPasteboard pb;
    ASSERT_TRUE(pb.copy_text("中文 text\n"));
    EXPECT_EQ(recorded("xclip", "in"), "中文 text\n");
    EXPECT_EQ(recorded("xclip", "args"), "-selection\nclipboard\n-in\n");
    EXPECT_EQ(recorded("xclip", "env"), "C.UTF-8|C.UTF-8");

    ASSERT_TRUE(pb.copy_text(""));
    EXPECT_EQ(recorded("xclip", "in"), "");
}

TEST_F(StubPath, CopyPrefersWlCopyOnWaylandAndRemembersItsMark) {
    stub("xclip");
    stub("wl-copy");
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    linux_desktop::LinuxPasteboard pb;
    ASSERT_TRUE(pb.copy_text("secret", CopyMark::Concealed));
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(recorded("wl-copy", "in"), "secret");
    EXPECT_FALSE(fs::exists(dir_ / "xclip.in"));
    EXPECT_EQ(pb.own_mark_for("secret"), CopyMark::Concealed);
    EXPECT_EQ(pb.own_mark_for("other"), CopyMark::None);
}

TEST_F(StubPath, CopyFailures) {
    linux_desktop::LinuxPasteboard pb;
    // Only the (empty) stub folder: the machine's own xclip must not be found.
    ::setenv("PATH", dir_.c_str(), 1);
    auto none = pb.copy_text("x");
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "Couldn't copy to the clipboard: neither xclip nor wl-copy is installed");

    stub("xclip");
    exit_with("xclip", 1);
    auto bad = pb.copy_text("x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Couldn't copy to the clipboard: exit status: 1");
}

TEST_F(StubPath, OpenPassesTheTargetAsOneArgumentNeverAsAnOption) {
    stub("xdg-open");
    linux_desktop::LinuxWorkspace ws;
    ASSERT_TRUE(ws.open("https://example.com/?q=a b&c"));
    EXPECT_EQ(recorded("xdg-open", "args"), "https://example.com/?q=a b&c\n");
    // xdg-open takes no "--": a target that reads as an option never reaches it.
    fs::remove(dir_ / "xdg-open.args");
    for (const char* t : {"--help", "-x", "--manual\n"}) {
        auto r = ws.open(t);
        ASSERT_FALSE(r) << t;
        EXPECT_TRUE(r.error().to_string().starts_with("Couldn't open -")) << r.error().to_string();
        EXPECT_EQ(r.error().to_string().find('\n'), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir_ / "xdg-open.args"));

    exit_with("xdg-open", 2);
    auto r = ws.open("/no/such/file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Couldn't open /no/such/file: exit status: 2");
}

TEST_F(StubPath, RevealOpensTheContainingFolderByAbsolutePath) {
    stub("xdg-open");
    linux_desktop::LinuxWorkspace ws;
    fs::path docs = dir_ / "docs";
    fs::create_directories(docs);
    std::ofstream(docs / "report.pdf") << "x";
    ASSERT_TRUE(ws.reveal((docs / "report.pdf").string()));
    EXPECT_EQ(recorded("xdg-open", "args"), docs.string() + "\n");
    ASSERT_TRUE(ws.reveal(docs.string() + "/"));
    EXPECT_EQ(recorded("xdg-open", "args"), dir_.string() + "\n");
    fs::path old_cwd = fs::current_path();
    fs::current_path(dir_);
    fs::create_directories(dir_ / "-x");
    std::ofstream(dir_ / "-x" / "file") << "x";
    auto rel = ws.reveal("-x/file");
    fs::current_path(old_cwd);
    ASSERT_TRUE(rel);
    EXPECT_EQ(recorded("xdg-open", "args"), (dir_ / "-x").string() + "\n");

    // A file that is gone: the error, not its folder opened.
    fs::remove(dir_ / "xdg-open.args");
    auto gone = ws.reveal((docs / "gone.pdf").string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "Couldn't show " + (docs / "gone.pdf").string() + " in the file manager: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir_ / "xdg-open.args"));

    exit_with("xdg-open", 4);
    config::store_ui_is_english(false);
    auto r = ws.reveal(docs.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "在文件管理器中显示 " + docs.string() + " 失败：exit status: 4");
}

TEST(Sim, PasteboardCountsChangesAndWorkspaceRecordsCalls) {
    sim::SimPasteboard pb;
    EXPECT_EQ(pb.change_count(), 0);
    ASSERT_TRUE(pb.copy_text("a"));
    ASSERT_TRUE(pb.copy_text("b", CopyMark::Transient));
    auto c = pb.content();
    EXPECT_EQ(c.text, "b");
    EXPECT_EQ(c.mark, CopyMark::Transient);
    EXPECT_EQ(c.change_count, 2u);

    sim::SimWorkspace ws;
    ASSERT_TRUE(ws.open("https://x"));
    ws.fail_with("boom");
    EXPECT_FALSE(ws.reveal("/p"));
    EXPECT_EQ(ws.calls(), (std::vector<sim::SimWorkspace::Call>{{"open", "https://x"}, {"reveal", "/p"}}));
}

TEST(Sim, SelectedByEnvironment) {
    ::setenv("TOVRA_PLATFORM", "sim", 1);
    EXPECT_EQ(&pasteboard(), static_cast<Pasteboard*>(&sim::pasteboard()));
    EXPECT_EQ(&workspace(), static_cast<Workspace*>(&sim::workspace()));
    ::unsetenv("TOVRA_PLATFORM");
    EXPECT_EQ(&pasteboard(), static_cast<Pasteboard*>(&linux_desktop::pasteboard()));
}

TEST(PasteboardReading, FileUrlsRoundTripAndTargetsMapToTypes) {
    using tovra::platform::file_url_from_path;
    using tovra::platform::path_from_file_url;
    EXPECT_EQ(file_url_from_path("/a b/ç%.txt"), "file:///a%20b/%C3%A7%25.txt");
    EXPECT_EQ(path_from_file_url(file_url_from_path("/a b/ç%.txt")), "/a b/ç%.txt");
    EXPECT_EQ(path_from_file_url("file://localhost/x?q#f"), "/x");
    EXPECT_EQ(path_from_file_url("FILE:///y"), "/y");
    EXPECT_EQ(path_from_file_url("file://host/x"), std::nullopt);
    EXPECT_EQ(path_from_file_url("https://x/y"), std::nullopt);
    EXPECT_EQ(path_from_file_url("file:///bad%zz"), std::nullopt);

    namespace pbt = tovra::platform::pbtype;
    auto types = tovra::platform::linux_desktop::pasteboard_types_from_targets(
        {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "text/html", "image/png", "text/uri-list",
         "x-kde-passwordManagerHint"});
    EXPECT_EQ(types, (std::vector<std::string>{std::string(pbt::PLAIN_TEXT), "text/html", std::string(pbt::PNG),
                                               std::string(pbt::FILE_URL), std::string(pbt::CONCEALED)}));
}
