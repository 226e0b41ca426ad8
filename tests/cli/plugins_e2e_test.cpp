// `tovra plugins` and `tovra plugins validate` on the real binary.

#include <gtest/gtest.h>

#include "run_binary.hpp"

using namespace tovra::test;

namespace {

// Checks how plugins are listed and validated by running the binary on small plugin folders
// written for each test. The Fixture puts one valid and one invalid plugin into a data folder,
// with the language and plugin settings chosen by the test. Output is mostly compared word for
// word in English, with a few Chinese lines to show that messages and names follow the language.
const std::string BINARY = TOVRA_BINARY;

// A valid manifest whose two commands lead to three permissions: the request gives
// network:api.example.com, and the script gives exec and open:*. A folder that uses it also needs
// a list.sh, since the script path is checked as well.
const std::string GOOD = R"({"schemaVersion":1,"id":"com.example.notes","name":{"en":"Notes","zh-Hans":"笔记"},)"
                         R"("version":"2.1.0","author":"A","commands":[)"
                         R"({"id":"a","title":"A","action":{"type":"http","method":"GET","url":"https://api.example.com/x"}},)"
                         R"({"id":"b","title":"B","list":{"script":{"path":"list.sh"}}}]})";

// Creates missing parent folders first, because an ofstream won't. The temporary stream closes the
// file at the end of the statement, before the binary is run.
void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A data folder with the UI language set and two plugin folders.
struct Fixture {
    DataDir dir;
    // plugins_config is pasted in as JSON, so it must be a complete value such as {}. It sets
    // which plugins are enabled and what was consented to.
    explicit Fixture(const char* language, const std::string& plugins_config = "{}") {
        dir.write("config.json",
                  std::string(R"({"general": {"language": ")") + language + R"("}, "plugins": )" + plugins_config + "}");
        write(dir.path() / "plugins" / "notes" / "plugin.json", GOOD);
        write(dir.path() / "plugins" / "notes" / "list.sh", "#!/bin/sh\n");
        // Three things are wrong here: the id, the version and the empty command list. This is
        // where the "3 problem(s)" in the tests comes from.
        write(dir.path() / "plugins" / "broken" / "plugin.json",
              R"({"schemaVersion":1,"id":"Bad","name":"N","version":"1","author":"A","commands":[]})");
    }
    ProcessRun run(const std::vector<std::string>& args) { return run_binary(BINARY, args, dir); }
};

}  // namespace

TEST(CliPlugins, ListsStatesSourcesAndProblems) {
    Fixture en("en", R"({"com.example.notes": {"enabled": true, "consent": ["exec", "network:api.example.com", "open:*"]},)"
                     R"( "dev.tovra.obsidian": {"enabled": false}})");
    ProcessRun r = en.run({"plugins"});
    // One broken plugin doesn't make the command fail; it becomes a row with its problems below
    // it.
    EXPECT_EQ(r.status, 0) << r.err;
    // Bundled plugins come first, then the user's. The broken one is shown by its folder name,
    // with "-" for version and name, because its manifest was refused. Notes is enabled because
    // its consent covers all three permissions.
    EXPECT_EQ(r.out,
              "enabled\tdev.tovra.flomo\t1.0.0\tbundled\tflomo\n"
              "enabled\tdev.tovra.quicklinks\t1.0.1\tbundled\tQuick Search\n"
              "disabled\tdev.tovra.obsidian\t1.0.0\tbundled\tObsidian\n"
              "error\tbroken\t-\tuser\t-\n"
              "  - id: \"Bad\" isn't a reverse-DNS id (e.g. com.example.my-plugin: lowercase letters, digits, -)\n"
              "  - version: \"1\" isn't an x.y.z version\n"
              "  - commands: needs at least one command (or an mcpServers entry)\n"
              "enabled\tcom.example.notes\t2.1.0\tuser\tNotes\n");

    // Consent that no longer matches the keys, in Chinese.
    Fixture zh("zh_hans", R"({"com.example.notes": {"enabled": true, "consent": ["exec"]}})");
    ProcessRun z = zh.run({"plugins"});
    EXPECT_EQ(z.status, 0) << z.err;
    // The settings still say enabled, but the consent has only exec and lacks the network and open
    // permissions, so the plugin must wait for a new consent.
    EXPECT_NE(z.out.find("needs-consent\tcom.example.notes\t2.1.0\tuser\t笔记\n"), std::string::npos) << z.out;
    EXPECT_NE(z.out.find("  - version: \"1\" 不是 x.y.z 形式的版本号\n"), std::string::npos) << z.out;
    EXPECT_NE(z.out.find("enabled\tdev.tovra.quicklinks\t1.0.1\tbundled\t快捷搜索\n"), std::string::npos) << z.out;
}

TEST(CliPlugins, ValidatesAFolder) {
    Fixture en("en");
    const std::string notes = (en.dir.path() / "plugins" / "notes").string();
    const std::string broken = (en.dir.path() / "plugins" / "broken").string();
    ProcessRun ok = en.run({"plugins", "validate", notes});
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The sentences are in a different order from the permission keys: here network comes first,
    // while the JSON below lists exec first.
    EXPECT_EQ(ok.out,
              "OK com.example.notes 2.1.0 (2 commands)\nPermissions:\n  - Network access: api.example.com\n"
              "  - Open any link or file\n  - Run scripts from the plugin folder (as you, not sandboxed)\n");

    ProcessRun bad = en.run({"plugins", "validate", broken});
    EXPECT_EQ(bad.status, 1);
    // Without --json the problems go to standard error and standard output stays empty.
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "  - id: \"Bad\" isn't a reverse-DNS id (e.g. com.example.my-plugin: lowercase letters, digits, -)\n"
              "  - version: \"1\" isn't an x.y.z version\n"
              "  - commands: needs at least one command (or an mcpServers entry)\n"
              "tovra: Plugin validation failed: 3 problem(s)\n");

