// Every reader of outside files against a named pipe, a link to /dev/zero, an
// oversized (sparse) file and a link loop in place of its file. Each call runs
// in a forked child with a time limit and a memory cap (tovra_test/outside_files.hpp),
// so a reader that blocks on the pipe or reads the device without end fails
// here instead of hanging the suite or taking the machine's memory.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>

#include <fstream>

#include <fmt/format.h>

#include "mcp/connect.hpp"
#include "platform/desktop_entry.hpp"
#include "providers/agents/helpers.hpp"
#include "providers/agents/session.hpp"
#include "providers/bookmarks/reader.hpp"
#include "providers/plugins/plugins.hpp"
#include "providers/plugins/registry.hpp"
#include "providers/screenshot/provider.hpp"
#include "providers/scripts/discovery.hpp"
#include "tovra_test/outside_files.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"
#include "util/plist.hpp"

using namespace tovra;
namespace fs = std::filesystem;
using test::Hazard;

namespace {

// Makes the missing parent folders first, so a test can name a deep path in an empty root. An
// existing file is cut to nothing and refilled in place, which gives it a new modification time.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The reason the outside-file rules give for each hazard (English UI).
std::string reason(Hazard h) {
    // There is no default case: a hazard without a case here ends at "?", a text the readers'
    // messages are not expected to hold, so its rows would fail instead of passing unnoticed.
    switch (h) {
        case Hazard::Fifo: return "it is a named pipe, not a regular file";
        case Hazard::DevZero: return "it is a device, not a regular file";
        case Hazard::Oversized: return "the file is too large";
        // This one is the C library's own message for ELOOP; the other three are texts of the
        // program.
        case Hazard::LinkLoop: return "Too many levels of symbolic links";
    }
    return "?";
}

// Runs the reader on each hazard in turn and checks it returned in time with
// a text that holds `expect(hazard)` (nothing is checked for an empty one).
void check_table(const std::string& reader, const std::function<fs::path(const fs::path& root)>& place_at,
                 const std::function<std::string(const fs::path& root, Hazard)>& call,
                 const std::function<std::string(const fs::path& root, Hazard)>& expect) {
    // Each hazard gets a new temporary root, so nothing that one call leaves behind, such as a
    // database or a lock file, is there for the next.
    for (Hazard h : test::all_hazards()) {
        test::TempDir root;
        test::place_hazard(h, place_at(root.path()));
        auto run = test::run_isolated([&] {
            // Set in the child, so the choice of language ends with it and does not reach the test
            // process. It has to come before the call, because `reason` holds the English texts.
            config::store_ui_is_english(true);
            return call(root.path(), h);
        });
        // EXPECT rather than ASSERT: after a reader that hangs on one hazard, the remaining
        // hazards are still tried.
        EXPECT_TRUE(run.finished) << reader << " on " << test::hazard_name(h) << ": " << run.why;
        // Worked out in the parent, so it can use only the paths and the hazard, not anything the
        // child changed in its memory.
        const std::string want = expect(root.path(), h);
        if (!want.empty()) {
            // A search for a part of the text, so a reader may put its own words around the reason
            // or report other problems beside it.
            EXPECT_NE(run.text.find(want), std::string::npos)
                << reader << " on " << test::hazard_name(h) << " said: " << run.text << "\nexpected: " << want;
        }
    }
}

// Ends each entry with a line feed, the last one too; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + "\n";
    return out;
}

}  // namespace

TEST(OutsideReaders, PluginManifestAndRegistryMarker) {
    check_table(
        "plugin.json", [](const fs::path& r) { return r / "p" / "plugin.json"; },
        [](const fs::path& r, Hazard) { return joined(providers::plugins::load_plugin(r / "p").problems()); },
        [](const fs::path& r, Hazard h) { return "Couldn't read " + (r / "p" / "plugin.json").string() + ": " + reason(h); });
    check_table(
        "registry marker", [](const fs::path& r) { return r / "p" / providers::plugins::registry::MARKER_FILE; },
        [](const fs::path& r, Hazard) {
            // An unreadable marker gives the same answer as a missing one, so this table shows
            // that the call comes back with no record, not why.
            return std::string(providers::plugins::registry::installed_record("a.b", {}, r / "p") ? "record" : "none");
        },
        [](const fs::path&, Hazard) { return "none"; });
}

