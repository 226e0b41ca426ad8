// Plugin actions against real parts: scripts run by the script runner in the
// plugin folder, http requests against a local server on 127.0.0.1, the paste
// through the simulated key layer, secrets from TOVRA_TEST_SECRETS.

#include "providers/plugins/exec.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "config/store.hpp"
#include "platform/input.hpp"
#include "platform/sim/sim.hpp"
#include "providers/scripts/runner.hpp"
#include "shared/plugin_validate.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

namespace tovra::providers::plugins {
namespace {

namespace fs = std::filesystem;
using exec::ActionContext;

// Connects the action code to the real script runner: the installed function forwards every
// argument to scripts::runner::run and repacks its result, so the tests below start actual
// processes.
void install_runner() {
    exec::set_script_runner([](const fs::path& path, const std::vector<std::string>& args, const fs::path& cwd,
                               std::chrono::nanoseconds timeout,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               const std::optional<std::string>& input) -> Result<exec::ScriptOutput> {
        // A failed start or timeout arrives here as an error and is passed on; a script that ran
        // and exited with a non-zero code is a normal result whose status travels in ScriptOutput.
        auto out = scripts::runner::run(path, args, cwd, timeout, env, input);
        if (!out) return fail(std::move(out.error()));
        return exec::ScriptOutput{std::move(out->stdout_text), std::move(out->stderr_text), out->status};
    });
}

// Creates missing parent folders and replaces an existing file. The unnamed stream closes at the
// end of its statement, so the whole text is written before the mode changes and before anything
// runs or parses the file.
void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    if (executable) ::chmod(p.c_str(), 0755);
}

// A plugin loaded from `dir` holding `manifest` (written as its plugin.json).
std::shared_ptr<const Plugin> load(const fs::path& dir, const std::string& manifest_text) {
    write_file(dir / "plugin.json", manifest_text);
    // The manifest is parsed from the string, not read back from the file; the copy on disk just
    // makes the folder look like an installed plugin.
    auto m = shared::plugins::manifest::parse(manifest_text, dir);
    // EXPECT reports a parse error but lets the function go on, so the null return below is
    // needed. Callers check the pointer with ASSERT_TRUE before using it.
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().front());
    if (!m) return nullptr;
    auto p = std::make_shared<Plugin>();
    p->manifest = std::move(*m);
    p->dir = dir;
    // Permissions come from what the manifest declares, so this has to follow the move into
    // p->manifest. Tests that need other permissions change them in a copy of the plugin.
    p->permissions = shared::plugins::manifest::Permissions::derive(p->manifest);
    return p;
}

// Returns a reference into the plugin's manifest, valid while the plugin lives. An unknown id
// throws, which gtest reports as a failed test.
const manifest::Command& command(const Plugin& p, std::string_view id) {
    for (const auto& c : p.manifest.commands)
        if (c.id == id) return c;
    throw std::runtime_error("no command");
}

// Runs one manifest command the way a user would start it, with the given query and form values.
// The fixed title is why the expected messages speak of “T”.
Result<Outcome> run(const std::shared_ptr<const Plugin>& p, std::string_view cmd, std::string query = "",
                    std::map<std::string, std::string> form = {}) {
    ActionContext ctx;
    ctx.plugin = p;
    ctx.title = "T";
    ctx.query = std::move(query);
    ctx.form = std::move(form);
    return exec::run_action(ctx, *command(*p, cmd).action);
}

// Leaves the JSON object open after a comma, so the caller has to append at least one member and
// the closing brace.
std::string head(const std::string& id) {
    return R"({"schemaVersion":1,"id":")" + id + R"(","name":"N","version":"1.0.0","author":"A",)";
}

// Gives each test the script runner, test mode, two known secrets and a temporary folder for its
// plugin.
class ExecTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_runner();
        // Set again before each test, so a test that unsets the variable doesn't change the mode
        // for the next one.
        env.set("TOVRA_DRY_RUN", "1");  // test mode (the data folder is set for every test)
        // Secrets are looked up as "plugin id/preference id", so the plugins below must be called
        // com.example.p for {{pref.token}} to find its value.
        env.set("TOVRA_TEST_SECRETS", R"({"com.example.p/token":"s3cr3t-token","com.example.p/short":"abc"})");
    }
    tovra::test::EnvGuard env;
    tovra::test::TempDir dir{"tovra-plugin-exec"};
};