    ProcessRun json = en.run({"plugins", "validate", "--json", notes});
    EXPECT_EQ(json.status, 0);
    // Compared as text and not parsed, so the order of the keys and the indentation are part of
    // what scripts can rely on.
    EXPECT_EQ(json.out, "{\n  \"ok\": true,\n  \"id\": \"com.example.notes\",\n  \"version\": \"2.1.0\",\n  \"commands\": 2,\n"
                        "  \"permissions\": [\n    \"exec\",\n    \"network:api.example.com\",\n    \"open:*\"\n  ],\n"
                        "  \"permissions_text\": [\n    \"Network access: api.example.com\",\n    \"Open any link or file\",\n"
                        "    \"Run scripts from the plugin folder (as you, not sandboxed)\"\n  ],\n  \"errors\": []\n}\n");
    // The flag may stand before or after the folder, with the same result.
    EXPECT_EQ(en.run({"plugins", "validate", notes, "--json"}).out, json.out);

    ProcessRun json_bad = en.run({"plugins", "validate", broken, "--json"});
    EXPECT_EQ(json_bad.status, 1);
    // The id falls back to the folder name and the version to null, so every key is present even
    // when the manifest is refused.
    EXPECT_NE(json_bad.out.find("\"ok\": false,\n  \"id\": \"broken\",\n  \"version\": null,\n  \"commands\": 0,\n"
                                "  \"permissions\": [],\n  \"permissions_text\": [],\n  \"errors\": [\n"),
              std::string::npos)
        << json_bad.out;
    // With --json the details are in the output, and standard error has only the summary line.
    EXPECT_EQ(json_bad.err, "tovra: Plugin validation failed: 3 problem(s)\n");

    Fixture zh("zh_hans");
    ProcessRun z = zh.run({"plugins", "validate", (zh.dir.path() / "plugins" / "notes").string()});
    EXPECT_EQ(z.out.substr(0, z.out.find('\n')), "OK com.example.notes 2.1.0 (2 个命令)");
    EXPECT_NE(z.out.find("权限：\n  - 访问网络：api.example.com\n"), std::string::npos) << z.out;
}

// What loading and running refuse, validate reports: the id of a bundled
// plugin, and a script that is a link leading out of the plugin folder.
TEST(CliPlugins, ValidateReportsABundledIdAndAScriptLinkOutOfTheFolder) {
    Fixture en("en");
    // This lies outside the plugins folder, so the copy isn't itself loaded as a user plugin and
    // the clash can only be with the bundled one.
    const auto bundled = en.dir.path() / "work" / "flomo-copy";
    std::string copy = GOOD;
    // Swaps only the id and leaves the rest of the valid manifest alone, so exactly one problem is
    // expected.
    copy.replace(copy.find("com.example.notes"), std::string("com.example.notes").size(), "dev.tovra.flomo");
    write(bundled / "plugin.json", copy);
    write(bundled / "list.sh", "#!/bin/sh\n");
    ProcessRun b = en.run({"plugins", "validate", bundled.string()});
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err,
              "  - id dev.tovra.flomo is already used by another plugin (bundled plugin ids can't be reused)\n"
              "tovra: Plugin validation failed: 1 problem(s)\n");
    ProcessRun bj = en.run({"plugins", "validate", bundled.string(), "--json"});
    EXPECT_EQ(bj.status, 1);
    EXPECT_NE(bj.out.find("\"ok\": false"), std::string::npos) << bj.out;

    const auto linked = en.dir.path() / "work" / "linked";
    write(linked / "plugin.json", GOOD);
    write(en.dir.path() / "work" / "outside.sh", "#!/bin/sh\necho outside\n");
    // A relative link starts from the folder that holds it: linked/list.sh points to
    // work/outside.sh, one level above the plugin.
    std::filesystem::create_symlink("../outside.sh", linked / "list.sh");
    ProcessRun l = en.run({"plugins", "validate", linked.string()});
    EXPECT_EQ(l.status, 1);
    // The index counts from zero, so commands[1] is the second command, the one with the script.
    EXPECT_EQ(l.err,
              "  - commands[1].list.script.path: script list.sh is a link leading out of the plugin folder\n"
              "tovra: Plugin validation failed: 1 problem(s)\n");
    // A link that stays inside the folder is fine.
    std::filesystem::remove(linked / "list.sh");
    // The old link had to be removed first, since create_symlink throws when the name is taken.
    // The new target, bin/real.sh, resolves to a file below the plugin folder, so it is where the
    // link leads that decides and not the link itself.
    write(linked / "bin" / "real.sh", "#!/bin/sh\n");
    std::filesystem::create_symlink("bin/real.sh", linked / "list.sh");
    ProcessRun in = en.run({"plugins", "validate", linked.string()});
    EXPECT_EQ(in.status, 0) << in.err;
}
