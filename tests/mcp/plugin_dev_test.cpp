// The plugin-development tools of the MCP server, on real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/data_dir.hpp"
#include "engine/engine.hpp"
#include "mcp/ipc.hpp"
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
    // A file that can't be opened reads as an empty string, with no error.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& p) {
    // The struct starts zeroed, so a failed stat gives mode 0, which can't pass for 0755. stat
    // follows links, so the mode is that of the link's target.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

Json args(std::string_view text) { return Json::parse(text); }

TEST(PluginScaffold, StarterFilesForThePluginsPane) {
    test::TempDir tmp;
    const fs::path dir = tmp / "new";
    ASSERT_TRUE(scaffold_plugin(dir, "com.you.hello"));
    // The sizes are byte counts of the templates, so an edit to a template's text has to change
    // the number here too.
    EXPECT_EQ(slurp(dir / "bin/hello.sh").size(), 253u);
    EXPECT_EQ(slurp(dir / "bin/list.sh").size(), 586u);
    EXPECT_EQ(mode_of(dir / "bin/hello.sh"), 0755u);
    EXPECT_EQ(mode_of(dir / "bin/list.sh"), 0755u);
    // 0755 & 0111 is 0111, so this says the manifest must not have all three execute bits set.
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
    // A regular file stands where the plugin folder should be, so making bin under it fails
    // whatever rights the test runs with.
    std::ofstream(blocked) << "x";
    auto bad = scaffold_plugin(blocked, "com.you.x");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().find("bin") != std::string::npos) << bad.error().to_string();
}

TEST(PluginScaffold, EveryKindScaffoldsAValidPlugin) {
    test::TempDir tmp;
    // The files are relative to the plugin folder and in the order the tool reports them, because
    // the lists are compared element by element.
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
        // The starter template keeps its "$comment" notes and a description object. The other
        // kinds get a plain description built from the name, and a keyword from the last part of
        // the id: com.you.weather gives "weather".
        if (std::string_view(c.kind) == "starter") {
            EXPECT_TRUE(m["description"].is_object());
            EXPECT_TRUE(m.contains("$comment"));
            EXPECT_TRUE(m["commands"][0].contains("$comment"));
        } else {
            EXPECT_EQ(m["description"], "Weather for Tovra");
            EXPECT_EQ(m["commands"][0]["keywords"], Json::array({"weather"}));
            // Checks the position and not just the presence: "$schema" has to be the first key of
            // the manifest.
            EXPECT_EQ(m.begin().key(), "$schema");
        }
    }
    Json script = Json::parse(slurp(tmp / "script" / "plugin.json"));
    EXPECT_EQ(script["commands"][0]["id"], "run");
    EXPECT_EQ(slurp(tmp / "script/bin/run.sh").size(), 124u);
    EXPECT_EQ(slurp(tmp / "list/bin/list.sh").size(), 251u);
    Json http = Json::parse(slurp(tmp / "http" / "plugin.json"));
    // Compares with the template constant, so the host can change there without an edit here.
    EXPECT_EQ(http["preferences"][0]["allowedHosts"], Json::array({std::string(templates::EXAMPLE_HOST)}));
}

TEST(PluginScaffold, ArgumentAndFolderErrors) {
    test::TempDir tmp;
    fs::create_directories(tmp / "dsstore");
    // Even a lone .DS_Store makes a folder count as not empty, while the truly empty folder below
    // is accepted.
    std::ofstream(tmp / "dsstore/.DS_Store") << "";
    fs::create_directories(tmp / "empty");
    const std::string d = tmp.path().string();
    // Blank and wrongly typed values are treated as missing: an id of spaces and the number 7 as a
    // name both give "is required". The kind is not trimmed before it is matched, so " list" is
    // unknown, yet a blank kind falls back to starter.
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
    // The keyword is the part after the last dot, or the whole id when there is none. "__" leaves
    // nothing usable, so the fixed word "myplugin" stands in.
    EXPECT_EQ(command_keyword("com.you.weather"), "weather");
    EXPECT_EQ(command_keyword("nodots"), "nodots");
    EXPECT_EQ(command_keyword("com.you.__"), "myplugin");
    test::TempDir tmp;
    fs::create_directories(tmp / "d/sub");
    std::ofstream(tmp / "d/b") << "";
    std::ofstream(tmp / "d/sub/a") << "";
    // A link back up the tree is listed once, not followed for ever.
    fs::create_directory_symlink(tmp / "d", tmp / "d/sub/loop");
    // The list holds full paths of files in sorted order, without the folders themselves. A folder
    // that doesn't exist gives an empty list, not an error.
    EXPECT_EQ(list_files(tmp / "d"), (std::vector<std::string>{(tmp / "d/b").string(), (tmp / "d/sub/a").string()}));
    EXPECT_TRUE(list_files(tmp / "missing").empty());
}

}  // namespace
}  // namespace tovra::mcp::plugin_dev

// ---- validate, list, install ------------------------------------------------------

