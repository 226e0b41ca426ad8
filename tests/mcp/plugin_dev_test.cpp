// The plugin-development tools of the MCP server, on real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mcp/plugin_dev.hpp"
#include "mcp/plugin_templates.hpp"
#include "providers/plugins/plugins.hpp"
#include "support.hpp"
#include "tovra_test/support.hpp"
#include "util/fs.hpp"

namespace tovra::mcp::plugin_dev {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

Json args(std::string_view text) { return Json::parse(text); }

TEST(PluginScaffold, StarterFilesForThePluginsPane) {
    test::TempDir tmp;
    const fs::path dir = tmp / "new";
    ASSERT_TRUE(scaffold_plugin(dir, "com.you.hello"));
    EXPECT_EQ(slurp(dir / "bin/hello.sh").size(), 253u);
    EXPECT_EQ(slurp(dir / "bin/list.sh").size(), 586u);
    EXPECT_EQ(mode_of(dir / "bin/hello.sh"), 0755u);
    EXPECT_EQ(mode_of(dir / "bin/list.sh"), 0755u);
    EXPECT_NE(mode_of(dir / "plugin.json") & 0111, 0755u & 0111);
    std::string manifest = slurp(dir / "plugin.json");
    EXPECT_EQ(manifest.find("__ID__"), std::string::npos);
    EXPECT_NE(manifest.find("\"id\": \"com.you.hello\""), std::string::npos);
    // What the Plugins pane writes is a plugin that loads.
    auto loaded = providers::plugins::load_plugin(dir);
    ASSERT_TRUE(loaded.loaded()) << (loaded.problems().empty() ? "" : loaded.problems()[0]);
    EXPECT_EQ(loaded.loaded()->manifest.commands.size(), 3u);

    // A folder where bin can't be made: the bilingual context.
    const fs::path blocked = tmp / "file";
    std::ofstream(blocked) << "x";
    auto bad = scaffold_plugin(blocked, "com.you.x");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().find("bin") != std::string::npos) << bad.error().to_string();
}

TEST(PluginScaffold, EveryKindScaffoldsAValidPlugin) {
    test::TempDir tmp;
    struct Case {
        const char* kind;
        std::vector<std::string> files;
    } cases[] = {
        {"starter", {"bin/hello.sh", "bin/list.sh", "plugin.json"}},
        {"quicklink", {"plugin.json"}},
        {"http", {"plugin.json"}},
        {"script", {"bin/run.sh", "plugin.json"}},
        {"list", {"bin/list.sh", "plugin.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path dir = tmp / c.kind;
        Json a = Json::object();
        a["id"] = "com.you.weather";
        a["name"] = "Weather";
        a["kind"] = c.kind;
        a["dir"] = dir.string();
        auto r = scaffold_tool(a);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_FALSE(r->is_error);
        EXPECT_EQ((*r->structured)["valid"], true) << r->text;
        EXPECT_EQ(r->text.find("Template problems"), std::string::npos) << r->text;
        std::vector<std::string> want;
        for (const auto& f : c.files) want.push_back((dir / f).string());
        EXPECT_EQ((*r->structured)["files"].get<std::vector<std::string>>(), want);
        EXPECT_TRUE(r->text.starts_with(fmt::format("Created a {} plugin com.you.weather in {}\nFiles:\n  ", c.kind,
                                                    dir.string())));
        Json m = Json::parse(slurp(dir / "plugin.json"));
        EXPECT_EQ(m["name"], "Weather");
        if (std::string_view(c.kind) == "starter") {
            EXPECT_TRUE(m["description"].is_object());
            EXPECT_TRUE(m.contains("$comment"));
            EXPECT_TRUE(m["commands"][0].contains("$comment"));
        } else {
            EXPECT_EQ(m["description"], "Weather for Tovra");
            EXPECT_EQ(m["commands"][0]["keywords"], Json::array({"weather"}));
            EXPECT_EQ(m.begin().key(), "$schema");
        }
    }
    Json script = Json::parse(slurp(tmp / "script" / "plugin.json"));
    EXPECT_EQ(script["commands"][0]["id"], "run");
    EXPECT_EQ(slurp(tmp / "script/bin/run.sh").size(), 124u);
    EXPECT_EQ(slurp(tmp / "list/bin/list.sh").size(), 251u);
    Json http = Json::parse(slurp(tmp / "http" / "plugin.json"));
    EXPECT_EQ(http["preferences"][0]["allowedHosts"], Json::array({std::string(templates::EXAMPLE_HOST)}));
}

TEST(PluginScaffold, ArgumentAndFolderErrors) {
    test::TempDir tmp;
    fs::create_directories(tmp / "dsstore");
    std::ofstream(tmp / "dsstore/.DS_Store") << "";
    fs::create_directories(tmp / "empty");
    const std::string d = tmp.path().string();
    struct Case {
        std::string args;
        std::string error;  // empty: succeeds
    } cases[] = {
        {R"({"name":"x"})", "id is required"},
        {R"({"id":"   ","name":"x"})", "id is required"},
        {R"({"id":"com.a.b","name":7})", "name is required"},
        {R"({"id":"Com.A","name":"x"})",
         "Invalid id \"Com.A\": use reverse-DNS, lowercase letters, digits and '-', e.g. com.yourname.my-plugin"},
        {R"({"id":"dev.tovra.flomo","name":"x"})", "dev.tovra.flomo is a bundled plugin id; pick another one"},
        {R"({"id":"com.a.b","name":"x","dir":"rel/dir"})", "rel/dir must be an absolute path"},
        {R"({"id":"com.a.b","name":"x","dir":")" + d + R"(/dsstore"})",
         d + "/dsstore already exists and isn't empty; pick another dir or edit the existing plugin"},
        {R"({"id":"com.a.b","name":"x","kind":" list","dir":")" + d + R"(/odd"})",
         "Unknown kind \" list\" (use starter, quicklink, http, script or list)"},
        {R"({"id":"com.a.b","name":"x","kind":"  ","dir":")" + d + R"(/empty"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = scaffold_tool(args(c.args));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().to_string();
            EXPECT_TRUE(r->text.starts_with("Created a starter plugin")) << r->text;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        }
    }
    // An unknown kind leaves the empty folder behind.
    EXPECT_TRUE(fs::is_directory(tmp / "odd"));
    // Without dir the folder goes under the data folder's plugins-dev.
    auto r = scaffold_tool(args(R"({"id":"com.you.dflt","name":"D"})"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE((*r->structured)["dir"].get<std::string>().ends_with("/plugins-dev/com.you.dflt"));
}

TEST(PluginScaffold, KeywordAndFileListing) {
    EXPECT_EQ(command_keyword("com.you.weather"), "weather");
    EXPECT_EQ(command_keyword("nodots"), "nodots");
    EXPECT_EQ(command_keyword("com.you.__"), "myplugin");
    test::TempDir tmp;
    fs::create_directories(tmp / "d/sub");
    std::ofstream(tmp / "d/b") << "";
    std::ofstream(tmp / "d/sub/a") << "";
    // A link back up the tree is listed once, not followed for ever.
    fs::create_directory_symlink(tmp / "d", tmp / "d/sub/loop");
    EXPECT_EQ(list_files(tmp / "d"), (std::vector<std::string>{(tmp / "d/b").string(), (tmp / "d/sub/a").string()}));
    EXPECT_TRUE(list_files(tmp / "missing").empty());
}

}  // namespace
}  // namespace tovra::mcp::plugin_dev
