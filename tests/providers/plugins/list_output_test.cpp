// The list-script output protocol: items, the flexible text members, icons,
// the 200-item cap and the error texts.

#include "providers/plugins/list_output.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "util/lang.hpp"

namespace tovra::providers::plugins {
namespace {

// Switches the stored UI language to English for one scope and puts the earlier value back on
// exit, also when an ASSERT returns early.
struct English {
    English() : was(config::is_english()) { config::store_ui_is_english(true); }
    ~English() { config::store_ui_is_english(was); }
    bool was;
};

TEST(ListOutput, ReadsTheItemMembers) {
    auto items = parse_list_output(R"(
      {"other": 1, "items": [
        {"title": "A", "subtitle": ["x", 1, "y", null], "arg": 42, "uid": "a", "quicklookurl": "https://q",
         "valid": false, "text": {"copy": "C"}, "unknown": true},
        {"title": "B", "subtitle": null, "arg": {"o": 1}, "uid": true, "quicklookurl": 5, "valid": "no"}
      ]}
    )",
                                   std::nullopt);
    ASSERT_TRUE(items.has_value()) << items.error().to_string();
    ASSERT_EQ(items->size(), 2u);
    const ListItem& a = (*items)[0];
    // From the subtitle array only the strings are kept, joined by a newline, so 1 and null drop
    // out. A number is accepted for arg and becomes "42", and quicklookurl is stored under "url".
    EXPECT_EQ(a.fields, (std::map<std::string, std::string>{
                            {"title", "A"}, {"subtitle", "x\ny"}, {"arg", "42"}, {"uid", "a"}, {"url", "https://q"}}));
    EXPECT_FALSE(a.valid);
    EXPECT_EQ(a.copy_text, "C");
    const ListItem& b = (*items)[1];
    // Members of an unusable type are left out of the map, not stored as empty strings: null, an
    // object, true, and a number for quicklookurl.
    EXPECT_EQ(b.fields, (std::map<std::string, std::string>{{"title", "B"}}));
    EXPECT_TRUE(b.valid);  // anything but false counts as true
    EXPECT_FALSE(b.copy_text.has_value());
    // An empty items array is a valid, empty list and not an error.
    EXPECT_TRUE(parse_list_output(R"({"items": []})", std::nullopt)->empty());
}

TEST(ListOutput, KeepsTheFirst200Items) {
    std::string out = R"({"items":[)";
    // Builds t0 to t249, with a comma before each item but the first.
    for (int i = 0; i < 250; ++i) out += (i ? "," : "") + std::string(R"({"title":"t)") + std::to_string(i) + "\"}";
    out += "]}";
    auto items = parse_list_output(out, std::nullopt);
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 200u);
    // Counting starts at t0, so the 200th and last kept item is t199.
    EXPECT_EQ(items->back().fields.at("title"), "t199");
    // An item past the cap may lack a title without failing the list.
    std::string past = out.substr(0, out.size() - 2) + R"(,{"no":"title"}]})";
    // The item without a title is number 251, so it is never examined; among the first 200 it
    // would fail the whole list.
    EXPECT_TRUE(parse_list_output(past, std::nullopt).has_value());
}