TEST_F(ExecTest, ScriptsRunInTheFolderWithRenderedInput) {
    // The script prints its arguments, environment, working folder and stdin, so a single
    // comparison covers them all. $(cat) reads to the end of the input, so the runner also has to
    // close stdin or the script would never finish.
    write_file(dir / "p/bin/show.sh",
               "#!/bin/sh\nprintf 'args=%s|%s\\n' \"$1\" \"$2\"\nprintf 'id=%s dir=%s x=%s\\n' \"$TOVRA_PLUGIN_ID\" "
               "\"$TOVRA_PLUGIN_DIR\" \"$X\"\nprintf 'pwd=%s\\n' \"$(pwd)\"\nprintf 'in=%s\\n' \"$(cat)\"\n",
               true);
    write_file(dir / "p/quiet.sh", "#!/bin/sh\nexit 0\n");  // not executable: the shebang line decides
    // Fifteen lines on stderr and one on stdout: the error text has to pick stderr and shorten it.
    write_file(dir / "p/fail.sh",
               "#!/bin/sh\nfor i in $(seq 1 15); do echo \"err $i\" >&2; done\necho out\nexit 2\n", true);
    // Stderr holds nothing but blanks here, which must count as empty so that stdout is quoted
    // instead.
    write_file(dir / "p/fail-out.sh", "#!/bin/sh\necho only-stdout\necho '  ' >&2\nexit 3\n", true);
    // The second argument contains spaces and shell characters and has to arrive as one plain
    // "$2". The manifest also tries to set TOVRA_PLUGIN_ID, which must not replace the real id.
    auto p = load(dir / "p", head("com.example.p") + R"("commands":[
      {"id":"show","title":"S","action":{"type":"script","path":"bin/show.sh","args":["{{query}}","a b; rm -rf /"],
       "env":{"X":"{{query|upper}}","TOVRA_PLUGIN_ID":"spoofed"},"stdin":"from {{query}}"}},
      {"id":"quiet","title":"Q","action":{"type":"script","path":"quiet.sh"}},
      {"id":"silent","title":"Q","action":{"type":"script","path":"quiet.sh","output":"silent"}},
      {"id":"fail","title":"F","action":{"type":"script","path":"fail.sh"}},
      {"id":"failout","title":"F","action":{"type":"script","path":"fail-out.sh"}}]})");
    ASSERT_TRUE(p);
    // Language 1 is English, which the expected texts need. A failed ASSERT inside the lambda
    // leaves only the lambda, so statements after this call still run.
    config::with_ui_language(1, [&] {
        auto r = run(p, "show", "hi");
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        ASSERT_EQ(r->kind, Outcome::Kind::Detail);
        // The temporary folder may be reached through a symlink, while the script sees the
        // resolved path in both TOVRA_PLUGIN_DIR and pwd.
        const fs::path canon = fs::canonical(dir / "p");
        EXPECT_EQ(r->detail->heading, "T");
        // With the query "hi", {{query}} gives hi and {{query|upper}} gives HI. The last newline
        // printed by the script is not part of the block's text.
        EXPECT_EQ(r->detail->blocks.at(0).text, "args=hi|a b; rm -rf /\nid=com.example.p dir=" + canon.string() +
                                                    " x=HI\npwd=" + canon.string() + "\nin=from hi");
        // The same script gives a message by default but a plain Done with "output":"silent".
        EXPECT_EQ(run(p, "quiet")->text, "“T” finished with no output");
        EXPECT_EQ(run(p, "silent")->kind, Outcome::Kind::Done);
        auto f = run(p, "fail");
        ASSERT_FALSE(f.has_value());
        std::string want = "“T”: the script failed (exit code 2):\n";
        // Only the last ten of the fifteen stderr lines are kept, err 6 to err 15, with no newline
        // after the last.
        for (int i = 6; i <= 15; ++i) want += "err " + std::to_string(i) + (i < 15 ? "\n" : "");
        EXPECT_EQ(f.error().to_string(), want);
        EXPECT_EQ(run(p, "failout").error().to_string(), "“T”: the script failed (exit code 3):\nonly-stdout");
    });
}

