// The index cache against real folders: every rebuild that takes entries
// from the cache must publish what reading every entry publishes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "fixture.hpp"
#include "providers/apps/cache.hpp"
#include "providers/apps/index.hpp"
#include "util/fs.hpp"

namespace apps = tovra::providers::apps;
namespace fs = std::filesystem;
using tovra::test::AppsFixture;

namespace {

// Everything an entry shows, in one comparable text.
std::string describe(const apps::AppIndex::Snapshot& snapshot) {
    std::string out;
    const tovra::matcher::Query a("a");
    for (size_t i = 0; i < snapshot.list->size(); ++i) {
        const auto e = (*snapshot.list)[i];
        out += std::string(e.path()) + "|" + std::string(e.real_path()) + "|" + std::string(e.name()) + "|" +
               e.display_path() + "|" + std::string(e.alt_name().value_or("-")) + "|" +
               std::string(e.version().value_or("-")) + "|";
        for (size_t k = 0; k < e.name_count(); ++k) {
            out += std::string(e.name_at(k)) + ",";
            // The keys come from the cache or are made anew: they must match as
            // keys made from the names now do.
            const auto view = snapshot.keys->name(snapshot.keys->first_name(i) + k);
            const auto fresh = tovra::matcher::SearchKeys::make(e.name_at(k));
            for (std::string_view q : {"a", "ca", "jsq", "jisuanqi", "no", "zz"})
                out += tovra::matcher::match_keys(tovra::matcher::Query(q), view) ==
                               tovra::matcher::match_keys(tovra::matcher::Query(q), fresh)
                           ? ""
                           : "!";
            out += tovra::matcher::match_keys(a, view) ? "+" : "-";
        }
        out += "\n";
    }
    return out;
}

// A stored cache's entries as records, changed and stored again.
struct Stored {
    apps::CacheContents contents;
    std::vector<apps::AppEntry> entries() const { return tovra::test::entries_of(contents.list); }
    std::string encode(const apps::CacheContext& context, const std::vector<apps::AppEntry>& entries) const {
        const apps::AppList list(entries, context.home);
        const apps::AppKeys keys(list);
        return apps::encode_cache(context, contents.files, list, keys.flat());
    }
};

struct CacheTest : ::testing::Test, AppsFixture {
    fs::path cache_file() const { return dir.path() / "data/apps-index.cache"; }
    apps::IndexCache cache() const { return {cache_file(), std::chrono::nanoseconds(0)}; }