TEST(ListOutput, ErrorTexts) {
    English en;
    struct Case {
        std::string output, message;
    };
    const std::string long_text(500, 'z');
    // The first two outputs are valid JSON without an items array. The other three show that one
    // bad item fails the list, that a title must be a string, and that the messages count items
    // from 1.
    for (const Case& c : std::vector<Case>{
             {"[1,2]", "The list script's output has no items array"},
             {R"({"items": {"title": "x"}})", "The list script's output has no items array"},
             {R"({"items": [{"title": "x"}, {"subtitle": "y"}]})", "List item 2 has no title"},
             {R"({"items": [{"title": 3}]})", "List item 1 has no title"},
             {R"({"items": ["a"]})", "List item 1 has no title"}}) {
        auto r = parse_list_output(c.output, std::nullopt);
        ASSERT_FALSE(r.has_value()) << c.output;
        EXPECT_EQ(r.error().to_string(), c.message);
    }
    auto hello = parse_list_output("  hello\n", std::nullopt);
    ASSERT_FALSE(hello.has_value());
    const std::string text = hello.error().to_string();
    // The JSON parser's own message stands between these two parts, so only the start and the end
    // are compared. The quoted output has lost its blanks and newline.
    EXPECT_TRUE(text.starts_with("The list script didn't print JSON (expected {\"items\": [...]}): ")) << text;
    EXPECT_TRUE(text.ends_with("; output starts with: hello")) << text;

    auto cut = parse_list_output(long_text, std::nullopt);
    ASSERT_FALSE(cut.has_value());
    // The quoted output stops after 120 of the 500 characters and gets an ellipsis.
    EXPECT_TRUE(cut.error().to_string().ends_with("output starts with: " + std::string(120, 'z') + "…"));
    // Three x are replaced by one character of three bytes, which leaves 130 bytes but 128
    // characters. The first 120 characters are that one and 119 x.
    auto chinese = parse_list_output(std::string(130, 'x').replace(0, 3, "列"), std::nullopt);
    ASSERT_FALSE(chinese.has_value());  // cut by characters, not bytes
    EXPECT_TRUE(chinese.error().to_string().ends_with("列" + std::string(119, 'x') + "…"));
}

TEST(ListOutput, Icons) {
    // The process id keeps test runs at the same time out of each other's folders.
    const auto dir = std::filesystem::temp_directory_path() / ("tovra-list-icons-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "icons");
    std::ofstream(dir / "icons" / "repo.png") << "png";
    // The files hold no real pictures, so the results depend on path and extension alone. The
    // upper-case JPG must be accepted too.
    std::ofstream(dir / "icons" / "a.JPG") << "jpg";
    std::ofstream(dir / "icons" / "a.svg") << "svg";
    auto items = parse_list_output(R"({"items":[
        {"title":"1","icon":{"path":"icons/repo.png"}},
        {"title":"2","icon":{"path":"icons/missing.png"}},
        {"title":"3","icon":{"path":"/nowhere/x.app","type":"fileicon"}},
        {"title":"4","icon":{"path":"icons/a.JPG"}},
        {"title":"5","icon":{"path":"icons/a.svg"}},
        {"title":"6","icon":"icons/repo.png"}]})",
                                   dir);
    ASSERT_TRUE(items.has_value());
    ASSERT_TRUE((*items)[0].icon);
    EXPECT_EQ((*items)[0].icon->kind, ListItemIcon::Kind::Image);
    // A relative path is joined to the plugin folder given as the second argument.
    EXPECT_EQ((*items)[0].icon->path, dir / "icons/repo.png");
    EXPECT_FALSE((*items)[1].icon);  // the command's icon instead
    ASSERT_TRUE((*items)[2].icon);
    EXPECT_EQ((*items)[2].icon->kind, ListItemIcon::Kind::FileIcon);
    // A fileicon path is kept although the test creates no such file, unlike the missing image
    // above.
    EXPECT_EQ((*items)[2].icon->path, "/nowhere/x.app");
    ASSERT_TRUE((*items)[3].icon);
    // The svg file exists, but its type isn't accepted. The next item gives its icon as a plain
    // string instead of an object and gets none either.
    EXPECT_FALSE((*items)[4].icon);
    EXPECT_FALSE((*items)[5].icon);
    // A built-in plugin has no folder: the path is taken as it is.
    auto builtin = parse_list_output(R"({"items":[{"title":"1","icon":{"path":"rel/x.png","type":"fileicon"}}]})",
                                     std::nullopt);
    EXPECT_EQ((*builtin)[0].icon->path, "rel/x.png");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovra::providers::plugins