// Tries three ways out of the plugin folder: a symlink, a leading "..", and a ".." behind a real
// subfolder. It then checks the neighbouring cases, which have messages of their own.
TEST_F(ExecTest, ScriptsOutsideTheFolderAreRefused) {
    // The outside script would create this file, so its absence at the end proves that the script
    // never ran, whatever the returned errors say.
    const fs::path marker = dir / "ran";
    write_file(dir / "outside.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n", true);
    write_file(dir / "p/ok.sh", "#!/bin/sh\necho ok\n", true);
    auto p = load(dir / "p", head("com.example.p") + R"("commands":[
      {"id":"ok","title":"O","action":{"type":"script","path":"ok.sh"}}]})");
    ASSERT_TRUE(p);
    // The path link.sh looks local, so comparing path text would accept it; the check has to
    // resolve links before it compares folders.
    fs::create_symlink(dir / "outside.sh", dir / "p/link.sh");
    // With this folder in place, sub/../../outside.sh leads to a script that exists, so the
    // refusal is about its location and not about a missing file.
    fs::create_directories(dir / "p/sub");
    config::with_ui_language(1, [&] {
        for (const char* path : {"link.sh", "../outside.sh", "sub/../../outside.sh"}) {
            exec::ScriptRequest req;
            req.path = path;
            // Called directly with a hand-made request, so manifest parsing plays no part in the
            // refusal.
            auto r = exec::run_script(*p, "T", req, TemplateVars{});
            ASSERT_FALSE(r.has_value()) << path;
            EXPECT_EQ(r.error().to_string(),
                      fmt::format("Script {} points outside the plugin folder. Blocked.", path));
        }
        exec::ScriptRequest missing;
        // A path that stays inside the folder but names no file gets the "not found" text, not the
        // "Blocked" one.
        missing.path = "nope.sh";
        EXPECT_EQ(exec::run_script(*p, "T", missing, TemplateVars{}).error().to_string(), "Script nope.sh not found");
        // The loaded plugin is const, so a copy is changed. A plugin without a folder counts as
        // bundled, and is refused even for a script that works in the original.
        Plugin builtin = *p;
        builtin.dir.reset();
        exec::ScriptRequest ok;
        ok.path = "ok.sh";
        EXPECT_EQ(exec::run_script(builtin, "T", ok, TemplateVars{}).error().to_string(),
                  "Bundled plugins can't run scripts");
        // run_script returns stdout unchanged, with its final newline. The success also shows that
        // the refusal just above came from the missing folder and not from the script.
        EXPECT_EQ(*exec::run_script(*p, "T", ok, TemplateVars{}), "ok\n");
    });
    EXPECT_FALSE(fs::exists(marker));
}