namespace tovra::mcp::plugin_dev {
namespace {

namespace fs = std::filesystem;

// A small valid plugin: one script command (permission exec) or, with
// `script` false, one copy command (clipboard:write).
fs::path write_plugin(const fs::path& dir, const std::string& id, const std::string& version = "1.0.0",
                      bool script = true, const std::string& echo = "You typed") {
    // Existing folders are kept and files are overwritten, so a second call on the same folder
    // changes the plugin in place; the install test relies on this. bin/run.sh is written for the
    // copy variant too, although no command uses it there.
    fs::create_directories(dir / "bin");
    // The script gets the query as its first argument and the secret through the TOKEN variable,
    // so one line of output shows both routes.
    std::string action = script ? R"({"type":"script","path":"bin/run.sh","args":["{{query}}"],"env":{"TOKEN":"{{pref.token}}"},"output":"message"})"
                                : R"({"type":"copy","text":"{{query}}"})";
    // The manifest is glued together as text, so `id` and `version` must not hold characters that
    // JSON would need escaped.
    std::ofstream(dir / "plugin.json") << R"({"schemaVersion":1,"id":")" << id << R"(","name":"T","version":")" << version
                                       << R"(","author":"me","preferences":[{"id":"token","type":"secret","title":"Token"}],)"
                                       << R"("commands":[{"id":"run","title":"Run","keywords":["tt"],"argument":{},"action":)"
                                       << action << "}]}";
    // The token is printed in upper case by the script itself: "s3cret" comes out as "S3CRET",
    // which is what the sandbox test looks for.
    std::ofstream(dir / "bin/run.sh") << "#!/bin/sh\necho \"" << echo << ": $1 token=$(printf %s \"$TOKEN\" | tr a-z A-Z)\"\n";
    fs::permissions(dir / "bin/run.sh", fs::perms(0755));
    return dir;
}

// Asks for the folder on each call and keeps no copy. The tests of a process share it, which is
// why they remove the plugins they put there. The Result is dereferenced unchecked, so a data
// folder must be available.
fs::path data() { return *tovra::config::data_dir(); }

// Replaces the whole file. Writing a default Config therefore drops every plugin setting, which
// the tests use to start or finish with nothing enabled.
void write_config(const config::Config& c) { std::ofstream(data() / "config.json") << *c.to_pretty_json(); }

// Marks the plugin as enabled by the user with its current permissions.
void enable(const fs::path& dir) {
    // `dir` must hold a valid plugin, since the loaded value is used without a check. The config
    // is built from scratch, so this plugin becomes the only one with settings.
    auto loaded = providers::plugins::load_plugin(dir);
    config::Config c;
    c.plugins[loaded.loaded()->id()] = config::PluginSettings{true, loaded.loaded()->permissions.keys(), {}, {}};
    write_config(c);
}

Json dir_args(const fs::path& dir) {
    Json a = Json::object();
    a["dir"] = dir.string();
    return a;
}