TEST(OutsideReaders, DesktopEntryAndPropertyList) {
    check_table(
        "desktop entry", [](const fs::path& r) { return r / "app.desktop"; },
        [](const fs::path& r, Hazard) {
            auto e = platform::desktop_entry::Entry::load(r / "app.desktop");
            // On failure the error's text leaves the child in place of the entry; "loaded" holds
            // none of the reasons, so an entry that loads from a hazard fails the row.
            return e ? std::string("loaded") : e.error().to_string();
        },
        [](const fs::path&, Hazard h) { return reason(h); });
    check_table(
        "Info.plist", [](const fs::path& r) { return r / "Info.plist"; },
        [](const fs::path& r, Hazard) {
            auto p = util::read_plist_strings(r / "Info.plist");
            return p ? std::string("read") : p.error().to_string();
        },
        [](const fs::path&, Hazard h) { return reason(h); });
}

TEST(OutsideReaders, ScriptHeaders) {
    // A header is read from the first 64 KiB only, so a huge script is fine.
    check_table(
        "script header", [](const fs::path& r) { return r / "s.sh"; },
        [](const fs::path& r, Hazard) {
            auto o = providers::scripts::read_script(r / "s.sh", true);
            // The outcome holds either the script or a text that says what is wrong; get_if gives
            // null for the script. For the oversized file the expected text is empty, so only the
            // return in time is checked.
            auto* problem = std::get_if<std::string>(&o);
            return problem ? *problem : std::string("script");
        },
        [](const fs::path&, Hazard h) { return h == Hazard::Oversized ? std::string() : reason(h); });
}

TEST(OutsideReaders, ClaudeRegistryFilesAndGitHeads) {
    check_table(
        "Claude registry file", [](const fs::path& r) { return r / ".claude" / "sessions" / "s.json"; },
        [](const fs::path& r, Hazard) {
            providers::agents::AgentsPollState state;
            // All three folders lie under the temporary root, and only the registry folder has
            // anything in it, so the error can come from no other file.
            state.registry_dir = r / ".claude" / "sessions";
            state.transcripts_dir = r / ".claude" / "projects";
            state.desktop_dir = r / "desktop";
            providers::agents::ErrorList errors;
            (void)providers::agents::claude_sessions(state, errors);
            // The sessions found are dropped; the row is about the error list alone.
            return joined(errors);
        },
        [](const fs::path& r, Hazard h) {
            // The sentence around the reason is Chinese even with the English UI set; only the
            // reason inside it is compared in English.
            return fmt::format("解析 {} 失败：{}", (r / ".claude" / "sessions" / "s.json").string(), reason(h));
        });
    // The hazard stands in place of `.git` itself, not of a HEAD file inside a folder. No error is
    // reported for it: the answer is an empty optional, told here as "no branch".
    check_table(
        "git HEAD", [](const fs::path& r) { return r / "repo" / ".git"; },
        [](const fs::path& r, Hazard) {
            return providers::agents::git_branch(r / "repo").value_or("no branch");
        },
        [](const fs::path&, Hazard h) { return h == Hazard::LinkLoop ? std::string() : "no branch"; });
}

namespace {

// Paths of a Codex home under a test's root, with helpers to fill it. It holds nothing but the
// root, so a temporary `CodexHome{r}` does wherever a path is needed, and nothing is on disk until
// `hold` or `row` is called.
struct CodexHome {
    fs::path root;
    fs::path codex() const { return root / ".codex"; }
    fs::path lock() const { return codex() / "thread-writer-locks" / "t1.lock"; }
    // Holds the thread's writer lock in this process (another open file
    // description than the scan's, so the scan sees it held).
    int hold() const {
        // Also creates `.codex` and the lock folder, so the sessions can be scanned without a call
        // to `row`.
        write(lock(), "");
        int fd = ::open(lock().c_str(), O_RDONLY | O_CLOEXEC);
        ::flock(fd, LOCK_EX);
        // The caller owns the descriptor. Closing it lets go of the lock, so it must stay open
        // until the scan is over.
        return fd;
    }
    // Adds the state database with one thread, t1, the name the lock file has too. Call it once
    // for each root: a second CREATE TABLE would fail, and sqlite3_exec stops at the first error,
    // before the INSERT.
    void row(const fs::path& rollout) const {
        // SQLite creates a missing database file but not the folder it is to lie in.
        fs::create_directories(codex());
        sqlite3* d = nullptr;
        sqlite3_open((codex() / "state_5.sqlite").c_str(), &d);
        const std::string sql = fmt::format(
            "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, cwd TEXT, name TEXT, title TEXT,"
            " first_user_message TEXT, git_branch TEXT, originator TEXT, source TEXT, thread_source TEXT, archived INTEGER);"
            "INSERT INTO threads VALUES('t1', '{}', '/', 'T', 'T', 'T', NULL, 'cli', 'cli', NULL, 0);",
            rollout.string());
        sqlite3_exec(d, sql.c_str(), nullptr, nullptr, nullptr);
        // Closed before the scan, so this connection holds nothing open while the scan reads the
        // database.
        sqlite3_close(d);
    }
    // Starts from a new poll state, so no failure remembered from an earlier scan plays a part.
    // The errors come first and the count last: one error and no session give the error's line,
    // then "sessions: 0".
    std::string scan() const {
        providers::agents::AgentsPollState state;
        state.codex_dir = codex();
        providers::agents::ErrorList errors;
        auto sessions = providers::agents::codex_sessions(state, errors);
        return joined(errors) + fmt::format("sessions: {}", sessions.size());
    }
};

}  // namespace