    std::string built(const std::optional<apps::IndexCache>& with) {
        apps::AppIndex index;
        auto r = apps::rebuild(index, apps::application_roots(home().string()), home().string(), with);
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        return describe(index.snapshot_with_keys());
    }
    // The cached rebuild next to a full read of the same folders.
    void expect_same_as_fresh(const std::string& step) {
        const std::string fresh = built(std::nullopt);
        EXPECT_EQ(built(cache()), fresh) << step;
        EXPECT_EQ(built(cache()), fresh) << step << " (from the rewritten cache)";
    }
    std::optional<Stored> stored() const {
        auto bytes = tovra::util::read_file(cache_file());
        if (!bytes) return std::nullopt;
        auto contents = apps::decode_cache(std::move(*bytes), {home().string(), "GNOME"});
        if (!contents) return std::nullopt;
        return Stored{std::move(*contents)};
    }
    void seed() {
        write(sys1() / "calc.desktop", app("Calculator", "Name[zh_CN]=计算器\nX-AppVersion=2\n"));
        write(sys1() / "kde/dolphin.desktop", app("Dolphin"));
        write(sys1() / "hidden.desktop", app("Hidden", "NoDisplay=true\n"));
        write(user() / "notes.desktop", app("Notes", "Comment=Take notes\n"));
        write(sys2() / "viewer.desktop", app("Viewer"));
        write(sys2() / "other.desktop", app("Other"));
        fs::create_symlink(sys2() / "viewer.desktop", user() / "viewer-link.desktop");
    }
};

// Rewrites a file with new bytes of the same length, a little later, so only
// its times tell the change.
void rewrite_same_size(const fs::path& file, const std::string& from, const std::string& to) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(from.size(), to.size());
    text.replace(at, from.size(), to);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

TEST_F(CacheTest, EveryChangeUnderTheFoldersIsSeen) {
    seed();
    expect_same_as_fresh("first build");
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->contents.files.size(), 7u);  // the hidden entry too, as not shown
    EXPECT_EQ(stored()->contents.list.size(), 6u);

    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"name changed, same size", [&] { rewrite_same_size(sys1() / "calc.desktop", "Calculator", "Calcolator"); }},
        {"entry grown", [&] { write(user() / "notes.desktop", app("Notes Plus")); }},
        {"entry added", [&] { write(sys2() / "added.desktop", app("Added")); }},
        {"entry in a new sub-folder", [&] { write(sys1() / "games/chess.desktop", app("Chess")); }},
        {"entry removed", [&] { fs::remove(sys2() / "other.desktop"); }},
        {"hidden one shown", [&] { write(sys1() / "hidden.desktop", app("Hidden")); }},
        {"shown one hidden", [&] { write(sys1() / "kde/dolphin.desktop", app("Dolphin", "Hidden=true\n")); }},
        {"user entry now overrides a system one", [&] { write(user() / "added.desktop", app("Added By User")); }},
        {"link target changed", [&] { rewrite_same_size(sys2() / "viewer.desktop", "Viewer", "Vuewer"); }},
        {"link pointed elsewhere",
         [&] {
             fs::remove(user() / "viewer-link.desktop");
             fs::create_symlink(sys1() / "calc.desktop", user() / "viewer-link.desktop");
         }},
        {"entry replaced by rename",
         [&] {
             write(dir.path() / "staged.desktop", app("Renamed In"));
             fs::rename(dir.path() / "staged.desktop", sys2() / "viewer.desktop");
         }},
        {"entry becomes unreadable as an entry", [&] { write(sys2() / "added.desktop", "not an entry\n"); }},
    };
    for (const auto& [step, change] : steps) {
        // A clock tick first: a folder's times, like a file's, are what tell
        // its change (the cache's settle time is 0 here).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        change();
        expect_same_as_fresh(step);
    }
}

TEST_F(CacheTest, UnchangedFoldersAreNotListedAgain) {
    seed();
    expect_same_as_fresh("first build");
    const fs::path folders_file = cache_file().parent_path() / apps::FOLDERS_FILE;
    auto bytes = tovra::util::read_file(folders_file);
    ASSERT_TRUE(bytes);
    auto listing = apps::decode_folders(*bytes);
    ASSERT_TRUE(listing);
    // Every folder walked, in path order: the three roots and the sub-folder kde.
    std::vector<std::string> paths;
    for (const auto& f : listing->folders) paths.emplace_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{sys1().string(), (sys1() / "kde").string(), sys2().string(),
                                               user().string()}));
    // A listing that says a folder with its present times holds less is
    // what the walk takes: the folder is not listed again.
    for (auto& f : listing->folders)
        if (f.path == sys2().string()) std::erase(f.names, std::string_view("viewer.desktop"));
    ASSERT_TRUE(tovra::util::save_atomic(folders_file, apps::encode_folders(listing->folders)));
    const std::string taken = "\n" + built(cache());
    EXPECT_EQ(taken.find("\n" + (sys2() / "viewer.desktop").string() + "|"), std::string::npos) << taken;
    EXPECT_NE(taken.find("\n" + (user() / "viewer-link.desktop").string() + "|"), std::string::npos)
        << "the other folders as they are";

    // An entry edited in place changes its own times only: it is read again
    // in a folder that is not listed.
    rewrite_same_size(sys2() / "other.desktop", "Other", "Otter");
    EXPECT_NE(built(cache()).find("|Otter|"), std::string::npos);
    // A name added changes the folder's times: it is listed again, and so
    // the entry the listing lacked is back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write(sys2() / "added.desktop", app("Added"));
    expect_same_as_fresh("folder changed");
}

