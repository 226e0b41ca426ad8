/*
 * Checks the store of recently used results: its JSON format, its size cap, and how the list in
 * memory, the file on disk and the published list of ids stay in step. Tests drive a store through
 * record, update_entry and entries, then read history.json directly and compare it with what the
 * store returns. Several let a second store, or a direct write to the file, stand in for another
 * process. Cases with broken files capture stderr, because failures are reported there while the
 * store carries on with a usable list.
 */
#include "history/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "support.hpp"

using namespace tovra;
using namespace tovra::testing;
using history::Entry;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Member order matters: dir is built before store and destroyed after it, so the folder exists for
// the store's whole life. The callback captures this, so a Fixture has to stay where it was
// constructed.
struct Fixture {
    TempDir dir{"history"};
    history::Store store{[this]() -> Result<std::filesystem::path> { return dir.path(); }};
    std::filesystem::path file() const { return dir.path() / "history.json"; }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the store's next read.
    void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
    // The UI language is state outside the fixture and one test switches it to false. Setting it
    // here keeps the result of a test independent of which one ran before.
    Fixture() { config::store_ui_is_english(true); }
};

// Builds one entry as JSON text. The extra argument sits where the badge goes and must bring its
// own trailing comma; passing an empty string therefore yields valid JSON that lacks the required
// badge.
std::string entry_json(const std::string& id, const std::string& extra = R"("badge":"B",)") {
    return R"({"id":")" + id + R"(","title":"T","subtitle":"S",)" + extra +
           R"("icon":null,"icon_is_file":false,"symbol":null,"query":"q","scope":null,"at_ms":1,"lang":null})";
}

}  // namespace

TEST(History, RoundTripWritesTheCompactFormatAndReadsItBack) {
    Fixture f;
    ResultItem r = item("apps:calc", "计算器 \"calc\"", 0, "应用");
    r.subtitle = "/usr/bin/calc";
    r.icon = Icon::symbol("calculator", Tint::Gray);
    // Must come before record, which stores the language with the entry: false here gives the
    // "lang":"zh" expected below.
    config::store_ui_is_english(false);
    f.store.record(r, "js", std::optional<std::string_view>("apps"));
    std::string text = slurp(f.file());
    // The time of recording can't be predicted, so it is taken from the store and spliced into the
    // expected text.
    auto at = f.store.entries()[0].at_ms;
    EXPECT_EQ(text, R"([{"id":"apps:calc","title":"计算器 \"calc\"","subtitle":"/usr/bin/calc","badge":"应用",)"
                    R"("icon":null,"icon_is_file":false,"symbol":["calculator","Gray"],"query":"js","scope":"apps",)"
                    R"("at_ms":)" + std::to_string(at) + R"(,"lang":"zh"}])");
    // Tells milliseconds from seconds: a present-day count of seconds since 1970 has ten digits
    // and would fail.
    EXPECT_GT(at, 1600000000000u);
    struct stat st {};
    ASSERT_EQ(::stat(f.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // queries and titles are private

    auto parsed = history::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, f.store.entries());

    // Every icon kind comes back as itself.
    for (const Icon& icon : {Icon::none(), Icon::named("star"), Icon::file("/a b"), Icon::image("/p.png"),
                             Icon::glyph_text("😀"), Icon::symbol("globe", Tint::Teal)}) {
        Entry e;
        // Takes each icon through the whole path: split into fields, put on an entry, serialized,
        // parsed and rebuilt. An icon of kind None comes back as no icon at all, hence the
        // separate check below.
        history::set_icon_fields(e, history::icon_fields(icon));
        auto back = history::parse(history::serialize({e}));
        ASSERT_TRUE(back) << back.error().to_string();
        auto got = history::entry_icon((*back)[0]);
        if (icon.kind == Icon::Kind::None) EXPECT_FALSE(got);
        else EXPECT_EQ(got, icon);
    }
    EXPECT_EQ(history::serialize({}), "[]");
}

TEST(History, RecordingMovesToFrontCapsAtThirtyAndSkipsRecentRows) {
    Fixture f;
    // Records p:0 to p:30, 31 ids for 30 places. The newest goes to the front, so p:0 falls off
    // the end and p:1 becomes the last.
    for (int i = 0; i < 31; ++i) f.store.record(item("p:" + std::to_string(i), "t", 0), "", std::nullopt);
    auto list = f.store.entries();
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front().id, "p:30");
    EXPECT_EQ(list.back().id, "p:1");

    // p:5 is already in the list, so it moves to the front with the new query instead of being
    // added. The size stays at 30 and the id occurs once.
    f.store.record(item("p:5", "new title", 0), "again", std::nullopt);
    list = f.store.entries();
    EXPECT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front().id, "p:5");
    EXPECT_EQ(list.front().query, "again");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Entry& e) { return e.id == "p:5"; }), 1);

    std::string before = slurp(f.file());
    // An id with the recent: prefix is not recorded, nor does it move the p:5 it refers to. Both
    // the list and the bytes of the file must stay as they were.
    f.store.record(item("recent:p:5", "t", 0), "", std::nullopt);
    EXPECT_EQ(f.store.entries(), list);
    EXPECT_EQ(slurp(f.file()), before);
}