TEST(OutsideReaders, CodexLocksRolloutsAndDatabase) {
    // The hazard is the lock file itself, so neither `hold` nor `row` is called here: `hold` would
    // open and write to the hazard.
    check_table(
        "Codex lock file", [](const fs::path& r) { return CodexHome{r}.lock(); },
        [](const fs::path& r, Hazard) { return CodexHome{r}.scan(); },
        [](const fs::path& r, Hazard h) {
            // A large lock file is still a lock file: nobody holds it.
            if (h == Hazard::Oversized) return std::string("sessions: 0");
            return fmt::format("试锁 {} 失败：{}", CodexHome{r}.lock().string(), reason(h));
        });
    check_table(
        "Codex rollout_path", [](const fs::path& r) { return r / "rollout.jsonl"; },
        [](const fs::path& r, Hazard) {
            CodexHome home{r};
            // The database and the lock are sound and only the file that the row points to is the
            // hazard, so the error expected must come from reading the rollout.
            home.row(r / "rollout.jsonl");
            // Without a held lock the thread would not be listed, as the oversized lock file above
            // shows with its 0 sessions, and the large rollout here could not give 1.
            const int fd = home.hold();
            std::string out = home.scan();
            ::close(fd);
            return out;
        },
        [](const fs::path& r, Hazard h) {
            // Only a rollout's last 64 KiB are read: a large one is listed.
            if (h == Hazard::Oversized) return std::string("sessions: 1");
            return fmt::format("读取 {} 失败：{}", (r / "rollout.jsonl").string(), reason(h));
        });
    // The name ends in t1, the thread of the lock file. With no database in this table, the
    // rollout has to be found by its place under `sessions`.
    const std::string rollout = "sessions/2026/01/02/rollout-2026-01-02T03-04-05-t1.jsonl";
    check_table(
        "Codex rollout's first line", [&](const fs::path& r) { return CodexHome{r}.codex() / rollout; },
        [](const fs::path& r, Hazard) {
            CodexHome home{r};
            // `row` is left out on purpose: a row would name a rollout path itself, and the search
            // under `sessions` would not be what is tested.
            const int fd = home.hold();
            std::string out = home.scan();
            ::close(fd);
            return out;
        },
        [&](const fs::path& r, Hazard h) {
            // A first line of 2 GiB (no line feed) is refused after 4 MiB.
            return fmt::format("读取 {} 失败：{}", (CodexHome{r}.codex() / rollout).string(),
                               h == Hazard::Oversized ? "its first line is longer than 4194304 bytes" : reason(h));
        });
    check_table(
        "Codex state database", [](const fs::path& r) { return CodexHome{r}.codex() / "state_5.sqlite"; },
        [](const fs::path& r, Hazard) {
            CodexHome home{r};
            // The held lock gives the scan a running thread whose metadata it wants from the
            // database. Writing the lock file leaves the hazard beside it as it is.
            const int fd = home.hold();
            std::string out = home.scan();
            ::close(fd);
            return out;
        },
        [](const fs::path& r, Hazard h) {
            // All four hazards are expected to fail at the read-only open, the oversized database
            // included, so no query has to run on it.
            return fmt::format("读取 Codex 线程元数据失败：只读打开 {}: {}",
                               (CodexHome{r}.codex() / "state_5.sqlite").string(), reason(h));
        });
}