TEST_F(CacheTest, DamagedFolderListingsAreIgnored) {
    seed();
    const std::string fresh = built(std::nullopt);
    built(cache());
    const fs::path folders_file = cache_file().parent_path() / apps::FOLDERS_FILE;
    auto good = tovra::util::read_file(folders_file);
    ASSERT_TRUE(good);
    std::string flipped = *good;
    flipped[flipped.size() / 2] ^= 0x01;
    for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"garbage", "not a listing"}, {"truncated", good->substr(0, good->size() - 9)}, {"one bit changed", flipped}}) {
        EXPECT_FALSE(apps::decode_folders(bytes)) << what;
        ASSERT_TRUE(tovra::util::save_atomic(folders_file, bytes));
        EXPECT_EQ(built(cache()), fresh) << what;
        auto rewritten = tovra::util::read_file(folders_file);
        ASSERT_TRUE(rewritten);
        EXPECT_TRUE(apps::decode_folders(*rewritten)) << what << ": written again";
    }
    // Names a listing never gives are refused, however well sealed.
    for (const std::string_view bad : {".hidden", "a/b", ""}) {
        std::vector<apps::ListedFolder> folders{{"/x", {}, {"a.desktop", bad}}};
        EXPECT_FALSE(apps::decode_folders(apps::encode_folders(folders))) << bad;
    }
    std::vector<apps::ListedFolder> unordered{{"/x", {}, {"b.desktop", "a.desktop"}}};
    EXPECT_FALSE(apps::decode_folders(apps::encode_folders(unordered)));
}

TEST_F(CacheTest, ALargeFolderIsCachedAsRead) {
    // Enough names for the walk's parallel look-ups and a cache of more than a megabyte.
    for (int i = 0; i < 3000; ++i)
        write(sys1() / fmt::format("org.example.app-{:04d}.desktop", (i * 7919) % 3000),
              app(fmt::format("Application Number {}", i), i % 5 ? "" : "Name[zh_CN]=应用程序\n"));
    expect_same_as_fresh("first build");
    expect_same_as_fresh("again, from the folder's listing");
    auto bytes = tovra::util::read_file(cache_file());
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), 1u << 20);
    // The sum is zlib's CRC-32 of the bytes between the first line and the
    // sum, as every earlier build wrote it.
    const std::string_view magic = "tovra apps index\n";
    const std::string_view body = std::string_view(*bytes).substr(magic.size(), bytes->size() - magic.size() - 4);
    uint32_t stored = 0;
    std::memcpy(&stored, bytes->data() + bytes->size() - 4, 4);
    EXPECT_EQ(stored, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    // Damage late in the file is caught as well as early.
    for (const size_t at : {magic.size() + 10, bytes->size() - 100}) {
        std::string damaged = *bytes;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(apps::decode_cache(damaged, {home().string(), "GNOME"})) << at;
    }
}

TEST_F(CacheTest, EntriesReadInManyChunksAreCachedAsRead) {
    // Enough files for several reading chunks, with hidden ones between the
    // shown ones, so each chunk's entries sit at other places in the list.
    for (int i = 0; i < 900; ++i) {
        const std::string n = fmt::format("{:04d}", i);
        write(sys1() / ("app-" + n + ".desktop"),
              app("App " + n, i % 7 == 3 ? "NoDisplay=true\n" : fmt::format("Name[zh_CN]=应用{}\n", n)));
    }
    expect_same_as_fresh("first build");
    auto cached = stored();
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->contents.files.size(), 900u);
    size_t shown = 0;
    for (const auto& f : cached->contents.files) {
        const std::string n(f.path.substr(f.path.size() - std::string_view("0000.desktop").size(), 4));
        EXPECT_EQ(f.shown(), std::stoi(n) % 7 != 3) << f.path;
        if (f.shown()) {
            ++shown;
            EXPECT_EQ(cached->contents.list[f.entry].name(), "App " + n) << f.path;
        }
    }
    EXPECT_EQ(shown, 900u - 129u);
}

