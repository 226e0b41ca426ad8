// The Snippets page's model over a real snippets.json.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/data_dir.hpp"
#include "providers/snippets/store.hpp"
#include "settings/pages/snippets.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::settings;
namespace store = tovra::providers::snippets::store;

namespace {
// Starts a test with English messages and no snippets.json, so nothing an earlier test saved can
// reach its first reload().
struct SnippetsFixture : ::testing::Test {
    std::filesystem::path file;
    void SetUp() override {
        config::set_thread_ui_language(1);
        file = *config::data_dir() / "snippets.json";
        // remove() returns false without throwing when the file isn't there, so the first run
        // needs no check.
        std::filesystem::remove(file);
    }
    void TearDown() override { config::set_thread_ui_language(2); }
};
}  // namespace

TEST_F(SnippetsFixture, SaveValidatesAppendsAndKeepsPositions) {
    SnippetsModel m;
    m.reload();
    EXPECT_TRUE(m.snippets.empty());
    EXPECT_FALSE(m.save({"   ", "", "", "x"}));
    EXPECT_EQ(m.error, "A snippet needs a name");
    EXPECT_FALSE(std::filesystem::exists(file));
    // The form's fields are name, keyword, tags and body. Only the name is trimmed; the tags are
    // split at the full-width comma and at the space, so "a，b c" comes back as "a, b, c".
    auto f = m.save({" Zeta ", "Sig", "a，b c", "  "});  // white space is content
    ASSERT_TRUE(f);
    EXPECT_EQ(m.message, "Saved “Zeta”");
    EXPECT_EQ(f->tags, "a, b, c");
    EXPECT_EQ(f->name, "Zeta");
    std::string zeta = *m.editing_id;
    // Leaves the saved snippet, so the next save appends a new one instead of changing Zeta. "sig"
    // then clashes with "Sig" because keywords are compared without regard to case.
    m.edit(std::nullopt);
    EXPECT_FALSE(m.save({"Alpha", "sig", "", "body"}));
    EXPECT_EQ(m.error, "The keyword “sig” is already used by “Zeta”");
    ASSERT_TRUE(m.save({"Alpha", "al", "", "body"}));
    // Listed by name, stored in file order.
    ASSERT_EQ(m.snippets.size(), 2u);
    EXPECT_EQ(m.snippets[0].name, "Alpha");
    auto list = store::load_file(file);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0].name, "Zeta");
    // Editing keeps id and position; its own keyword is fine.
    m.edit(zeta);
    ASSERT_TRUE(m.save({"Zeta 2", "Sig", "", "new"}));
    list = store::load_file(file);
    EXPECT_EQ((*list)[0].id, zeta);
    EXPECT_EQ((*list)[0].name, "Zeta 2");
}

TEST_F(SnippetsFixture, DeleteAndOutsideChanges) {
    SnippetsModel m;
    m.reload();
    ASSERT_TRUE(m.save({"One", "", "", "1"}));
    std::string id = *m.editing_id;
    // Another process removes it; confirming still saves and returns to a new form.
    store::save_file(file, {});
    // Set directly, as if the user had already been asked, with the id now absent from the file.
    m.pending_delete = id;
    auto f = m.confirm_delete();
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, SnippetForm{});
    EXPECT_FALSE(m.editing_id);
    EXPECT_FALSE(m.pending_delete);
    // A broken file is shown and never overwritten.
    std::ofstream(file) << "{ not json";
    // If no change is noticed, the forced reload() reads the broken file before the error is
    // checked.
    EXPECT_TRUE(m.reload_if_changed() || (m.reload(), true));
    EXPECT_TRUE(m.error);
    EXPECT_FALSE(m.save({"Two", "", "", "2"}));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{ not json");
}

TEST_F(SnippetsFixture, ImportReportsCountsOrTheFailure) {
    SnippetsModel m;
    m.reload();
    std::filesystem::path src = *config::data_dir() / "import.json";
    std::ofstream(src) << R"([{"name":"a","text":"1"},{"name":"b","text":"2"},{"name":"c","text":"3"}])";
    m.import(src);
    EXPECT_EQ(m.message, "Imported 3 snippets, skipped 0 duplicates");
    EXPECT_EQ(m.snippets.size(), 3u);
    // The same file again: its three entries now match stored ones, so 0 are added and 3 skipped.
    m.import(src);
    EXPECT_EQ(m.message, "Imported 0 snippets, skipped 3 duplicates");
    std::ofstream(src) << "nothing";
    m.import(src);
    EXPECT_TRUE(m.message->starts_with("Import failed: "));
    // A failed import is reported in message; error stays empty.
    EXPECT_FALSE(m.error);
}