// A local server that records what it was sent.
struct Server {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    // Guards the four vectors, which httplib's worker threads fill while the test thread reads
    // them. The counter is atomic, so it can be read without the lock.
    std::mutex mu;
    std::vector<std::string> bodies, auth, types, paths;
    std::atomic<int> hits{0};
    Server() {
        // Adds one entry to each vector per request, so the same index in all of them belongs to
        // the same request. A header that wasn't sent is stored as an empty string.
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            std::lock_guard lock(mu);
            bodies.push_back(req.body);
            auth.push_back(req.get_header_value("Authorization"));
            types.push_back(req.get_header_value("Content-Type"));
            paths.push_back(req.path);
            (void)res;
        };
        // The handlers capture record by copy because they outlive this constructor, where it is a
        // local variable. The copy still points to this Server.
        http.Post("/ok", [=](const httplib::Request& q, httplib::Response& r) {
            record(q, r);
            r.set_content(R"({"code":0,"data":{"id":7}})", "application/json");
        });
        http.Post("/bad", [=](const httplib::Request& q, httplib::Response& r) {
            record(q, r);
            r.set_content(R"({"code":1,"message":"quota used up"})", "application/json");
        });
        // The target is on another port, so a client that followed the redirect would end with
        // something other than this 302.
        http.Get("/moved", [=](const httplib::Request& q, httplib::Response& r) {
            record(q, r);
            r.status = 302;
            r.set_header("Location", "http://127.0.0.1:1/elsewhere");
        });
        http.Delete("/empty", [=](const httplib::Request& q, httplib::Response& r) {
            record(q, r);
            r.status = 204;
        });
        // The body is longer than an error message may quote, which makes the shortening visible.
        http.Get("/long", [=](const httplib::Request& q, httplib::Response& r) {
            record(q, r);
            r.status = 500;
            r.set_content(std::string(1000, 'e'), "text/plain");
        });
        // The system picks a free port, so no fixed number can clash with another process. Binding
        // comes before the thread starts so that url() has its port.
        port = http.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until stop() is called and so needs its own thread. The
        // constructor then waits until the server is running, so a test can send requests at once.
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes the listening call return, and only then can join() finish. Destroying a thread
    // that was not joined would end the program.
    ~Server() {
        http.stop();
        thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST_F(ExecTest, HttpAgainstALocalServer) {
    Server server;
    // An empty path gives the address without a trailing slash. It becomes the default of the
    // "base" preference, so the URLs are put together from {{pref.base}} when a command runs.
    const std::string base = server.url("");
    auto p = load(dir / "p", head("com.example.p") + R"("preferences":[
        {"id":"token","type":"secret","title":"Token"},
        {"id":"base","type":"text","title":"Base","default":")" + base + R"(","allowedHosts":["127.0.0.1"]}],
      "commands":[
      {"id":"ok","title":"O","action":{"type":"http","method":"POST","url":"{{pref.base}}/ok",
        "headers":{"Authorization":"Bearer {{pref.token}}"},"json":{"content":"{{query}}","n":[1,"{{query|upper}}"]},
        "success":{"jsonPath":"code","equals":0},"message":"saved {{response.data.id}} with {{pref.token}}"}},
      {"id":"bad","title":"B","action":{"type":"http","method":"POST","url":"{{pref.base}}/bad","body":"raw {{query}}",
        "headers":{"Content-Type":"text/plain"},
        "success":{"jsonPath":"code","equals":0},"errorPath":"message"}},
      {"id":"moved","title":"M","action":{"type":"http","method":"GET","url":"{{pref.base}}/moved"}},
      {"id":"empty","title":"E","action":{"type":"http","method":"DELETE","url":"{{pref.base}}/empty"}},
      {"id":"long","title":"L","action":{"type":"http","method":"GET","url":"{{pref.base}}/long"}},
      {"id":"nl","title":"H","action":{"type":"http","method":"POST","url":"{{pref.base}}/ok",
        "headers":{"X-A":"{{query}}"}}}]})");
    ASSERT_TRUE(p);
    config::with_ui_language(1, [&] {
        // The server answers code 0, which meets the success rule, and data.id 7, which the
        // message template picks out of the response.
        auto ok = run(p, "ok", "memo");
        ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
        EXPECT_EQ(ok->text, "saved 7 with ••••");  // the secret is masked in what the run returns
        {
            // Each lock has its own short block, because the handlers need the same mutex for the
            // next request.
            std::lock_guard lock(server.mu);
            ASSERT_EQ(server.bodies.size(), 1u);
            // Templates are filled in at any depth of the JSON body, here also inside the array,
            // while the number 1 stays a number.
            EXPECT_EQ(server.bodies[0], R"({"content":"memo","n":[1,"MEMO"]})");
            EXPECT_EQ(server.auth[0], "Bearer s3cr3t-token");
            // The manifest sets no Content-Type for this command; the "json" body brings it along.
            EXPECT_EQ(server.types[0], "application/json");
        }
        auto bad = run(p, "bad", "x");
        ASSERT_FALSE(bad.has_value());
        // HTTP 200 alone isn't success: code is 1 where the rule wants 0. The reason is read from
        // the response at errorPath.
        EXPECT_EQ(bad.error().to_string(), "“T” failed: the server answered HTTP 200 but reported an error: quota used up");
        {
            std::lock_guard lock(server.mu);
            EXPECT_EQ(server.bodies.back(), "raw x");
            EXPECT_EQ(server.types.back(), "text/plain");  // no second Content-Type
        }
        auto moved = run(p, "moved");
        ASSERT_FALSE(moved.has_value());
        // The redirect answer has no body, so nothing follows the last colon.
        EXPECT_EQ(moved.error().to_string(), "“T” failed: HTTP 302: ");  // not followed
        // A 204 answer with no body and no message template counts as success and gets the default
        // text.
        EXPECT_EQ(run(p, "empty")->text, "“T” done");
        // The 1000-character body is cut to 300 characters plus an ellipsis.
        EXPECT_EQ(run(p, "long").error().to_string(), "“T” failed: HTTP 500: " + std::string(300, 'e') + "…");
        const int before = server.hits.load();
        // The line break comes from the query, so it can only be found after the template is
        // filled in, not when the manifest is loaded.
        EXPECT_EQ(run(p, "nl", "a\r\nX-Evil: 1").error().to_string(), "Header X-A contains a line break. Blocked.");
        EXPECT_EQ(server.hits.load(), before);  // refused before sending
    });
}