TEST(OutsideReaders, BrowserBookmarks) {
    // Links are followed and only regular files are listed as profiles, so a
    // pipe, a device or a loop leaves the profile out; an oversized file is
    // refused with its size.
    check_table(
        "Chromium Bookmarks", [](const fs::path& r) { return r / ".config/chromium/Default/Bookmarks"; },
        [](const fs::path& r, Hazard) {
            std::string out;
            // `load_all` takes the root as the home folder and gathers problems instead of
            // stopping, so the text may hold lines of several sources.
            for (const auto& p : providers::bookmarks::load_all(r).problems) out += p.label + ": " + p.error + "\n";
            return out;
        },
        [](const fs::path& r, Hazard h) {
            // With an empty text expected, the other three hazards are checked only for a return
            // in time.
            if (h != Hazard::Oversized) return std::string();
            return "Couldn't read " + (r / ".config/chromium/Default/Bookmarks").string() + ": the file is too large";
        });
    check_table(
        "Firefox places.sqlite", [](const fs::path& r) { return r / ".mozilla/firefox/x.default/places.sqlite"; },
        [](const fs::path& r, Hazard) {
            std::string out;
            for (const auto& p : providers::bookmarks::load_all(r).problems) out += p.label + ": " + p.error + "\n";
            return out;
        },
        [](const fs::path&, Hazard h) { return h == Hazard::Oversized ? "the file is too large" : std::string(); });
}

TEST(OutsideReaders, ImagesToRecognizeAndOtherClientsSettings) {
    check_table(
        "ocr /path", [](const fs::path& r) { return r / "shot.png"; },
        [](const fs::path& r, Hazard) {
            // The file is no PNG under any hazard, but the error expected is the one about reading
            // it, so the check of the file comes before any look at the image.
            auto o = providers::screenshot::ocr_file((r / "shot.png").string());
            return o ? std::string("recognised") : o.error().to_string();
        },
        [](const fs::path& r, Hazard h) { return "Couldn't read " + (r / "shot.png").string() + ": " + reason(h); });
    check_table(
        "MCP client settings", [](const fs::path& r) { return r / ".cursor" / "mcp.json"; },
        [](const fs::path& r, Hazard) {
            // Only the reading of the settings is tried; nothing is written to them.
            auto c = mcp::connect::read_config(r / ".cursor" / "mcp.json");
            return c ? std::string("read") : c.error().to_string();
        },
        [](const fs::path&, Hazard h) { return reason(h); });
}