TEST(History, FortyEntriesLoadWholeAndTheNextRecordingCuts) {
    Fixture f;
    std::string text = "[";
    // The cap applies when recording, not when loading: all 40 entries are read, then one new
    // record makes 41 and cuts the list to 30.
    for (int i = 0; i < 40; ++i) text += (i ? "," : "") + entry_json("p:" + std::to_string(i));
    f.write(text + "]");
    EXPECT_EQ(f.store.entries().size(), 40u);
    f.store.record(item("p:new", "t", 0), "", std::nullopt);
    EXPECT_EQ(f.store.entries().size(), 30u);
}

TEST(History, LenientAndStrictReading) {
    // Accepted: an extra key, absent optional keys, the one-key tint object.
    auto ok = history::parse(
        R"( [{"id":"a","title":"T","subtitle":"S","badge":"B","icon_is_file":false,"query":"","at_ms":0,"extra":[1]},)"
        R"({"id":"b","title":"T","subtitle":"S","badge":"B","icon_is_file":false,"query":"","at_ms":0,)"
        R"("symbol":["x",{"Gray":null}]}] )");
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_FALSE((*ok)[0].lang);
    EXPECT_FALSE((*ok)[0].scope);
    // The tint may be a plain string or an object with one key, so {"Gray":null} reads the same as
    // "Gray".
    EXPECT_EQ((*ok)[1].symbol, std::make_pair(std::string("x"), Tint::Gray));

    // Apart from the last two, which break the top-level shape, each text spoils a single entry:
    // tint names are case-sensitive, a symbol needs both parts, types must match and at_ms can't
    // be negative. One bad entry rejects the whole text.
    for (const std::string& bad : std::vector<std::string>{
             "[" + entry_json("a", "") + "]",                                      // no badge
             "[" + entry_json("a", R"("badge":"B","badge":"C",)") + "]",          // repeated key
             R"([{"id":"a","title":"T","subtitle":"S","badge":"B","icon_is_file":false,"query":"","at_ms":0,"symbol":["x","gray"]}])",
             R"([{"id":"a","title":"T","subtitle":"S","badge":"B","icon_is_file":false,"query":"","at_ms":0,"symbol":["x"]}])",
             R"([{"id":"a","title":"T","subtitle":"S","badge":"B","icon_is_file":"no","query":"","at_ms":0}])",
             R"([{"id":"a","title":"T","subtitle":"S","badge":"B","icon_is_file":false,"query":"","at_ms":-1}])",
             "[] []",
             "{}",
         }) {
        EXPECT_FALSE(history::parse(bad)) << bad;
    }
}

TEST(History, CorruptFileIsReportedAndLeftUntilTheNextSave) {
    Fixture f;
    f.write("[" + entry_json("a", "") + "]");
    ::testing::internal::CaptureStderr();
    auto list = f.store.entries();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(list.empty());
    // Searching backwards from position 0 makes this a prefix test, so more text may follow the
    // named field.
    EXPECT_EQ(err.rfind("tovra: 读取最近使用失败，从空开始：解析 " + f.file().string() + ": missing field `badge`", 0),
              0u)
        << err;
    EXPECT_EQ(slurp(f.file()), "[" + entry_json("a", "") + "]");  // untouched
    f.store.record(item("p:1", "t", 0), "", std::nullopt);
    EXPECT_TRUE(history::parse(slurp(f.file())));

    // A missing file is silent.
    TempDir empty("history-empty");
    history::Store fresh([&]() -> Result<std::filesystem::path> { return empty.path(); });
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(fresh.entries().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(History, SaveFailureKeepsTheListInMemory) {
    Fixture f;
    EXPECT_TRUE(f.store.entries().empty());  // loaded (no file) before the folder appears
    // A folder in the file's place: the rename fails, for root as well.
    std::filesystem::create_directories(f.file() / "occupied");
    ::testing::internal::CaptureStderr();
    f.store.record(item("p:1", "t", 0), "", std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The record stays in the list although it could not be written, so a failed save doesn't undo
    // the change.
    EXPECT_EQ(f.store.entries().size(), 1u);
    EXPECT_NE(err.find("tovra: 保存最近使用失败：写入 " + f.file().string()), std::string::npos) << err;
}

// Changes made by another process since this one loaded the list are kept:
// every change is applied to the file as it is now.
TEST(History, ChangesApplyToTheFileAsAnotherProcessLeftIt) {
    Fixture f;
    f.store.record(item("p:mine", "t", 0), "", std::nullopt);
    // A second store on the same folder plays the other process. It shares nothing with the first
    // but the file.
    history::Store other([&]() -> Result<std::filesystem::path> { return f.dir.path(); });
    other.record(item("p:theirs", "t", 0), "", std::nullopt);
    // The first store's own list doesn't hold p:theirs yet. It has to re-read the file before
    // adding p:mine-2, or its save would drop that entry.
    f.store.record(item("p:mine-2", "t", 0), "", std::nullopt);
    auto on_disk = history::parse(slurp(f.file()));
    ASSERT_TRUE(on_disk);
    std::vector<std::string> ids;
    for (const auto& e : *on_disk) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"p:mine-2", "p:theirs", "p:mine"}));
    EXPECT_EQ(f.store.entries(), *on_disk);

    // An update of an entry the other process recorded finds it.
    other.update_entry("p:mine-2", [](Entry& e) { e.title = "refreshed"; });
    // The second store last saw two entries, so it too must re-read to find p:mine-2. The update
    // changes the entry in place: it stays first and the count stays 3.
    EXPECT_EQ((*history::parse(slurp(f.file())))[0].title, "refreshed");
    EXPECT_EQ((*history::parse(slurp(f.file()))).size(), 3u);
}