TEST(PluginTools, Validate) {
    test::TempDir tmp;
    // A folder without a plugin is a normal answer with is_error set. A failed Result is kept for
    // bad arguments, as the last two checks of this test show.
    auto missing = validate_tool(dir_args(tmp / "nothing"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->is_error);
    EXPECT_TRUE(missing->text.starts_with("INVALID: 1 problem(s)\n  - ")) << missing->text;
    EXPECT_EQ((*missing->structured)["valid"], false);

    write_plugin(tmp / "copy", "com.you.copy", "1.0.0", false);
    auto ok = validate_tool(dir_args(tmp / "copy"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->is_error);
    EXPECT_TRUE(ok->text.starts_with("VALID: com.you.copy 1.0.0 (1 command(s))\nPermissions the user will approve:\n  - "))
        << ok->text;
    const Json& s = *ok->structured;
    // The result id is built as "plugins:", the plugin id, "/" and the command id. The sandbox
    // tests use the same form to name what they ran.
    EXPECT_EQ(dump(s["commands"][0]), R"({"id":"run","title":"Run","keywords":["tt"],"kind":"copy","result_id":"plugins:com.you.copy/run","form":[]})");
    EXPECT_EQ(s["permission_keys"], Json::array({"clipboard:write"}));
    // The secret preference declared in the manifest appears by its id alone.
    EXPECT_EQ(s["preferences"], Json::array({"token"}));
    EXPECT_EQ(s.back(), true);  // `valid` comes last

    fs::create_directories(tmp / "bundled");
    // The manifest has an ordinary command and all the usual fields, so the reused id is the one
    // problem reported.
    std::ofstream(tmp / "bundled/plugin.json") << R"({"schemaVersion":1,"id":"dev.tovra.flomo","name":"N","version":"1.0.0","author":"a","commands":[{"id":"x","title":"X","action":{"type":"open","url":"https://example.com"}}]})";
    auto bundled = validate_tool(dir_args(tmp / "bundled"));
    ASSERT_TRUE(bundled);
    EXPECT_TRUE(bundled->is_error);
    EXPECT_EQ(bundled->text, "INVALID: dev.tovra.flomo is a bundled plugin id; user plugins can't reuse it");
    EXPECT_EQ(dump(*bundled->structured), R"({"valid":false,"errors":["id: reuses a bundled plugin id"]})");

    EXPECT_EQ(validate_tool(Json::object()).error().to_string(), "dir is required");
    EXPECT_EQ(validate_tool(dir_args("x/y")).error().to_string(), "x/y must be an absolute path");
}

TEST(PluginTools, ListStartsWithTheBundledPlugins) {
    auto plugins_dir = *providers::plugins::plugins_dir();
    write_plugin(plugins_dir / "com.you.listed", "com.you.listed");
    // An empty folder has no manifest to load, yet it must still be listed, with its errors,
    // instead of being passed over.
    fs::create_directories(plugins_dir / "com.you.broken");
    auto r = list_tool();
    ASSERT_TRUE(r);
    const Json& list = (*r->structured)["plugins"];
    // Three bundled plugins plus the two written above. The check is a minimum, because the shared
    // plugins folder may hold more.
    ASSERT_GE(list.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["source"], "bundled");
        EXPECT_TRUE(list[i]["dir"].is_null());
        EXPECT_EQ(list[i]["state"], "enabled");
    }
    EXPECT_TRUE(r->text.starts_with("enabled\tdev.tovra.flomo\tbundled\tflomo\n")) << r->text;
    // The columns are state, id, source and name. A user plugin without an entry in the config is
    // disabled; one that can't be loaded shows "-" for its name and its problems on indented lines
    // below.
    EXPECT_NE(r->text.find("disabled\tcom.you.listed\tuser\tT\n"), std::string::npos) << r->text;
    EXPECT_NE(r->text.find("error\tcom.you.broken\tuser\t-\n  - "), std::string::npos) << r->text;
    for (const auto& p : list)
        if (p["id"] == "com.you.broken") {
            EXPECT_TRUE(p["errors"].is_array());
            EXPECT_EQ(p["dir"], (plugins_dir / "com.you.broken").string());
        }
    // The plugins folder is shared with the other tests, so both entries have to go again.
    fs::remove_all(plugins_dir / "com.you.listed");
    fs::remove_all(plugins_dir / "com.you.broken");
}

TEST(PluginTools, InstallCopiesReplacesAndRefuses) {
    test::EnvGuard env;
    // A null value stands for no dry run. With the variable set, the first install would report
    // "skipped (dry-run)" where this test expects "tovra-not-running".
    env.set("TOVRA_DRY_RUN", nullptr);
    // With no plugin settings, com.you.inst isn't enabled. Replacing it below then needs no
    // approval, which nobody could give here.
    write_config(config::Config{});
    test::TempDir tmp;
    const fs::path plugins_dir = *providers::plugins::plugins_dir();
    const fs::path src = write_plugin(tmp / "src", "com.you.inst");
    // These folders and the .DS_Store must stay out of the installed copy. They are checked one by
    // one after the first install.
    fs::create_directories(src / "node_modules/x");
    fs::create_directories(src / ".git");
    std::ofstream(src / ".DS_Store") << "";
    std::ofstream(src / "node_modules/x/a.js") << "";

    // App not running: installed, disabled, the agent is told to ask the user.
    auto first = install_tool(dir_args(src), "Claude Code");
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_FALSE(first->is_error);
    const fs::path target = plugins_dir / "com.you.inst";
    EXPECT_TRUE(first->text.starts_with("Installed com.you.inst 1.0.0 into " + target.string() + ".\nState: disabled.\n"))
        << first->text;
    EXPECT_NE(first->text.find("Tovra › Settings › Plugins (Tovra isn't running; ask them to start it first)"),
              std::string::npos);
    EXPECT_EQ((*first->structured)["settings"], "tovra-not-running");
    EXPECT_EQ((*first->structured)["installed"], true);
    EXPECT_TRUE(fs::exists(target / "bin/run.sh"));
    // The execute bits have to survive the copy.
    EXPECT_EQ(mode_of(target / "bin/run.sh"), 0755u);
    for (const char* skipped : {"node_modules", ".git", ".DS_Store"}) EXPECT_FALSE(fs::exists(target / skipped));

    // Twice: one copy, no work folders left behind; dry run doesn't contact the app.
    env.set("TOVRA_DRY_RUN", "1");
    auto second = install_tool(dir_args(src), "Claude Code");
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ((*second->structured)["settings"], "skipped (dry-run)");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(plugins_dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(std::count(names.begin(), names.end(), "com.you.inst"), 1);
    // Work folders sit in the plugins folder itself under the id with a leading dot, such as
    // ".com.you.inst.old", so a leftover would show up here.
    for (const auto& n : names) EXPECT_FALSE(n.starts_with(".com.you.inst")) << n;

    // From the installed folder itself: nothing copied, still reported.
    auto in_place = install_tool(dir_args(target), "Claude Code");
    ASSERT_TRUE(in_place) << in_place.error().to_string();
    EXPECT_EQ((*in_place->structured)["installed"], true);

    // The id under another folder name blocks the install.
    write_plugin(plugins_dir / "other-name", "com.you.dup");
    auto dup = install_tool(dir_args(write_plugin(tmp / "dup", "com.you.dup")), "a");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "A plugin with id com.you.dup is already installed in " +
                                           (plugins_dir / "other-name").string() +
                                           "; remove that folder or install from it");
    // A folder named after the id that holds another plugin is that plugin's,
    // not this one's: it is never replaced.
    write_plugin(plugins_dir / "com.you.taken", "com.you.mine");
    auto taken = install_tool(dir_args(write_plugin(tmp / "taken", "com.you.taken")), "a");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(), (plugins_dir / "com.you.taken").string() +
                                             " holds another plugin (com.you.mine); move it away first so it isn't "
                                             "overwritten");
    // Loads the folder again to show that its first owner is still there, not just that an error
    // came back.
    EXPECT_EQ(providers::plugins::load_plugin(plugins_dir / "com.you.taken").loaded()->id(), "com.you.mine");
    for (const auto& e : fs::directory_iterator(plugins_dir))
        EXPECT_FALSE(e.path().filename().string().starts_with(".com.you.taken")) << e.path();
    fs::remove_all(plugins_dir / "com.you.taken");
    // Built-in ids and invalid folders.
    fs::create_directories(tmp / "b");
    std::ofstream(tmp / "b/plugin.json") << R"({"schemaVersion":1,"id":"dev.tovra.obsidian","name":"N","version":"1.0.0","author":"a","commands":[{"id":"x","title":"X","action":{"type":"copy","text":"x"}}]})";
    // A bundled id is a failed Result here, while validate_tool reports the same case as an
    // outcome with is_error. The invalid folder below comes back as an outcome from both tools.
    EXPECT_EQ(install_tool(dir_args(tmp / "b"), "a").error().to_string(),
              "dev.tovra.obsidian is a bundled plugin id; pick another id");
    auto invalid = install_tool(dir_args(tmp / "nothing"), "a");
    ASSERT_TRUE(invalid);
    EXPECT_TRUE(invalid->is_error);
    EXPECT_TRUE(invalid->text.starts_with("Not installed: the plugin is invalid.\n  - ")) << invalid->text;

    // A link or a FIFO inside is refused and the installed copy stays.
    const std::string before = slurp(target / "bin/run.sh");
    // The source now differs from the installed script, so a copy that went through, even in part,
    // would show when the target is compared with `before`.
    write_plugin(src, "com.you.inst", "1.0.0", true, "changed");
    fs::create_symlink("/etc/passwd", src / "link");
    auto linked = install_tool(dir_args(src), "a");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().to_string(), (src / "link").string() + " is a symbolic link; plugins can't contain links");
    fs::remove(src / "link");
    // Opening a FIFO for reading blocks until a writer appears, so its type has to be known before
    // anything tries to read it.
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    auto fifo = install_tool(dir_args(src), "a");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().to_string(),
              (src / "pipe").string() + " is not a regular file; plugins can only contain files and folders");
    fs::remove(src / "pipe");
    EXPECT_EQ(slurp(target / "bin/run.sh"), before);

    // An install interrupted after moving the old version aside gets it back,
    // even when the next install fails.
    fs::rename(target, plugins_dir / ".com.you.inst.old");
    fs::create_symlink("/etc/passwd", src / "link");
    // The link makes this install fail, yet the old version must be back afterwards. The recovery
    // therefore has to run before the source is checked and can't depend on its outcome.
    EXPECT_FALSE(install_tool(dir_args(src), "a"));
    fs::remove(src / "link");
    EXPECT_EQ(slurp(target / "bin/run.sh"), before);
    EXPECT_FALSE(fs::exists(plugins_dir / ".com.you.inst.old"));
    auto again = install_tool(dir_args(src), "a");
    ASSERT_TRUE(again) << again.error().to_string();
    // With the link gone the changed script finally replaces the old one, so the recovery didn't
    // block later installs.
    EXPECT_EQ(slurp(target / "bin/run.sh"), slurp(src / "bin/run.sh"));

    // A folder that holds the plugins folder would copy into itself.
    write_plugin(data(), "com.you.inst");
    auto itself = install_tool(dir_args(data()), "a");
    ASSERT_FALSE(itself);
    EXPECT_NE(itself.error().to_string().find("contains Tovra's plugins folder"), std::string::npos);
    // Takes away just what write_plugin added, since the rest of the data folder is still needed.
    fs::remove(data() / "plugin.json");
    fs::remove_all(data() / "bin");
    fs::remove_all(plugins_dir / "com.you.inst");
    fs::remove_all(plugins_dir / "other-name");
}

}  // namespace
}  // namespace tovra::mcp::plugin_dev

