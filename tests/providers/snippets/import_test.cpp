/*
 * Runs store::import_file on JSON files, an Alfred archive, folders and broken input, then reads
 * back what was stored. The function gets only the source path and finds its target through
 * TOVRA_DATA_DIR, so an ImportRig has to exist before the first import. The rig keeps the input in
 * one temporary folder and the resulting snippets.json in another. Tests check both the returned
 * counts (imported first, then skipped) and the saved list, because a record can be counted,
 * altered or passed over in silence.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "providers/snippets/store.hpp"
#include "tovra_test/support.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"

namespace sn = tovra::providers::snippets;
namespace store = tovra::providers::snippets::store;

namespace {

// Binary mode keeps the bytes as given, and the stream closes on return, so an import that follows
// sees the whole file.
void write(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

struct ImportRig {
    tovra::test::TempDir data;
    tovra::test::TempDir input;
    tovra::test::EnvGuard env;
    ImportRig() { env.set("TOVRA_DATA_DIR", data.path().c_str()); }
    // Takes the value without a check, so it is meant for tests where the stored file is readable.
    std::vector<sn::Snippet> saved() const { return store::load_file(data / "snippets.json").value(); }
    // Zips the named files of the input folder into an archive there.
    std::filesystem::path zip(const std::string& archive, const std::vector<std::string>& members) {
        tovra::util::SpawnOptions o;
        o.argv = {"/usr/bin/zip", "-q", archive};
        for (const auto& m : members) o.argv.push_back(m);
        // The archive and member names are relative, so they resolve inside the input folder and
        // the archive stores plain names without folders.
        o.cwd = input.path();
        o.null_stdin = true;
        auto r = tovra::util::run(o);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The path is returned even when zip failed.
        EXPECT_TRUE(r && r->status.success());
        return input / archive;
    }
};

// Each record covers one rule. An empty text is passed over without being counted, as are the four
// entries that aren't objects. A text that isn't a string falls back to "content". A record
// without a name takes it from its first line.
constexpr const char* kRaycast = R"([
  {"name": "Greeting", "text": "Hello {argument name=\"who\"}", "keyword": "hi"},
  {"name": "Empty", "text": "", "keyword": "e"},
  {"name": "Same keyword", "text": "other", "keyword": "hi"},
  {"text": "A first line that is longer than thirty characters\nsecond", "tags": ["x"]},
  {"name": "Fallback", "text": 5, "content": "from content"},
  {"name": "  ", "text": "\nstarts with a line feed"},
  "ignored", 1, null, true
])";

}  // namespace

TEST(SnippetImport, RaycastJsonWithKeywordsNamesAndDuplicates) {
    ImportRig rig;
    write(rig.input / "raycast.json", kRaycast);
    auto counts = store::import_file(rig.input / "raycast.json");
    ASSERT_TRUE(counts) << counts.error().to_string();
    // The record with a line feed first gets an empty name and can't be saved.
    EXPECT_EQ(*counts, (store::ImportCounts{4, 1}));
    auto list = rig.saved();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "Greeting");
    EXPECT_EQ(list[0].keyword, "hi");
    EXPECT_EQ(list[1].name, "Same keyword");
    EXPECT_EQ(list[1].keyword, "");  // kept, without the taken keyword
    // The derived name is the first 30 characters of the text's first line, cut in the middle of
    // "than".
    EXPECT_EQ(list[2].name, "A first line that is longer th");
    EXPECT_TRUE(list[2].tags.empty());
    EXPECT_EQ(list[3].content, "from content");
    EXPECT_NE(list[0].id, list[1].id);

    // The second run finds every record already there.
    counts = store::import_file(rig.input / "raycast.json");
    ASSERT_TRUE(counts);
    // Five is the four saved records plus the one that can't be saved. "Same keyword" was stored
    // without its keyword and is still recognised, so a differing keyword doesn't make a record
    // new.
    EXPECT_EQ(*counts, (store::ImportCounts{0, 5}));
    EXPECT_EQ(rig.saved(), list);
}

TEST(SnippetImport, AlfredArchiveReplacesRandomUuid) {
    ImportRig rig;
    write(rig.input / "a.json",
          R"({"alfredsnippet": {"snippet": "id {random:UUID} and {random:UUID}", "name": "Ids", "keyword": "ids", "uid": "X"}})");
    // Two JSON documents follow each other in one file. The first has no usable object and is
    // passed over uncounted; reading must go on to the second.
    write(rig.input / "b.json", R"({"alfredsnippet": "not an object"}{"alfredsnippet": {"snippet": "two", "name": "Two"}})");
    write(rig.input / "info.plist", "<plist/>");
    auto archive = rig.zip("Mine.alfredsnippets", {"a.json", "b.json", "info.plist"});
    auto counts = store::import_file(archive);
    ASSERT_TRUE(counts) << counts.error().to_string();
    EXPECT_EQ(*counts, (store::ImportCounts{2, 0}));
    auto list = rig.saved();
    ASSERT_EQ(list.size(), 2u);
    // Looked up by name because the order in which the archive's files are read isn't part of the
    // test.
    std::map<std::string, std::string> by_name;
    for (auto& s : list) by_name[s.name] = s.content;
    EXPECT_EQ(by_name["Ids"], "id {uuid} and {uuid}");
    EXPECT_EQ(by_name["Two"], "two");
}

TEST(SnippetImport, Failures) {
    ImportRig rig;
    write(rig.data / "snippets.json", "{\"snippets\": []}");
    std::string before = tovra::util::read_file(rig.data / "snippets.json").value();
    // Runs the call with the English texts. The messages are compared after the scope has ended,
    // so the wording has to be fixed when the error is made.
    auto english = [](auto fn) { return tovra::config::with_ui_language(1, fn); };

    write(rig.input / "broken.alfredsnippets", "PK\x03\x04 this is not a whole archive");
    auto r = english([&] { return store::import_file(rig.input / "broken.alfredsnippets"); });
    ASSERT_FALSE(r);
    // Only the start is compared, which leaves the unpacker's exit status open.
    EXPECT_TRUE(r.error().message().starts_with("Couldn’t unpack " + tovra::util::path_text(rig.input / "broken.alfredsnippets") + " (exit status: "))
        << r.error().to_string();

    write(rig.input / "empty.json", "[]");
    r = english([&] { return store::import_file(rig.input / "empty.json"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "No snippets found (supported: Raycast’s exported JSON and Alfred’s .alfredsnippets)");

    r = english([&] { return store::import_file(rig.input / "missing.json"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Couldn’t read " + tovra::util::path_text(rig.input / "missing.json"));

    std::filesystem::create_directory(rig.input / "folder");
    // One file is good and one is cut off. The whole import must fail and nothing from good.json
    // may be stored, whichever is read first; the comparison with "before" also covers the
    // failures above.
    write(rig.input / "folder" / "good.json", "[{\"name\":\"g\",\"text\":\"g\"}]");
    write(rig.input / "folder" / "bad.json", "[{\"name\":");
    r = english([&] { return store::import_file(rig.input / "folder"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "The import file isn’t valid JSON");
    EXPECT_EQ(tovra::util::read_file(rig.data / "snippets.json").value(), before);

    // An invalid snippets.json is never overwritten by an import.
    write(rig.data / "snippets.json", "{\"snippets\": 3}");
    r = english([&] { return store::import_file(rig.input / "folder" / "good.json"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(tovra::util::read_file(rig.data / "snippets.json").value(), "{\"snippets\": 3}");
}

TEST(SnippetImport, FolderOfJsonFilesAndOwnFormat) {
    ImportRig rig;
    std::filesystem::create_directory(rig.input / "none");
    // All three files hold invalid JSON, so reading any of them would make the import fail. They
    // are passed over: the ending must be exactly ".json" in lower case, and a file named just
    // ".json" has no extension.
    write(rig.input / "none" / "notes.txt", "[");
    write(rig.input / "none" / ".json", "[");
    write(rig.input / "none" / "upper.JSON", "[");
    auto counts = store::import_file(rig.input / "none");
    ASSERT_TRUE(counts) << counts.error().to_string();
    // A folder without matching files succeeds with zero counts, unlike the empty array in the
    // Failures test, which is an error.
    EXPECT_EQ(*counts, (store::ImportCounts{0, 0}));
    EXPECT_TRUE(std::filesystem::exists(rig.data / "snippets.json"));  // rewritten anyway

    // This program's own file imports with new ids and without tags.
    std::vector<sn::Snippet> own = {{"aaaaaaaaaaaaaaaa", "Mine", "m", "my text", {"t"}}};
    // The extension is neither .json nor .alfredsnippets; a file named directly is still read as
    // JSON.
    ASSERT_TRUE(store::save_file(rig.input / "export.data", own));
    counts = store::import_file(rig.input / "export.data");
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (store::ImportCounts{1, 0}));
    auto list = rig.saved();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].id, "aaaaaaaaaaaaaaaa");
    EXPECT_EQ(list[0].keyword, "m");
    EXPECT_TRUE(list[0].tags.empty());
}
