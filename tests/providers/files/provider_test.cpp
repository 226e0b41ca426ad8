/*
 * Checks how a file becomes a result row with its detail page, and what the provider answers to
 * root and scoped queries. The row tests write files of known size into a temporary home, read
 * them with file_candidate and pass the candidate to file_item. The provider test feeds fixed
 * paths through a backend that ignores its arguments, so the row counts it sees are the provider's
 * own limits. Labels follow the thread's UI language and times follow TZ, so a test sets them
 * before the text that depends on them is made.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <tuple>

#include "providers/files/provider.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

namespace fs = std::filesystem;
using namespace tovra;
using namespace tovra::providers::files;
using tovra::test::EnvGuard;
using tovra::test::TempDir;

namespace {

class ListBackend final : public FileSearchBackend {
public:
    std::vector<fs::path> hits;
    std::vector<RecentHit> recents;
    std::vector<fs::path> search(const fs::path&, std::string_view, const CancelCheck&, size_t) const override {
        return hits;
    }
    std::vector<RecentHit> recent(const fs::path&, int64_t, size_t) const override { return recents; }
};

void write(const fs::path& p, size_t bytes = 1) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(bytes, 'x');
}

std::string row(const ResultItem& item, std::string_view label) {
    for (const auto& [l, v] : item.detail->rows)
        if (l == label) return v;
    return "<none>";
}

// Leaving the scope sets language 2, not the one found on entry, so a nested use would end the
// outer one's English early.
struct English {
    English() { config::set_thread_ui_language(1); }
    ~English() { config::set_thread_ui_language(2); }
};

}  // namespace

TEST(FileItem, TextsKindsSizesAndFolder) {
    English en;
    TempDir home;
    write(home / "report.final.PDF", 1'500'000);
    write(home / "docs" / "Makefile", 999);
    write(home / ".zshrc", 1000);
    write(home / "shot.png");
    write(home / "scan.tiff");
    fs::create_directory(home / "Folder");

    auto item = [&](const fs::path& p) { return file_item(file_candidate(p, std::nullopt), 700, home.path()); };
    auto pdf = item(home / "report.final.PDF");
    EXPECT_EQ(pdf.id, "files:" + (home / "report.final.PDF").string());
    EXPECT_EQ(pdf.title, "report.final.PDF");
    EXPECT_EQ(pdf.subtitle, "~");
    EXPECT_EQ(pdf.section, "Files");
    EXPECT_EQ(pdf.score, 700u);
    ASSERT_EQ(pdf.actions.size(), 2u);
    EXPECT_EQ(pdf.actions[0].label, "Show in File Manager");
    EXPECT_EQ(pdf.actions[0].key, "⌘↵");
    EXPECT_EQ(pdf.actions[1].label, "Copy Path");
    EXPECT_EQ(pdf.actions[1].key, "⌘⇧C");
    EXPECT_EQ(row(pdf, "Kind"), "PDF");
    // Sizes count in thousands, not 1024: 1'500'000 bytes give 1.5 MB, 1000 give 1.0 KB and 999
    // stay in bytes.
    EXPECT_EQ(row(pdf, "Size"), "1.5 MB");
    EXPECT_EQ(row(pdf, "Where"), "~");
    EXPECT_EQ(row(pdf, "Last Opened"), "<none>");
    EXPECT_EQ(pdf.accessories.size(), 1u) << "the modification date is the badge";

    auto mk = item(home / "docs" / "Makefile");
    EXPECT_EQ(mk.subtitle, "~/docs");
    // Without an extension the kind is plain "File"; the leading dot of .zshrc does not start one.
    EXPECT_EQ(row(mk, "Kind"), "File");
    EXPECT_EQ(row(mk, "Size"), "999 B");
    auto rc = item(home / ".zshrc");
    EXPECT_EQ(row(rc, "Kind"), "File");
    EXPECT_EQ(row(rc, "Size"), "1.0 KB");
    auto dir = item(home / "Folder");
    EXPECT_EQ(row(dir, "Kind"), "Folder");
    EXPECT_EQ(row(dir, "Size"), "<none>");
    EXPECT_EQ(item(home / "shot.png").detail->blocks.size(), 1u);
    EXPECT_TRUE(item(home / "scan.tiff").detail->blocks.empty());

    auto outside = file_item(file_candidate("/srv/data/x.txt", FileTime{1'700'000'000, 0}), 1, home.path());
    EXPECT_EQ(outside.subtitle, "/srv/data");
    EXPECT_NE(row(outside, "Last Opened"), "<none>");
}

// The folder a row shows: under the home folder from "~", else the parent as
// it is. Paths of names alone are cut as text; any other goes by components,
// as std::filesystem takes them apart.
TEST(FileItem, FolderTextOfPlainAndOtherPaths) {
    const std::optional<fs::path> home = fs::path("/home/u");
    // "/home/user2" begins with the text "/home/u" but is another folder, so a cut by text must
    // also check that the name ends there. The home folder itself shows its parent, "/home", not
    // "~".
    const std::tuple<std::string, std::optional<fs::path>, std::string> plain[] = {
        {"/home/u/a.txt", home, "~"},
        {"/home/u/docs/deep/a.txt", home, "~/docs/deep"},
        {"/home/user2/a.txt", home, "/home/user2"},
        {"/home/u", home, "/home"},
        {"/x", home, "/"},
        {"/srv/data/x.txt", home, "/srv/data"},
        {"/home/u/docs/a", std::nullopt, "/home/u/docs"},
        {"/home/u/\xE6\x8A\xA5/a", home, "~/\xE6\x8A\xA5"},
    };
    for (const auto& [path, h, want] : plain) EXPECT_EQ(folder_text(path, h), want) << path;
    // What the components give, for paths that are not names alone.
    auto by_components = [](const fs::path& path, const std::optional<fs::path>& h) -> std::string {
        // "/" has no name and "a" has no parent, so both show an empty folder.
        if (!path.has_relative_path() || path.parent_path().empty()) return {};
        const fs::path parent = path.parent_path();
        auto pi = parent.begin();
        bool within = h.has_value();
        for (const auto& c : h.value_or(fs::path())) {
            // A home of "/home/u/" ends in an empty component; skipping it makes that spelling
            // equal to "/home/u".
            if (c.empty()) continue;
            if (pi == parent.end() || *pi != c) {
                within = false;
                break;
            }
            ++pi;
        }
        if (!within) return parent.string();
        // Dots stay as they are: for "/home/u/../v/a" the parent still starts with home's
        // components and the rest is "../v", giving "~/../v".
        const fs::path rest = parent.lexically_relative(*h);
        return rest.empty() || rest == "." ? "~" : "~/" + rest.string();
    };
    for (const std::string path : {"/home/u//docs/a", "/home/u/./a", "/home/u/../v/a", "/home/u/docs/", "docs/a", "a",
                                   "/", "", "//x"})
        for (const std::optional<fs::path>& h :
             {home, std::optional<fs::path>("/home/u/"), std::optional<fs::path>("/"), std::optional<fs::path>()})
            EXPECT_EQ(folder_text(path, h), by_components(path, h)) << path << " in " << h.value_or("(none)");
    EXPECT_EQ(folder_text("/home/u/docs/a", fs::path("/home/u/")), "~/docs");
}

// The page is made when first read, in the language the row was made in.
TEST(FileItem, DetailIsMadeOnFirstReadInTheRowsLanguage) {
    TempDir home;
    write(home / "photo.JPG", 2'000);
    const auto candidate = file_candidate(home / "photo.JPG", FileTime{1'700'000'000, 0});
    std::optional<ResultItem> item;
    {
        English en;
        item = file_item(candidate, 700, home.path());
    }
    ASSERT_TRUE(item->detail.made_later()) << "a search builds no page";
    // Language 0 is in force when the page is made, yet the rows are found under English labels
    // below: the item remembers the language it was made in.
    config::set_thread_ui_language(0);
    const ItemDetail& page = *item->detail;
    config::set_thread_ui_language(2);
    EXPECT_EQ(page.heading, "photo.JPG");
    EXPECT_EQ(page.icon, Icon::file((home / "photo.JPG").string()));
    ASSERT_EQ(page.blocks.size(), 1u);
    EXPECT_EQ(page.blocks[0], DetailBlock::image((home / "photo.JPG").string()));
    EXPECT_EQ(row(*item, "Kind"), "JPG");
    EXPECT_EQ(row(*item, "Size"), "2.0 KB");
    EXPECT_EQ(row(*item, "Last Opened"), format_local_datetime(FileTime{1'700'000'000, 0}));
    EXPECT_NE(row(*item, "Modified"), "<none>");
    EXPECT_EQ(row(*item, "Where"), "~");
    EXPECT_EQ(&*item->detail, &page) << "made once, then kept";
}

TEST(FileItem, DateLabelsAndLocalTimes) {
    EnvGuard env;
    env.set("TZ", "UTC");
    ::tzset();
    const std::time_t now = 1'710'424'800;  // 2024-03-14 14:00 UTC
    EXPECT_EQ(date_label(FileTime{now - 3600 + 180, 0}, now), "13:03");
    {
        English en;
        // 2024 is a leap year: 30 days before 14 March is 13 February.
        EXPECT_EQ(date_label(FileTime{now - 86'400 * 30, 0}, now), "2/13");
    }
    config::set_thread_ui_language(0);
    EXPECT_EQ(date_label(FileTime{now - 86'400 * 30, 0}, now), "2月13日");
    config::set_thread_ui_language(2);
    // The 365 days span 29 February, so they lead to 15 March, and another year shows the whole
    // date.
    EXPECT_EQ(date_label(FileTime{now - 86'400 * 365, 0}, now), "2023-03-15");
    EXPECT_EQ(date_label(FileTime{-5, 0}, now), std::nullopt);
    EXPECT_EQ(format_local_datetime(FileTime{1'709'802'300, 0}), "2024-03-07 09:05");
    EXPECT_EQ(format_local_datetime(FileTime{-1, 0}), "");
    EXPECT_EQ(format_size(1'000'000'000'000'000ULL), "1000.0 TB");
}

TEST(FilesProvider, GlobalEntryFileHitsAndScope) {
    English en;
    TempDir root, data;
    EnvGuard env;
    env.set("TOVRA_DATA_DIR", data.path().c_str());
    env.set("TOVRA_FILES_ROOTS", root.path().c_str());
    // A root query does not wait for its search by default; two seconds let the files found be
    // part of the answer.
    env.set("TOVRA_FILES_WAIT_MS", "2000");
    auto backend = std::make_shared<ListBackend>();
    // Sixty files exceed both limits checked below, and the falling times put file0 first.
    for (int i = 0; i < 60; ++i) {
        auto p = root / ("file" + std::to_string(i) + ".txt");
        write(p);
        backend->hits.push_back(p);
        backend->recents.push_back({p, FileTime{1'700'000'000 - i, 0}});
    }
    FilesProvider provider(backend);
    ASSERT_TRUE(provider.start().has_value());

    auto one = provider.query("f");
    ASSERT_EQ(one.size(), 1u) << "one character shows only the entry";
    EXPECT_EQ(one[0].id, "files:open");
    EXPECT_EQ(one[0].title, "Search Files");
    EXPECT_EQ(one[0].section, "Commands");

    auto two = provider.query("file");
    ASSERT_EQ(two.size(), 6u);
    EXPECT_EQ(two[0].id, "files:open");
    // A recent file matched at 900 gets 20 more, and root results are scaled by three fifths: 920
    // * 3 / 5 = 552.
    EXPECT_EQ(two[1].score, (900u + 20u) * 3 / 5);

    auto scoped = provider.query_scope("  ", "");
    ASSERT_EQ(scoped.size(), 50u);
    // A blank query lists recent files by position: 900 for the first, one less for each after it,
    // 900 - 49 = 851 for the fiftieth.
    EXPECT_EQ(scoped.front().score, 900u);
    EXPECT_EQ(scoped.back().score, 851u);
    EXPECT_EQ(scoped.front().title, "file0.txt");
    EXPECT_EQ(provider.query_scope("file", "").size(), 50u);

    auto s = provider.scope();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->id, "files");
    EXPECT_EQ(s->keywords, (std::vector<std::string>{"f ", "file ", "文件 "}));
}
