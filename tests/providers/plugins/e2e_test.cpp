// The real tovra binary with a user plugin in a temporary data folder: a list
// command fed by a script, a form whose http action reaches a local server
// on 127.0.0.1, and a secret preference from TOVRA_TEST_SECRETS.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../../cli/run_binary.hpp"

using namespace tovra::test;

namespace {

const std::string BINARY = TOVRA_BINARY;
// A scope is "plugins:", the plugin's id, a slash and the command's id, so both must match the
// plugin.json written below. A row of a list adds "#" and its own id.
const std::string SCOPE_LIST = "plugins:com.example.demo/search";
const std::string SCOPE_MEMO = "plugins:com.example.demo/memo";

// Handlers run on the server's threads while the test reads what they stored, so seen is touched
// only with mu held.
struct Server {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> seen;  // (Authorization, body)
    Server() {
        http.Post("/memo", [this](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard lock(mu);
            seen.emplace_back(q.get_header_value("Authorization"), q.body);
            r.set_content(R"({"code":0,"id":42})", "application/json");
        });
        // Binding comes before the thread starts, so the port is known when the constructor
        // returns and can go into the plugin's address. The wait that follows makes sure that the
        // server is running before a destructor could call stop().
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes listen_after_bind return, and only then can join() finish. A std::thread
    // destroyed while still joinable would end the program.
    ~Server() {
        http.stop();
        thread.join();
    }
};

// The port is an argument because it is picked at run time, so the server must exist before the
// plugin is written.
void write_plugin(const DataDir& dir, int port) {
    const auto folder = dir.path() / "plugins" / "demo";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "plugin.json") << R"({
  "schemaVersion": 1, "id": "com.example.demo", "name": "Demo", "version": "1.0.0", "author": "Me",
  "preferences": [{"id": "token", "type": "secret", "title": "Token", "required": true}],
  "commands": [
    {"id": "search", "title": "Demo Search", "keywords": ["demo"],
     "list": {"script": {"path": "list.sh", "args": ["{{query}}"]},
              "action": {"type": "copy", "text": "{{item.arg}}"}}},
    {"id": "memo", "title": "Demo Memo", "keywords": ["memo"],
     "form": [{"id": "content", "type": "textarea", "label": "Memo", "required": true, "default": "{{query}}"}],
     "action": {"type": "http", "method": "POST", "url": "http://127.0.0.1:)" +
                                            std::to_string(port) + R"(/memo",
                "headers": {"Authorization": "Bearer {{pref.token}}"},
                "json": {"content": "{{form.content}}"},
                "success": {"jsonPath": "code", "equals": 0},
                "message": "Saved {{response.id}} with {{pref.token}}"}}]
})";
    // The query arrives as $1 and fills both the title and the arg of the first item. The second
    // item has no uid, so its row is known by its position. The script also needs its execute bit,
    // which a new file from a stream doesn't have.
    std::ofstream(folder / "list.sh") << "#!/bin/sh\n"
                                         "printf '{\"items\":[{\"uid\":\"r1\",\"title\":\"Result %s\",\"arg\":\"https://example.org/%s\"},"
                                         "{\"title\":\"Second\"}]}' \"$1\" \"$1\"\n";
    ::chmod((folder / "list.sh").c_str(), 0755);
}

}  // namespace

TEST(PluginsBinary, ListHttpFormAndSecret) {
    Server server;
    DataDir dir;
    write_plugin(dir, server.port);
    // Passed only to the runs that need it; the set-up page below appears because that run goes
    // without.
    const std::map<std::string, std::string> secrets{{"TOVRA_TEST_SECRETS", R"({"com.example.demo/token":"tok-12345"})"}};

    // Not consented yet: a user plugin starts turned off.
    dir.write("config.json", R"({"general": {"language": "en"}})");
    auto off = run_binary(BINARY, {"query", "demo"}, dir);
    EXPECT_EQ(off.out.find(SCOPE_LIST), std::string::npos) << off.out;

    // Replaces the whole file. The consent covers what the two commands do: copying, running the
    // script and reaching the host, which is named without its port.
    dir.write("config.json", R"({"general": {"language": "en"}, "plugins": {"com.example.demo":
        {"enabled": true, "consent": ["clipboard:write", "exec", "network:127.0.0.1"]}}})");
    auto listed = run_binary(BINARY, {"query", "demo"}, dir);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Plugins\tDemo Search\tPress Tab, then type: Type to search\t" + SCOPE_LIST),
              std::string::npos)
        << listed.out;

    auto rows = run_binary(BINARY, {"query", "--scope", SCOPE_LIST, "rust"}, dir);
    EXPECT_EQ(rows.status, 0) << rows.err;
    // The empty column between the two tabs is the missing subtitle. The first row uses its uid,
    // r1, and the second its index counted from zero, 1.
    EXPECT_NE(rows.out.find("Plugins\tResult rust\t\t" + SCOPE_LIST + "#r1"), std::string::npos) << rows.out;
    EXPECT_NE(rows.out.find("Plugins\tSecond\t\t" + SCOPE_LIST + "#1"), std::string::npos) << rows.out;

    // Choosing a row runs the list's action with the row's fields (dry run: described only).
    auto copy = run_binary(BINARY, {"run", SCOPE_LIST + "#r1", "rust", "--scope", SCOPE_LIST}, dir, secrets);
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(copy.out, "[dry-run] copy https://example.org/rust\n");

    // Without the secret the command shows its set-up page instead of running.
    auto setup = run_binary(BINARY, {"run", SCOPE_MEMO, "hi", "--scope", SCOPE_MEMO}, dir);
    EXPECT_NE(setup.out.find("needs these settings in Settings › Plugins first: Token"), std::string::npos)
        << setup.out << setup.err;

    // The quotes in the content test the filling of the JSON body: they must arrive escaped, as
    // the server's record shows below.
    auto memo = run_binary(BINARY, {"run", SCOPE_MEMO, "--scope", SCOPE_MEMO, "--form", "content=hello \"world\""},
                           dir, secrets);
    EXPECT_EQ(memo.status, 0) << memo.err;
    // 42 comes from the server's answer, whose code of 0 meets the action's success check.
    EXPECT_EQ(memo.out, "Saved 42 with ••••\n");  // the secret never comes back
    EXPECT_EQ(memo.err.find("tok-12345"), std::string::npos);
    {
        // The lock ends with this block. Held any longer, it would block the handler if the next
        // run sent a request, and locking mu again below would be a second lock by the same
        // thread.
        std::lock_guard lock(server.mu);
        // Exactly one request also shows that the run without the secret sent nothing.
        ASSERT_EQ(server.seen.size(), 1u);
        EXPECT_EQ(server.seen[0].first, "Bearer tok-12345");
        EXPECT_EQ(server.seen[0].second, R"({"content":"hello \"world\""})");
    }

    // The form's required field left blank: nothing is sent.
    auto blank = run_binary(BINARY, {"run", SCOPE_MEMO, "--scope", SCOPE_MEMO, "--form", "content=  "}, dir, secrets);
    // Two blanks count as empty, and the message names the field by its label, not by its id.
    EXPECT_EQ(blank.out, "“Demo Memo” is missing: Memo\n");
    std::lock_guard lock(server.mu);
    EXPECT_EQ(server.seen.size(), 1u);
}