// ---- approval in the panel ------------------------------------------------------

namespace tovra::mcp::plugin_dev {
namespace {

namespace fs = std::filesystem;

// The running app's side: the agent socket in the data folder, and a user
// who answers the next approval page.
struct App {
    // Stays null when the socket couldn't be started, so tests check it before they call answer().
    std::shared_ptr<ipc::UiChannel> ui;
    // One instance serves the whole process and is not stopped between tests. From the first call
    // on, the agent socket in the data folder is answered, so a test that needs the app absent
    // must run that part earlier or point TOVRA_DATA_DIR at another folder.
    static App& get() {
        static App app;
        return app;
    }
    App() {
        auto channel = ipc::start_at(data() / "agent.sock", engine::Engine({}));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and can't
        // be used in a constructor.
        EXPECT_TRUE(channel) << channel.error().to_string();
        if (channel) ui = *channel;
    }
    // Waits for the approval page, reads it and presses Allow or Deny; the
    // page's heading and detail lines go to `seen`.
    std::thread answer(bool allow, std::shared_ptr<std::string> seen) {
        // The tool under test waits for the decision on the caller's thread, so the user has to
        // act on another one. `seen` has no lock: callers join the thread before they read it.
        // Capturing `this` holds because the App is static.
        return std::thread([this, allow, seen] {
            // With 5 ms between tries this gives up after about ten seconds, so a page that never
            // comes can't hang the join.
            for (int i = 0; i < 2000; ++i) {
                if (auto r = ui->try_receive()) {
                    // Requests of another kind are taken from the channel and dropped, for example
                    // an OpenPlugin left over from an earlier install.
                    if (r->kind != ipc::UiRequest::Kind::ShowApproval || !r->item) continue;
                    auto review = r->item->handler();
                    if (!review || !review->detail) return;
                    const auto& page = *review->detail;
                    *seen = page.heading;
                    for (const auto& b : page.blocks) *seen += "\n" + b.text;
                    // Waits 50 ms longer than ARMING_INTERVAL, so the press doesn't fall inside
                    // that interval. The first action on the page is Allow and the second Deny.
                    std::this_thread::sleep_for(ipc::ARMING_INTERVAL + std::chrono::milliseconds(50));
                    (void)page.actions[allow ? 0 : 1].handler();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
};

TEST(PluginApproval, ReplacingAnEnabledPluginAsksTheUser) {
    test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", nullptr);
    test::TempDir tmp;
    const fs::path plugins_dir = *providers::plugins::plugins_dir();
    const fs::path target = plugins_dir / "com.you.live";
    // Written straight into the plugins folder, not installed, so that it can be enabled without
    // the tool taking part.
    write_plugin(target, "com.you.live");
    enable(target);
    const std::string original = slurp(target / "bin/run.sh");
    // Changes both files: the version alters plugin.json and the echo text alters bin/run.sh. That
    // is why the approval page is later expected to name both as changed.
    const fs::path src = write_plugin(tmp / "src", "com.you.live", "1.1.0", true, "new code");

    // Same files: nothing to ask.
    auto same = install_tool(dir_args(write_plugin(tmp / "same", "com.you.live")), "Codex");
    ASSERT_TRUE(same) << same.error().to_string();
    EXPECT_EQ((*same->structured)["state"], "enabled");

    // Changed files while the app isn't running: refused, nothing replaced.
    auto refused = install_tool(dir_args(src), "Codex");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("Tovra isn't running"), std::string::npos);
    EXPECT_EQ(slurp(target / "bin/run.sh"), original);
    // A dry run can't ask, so it doesn't replace either.
    env.set("TOVRA_DRY_RUN", "1");
    auto dry = install_tool(dir_args(src), "Codex");
    // The dry run comes back as an outcome with is_error, unlike the failed Result when the app
    // isn't running. In both cases the old script must still be there.
    ASSERT_TRUE(dry);
    EXPECT_TRUE(dry->is_error);
    EXPECT_EQ(slurp(target / "bin/run.sh"), original);
    env.set("TOVRA_DRY_RUN", nullptr);

    // Starts the app's side as late as here, because the checks above need a socket that nobody
    // answers.
    App& app = App::get();
    ASSERT_TRUE(app.ui);
    auto seen = std::make_shared<std::string>();
    // The answering thread must exist before install_tool is called, since that call doesn't
    // return until a decision is made.
    auto user = app.answer(false, seen);
    auto denied = install_tool(dir_args(src), "Codex");
    user.join();
    ASSERT_TRUE(denied) << denied.error().to_string();
    EXPECT_TRUE(denied->is_error);
    EXPECT_EQ(denied->text, "Not installed: the user denied it in Tovra. Don't retry unless they ask.");
    EXPECT_EQ(slurp(target / "bin/run.sh"), original);
    // The user has to see who asks, which plugin is meant and which files change, so all three are
    // looked for in the page's text.
    EXPECT_NE(seen->find("Codex"), std::string::npos) << *seen;
    EXPECT_NE(seen->find("com.you.live"), std::string::npos) << *seen;
    EXPECT_NE(seen->find("changed = bin/run.sh, plugin.json"), std::string::npos) << *seen;

    // Assigning to a std::thread that is still joinable ends the program, so the join above has to
    // come first.
    user = app.answer(true, seen);
    auto allowed = install_tool(dir_args(src), "Codex");
    user.join();
    ASSERT_TRUE(allowed) << allowed.error().to_string();
    EXPECT_FALSE(allowed->is_error) << allowed->text;
    EXPECT_EQ((*allowed->structured)["settings"], "opened");
    EXPECT_EQ(slurp(target / "bin/run.sh"), slurp(src / "bin/run.sh"));
    // The app was also asked to show the plugin.
    bool opened = false;
    // The answering thread stops once it has pressed the button, so the later OpenPlugin request
    // is still waiting in the channel. It may take a moment to arrive, hence up to 100 rounds of 5
    // ms.
    for (int i = 0; i < 100 && !opened; ++i) {
        while (auto r = app.ui->try_receive())
            if (r->kind == ipc::UiRequest::Kind::OpenPlugin && r->plugin == "com.you.live") opened = true;
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(opened);
    fs::remove_all(target);
    // Drops the enabled entry, so that a later test doesn't start with com.you.live approved.
    write_config(config::Config{});
}

// A stand-in for `tovra plugins submit`: prints what the case wants and
// records its arguments.
fs::path fake_submit(const fs::path& dir, const std::string& body) {
    const fs::path exe = dir / "tovra";
    // The arguments are written before the body runs, so they are kept even when the body exits
    // with an error. The "args" file also tells whether the program ran at all, and each run
    // overwrites the one before.
    std::ofstream(exe) << "#!/bin/sh\necho \"$@\" > " << (dir / "args").string() << "\n" << body;
    fs::permissions(exe, fs::perms(0755));
    set_executable_for_tests(exe);
    return exe;
}

TEST(PluginSubmit, ConfirmationApprovalAndOutput) {
    test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", nullptr);
    test::TempDir tmp;
    const fs::path plugin = write_plugin(tmp / "p", "com.you.pub");
    // `confirmed` is pasted in as raw JSON, so the cases can pass a string, a number or a boolean.
    auto submit = [&](const std::string& confirmed) {
        return submit_tool(Json::parse(R"({"dir":")" + plugin.string() + R"(","user_confirmed":)" + confirmed + "}"),
                           "Claude Code");
    };
    // The program is in place from the start, so a missing "args" file means it wasn't called, not
    // that it couldn't be found.
    fake_submit(tmp.path(), "echo 'Submitted for review: https://example.com/pr/1'\n");
    EXPECT_EQ(submit_tool(Json::parse(R"({"user_confirmed":true})"), "a").error().to_string(), "dir is required");
    // Only the boolean true counts as confirmation; the string "true" and the number 1 are refused
    // just like false.
    for (const char* flag : {"\"true\"", "false", "1"}) {
        auto r = submit(flag);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->is_error);
        EXPECT_TRUE(r->text.starts_with("Not submitted. Publishing makes the plugin public")) << r->text;
        EXPECT_EQ(dump(*r->structured), R"({"submitted":false,"reason":"user_confirmed must be true"})");
    }
    EXPECT_FALSE(fs::exists(tmp / "args"));
    // The agent's flag is not the user's consent: without the app nothing is published.
    test::TempDir elsewhere;
    // Kept before the switch, because data() is to follow the variable from the next line on.
    const std::string home = data().string();
    // The app's side may already be running in this process from an earlier test. An empty data
    // folder has no agent socket, so the app looks absent whatever ran before.
    env.set("TOVRA_DATA_DIR", elsewhere.path().c_str());
    auto no_app = submit("true");
    // A dry run doesn't make the submission one, so it asks too.
    env.set("TOVRA_DRY_RUN", "1");
    auto no_app_dry = submit("true");
    env.set("TOVRA_DRY_RUN", nullptr);
    env.set("TOVRA_DATA_DIR", home.c_str());
    ASSERT_FALSE(no_app);
    EXPECT_NE(no_app.error().to_string().find("Tovra isn't running"), std::string::npos);
    ASSERT_FALSE(no_app_dry);
    EXPECT_NE(no_app_dry.error().to_string().find("Tovra isn't running"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "args"));

    App& app = App::get();
    ASSERT_TRUE(app.ui);
    auto seen = std::make_shared<std::string>();
    // Confirmed by the agent but denied by the user: the user's answer wins and the program isn't
    // called.
    auto user = app.answer(false, seen);
    auto denied = submit("true");
    user.join();
    ASSERT_TRUE(denied);
    EXPECT_TRUE(denied->is_error);
    EXPECT_EQ((*denied->structured)["reason"], "denied");
    EXPECT_FALSE(fs::exists(tmp / "args"));
    EXPECT_NE(seen->find("com.you.pub"), std::string::npos) << *seen;

    // The second output has a full-width colon right before the link, so the link must be found
    // without a space in front. "done" has no link and gives a null url. An unknown subcommand
    // becomes advice to update; other failures return standard output followed by standard error.
    struct Case {
        std::string body;
        std::string url;    // empty: null, or the error text when `error`
        bool error = false;
    } cases[] = {
        {"echo 'Submitted for review: https://example.com/pr/1'\n", "https://example.com/pr/1"},
        {"echo '已提交审核：https://example.com/pr/2'\n", "https://example.com/pr/2"},
        {"echo 'done'\n", ""},
        {"echo 'tovra: 不认识的子命令 \"submit\"' >&2; exit 2\n",
         "This version of Tovra can't publish plugins yet (`tovra plugins submit` is missing). Tell the user to update "
         "Tovra.",
         true},
        {"echo out; echo err >&2; exit 1\n", "Publishing failed:\nout\nerr\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fake_submit(tmp.path(), c.body);
        // Approval is asked for on each submission, not remembered from the last one, so each case
        // needs a new answering thread.
        user = app.answer(true, seen);
        auto r = submit("true");
        user.join();
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.url);
            continue;
        }
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_FALSE(r->is_error);
        EXPECT_EQ((*r->structured)["url"], c.url.empty() ? Json(nullptr) : Json(c.url));
        EXPECT_TRUE(r->text.starts_with("Submitted.\n"));
    }
    // Holds the arguments of the last case, as each run overwrites the file. "--yes" is passed to
    // the command because the user has already agreed in the panel.
    EXPECT_EQ(slurp(tmp / "args"), "plugins submit " + plugin.string() + " --yes\n");
    EXPECT_EQ(find_link("see:https://x"), "https://x");
    EXPECT_EQ(find_link("https://"), std::nullopt);

    // The real `tovra plugins submit`, with a GitHub CLI that isn't signed in:
    // the failure comes back whole, nothing is published.
    set_executable_for_tests(TOVRA_BINARY);
    fs::create_directories(tmp / "bin");
    std::ofstream(tmp / "bin/gh") << "#!/bin/sh\necho 'You are not logged into any GitHub hosts' >&2\nexit 1\n";
    fs::permissions(tmp / "bin/gh", fs::perms(0755));
    // PATH holds nothing but this folder, so a real gh on the machine can't be picked up. The stub
    // needs no PATH itself: it names /bin/sh in full, and echo is built into the shell.
    env.set("PATH", (tmp / "bin").c_str());
    std::string manifest = slurp(plugin / "plugin.json");
    // Replacing zero characters inserts the license in front of "author". write_plugin puts that
    // key in every manifest, and without it find would return npos and replace would throw.
    manifest.replace(manifest.find("\"author\""), 0, "\"license\":\"MIT\",");
    std::ofstream(plugin / "plugin.json") << manifest;
    std::ofstream(plugin / "README.md") << "# T\n\nRuns a script.\n";
    user = app.answer(true, seen);
    auto real = submit("true");
    user.join();
    ASSERT_FALSE(real);
    EXPECT_TRUE(real.error().to_string().starts_with("Publishing failed:\n")) << real.error().to_string();
    // This is the stub's own message, so finding it shows that the real command got as far as
    // calling gh and that its error output was passed on.
    EXPECT_NE(real.error().to_string().find("not logged into any GitHub hosts"), std::string::npos)
        << real.error().to_string();
}

}  // namespace
}  // namespace tovra::mcp::plugin_dev

// ---- test sandbox ------------------------------------------------------------------

namespace tovra::mcp::plugin_dev {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sandboxes() {
    std::vector<std::string> out;
    // The process id is part of the name, so folders of another test run on the same machine
    // aren't counted.
    const std::string prefix = fmt::format("tovra-mcp-test-{}-", ::getpid());
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
}

const std::vector<std::string> PROVIDERS = {"apps", "calculator", "plugins", "time"};

Result<ToolOutcome> run_test(const std::string& args) { return test_tool(Json::parse(args), "Claude Code", PROVIDERS); }

TEST(PluginSandbox, RunsCommandsInAThrowAwayDataFolder) {
    set_executable_for_tests(TOVRA_BINARY);
    test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", nullptr);
    test::TempDir tmp;
    const fs::path dir = write_plugin(tmp / "p", "com.you.sand");
    // Someone else's link or folder at the next sandbox names is never used.
    const fs::path decoy = tmp / "decoy";
    fs::create_directories(decoy);
    std::vector<fs::path> planted;
    // Occupies the numbers 0 to 39 for this process, so the sandbox has to move on to a free name.
    // The error code is ignored, and the checks after the run show whether the links are in place.
    for (int n = 0; n < 40; ++n) {
        planted.push_back(fs::temp_directory_path() / fmt::format("tovra-mcp-test-{}-{}", ::getpid(), n));
        std::error_code ec;
        fs::create_directory_symlink(decoy, planted.back(), ec);
    }
    // The closing brace is left off, so each call can add its own options before it.
    const std::string base = R"({"plugin":")" + dir.string() + R"(","command":"run")";
    auto r = run_test(base + R"(,"input":"  hello ","secrets":{"token":"s3cret"}})");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(r->is_error) << r->text;
    // The input is trimmed, so "  hello " arrives as "hello". The script really runs in a dry run,
    // as its own upper-case token shows, and the command's title comes first in the output.
    EXPECT_EQ(r->text, "Ran plugins:com.you.sand/run with query \"hello\" (dry run):\nRun\nYou typed: hello token=S3CRET");
    EXPECT_EQ(dump(*r->structured), R"({"query":"hello","id":"plugins:com.you.sand/run","dry_run":true,"success":true,)"
                                    R"("output":"Run\nYou typed: hello token=S3CRET","errors":[]})");
    // A file in here would mean that the sandbox had been written through one of the links.
    EXPECT_TRUE(fs::is_empty(decoy));
    // The links must be neither replaced nor removed by the run. They go now because sandboxes()
    // matches the same names and would count them.
    for (const auto& p : planted) {
        EXPECT_TRUE(fs::is_symlink(p));
        fs::remove(p);
    }
    EXPECT_TRUE(sandboxes().empty());
    // Nothing reached the user's data folder or the Keychain stand-in.
    EXPECT_FALSE(fs::exists(data() / "plugins" / "com.you.sand"));

    // An empty input is still passed; "false" as text is still a dry run.
    auto empty = run_test(base + R"(,"dry_run":"false"})");
    ASSERT_TRUE(empty) << empty.error().to_string();
    // An empty query leaves two spaces after "You typed:", one from each side of the missing
    // argument. No secret was passed, so the token is empty too.
    EXPECT_TRUE(empty->text.starts_with("Ran plugins:com.you.sand/run with query \"\" (dry run):\nRun\nYou typed:  token="))
        << empty->text;

    // A failing script: is_error with the output, no load summary among the errors.
    std::ofstream(dir / "bin/run.sh") << "#!/bin/sh\necho partial\necho boom >&2\nexit 3\n";
    auto failed = run_test(base + "}");
    ASSERT_TRUE(failed) << failed.error().to_string();
    EXPECT_TRUE(failed->is_error);
    EXPECT_TRUE(failed->text.starts_with("plugins:com.you.sand/run failed (dry run):\n")) << failed->text;
    // The text looked for means "plugins loaded". Such a line on standard error is a status note,
    // not a reason for the failure.
    for (const auto& e : (*failed->structured)["errors"]) EXPECT_EQ(e.get<std::string>().find("plugins 已加载"), std::string::npos);

    // A list command without item lists; with an item it runs that item.
    std::ofstream(dir / "plugin.json") << R"({"schemaVersion":1,"id":"com.you.sand","name":"T","version":"1.0.0","author":"me",)"
                                       << R"("commands":[{"id":"ls","title":"Ls","keywords":["ls"],"list":{"script":{"path":"bin/run.sh","args":["{{query}}"]},)"
                                       << R"("action":{"type":"copy","text":"{{item.arg}}"}}}]})";
    // The script puts its first argument into the title, so "T:q" below shows that the query
    // reached it. The uid "u1" becomes the part after "#" in the item's id.
    std::ofstream(dir / "bin/run.sh") << "#!/bin/sh\nprintf '{\"items\":[{\"uid\":\"u1\",\"title\":\"T:%s\",\"subtitle\":\"S\",\"arg\":\"A\"}]}' \"$1\"\n";
    auto list = run_test(R"({"plugin":")" + dir.string() + R"(","command":"ls","input":"q"})");
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(list->text, "[dry-run] list plugins:com.you.sand/ls for \"q\": 1 item(s)\n  u1\tT:q\tS\n");
    EXPECT_EQ(dump((*list->structured)["items"]), R"([{"uid":"u1","title":"T:q","subtitle":"S","id":"plugins:com.you.sand/ls#u1"}])");
    // The list is run again with the same input and the item is picked by its uid. Its action is a
    // copy, which a dry run describes without doing it.
    auto item = run_test(R"({"plugin":")" + dir.string() + R"(","command":"ls","input":"q","item":"u1"})");
    ASSERT_TRUE(item) << item.error().to_string();
    EXPECT_TRUE(item->text.starts_with("Ran plugins:com.you.sand/ls#u1 with query \"q\" (dry run):\n[dry-run] copy"))
        << item->text;

    // A built-in plugin is tested without a copy; no input means its first keyword.
    auto builtin = run_test(R"({"plugin":"dev.tovra.quicklinks","command":"gh"})");
    ASSERT_TRUE(builtin) << builtin.error().to_string();
    EXPECT_NE(builtin->text.find("(dry run)"), std::string::npos) << builtin->text;
    EXPECT_TRUE(sandboxes().empty());
}

TEST(PluginSandbox, Errors) {
    test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", nullptr);
    test::TempDir tmp;
    const fs::path dir = write_plugin(tmp / "p", "com.you.err");
    // `error` is compared as a prefix, because the text for the invalid plugin goes on with its
    // problems. "plugin" can be an installed id or a folder, and the two fail with different
    // messages.
    struct Case {
        std::string args, error;
    } cases[] = {
        {R"({"command":"run"})", "plugin is required"},
        {R"({"plugin":"com.you.err"})", "command is required"},
        {R"({"plugin":"com.nobody.here","command":"x"})",
         "No installed plugin com.nobody.here; pass the plugin folder instead"},
        {R"({"plugin":")" + dir.string() + R"(","command":"nope"})",
         "Plugin com.you.err has no command \"nope\" (commands: run)"},
        {R"({"plugin":")" + (tmp / "missing").string() + R"(","command":"x"})", "The plugin is invalid; fix it first:\n"},
    };
    for (const auto& c : cases) {
        auto r = run_test(c.args);
        ASSERT_FALSE(r) << c.args;
        EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
    }
    // A real run needs the app: with none answering, the Part's text.
    test::TempDir elsewhere;
    // As in the submit test, a fresh data folder makes sure that no socket from an earlier test
    // answers.
    env.set("TOVRA_DATA_DIR", elsewhere.path().c_str());
    // The boolean false asks for a real run, unlike the text "false" in the test above.
    auto live = run_test(R"({"plugin":")" + dir.string() + R"(","command":"run","dry_run":false})");
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error().to_string(),
              "Tovra isn't running, so the user can't approve a real run. Ask them to start Tovra.");
}

TEST(PluginSandbox, Helpers) {
    // "plugins" is left out of the result, since it is the one provider that must stay on to run
    // the command.
    EXPECT_EQ(dump(sandbox_extensions({"apps", "plugins", "time"})), R"({"apps":{"enabled":false},"time":{"enabled":false}})");
    // Secrets are keyed by plugin id and preference id with a slash between them, so equal names
    // in two plugins don't collide.
    EXPECT_EQ(dump(test_secrets_json("com.a.b", {{"token", "x"}})), R"({"com.a.b/token":"x"})");
    EXPECT_EQ(dump(test_secrets_json("com.a.b", {})), "{}");
    // Carriage returns, blank lines and the two load summaries are dropped, which leaves "a" and
    // "b" in their order.
    EXPECT_EQ(stderr_lines("a\r\n\n  \ntovra: plugins 已加载 3 个\ntovra: scripts 已加载 0 个脚本\nb"),
              (std::vector<std::string>{"a", "b"}));
    // The "#" belongs to the match: "plugins:a.b/cd#2" starts with the same text but is an item of
    // another command. A line with too few columns is skipped, and the uid is what follows the
    // "#".
    EXPECT_EQ(dump(list_items("plugins:a.b/c", "S\tT\tU\tplugins:a.b/c#1\nS\tT\tU\tplugins:a.b/cd#2\nshort\tx\n")),
              R"([{"uid":"1","title":"T","subtitle":"U","id":"plugins:a.b/c#1"}])");
}

}  // namespace
}  // namespace tovra::mcp::plugin_dev