// A broken history.json is kept as history.json.unreadable, at start and when
// a change finds one, before the next save replaces it.
TEST(History, UnreadableFileIsKeptBeforeTheFirstSave) {
    Fixture f;
    const std::string bad = "[" + entry_json("a", "") + "]";
    f.write(bad);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(f.store.entries().empty());
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::string copy = f.file().string() + ".unreadable";
    // The leading newline in the searched text requires the backup message to start a line of its
    // own, after the read error.
    EXPECT_NE(err.find("\ntovra: 原文件已备份到 " + copy + "\n"), std::string::npos) << err;
    EXPECT_EQ(slurp(copy), bad);
    f.store.record(item("p:1", "t", 0), "", std::nullopt);
    // The save replaced history.json but left the backup alone.
    EXPECT_EQ(slurp(copy), bad);
    EXPECT_TRUE(history::parse(slurp(f.file())));

    // Broken again while running: kept (said once), and the list in memory is saved with the change.
    f.write("not json");
    ::testing::internal::CaptureStderr();
    f.store.record(item("p:2", "t", 0), "", std::nullopt);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("tovra: 读取最近使用失败，沿用当前列表：解析 " + f.file().string())) << err;
    EXPECT_NE(err.find("tovra: 原文件已备份到 " + copy), std::string::npos) << err;
    // A later broken file overwrites the earlier backup, so the copy holds the most recent
    // unreadable text.
    EXPECT_EQ(slurp(copy), "not json");
    auto list = history::parse(slurp(f.file()));
    ASSERT_TRUE(list);
    // The list in memory stands in for the unreadable file: p:2 goes in front of the p:1 recorded
    // earlier.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].id, "p:1");
}

namespace {
std::vector<std::string> ids_of(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}
}  // namespace

TEST(History, ConcurrentChangesLeaveTheFileHoldingTheLatestList) {
    Fixture f;
    std::vector<std::thread> threads;
    std::atomic<bool> writing{true};
    // A reader of the published ids sees one whole list at a time.
    std::thread reader([&] {
        while (writing.load()) {
            // Null until the list has been loaded, which the reader may well see before the first
            // writer gets going.
            if (auto ids = f.store.loaded_ids()) {
                std::set<std::string> unique(ids->begin(), ids->end());
                // A duplicate id or a list over the cap would mean that a half-finished change had
                // been published.
                EXPECT_EQ(unique.size(), ids->size());
                EXPECT_LE(ids->size(), history::MAX_ENTRIES);
            }
            std::this_thread::yield();
        }
    });
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Multiplying by 100 keeps the threads' ids apart, for example 0 to 24 and 100 to
                // 124. Together they make 100 distinct ids, well past the cap, so entries are
                // being cut while others are added.
                f.store.record(item("p:" + std::to_string(t * 100 + i), "t", 0), "q", std::nullopt);
                f.store.update_entry("p:" + std::to_string(t * 100 + i), [](Entry& e) { e.title = "u"; });
            }
        });
    }
    for (auto& th : threads) th.join();
    // Cleared after the writers are joined, so the reader runs alongside all of their changes and
    // then leaves its loop. It must be joined before the test ends, since destroying a running
    // std::thread terminates the program.
    writing = false;
    reader.join();
    auto on_disk = history::parse(slurp(f.file()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, f.store.entries());
    EXPECT_EQ(*f.store.loaded_ids(), ids_of(*on_disk));
}

