/*
 * Runs the file-search backends against real temporary folders and small shell scripts, and checks
 * which paths come back, in what order, and when the work stops. Tests of the external search tool
 * put a script first in PATH or run it by its full path, and one script records its arguments so
 * that the command line can be checked. The walker's recent listing is compared with a plain
 * one-thread walk kept here as the reference. That comparison needs the tree to stay unchanged
 * between the two walks, because the order inside a folder is whatever readdir gives.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "providers/files/backend.hpp"
#include "tovra_test/support.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;
using namespace tovra::providers::files;
using tovra::test::EnvGuard;
using tovra::test::TempDir;

namespace {

// Makes missing parent folders first, so a test can name a nested path with no setup; an existing
// file is overwritten.
void write(const fs::path& p, std::string_view text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A stub program named `name` in `bin`.
void stub(const fs::path& bin, const std::string& name, const std::string& body) {
    fs::create_directories(bin);
    write(bin / name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms::owner_all);
}

// Sorted because directory order is unspecified; only file names are kept, so expected lists need
// no temporary path.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FileNameLossy, LastNormalComponentOrWholePath) {
    EXPECT_EQ(file_name_lossy("/home/a/report.pdf"), "report.pdf");
    EXPECT_EQ(file_name_lossy("/home/a/dir/"), "dir");
    EXPECT_EQ(file_name_lossy("/"), "/");
    // ".." is not a normal component, so there is no name to take and the whole path is returned,
    // as for "/".
    EXPECT_EQ(file_name_lossy("/home/.."), "/home/..");
    EXPECT_EQ(file_name_lossy(""), "");
    // The byte 0xFF is never valid UTF-8 and comes out as U+FFFD, which is EF BF BD.
    EXPECT_EQ(file_name_lossy(fs::path(std::string("/tmp/bad\xff.txt"))), "bad\xEF\xBF\xBD.txt");
    // The same from the path's bytes, without making the path.
    for (const std::string text : {"/home/a/report.pdf", "/home/a/dir/", "/", "/home/..", "/home/.", "", "name",
                                   "a//b", "/a/b/..", "..", ".", "/tmp/bad\xff.txt", "//x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(file_name_lossy_text(text), file_name_lossy(fs::path(text)));
    }
}

TEST(LocatePattern, GlobCharactersAreLiteral) {
    EXPECT_EQ(locate_pattern("report"), "report");
    // locate matches a pattern without glob characters anywhere in the name, but one with them
    // must match in full. The surrounding stars keep the escaped text a substring search.
    EXPECT_EQ(locate_pattern("a*b"), "*a\\*b*");
    EXPECT_EQ(locate_pattern("x\\y?"), "*x\\\\y\\?*");
    EXPECT_EQ(locate_pattern("[1]"), "*\\[1\\]*");
}

TEST(BackendChoice, OnlyExactWalkSelectsTheWalker) {
    struct Case { const char* value; bool walk; };
    for (auto c : {Case{"walk", true}, Case{"Walk", false}, Case{" walk", false}, Case{"walk ", false},
                   Case{nullptr, false}}) {
        EnvGuard env;
        // The null case is the variable being unset.
        env.set("TOVRA_FILES_BACKEND", c.value);
        auto b = backend_from_env();
        EXPECT_EQ(dynamic_cast<const WalkBackend*>(b.get()) != nullptr, c.walk) << (c.value ? c.value : "(unset)");
    }
}

TEST(LocateBackend, PassesEveryWordAndKeepsHitsUnderTheRootWithAllWords) {
    TempDir tmp;
    const fs::path bin = tmp / "bin", args = tmp / "args";
    // The script writes its arguments one per line, then prints lines that each test one rule: a
    // path outside the root, an empty line, a hit ending in a carriage return, a name lacking
    // "report", and "/rootless", which shares the root's text but is not under it. Only the
    // carriage-return line, with its "\r" removed, and the last line should survive.
    stub(bin, "plocate",
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() + "'\n"
         "printf '/elsewhere/q3 report.txt\\n\\n/root/docs/Q3 Report.PDF\\r\\n/root/docs/q3.txt\\n"
         "/rootless/q3 report\\n/root/a/b/final-q3-report.md\\n'\n");
    EnvGuard env;
    // The stub's folder comes first so that its plocate is found before an installed one.
    env.set("PATH", (bin.string() + ":/usr/bin:/bin").c_str());

    LocateBackend b;
    auto hits = b.search("/root", "  q3   report ", {}, 100);
    std::vector<fs::path> want{"/root/docs/Q3 Report.PDF", "/root/a/b/final-q3-report.md"};
    EXPECT_EQ(hits, want);
    // Runs of blanks separate words and leave no empty argument; "--" keeps a word that starts
    // with a dash from being read as an option.
    EXPECT_EQ(slurp(args), "-A\n-i\n-b\n--\nq3\nreport\n");

    // With the old record gone, the file exists again only if the tool is started.
    fs::remove(args);
    EXPECT_TRUE(b.search("/root", " \t ", {}, 100).empty());
    EXPECT_FALSE(fs::exists(args)) << "the tool must not run for a blank query";
    EXPECT_TRUE(b.search(fs::path(std::string("/bad\xff")), "q3", {}, 100).empty());
    EXPECT_FALSE(fs::exists(args));

    // Only what is kept counts towards the limit.
    EXPECT_EQ(b.search("/root", "q3", {}, 1), std::vector<fs::path>{"/root/docs/Q3 Report.PDF"});
}

TEST(RunLocate, StopsAtTheLimitAndKillsTheTool) {
    TempDir tmp;
    // This output never ends, so reading to end of file before applying the limit would hang.
    stub(tmp / "bin", "forever", "i=0; while :; do i=$((i+1)); echo \"/r/line$i\"; done\n");
    auto start = std::chrono::steady_clock::now();
    auto lines = run_locate({(tmp / "bin" / "forever").string()}, {}, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"/r/line1", "/r/line2", "/r/line3"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunLocate, CancellationStopsASilentTool) {
    TempDir tmp;
    // exec puts sleep in the shell's own process, so killing that process leaves no sleep behind
    // holding the output pipe open.
    stub(tmp / "bin", "slow", "echo /r/first; exec sleep 30\n");
    auto start = std::chrono::steady_clock::now();
    // The check turns true after 100 ms, while no output is arriving, so it has to be asked during
    // the wait and not only after a line. The line already read is kept.
    auto lines = run_locate({(tmp / "bin" / "slow").string()},
                            [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); },
                            100);
    EXPECT_EQ(lines, std::vector<std::string>{"/r/first"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunLocate, ToolThatCannotStartGivesNothing) {
    testing::internal::CaptureStderr();
    auto lines = run_locate({"/nonexistent/plocate"}, {}, 10);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(err, "tovra: 启动 plocate 失败\n");
}

TEST(WalkBackend, MatchesNamesAndSkipsHiddenFoldersAndLinks) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    write(root / "Notes" / "Meeting Notes.txt");
    write(root / "notes-old.md");
    write(root / ".notes-hidden");
    write(root / ".cache" / "notes-cached.txt");
    write(tmp / "outside" / "notes-linked.txt");
    fs::create_directory_symlink(tmp / "outside", root / "link");
    write(root / "other.txt");

    WalkBackend w;
    // A hidden file is a hit, but a hidden folder is not entered, nor is a linked one. The folder
    // "Notes" is itself a hit, and case is ignored.
    EXPECT_EQ(names(w.search(root, "NOTES", {}, 100)),
              (std::vector<std::string>{".notes-hidden", "Meeting Notes.txt", "Notes", "notes-old.md"}));
    EXPECT_EQ(names(w.search(root, "meeting notes", {}, 100)), std::vector<std::string>{"Meeting Notes.txt"});
    EXPECT_TRUE(w.search(root, "   ", {}, 100).empty());
    EXPECT_EQ(w.search(root, "notes", {}, 2).size(), 2u);
    int asked = 0;
    w.search(root, "notes", [&] { return ++asked == 3; }, 100);
    EXPECT_EQ(asked, 3) << "the check is asked once per entry and ends the walk";
}

TEST(WalkBackend, RecentListsRegularFilesByModificationTime) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    write(root / "new.txt");
    write(root / "sub" / "newer.txt");
    write(root / "old.txt");
    const auto now = fs::file_time_type::clock::now();
    // 40 days is well outside the 30-day window, so the moment at which the cutoff is taken cannot
    // change the result.
    fs::last_write_time(root / "old.txt", now - std::chrono::hours(24 * 40));

    WalkBackend w;
    auto hits = w.recent(root, 30, 100);
    std::vector<std::string> got;
    for (const auto& h : hits) {
        got.push_back(h.path.filename().string());
        struct stat st {};
        ASSERT_EQ(::stat(h.path.c_str(), &st), 0);
        ASSERT_TRUE(h.last_used.has_value());
        EXPECT_EQ(h.last_used->seconds, st.st_mtim.tv_sec);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"new.txt", "newer.txt"}));
}

namespace {

// The recent walk as one thread does it: depth first from a stack, at most
// 50,000 entries, folders listed down to depth 8, hidden folders and links
// to folders never entered, every entry read through its links.
std::vector<RecentHit> one_thread_recent(const fs::path& root, int64_t days, size_t limit) {
    const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - days * 86'400;
    std::vector<RecentHit> out;
    if (limit == 0) return out;
    // The last folder pushed is listed first, so a folder's own entries are all handled before any
    // of its subfolders.
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    size_t handled = 0;
    while (!stack.empty()) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) continue;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            // Every entry counts, whether or not it becomes a hit; the 50,001st ends the walk
            // unhandled.
            if (++handled > 50'000) {
                ::closedir(d);
                return out;
            }
            fs::path path = dir / std::string(name);
            struct stat st {};
            // lstat sees a link itself, so a link to a folder is not a directory here. The answer
            // is saved because the stat below, which follows links, reuses the same struct.
            const bool is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtim.tv_sec >= cutoff) {
                const FileTime mtime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
                out.push_back({path, mtime, RecentHit::Stat{static_cast<uint64_t>(st.st_size), mtime, false}});
                if (out.size() >= limit) {
                    ::closedir(d);
                    return out;
                }
            }
            // The root has depth 0, so a folder at depth 7 can still push its children at depth 8,
            // and those push none. The path is moved only here, after any hit has copied it.
            if (name.front() != '.' && depth <= 7 && is_dir) stack.emplace_back(std::move(path), depth + 1);
        }
        ::closedir(d);
    }
    return out;
}

// Compares position by position, so order matters, and by native text, since path equality ignores
// repeated separators.
void expect_same_hits(const std::vector<RecentHit>& got, const std::vector<RecentHit>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].path.native(), want[i].path.native()) << i;
        ASSERT_EQ(got[i].last_used, want[i].last_used) << i;
        ASSERT_TRUE(got[i].stat.has_value());
        EXPECT_EQ(got[i].stat->size, want[i].stat->size) << i;
        EXPECT_EQ(got[i].stat->modified, want[i].stat->modified) << i;
        EXPECT_EQ(got[i].stat->is_directory, false) << i;
    }
}

}  // namespace

// The walk lists folders on several threads; what it finds, where it stops
// and the order must be the one-thread walk's.
TEST(WalkBackend, RecentFindsWhatTheOneThreadWalkFindsInItsOrder) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    const auto now = fs::file_time_type::clock::now();
    // A wide and deep tree: folders deeper than the walk lists, hidden ones,
    // links to a file and to a folder, old files and files of every size.
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            const fs::path leaf = root / ("top" + std::to_string(a)) / ("mid" + std::to_string(b));
            for (int i = 0; i < 12; ++i) {
                write(leaf / ("f" + std::to_string(i) + ".txt"), std::string(static_cast<size_t>(a * 7 + i), 'x'));
                // Files 0, 5 and 10 become old, which leaves nine new ones of the twelve in each
                // leaf.
                if (i % 5 == 0) fs::last_write_time(leaf / ("f" + std::to_string(i) + ".txt"), now - std::chrono::hours(24 * 40));
            }
        }
    }
    fs::path deep = root / "deep";
    // "deep" is at depth 1, so at0.txt to at7.txt lie in folders of depth 1 to 8 and are found;
    // at8.txt to at10.txt lie too deep.
    for (int d = 0; d < 11; ++d) {
        write(deep / ("at" + std::to_string(d) + ".txt"));
        deep /= "d" + std::to_string(d);
    }
    write(root / ".hidden" / "in-hidden.txt");
    write(root / ".dotfile");
    write(tmp / "outside" / "linked.txt");
    fs::create_directory_symlink(tmp / "outside", root / "top0" / "folder-link");
    fs::create_symlink(tmp / "outside" / "linked.txt", root / "top1" / "file-link");
    fs::create_symlink(tmp / "nowhere", root / "top2" / "dangling");

    WalkBackend w;
    // The tree holds 280 hits, so 150 and below cut the walk short, while 5,000 lets it finish.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{2}, size_t{17}, size_t{150}, size_t{5'000}}) {
        SCOPED_TRACE(limit);
        expect_same_hits(w.recent(root, 30, limit), one_thread_recent(root, 30, limit));
    }
    // Nine new files in each of 30 leaves, the eight in folders down to depth
    // 8, the hidden file in a visible folder and the link to a file.
    EXPECT_EQ(w.recent(root, 30, 5'000).size(), 30u * 9 + 8 + 1 + 1);
    EXPECT_TRUE(w.recent(tmp / "missing", 30, 100).empty());

    // Past 50,000 entries the walk stops where the one-thread walk stops.
    for (int a = 0; a < 5; ++a) {
        // Five folders of 10,200 files make 51,000 entries, enough to pass the cap. They are added
        // last because they would upset the counts above.
        const fs::path many = root / ("many" + std::to_string(a));
        fs::create_directories(many);
        for (int i = 0; i < 10'200; ++i) std::ofstream(many / std::to_string(i));
    }
    // The limit is above the cap, so the limit cannot be what ends this walk.
    auto want = one_thread_recent(root, 30, 100'000);
    ASSERT_LT(want.size(), 50'000u) << "the cap ended the walk";
    expect_same_hits(w.recent(root, 30, 100'000), want);
}