// Checks the network permissions at three points: a permitted host in a dry run, a stored
// preference that leads to another host, and a host that is written differently from the address
// it stands for.
TEST_F(ExecTest, HttpHostsOutsideThePermissionsAreBlocked) {
    Server server;
    auto p = load(dir / "p", head("com.example.p") + R"("preferences":[
        {"id":"base","type":"text","title":"Base","default":"https://api.example.com","allowedHosts":["api.example.com"]},
        {"id":"token","type":"secret","title":"Token"}],
      "commands":[
      {"id":"pref","title":"P","action":{"type":"http","method":"POST","url":"{{pref.base}}/x","body":"k={{pref.token}}"}},
      {"id":"plain","title":"F","action":{"type":"http","method":"GET","url":"{{pref.base}}/ok"}}]})");
    ASSERT_TRUE(p);
    const std::string other = R"({"com.example.p":{"prefs":{"base":"http://EVIL.example.org:8080"}}})";
    config::with_ui_language(1, [&] {
        // Dry run: a permitted outside host is described, with the secret masked.
        auto dry = run(p, "pref");
        ASSERT_TRUE(dry.has_value()) << dry.error().to_string();
        EXPECT_EQ(dry->text, "[dry-run] http POST https://api.example.com/x k=••••");

        auto cfg = config::Config::default_config();
        // A stored preference takes the place of the manifest's default. The error names the host
        // in lower case and without its port.
        cfg.plugins["com.example.p"].prefs["base"] = "http://EVIL.example.org:8080";
        // cfg is a local copy, so each change to it needs another reset before run() can see it.
        config::ConfigStore::global().reset_for_tests(cfg);
        EXPECT_EQ(run(p, "pref").error().to_string(),
                  "“T” tried to reach evil.example.org, which isn't in the plugin's network permissions. Blocked.");
        // The host libcurl parses must be the host that was checked: "127.1" is
        // what the plugin names, 127.0.0.1 what libcurl would connect to.
        Plugin odd = *p;
        odd.permissions.network.insert({"127.1", std::nullopt});
        // The address carries the test server's real port, so a request that got through would
        // raise the hit count checked at the end.
        cfg.plugins["com.example.p"].prefs["base"] = "http://127.1:" + std::to_string(server.port);
        config::ConfigStore::global().reset_for_tests(cfg);
        ::unsetenv("TOVRA_DRY_RUN");  // 127.1 is no loopback name: a dry run would only describe it
        auto r = run(std::make_shared<const Plugin>(odd), "plain");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(),
                  "“T” tried to reach 127.0.0.1, which isn't in the plugin's network permissions. Blocked.");
    });
    EXPECT_EQ(server.hits.load(), 0);
    // The store is shared by the whole process, so the changed preference would otherwise reach
    // later tests.
    config::ConfigStore::global().reset_for_tests(config::Config::default_config());
}

TEST_F(ExecTest, LoopbackOnlyInTestMode) {
    Server server;
    auto p = load(dir / "p", head("com.example.p") + R"("commands":[
      {"id":"ok","title":"O","action":{"type":"http","method":"POST","url":")" + server.url("/ok") + R"("}}]})");
    ASSERT_TRUE(p);
    config::with_ui_language(1, [&] {
        EXPECT_EQ(run(p, "ok")->text, "“T” done");  // really sent although dry run is on
        EXPECT_EQ(server.hits.load(), 1);
        ::unsetenv("TOVRA_DRY_RUN");
        // Without test mode the plugin's own literal host counts: 127.0.0.1 is in its permissions.
        EXPECT_EQ(run(p, "ok")->text, "“T” done");
        Plugin other = *p;
        // With no network permission left, the request that just worked is refused, so outside
        // test mode the permission alone decides about loopback.
        other.permissions.network.clear();
        auto shared = std::make_shared<const Plugin>(other);
        EXPECT_EQ(run(shared, "ok").error().to_string(),
                  "“T” tried to reach 127.0.0.1, which isn't in the plugin's network permissions. Blocked.");
    });
    // The first two runs reached the server and the third was refused before sending.
    EXPECT_EQ(server.hits.load(), 2);
}

