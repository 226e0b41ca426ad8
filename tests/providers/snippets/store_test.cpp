/*
 * Checks the storage layer below the provider: the file format, the cache, validation, tags and
 * ids. save_file and load_file take an explicit path, while load_cached and file_mtime find the
 * file through TOVRA_DATA_DIR. The validation, tag and id tests work in memory and need no folder.
 * Error texts depend on the thread's interface language, so calls whose message is compared run
 * inside with_ui_language.
 */
#include "providers/snippets/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tovra_test/support.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

namespace sn = tovra::providers::snippets;
namespace store = tovra::providers::snippets::store;

namespace {

// Puts raw bytes in place without save_file, which is how the tests get files that the store
// wouldn't write itself.
void write(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read(const std::filesystem::path& p) { return tovra::util::read_file(p).value(); }

}  // namespace

TEST(SnippetStore, RoundTripWritesTheExactFile) {
    tovra::test::TempDir dir;
    auto path = dir / "snippets.json";
    std::vector<sn::Snippet> list = {
        {"00112233aabbccdd", "签名", "sig", "Best,\n{cursor}", {"mail", "work"}},
        {"0000000000000001", "Empty extras", "", "x", {}},
    };
    ASSERT_TRUE(store::save_file(path, list));
    // The comparison is byte for byte: two spaces per level, a fixed key order, text outside ASCII
    // left unescaped, an empty list as "[]" and no line feed at the end. Empty fields are written
    // too, not left out.
    EXPECT_EQ(read(path),
              "{\n"
              "  \"snippets\": [\n"
              "    {\n"
              "      \"id\": \"00112233aabbccdd\",\n"
              "      \"name\": \"签名\",\n"
              "      \"keyword\": \"sig\",\n"
              "      \"content\": \"Best,\\n{cursor}\",\n"
              "      \"tags\": [\n"
              "        \"mail\",\n"
              "        \"work\"\n"
              "      ]\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"0000000000000001\",\n"
              "      \"name\": \"Empty extras\",\n"
              "      \"keyword\": \"\",\n"
              "      \"content\": \"x\",\n"
              "      \"tags\": []\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(store::load_file(path).value(), list);
    // Saving goes through this neighbouring file, which must be gone once the save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(dir / "snippets.json.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the user's texts are private

    ASSERT_TRUE(store::save_file(path, {}));
    EXPECT_EQ(read(path), "{\n  \"snippets\": []\n}");
}

TEST(SnippetStore, ReadingRules) {
    tovra::test::TempDir dir;
    auto path = dir / "snippets.json";
    // A missing file counts as an empty list, so a first start isn't an error.
    EXPECT_TRUE(store::load_file(path).value().empty());  // no file

    // Unknown keys and a missing "snippets" are accepted. A wrong type, a missing required field,
    // a repeated key, trailing text or a cut-off end makes the whole file invalid; there is no
    // partial result. An optional field may be absent but not null.
    struct Case {
        const char* text;
        bool valid;
        size_t count;
    } cases[] = {
        {"{}", true, 0},
        {"{\"other\": 1, \"snippets\": [{\"id\":\"a\",\"name\":\"n\",\"content\":\"c\",\"extra\":[1]}]}", true, 1},
        {"{\"snippets\": null}", false, 0},
        {"[{\"id\":\"a\",\"name\":\"n\",\"content\":\"c\"}]", false, 0},
        {"{\"snippets\": [{\"id\":\"a\",\"name\":\"n\"}]}", false, 0},
        {"{\"snippets\": [{\"id\":\"a\",\"name\":\"n\",\"content\":\"c\",\"keyword\":null}]}", false, 0},
        {"{\"snippets\": [{\"id\":\"a\",\"name\":\"n\",\"content\":\"c\",\"tags\":[1]}]}", false, 0},
        {"{\"snippets\": [{\"id\":\"a\",\"id\":\"b\",\"name\":\"n\",\"content\":\"c\"}]}", false, 0},
        {"{\"snippets\": []} x", false, 0},
        {"{\"snippets\": [], \"snippets\": []}", false, 0},
        {"{\"snippets\": [{\"id\":\"a\",\"name\":\"n\",\"content\":\"c\"}]", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(path, c.text);
        auto r = tovra::config::with_ui_language(1, [&] { return store::load_file(path); });
        // ASSERT ends the test at the first wrong case, which also keeps the code below from
        // taking a value or an error that isn't there. The trace names the case's text.
        ASSERT_EQ(r.has_value(), c.valid) << (r ? "" : r.error().to_string());
        if (c.valid) EXPECT_EQ(r->size(), c.count);
        else EXPECT_EQ(r.error().message(), tovra::util::path_text(path) + " isn’t a valid snippets file");
    }
    write(path, "{\"snippets\": [{\"id\":\"a\",\"name\":\"n\",\"content\":\"c\"}]}");
    auto one = store::load_file(path).value();
    EXPECT_EQ(one[0].keyword, "");
    EXPECT_TRUE(one[0].tags.empty());

    // The byte 0xff can't occur in UTF-8. This is reported as a failed read, not as an invalid
    // snippets file.
    write(path, "{\"snippets\": [{\"id\":\"a\",\"name\":\"\xff\",\"content\":\"c\"}]}");
    auto bad = tovra::config::with_ui_language(1, [&] { return store::load_file(path); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Couldn’t read " + tovra::util::path_text(path));

    // A folder in place of the file is an error, unlike a missing file. Language 0 gives the
    // Chinese text.
    auto folder = tovra::config::with_ui_language(0, [&] { return store::load_file(dir.path()); });
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "读取 " + tovra::util::path_text(dir.path()));
}

TEST(SnippetStore, AFailedSaveLeavesTheFile) {
    tovra::test::TempDir dir;
    auto path = dir / "snippets.json";
    ASSERT_TRUE(store::save_file(path, {{"a", "n", "", "c", {}}}));
    std::string before = read(path);
    // A folder under the temporary name blocks the save before the real file is touched, and does
    // so whatever the user's permissions are.
    std::filesystem::create_directory(dir / "snippets.json.tmp");  // the temporary file can't be made
    auto r = tovra::config::with_ui_language(1, [&] { return store::save_file(path, {}); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Couldn’t write " + tovra::util::path_text(dir / "snippets.json.tmp"));
    EXPECT_EQ(read(path), before);
}

TEST(SnippetStore, CacheFollowsTheModificationTime) {
    tovra::test::TempDir dir;
    tovra::test::EnvGuard env;
    env.set("TOVRA_DATA_DIR", dir.path().c_str());
    store::SnippetCache cache;
    EXPECT_TRUE(store::load_cached(cache).value()->empty());
    EXPECT_EQ(store::file_mtime(), std::nullopt);

    auto path = dir / "snippets.json";
    ASSERT_TRUE(store::save_file(path, {{"a", "one", "", "c", {}}}));
    auto first = store::load_cached(cache).value();
    auto second = store::load_cached(cache).value();
    // The same pointer proves that the second call reused the list and didn't parse the file
    // again.
    EXPECT_EQ(first.get(), second.get());
    ASSERT_EQ(first->size(), 1u);
    EXPECT_TRUE(store::file_mtime().has_value());

    ASSERT_TRUE(store::save_file(path, {{"a", "one", "", "c", {}}, {"b", "two", "", "c", {}}}));
    // Two saves in quick succession could carry the same modification time, and the cache would
    // then see no change. Setting a fixed old time makes the difference certain; UTIME_OMIT leaves
    // the access time as it is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto third = store::load_cached(cache).value();
    EXPECT_EQ(third->size(), 2u);
    EXPECT_EQ(first->size(), 1u);  // a list handed out stays valid

    // A corrupt file fails and leaves the cache's list for the next good read.
    write(path, "{\"snippets\": [");
    auto broken = store::load_cached(cache);
    ASSERT_FALSE(broken);
    ASSERT_TRUE(store::save_file(path, {}));
    // The last good list had two entries, so an empty result can only come from reading the new
    // file.
    EXPECT_TRUE(store::load_cached(cache).value()->empty());
}

TEST(SnippetStore, ValidateRules) {
    // The second entry's keyword starts with a letter outside ASCII. "ümlaut" is accepted beside
    // "Ümlaut" below, because case is ignored only for ASCII letters.
    std::vector<sn::Snippet> existing = {{"1", "Signature", "sig", "x", {}}, {"2", "Ü", "Ümlaut", "y", {}}};
    struct Case {
        sn::Snippet candidate;
        const char* error;  // nullptr: valid
    } cases[] = {
        {{"9", "   ", "", "x", {}}, "A snippet needs a name"},
        {{"9", "n", "", "", {}}, "The snippet is empty"},
        {{"9", "n", "", "   ", {}}, nullptr},
        {{"9", "n", "  SIG ", "x", {}}, "The keyword “SIG” is already used by “Signature”"},
        {{"1", "n", "  SIG ", "x", {}}, nullptr},
        {{"9", "n", "ümlaut", "x", {}}, nullptr},
        {{"9", "", "sig", "", {}}, "A snippet needs a name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate.name + "/" + c.candidate.keyword);
        auto r = tovra::config::with_ui_language(1, [&] { return store::validate(existing, c.candidate); });
        if (!c.error) EXPECT_TRUE(r) << r.error().to_string();
        else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        }
    }
    auto zh = tovra::config::with_ui_language(0, [&] { return store::validate(existing, {"9", "n", "sig", "x", {}}); });
    EXPECT_EQ(zh.error().to_string(), "关键词「sig」已经给了片段「Signature」");
}

TEST(SnippetStore, TagsAndIds) {
    // Commas, full-width commas and white space all separate, and a run of them such as ", "
    // yields no empty tag.
    EXPECT_EQ(store::parse_tags("a, b，c  d\n e"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(store::parse_tags("").empty());
    // Repeated tags and differences in case are kept; splitting doesn't tidy the list.
    EXPECT_EQ(store::parse_tags("\tx\t,X,x"), (std::vector<std::string>{"x", "X", "x"}));
    auto a = store::new_id(), b = store::new_id();
    EXPECT_NE(a, b);
    // An id is 16 lower case hexadecimal digits.
    ASSERT_EQ(a.size(), 16u);
    for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}