// The ids a search reads without the store's lock follow every change of the
// list: a load, each change of this process, and what another process left
// in the file when a change re-reads it, changed by it or not.
TEST(History, TheIdsSnapshotFollowsEveryChangeOfTheList) {
    const std::string two = "[" + entry_json("p:a") + "," + entry_json("p:b") + "]";
    struct Case {
        const char* name;
        std::optional<std::string> file;  // history.json before the store is first used
        std::function<void(Fixture&)> act;
        std::vector<std::string> want;
    };
    const auto record = [](Fixture& f, const std::string& id) { f.store.record(item(id, "t", 0), "", std::nullopt); };
    std::vector<std::string> capped;
    // Works out the cap case: two loaded entries and 29 records make 31, so p:b is cut. What
    // remains is p:28 down to p:0, then p:a, 30 in all.
    for (int i = 28; i >= 0; --i) capped.push_back("p:" + std::to_string(i));
    capped.push_back("p:a");
    const std::vector<Case> cases{
        {"load of a file", two, [](Fixture& f) { f.store.entries(); }, {"p:a", "p:b"}},
        {"load of no file", std::nullopt, [](Fixture& f) { f.store.entries(); }, {}},
        {"load of an unreadable file", "not json", [](Fixture& f) { f.store.entries(); }, {}},
        {"record of a new id", two, [&](Fixture& f) { record(f, "p:new"); }, {"p:new", "p:a", "p:b"}},
        {"record of an id there", two, [&](Fixture& f) { record(f, "p:b"); }, {"p:b", "p:a"}},
        {"records past the cap", two,
         [&](Fixture& f) {
             for (int i = 0; i < 29; ++i) record(f, "p:" + std::to_string(i));
         },
         capped},
        {"a Recent row", two,
         [&](Fixture& f) {
             // Loads the list first, so the snapshot exists whatever the ignored record does.
             f.store.entries();
             record(f, "recent:p:b");
         },
         {"p:a", "p:b"}},
        {"update of an entry", two,
         [](Fixture& f) { f.store.update_entry("p:b", [](Entry& e) { e.title = "new"; }); }, {"p:a", "p:b"}},
        {"another process's record, then an update of nothing", two,
         [&](Fixture& f) {
             f.store.entries();
             history::Store other([&]() -> Result<std::filesystem::path> { return f.dir.path(); });
             other.record(item("p:theirs", "t", 0), "", std::nullopt);
             // No entry matches, yet the update still re-reads the file, and the ids must show the
             // other process's record.
             f.store.update_entry("p:none", [](Entry&) {});
         },
         {"p:theirs", "p:a", "p:b"}},
        {"file emptied by another process, then an update", two,
         [](Fixture& f) {
             f.store.entries();
             // An empty array is a valid list and replaces the one in memory, so p:a is gone and
             // the update finds nothing to change.
             f.write("[]");
             f.store.update_entry("p:a", [](Entry& e) { e.title = "gone"; });
         },
         {}},
        {"file removed, then a record", two,
         [&](Fixture& f) {
             f.store.entries();
             // A missing file, unlike an empty array, doesn't clear the list: p:a and p:b are kept
             // from memory and saved with p:c.
             std::filesystem::remove(f.file());
             record(f, "p:c");
         },
         {"p:c", "p:a", "p:b"}},
        {"file broken while running, then a record", two,
         [&](Fixture& f) {
             f.store.entries();
             f.write("not json");
             record(f, "p:c");
         },
         {"p:c", "p:a", "p:b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and store for each case, so nothing carries over and the null check before
        // the first use holds.
        Fixture f;
        if (c.file) f.write(*c.file);
        EXPECT_EQ(f.store.loaded_ids(), nullptr) << "nothing is published before the list is loaded";
        ::testing::internal::CaptureStderr();
        c.act(f);
        ::testing::internal::GetCapturedStderr();
        auto snapshot = f.store.loaded_ids();
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(*snapshot, c.want);
        EXPECT_EQ(*snapshot, ids_of(f.store.entries()));
        // Compares pointers, not contents: ids() must hand out the very snapshot already
        // published, and the entries() call above must not have replaced it.
        EXPECT_EQ(f.store.ids(), snapshot);
    }

    // Without a data folder the list lives in memory, and so does its snapshot.
    history::Store nowhere([]() -> Result<std::filesystem::path> { return fail("no data folder"); });
    ::testing::internal::CaptureStderr();
    // The callback fails, so there is no file to read or write. The record must still reach the
    // list and its ids, and the captured stderr is dropped because its text is not under test
    // here.
    nowhere.record(item("p:only", "t", 0), "", std::nullopt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(nowhere.loaded_ids(), nullptr);
    EXPECT_EQ(*nowhere.loaded_ids(), std::vector<std::string>{"p:only"});
}