namespace {

// Replaces the file's bytes with `text` (of the same size) and gives it back
// its old modification time: to a reader that goes by size and time, the
// file has not changed.
void swap_unnoticed(const fs::path& p, const std::string& text) {
    // Read before the write, which would replace the time that has to be put back.
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    // A different size would give the change away. A failed ASSERT leaves only this helper: the
    // test that called it goes on, with the failure noted.
    ASSERT_EQ(static_cast<size_t>(before.st_size), text.size());
    write(p, text);
    // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
    // time, put back with its nanoseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Changes the modification time but neither bytes nor size. The time is a fixed one, so a second
// call on the same file would change nothing a reader could see.
void touch(const fs::path& p) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'800'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Fills up with spaces, which JSON allows after a value, so a padded document still parses. A text
// longer than `size` would be cut, so `size` must be at least its length.
std::string padded(std::string text, size_t size) {
    text.resize(size, ' ');
    return text;
}

}  // namespace

TEST(OutsideReaders, AFileThatFailedIsNotReadAgainUntilItsSizeOrTimeChanges) {
    // This test runs in its own process, not in a child, as the poll state has to last from one
    // call to the next.
    config::store_ui_is_english(true);
    // A Claude registry file.
    {
        test::TempDir root;
        // The same state goes through all three calls below; what it remembers of the failed file
        // is what is being tested.
        providers::agents::AgentsPollState state;
        state.registry_dir = root / "sessions";
        state.transcripts_dir = root / "projects";
        state.desktop_dir = root / "desktop";
        const fs::path file = state.registry_dir / "s.json";
        // The process id is the test's own, so the entry names a process that is running. Doubled
        // braces are fmt's way to write a single one.
        const std::string good = fmt::format(R"({{"pid":{},"sessionId":"s1","status":"busy"}})", ::getpid());
        write(file, padded("{broken", good.size() + 8));
        providers::agents::ErrorList errors;
        EXPECT_TRUE(providers::agents::claude_sessions(state, errors).empty());
        ASSERT_EQ(errors.size(), 1u);
        // Copied, because the list is cleared before the next call.
        const std::string first = errors[0];

        // The file is now valid but has the old size and time, so the next call must still give no
        // session and the old error. Reading it again would give one session.
        swap_unnoticed(file, padded(good, good.size() + 8));
        errors.clear();
        EXPECT_TRUE(providers::agents::claude_sessions(state, errors).empty());
        EXPECT_EQ(errors, std::vector<std::string>{first});  // the same failure, still reported

        // With the new time the file is read again, and the good content written before is found
        // at last.
        touch(file);
        errors.clear();
        EXPECT_EQ(providers::agents::claude_sessions(state, errors).size(), 1u);
        EXPECT_TRUE(errors.empty()) << joined(errors);
    }
    // A Codex rollout found under sessions (no database), whose first line is broken.
    {
        test::TempDir root;
        CodexHome home{root.path()};
        const fs::path rollout = home.codex() / "sessions/2026/01/02/rollout-x-t1.jsonl";
        const std::string meta = R"({"type":"session_meta","payload":{"cwd":"/"}})";
        // The broken first line is padded to the length of `meta`, and the second line is the same
        // in both versions. The whole file therefore keeps its size when `meta` takes the first
        // line's place, as `swap_unnoticed` requires.
        write(rollout, padded("not json", meta.size()) + "\n" + R"({"type":"event_msg","payload":{"type":"task_started"}})" + "\n");
        const std::string rest = R"({"type":"event_msg","payload":{"type":"task_started"}})";
        // Held over all three scans, so a missing session comes from the broken first line and not
        // from a lock let go.
        const int fd = home.hold();
        providers::agents::AgentsPollState state;
        state.codex_dir = home.codex();
        providers::agents::ErrorList errors;
        EXPECT_TRUE(providers::agents::codex_sessions(state, errors).empty());
        const std::string broken = fmt::format("{} 首行不是 session_meta", rollout.string());
        EXPECT_NE(joined(errors).find(broken), std::string::npos) << joined(errors);

        swap_unnoticed(rollout, meta + "\n" + rest + "\n");
        errors.clear();
        EXPECT_TRUE(providers::agents::codex_sessions(state, errors).empty());
        // The first line is good by now, yet the old complaint must be repeated: a remembered
        // failure stays visible at each scan.
        EXPECT_NE(joined(errors).find(broken), std::string::npos) << joined(errors);

        touch(rollout);
        errors.clear();
        EXPECT_EQ(providers::agents::codex_sessions(state, errors).size(), 1u) << joined(errors);
        // Only the complaint about the first line has to be gone; other entries in the list would
        // not fail this.
        EXPECT_EQ(joined(errors).find(broken), std::string::npos) << joined(errors);
        ::close(fd);
    }
}

TEST(OutsideReaders, AnImageOverThePixelLimitIsRefusedBeforeItIsDecoded) {
    // Only the header of a 20000×20000 PNG: decoding it whole would take
    // seconds and gigabytes; its size alone refuses it.
    test::TempDir root;
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end: 8 bytes of signature, 4 of length and 4 of chunk name make 16.
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // Width, then height, each with the highest byte first as PNG wants it: 20000 is 0x4E20, so
    // the bytes are 00 00 4E 20.
    for (uint32_t v : {20000u, 20000u})
        for (int shift : {24, 16, 8, 0}) header += static_cast<char>((v >> shift) & 0xff);
    // These 5 bytes complete the 13 that the chunk's length announces, after 4 for the width and 4
    // for the height.
    header += std::string("\x08\x02\0\0\0", 5);
    header += std::string("\x00\x00\x00\x00", 4);                            // IHDR's CRC (not checked)
    // With this end chunk the file has 16 + 8 + 5 + 4 + 12 = 45 bytes.
    header += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);              // Leptonica wants 40 bytes or more
    write(root / "huge.png", header);
    for (bool english : {true, false}) {
        config::store_ui_is_english(english);
        auto o = providers::screenshot::ocr_file((root / "huge.png").string());
        // Must stop here on success, since there would be no error to read below.
        ASSERT_FALSE(o);
        EXPECT_EQ(o.error().to_string(), english ? "The image is too large to recognize (20000×20000)"
                                                 : "图片太大（20000×20000），无法识别");
    }
}