// Runs paste twice over simulated services, first without and then with the accessibility
// permission. The text is copied both times, but keys are posted only the second time.
TEST_F(ExecTest, PasteCopiesThenPostsTheKey) {
    ::unsetenv("TOVRA_DRY_RUN");
    platform::sim::SimPasteboard board;
    auto ax = std::make_shared<platform::sim::SimAccessibility>();
    auto keys = std::make_shared<platform::sim::SimKeyEvents>();
    auto front = std::make_shared<platform::sim::SimFrontmostApp>();
    std::vector<std::chrono::milliseconds> sleeps;
    shared::paste::PasteServices s;
    s.pasteboard = &board;
    s.accessibility = ax;
    s.keys = keys;
    s.frontmost = front;
    // Records each requested pause instead of waiting. The lambda refers to the local vector,
    // which therefore has to outlive the services' use.
    s.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
    config::with_ui_language(1, [&] {
        ax->set_trusted(false);
        auto r = exec::paste(s, "  text  ");
        ASSERT_TRUE(r.has_value());
        // Without the permission the action still succeeds, and its message tells the user that no
        // key was posted. The blanks around the text are kept on the pasteboard.
        EXPECT_EQ(r->text, shared::paste::no_key_posting_text());
        EXPECT_EQ(board.read_string(), "  text  ");
        EXPECT_TRUE(keys->posted().empty());

        ax->set_trusted(true);
        r = exec::paste(s, "second");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->kind, Outcome::Kind::Done);
        EXPECT_EQ(board.read_string(), "second");
        // Two events are recorded for one paste; the size is asserted first because the next line
        // indexes the list.
        ASSERT_EQ(keys->posted().size(), 2u);
        EXPECT_EQ(keys->posted()[0], (platform::sim::PostedKey{9, 0x100000, true, {}}));
        ASSERT_FALSE(sleeps.empty());
        // The list isn't cleared between the two runs, so this is the first pause requested in
        // either of them.
        EXPECT_EQ(sleeps.front(), std::chrono::milliseconds(150));
    });
}

TEST(ExecHelpers, MaskingAndExcerpts) {
    // A secret of three characters is left unmasked; at four, as on the next line, masking
    // applies. Each occurrence becomes four dots, so abcdabcd turns into eight.
    EXPECT_EQ(exec::mask_secrets("abc abcd abcdabcd", {"abc"}), "abc abcd abcdabcd");
    EXPECT_EQ(exec::mask_secrets("abc abcd abcdabcd", {"abcd"}), "abc •••• ••••••••");
    // Four Chinese characters take twelve bytes in UTF-8 but still give one mark of four dots, as
    // the twelve-letter token does in the HTTP test.
    EXPECT_EQ(exec::mask_secrets("密码密码x", {"密码密码"}), "••••x");
    // Masking has to reach the root message and the added context alike, and keep them as separate
    // levels.
    Error e = Error("root abcd").context("top abcd");
    EXPECT_EQ(exec::mask_secrets(e, {"abcd"}).to_string(), Error(Error("root ••••").context("top ••••")).to_string());
    // Blanks are trimmed before the length is measured, so exactly 300 characters remain and no
    // ellipsis is added. One more character, as on the next line, brings the cut.
    EXPECT_EQ(exec::excerpt("  " + std::string(300, 'x') + " \n", 300), std::string(300, 'x'));
    EXPECT_EQ(exec::excerpt(std::string(301, 'x'), 300), std::string(300, 'x') + "…");
    // The limit counts characters: two é are kept, which is four bytes.
    EXPECT_EQ(exec::excerpt("ééé", 2), "éé…");
}

}  // namespace
}  // namespace tovra::providers::plugins
