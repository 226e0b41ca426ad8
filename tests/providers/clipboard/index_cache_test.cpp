#include "providers/clipboard/index_cache.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "providers/clipboard/provider.hpp"
#include "shared/watch_flag.hpp"
#include "util/fs.hpp"

namespace cb = tovra::providers::clipboard;
namespace ic = tovra::providers::clipboard::index_cache;
namespace ck = tovra::providers::clipboard::capture_kind;
using tovra::test::ClipFixture;

namespace {

// Sets the history files' modification times `seconds` into the past, as
// they are when the history was last written that long ago.
void age_history(const std::filesystem::path& dir, int seconds) {
    const auto now = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    const timespec times[2] = {at, at};
    for (const char* name : {"clipboard.sqlite", "clipboard.sqlite-wal"}) {
        const auto p = dir / name;
        if (std::filesystem::exists(p)) {
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
        }
    }
}

// Another connection to the file: an edit that neither the store nor the
// index hears of, as a second process or a database tool makes it.
void edit_directly(const std::filesystem::path& dir, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "clipboard.sqlite").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

}  // namespace

// After each change of the history, made through the store or straight in
// the file, the next load reads the database and gives what a fresh read
// gives; the one after reads the cache and gives the same again. A change
// made within the last two seconds is read but not cached.
TEST(IndexCache, EveryChangeIsSeenAndTheCacheGivesWhatTheDatabaseGives) {
    ClipFixture f;
    f.open_store();
    f.save_text("first clip", cb::FrontApp{"Editor", std::string("org.example.editor")});
    f.save_text(std::string(5000, 'w') + " long");
    f.save_text("微信 支付 Report");
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Files{{"/a/b.txt", "/c/d.txt"}}, std::nullopt));
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{"png bytes", 640, 480, tovra::platform::ImageEncoding::Png},
                                 std::nullopt));
    const auto& dir = f.dir.path();
    int age = 600;
    auto load = [&] {
        auto r = ic::load(f.store(), dir, 4096);
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        return r ? std::move(*r) : ic::Loaded{};
    };
    auto check_after = [&](const char* step) {
        SCOPED_TRACE(step);
        age_history(dir, age -= 10);
        auto fresh = f.store().load_index_clips(4096);
        ASSERT_TRUE(fresh);
        const auto first = load();
        EXPECT_FALSE(first.from_cache);
        tovra::test::expect_same_clips(first.clips, *fresh);
        const auto second = load();
        EXPECT_TRUE(second.from_cache);
        tovra::test::expect_same_clips(second.clips, *fresh);
    };
    check_after("no cache yet");
    EXPECT_TRUE(std::filesystem::exists(dir / ic::FILE_NAME));

    f.save_text("added through the store");
    check_after("a copy");
    const int64_t first_id = f.state->index[f.state->index.size() - 1].id;
    ASSERT_TRUE(cb::toggle_pin(*f.state, first_id, true));
    check_after("a pin");
    ASSERT_TRUE(f.store().touch(first_id, *f.wall + 5));
    check_after("a clip moved to the top");
    ASSERT_TRUE(cb::delete_clip(*f.state, f.state->index[0].id));
    EXPECT_FALSE(std::filesystem::exists(dir / ic::FILE_NAME));  // no copy of the deleted clip stays
    check_after("a delete");
    // The same rows, ids and order: only a text and a pin differ.
    edit_directly(dir, "UPDATE clips SET content = 'edited elsewhere' WHERE content = 'first clip'");
    check_after("an edit in the file");
    edit_directly(dir, "UPDATE clips SET pinned = 1 - pinned");
    check_after("every pin flipped in the file");

    // A change just made is read, not cached, until it is two seconds old.
    edit_directly(dir, "UPDATE clips SET copied_at = copied_at + 1");
    for (int i = 0; i < 2; ++i) {
        auto fresh = f.store().load_index_clips(4096);
        ASSERT_TRUE(fresh);
        const auto loaded = load();
        EXPECT_FALSE(loaded.from_cache);
        tovra::test::expect_same_clips(loaded.clips, *fresh);
        EXPECT_FALSE(std::filesystem::exists(dir / ic::FILE_NAME));  // the older history's cache is gone
    }
    check_after("the recent change, settled");

    // A replaced file is another file, whatever its times.
    {
        ASSERT_TRUE(cb::save_capture(*f.state, ck::Text{"one more"}, std::nullopt));
        f.state->store.reset();
        std::filesystem::copy_file(dir / "clipboard.sqlite", dir / "copy.sqlite");
        std::filesystem::rename(dir / "copy.sqlite", dir / "clipboard.sqlite");
        std::filesystem::remove(dir / "clipboard.sqlite-wal");
        f.open_store();
    }
    check_after("the database file replaced");
}