TEST_F(CacheTest, UnchangedEntriesComeFromTheCache) {
    seed();
    built(cache());
    // A cache whose record of an unchanged file says something else is what
    // the rebuild publishes: the file is not read again.
    auto cached = stored();
    ASSERT_TRUE(cached);
    auto entries = cached->entries();
    for (auto& e : entries)
        if (e.name == "Dolphin") e.name = e.names[0].text = "From The Cache";
    ASSERT_TRUE(tovra::util::save_atomic(cache_file(), cached->encode({home().string(), "GNOME"}, entries)));
    EXPECT_NE(built(cache()).find("|From The Cache|"), std::string::npos);
    // Touching the file (same bytes, new times) makes it read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::last_write_time(sys1() / "kde/dolphin.desktop", fs::file_time_type::clock::now());
    EXPECT_EQ(built(cache()).find("|From The Cache|"), std::string::npos);
}

TEST_F(CacheTest, EntriesWhoseAnswerIsNotInTheFileAreReadEveryTime) {
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    env.set("PATH", bin.c_str());
    write(sys1() / "tool.desktop", app("Tool", "TryExec=tovra-cache-test-tool\n"));
    write(sys1() / "plain.desktop", app("Plain"));
    EXPECT_EQ(built(cache()).find("|Tool|"), std::string::npos);
    // The program appears; the entry file itself is unchanged.
    write(bin / "tovra-cache-test-tool", "#!/bin/sh\n");
    fs::permissions(bin / "tovra-cache-test-tool", fs::perms::owner_all);
    EXPECT_NE(built(cache()).find("|Tool|"), std::string::npos);

    // A file changed just now is not cached yet: its times may not show a
    // change made within the same clock tick.
    write(sys1() / "fresh.desktop", app("Fresh"));
    apps::AppIndex index;
    ASSERT_TRUE(apps::rebuild(index, apps::application_roots(home().string()), home().string(),
                              apps::IndexCache{cache_file()}));
    const auto cached = stored();
    ASSERT_TRUE(cached);
    for (const auto e : cached->contents.list) EXPECT_NE(e.name(), "Fresh");
    for (const auto& f : cached->contents.files) EXPECT_FALSE(f.path.ends_with("fresh.desktop"));
}

TEST_F(CacheTest, DamagedOrForeignCachesAreIgnoredAndRebuilt) {
    seed();
    const std::string fresh = built(std::nullopt);
    built(cache());
    auto good = tovra::util::read_file(cache_file());
    ASSERT_TRUE(good);
    std::string flipped = *good;
    flipped[flipped.size() / 2] ^= 0x20;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty", ""},
        {"garbage", "\x7f" "ELF not a cache at all"},
        {"truncated", good->substr(0, good->size() / 2)},
        {"one byte changed", flipped},
        {"trailing bytes", *good + "x"},
        {"made for another home", stored()->encode({"/home/someone-else", "GNOME"}, stored()->entries())},
        {"made for another desktop", stored()->encode({home().string(), "KDE"}, stored()->entries())},
        {"another format version", std::string("tovra apps index\n") + std::string("\x09\0\0\0", 4) + good->substr(21)},
    };
    for (const auto& [what, bytes] : files) {
        {
            std::ofstream out(cache_file(), std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        EXPECT_EQ(built(cache()), fresh) << what;
        EXPECT_TRUE(stored()) << what << ": rewritten as a cache of this format";
    }
    struct stat st {};
    ASSERT_EQ(::stat(cache_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(tovra::util::temp_path_for(cache_file())));
}

TEST(AppCachePaths, OrderOfTextsIsTheOrderOfPaths) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"/a/b", "/a-b"}, {"/a", "/a-b"}, {"/a/b", "/a/b/c"}, {"/a/b.desktop", "/a/b/c.desktop"},
        {"/a/z", "/a0"},  {"/x/é", "/x/z"}, {"/x/a b", "/x/a"},  {"/same", "/same"},
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(apps::path_before(a, b), fs::path(a) < fs::path(b)) << a << " vs " << b;
        EXPECT_EQ(apps::path_before(b, a), fs::path(b) < fs::path(a)) << b << " vs " << a;
        EXPECT_EQ(apps::path_order_key(a) < apps::path_order_key(b), fs::path(a) < fs::path(b)) << a << " vs " << b;
        EXPECT_EQ(apps::path_order_key(b) < apps::path_order_key(a), fs::path(b) < fs::path(a)) << b << " vs " << a;
    }
}