// A clip removed from the history leaves no copy in the cache.
TEST(IndexCache, PruningAndClearingRemoveTheCache) {
    ClipFixture f;
    f.open_store();
    f.save_text("old secret");
    *f.wall += 40LL * 86'400'000;
    f.save_text("recent");
    const auto& dir = f.dir.path();
    const auto file = dir / ic::FILE_NAME;
    auto cache_again = [&](int age) {
        age_history(dir, age);
        ASSERT_TRUE(ic::load(f.store(), dir, 4096));
        ASSERT_TRUE(std::filesystem::exists(file));
    };
    cache_again(60);
    auto kept = cb::prune_expired(*f.state, 50);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 0u);
    EXPECT_TRUE(std::filesystem::exists(file));  // nothing removed, nothing to forget
    auto pruned = cb::prune_expired(*f.state, 30);
    ASSERT_TRUE(pruned);
    EXPECT_EQ(*pruned, 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
    cache_again(50);
    ASSERT_TRUE(cb::clear_history(*f.state));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A writer killed between writing and renaming leaves its temporary file,
// a copy of the history: deleting a clip removes it with the cache, and the
// next write replaces it.
TEST(IndexCache, ATemporaryFileAKilledWriterLeftGoesWithTheCache) {
    ClipFixture f;
    f.open_store();
    f.save_text("secret");
    f.save_text("kept");
    const auto& dir = f.dir.path();
    const auto temp = tovra::util::temp_path_for(dir / ic::FILE_NAME);
    auto leave_temp = [&] { std::ofstream(temp, std::ios::binary) << "secret, half written"; };
    age_history(dir, 60);
    leave_temp();
    ASSERT_TRUE(ic::load(f.store(), dir, 4096));
    EXPECT_TRUE(std::filesystem::exists(dir / ic::FILE_NAME));
    EXPECT_FALSE(std::filesystem::exists(temp));  // the write took it over
    leave_temp();
    ASSERT_TRUE(cb::delete_clip(*f.state, f.state->index[1].id));
    EXPECT_FALSE(std::filesystem::exists(dir / ic::FILE_NAME));
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(IndexCache, ADamagedOrForeignCacheIsNotRead) {
    ClipFixture f;
    f.open_store();
    f.save_text("alpha");
    f.save_text("beta");
    const auto& dir = f.dir.path();
    age_history(dir, 60);
    auto fresh = f.store().load_index_clips(4096);
    ASSERT_TRUE(fresh);
    const ic::Key key = ic::key_of(dir);
    ASSERT_TRUE(ic::write(dir, key, 4096, *fresh));
    ASSERT_TRUE(ic::read(dir, key, 4096));
    EXPECT_FALSE(ic::read(dir, key, 2000));  // cut at another length
    ic::Key other = key;
    other.database.size += 1;
    EXPECT_FALSE(ic::read(dir, other, 4096));

    const auto file = dir / ic::FILE_NAME;
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (size_t at : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_FALSE(ic::read(dir, key, 4096)) << "byte " << at;
        const auto loaded = ic::load(f.store(), dir, 4096);
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(loaded->from_cache);
        tovra::test::expect_same_clips(loaded->clips, *fresh);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(ic::read(dir, key, 4096));
    // The load above wrote the cache anew; it is the user's alone.
    struct stat st {};
    ASSERT_TRUE(ic::load(f.store(), dir, 4096));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A provider started from the cache has the index of one started from the
// database: the same entries, titles and search texts, in the same order.
TEST(IndexCache, AProviderStartedFromTheCacheHasTheSameIndex) {
    ClipFixture f;
    f.open_store();
    for (int i = 0; i < 40; ++i) f.save_text("clip number " + std::to_string(i) + (i % 3 ? "" : "\nsecond line"));
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{"tiff bytes", 10, 20, tovra::platform::ImageEncoding::Tiff},
                                 std::nullopt));
    age_history(f.dir.path(), 60);
    std::filesystem::remove(f.dir.path() / ic::FILE_NAME);
    cb::WATCH_ENABLED.store(false);
    auto start = [&] {
        auto p = std::make_shared<cb::ClipboardProvider>(f.services(), [](cb::WatcherState) { return tovra::Status{}; });
        EXPECT_TRUE(p->start());
        return p;
    };
    const auto from_database = start();
    ASSERT_TRUE(std::filesystem::exists(f.dir.path() / ic::FILE_NAME));
    const auto from_cache = start();
    cb::WATCH_ENABLED.store(true);
    const auto& a = from_cache->state()->index;
    const auto& b = from_database->state()->index;
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), 41u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].title(), b[i].title());
        EXPECT_EQ(a[i].search_title(), b[i].search_title());
        EXPECT_EQ(a[i].search_text(), b[i].search_text());
        EXPECT_EQ(a[i].count, b[i].count);
        EXPECT_EQ(a[i].kind, b[i].kind);
        EXPECT_EQ(a[i].pinned, b[i].pinned);
        EXPECT_EQ(a[i].image != nullptr, b[i].image != nullptr);
        if (a[i].image && b[i].image) {
            EXPECT_EQ(a[i].image->path, b[i].image->path);
        }
    }
    EXPECT_EQ(from_cache->query("clip number 3", {}).size(), from_database->query("clip number 3", {}).size());
}
