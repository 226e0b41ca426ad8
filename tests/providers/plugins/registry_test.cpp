// The plugin center's registry against a real HTTP server on 127.0.0.1 that
// counts its requests: base address, downloads, the index rules, listing
// status, version order, and install and update with every refusal.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "providers/plugins/plugins.hpp"
#include "providers/plugins/registry.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

namespace fs = std::filesystem;
namespace reg = tovra::providers::plugins::registry;
using tovra::config::Config;
using tovra::config::PluginSettings;
using tovra::config::RegistryInstall;

namespace {

// Tests the plugin registry from its address rules up to whole installs. The RegistryServer
// fixture runs an HTTP server in a thread, points TOVRA_REGISTRY_URL at it through a ScopedEnv and
// empties the plugins folder; a test then publishes plugins made by demo(), calls install and
// checks the folder, the marker, the configuration and the request count. The tests without the
// fixture call the index, version, status and address functions directly on hand-made input. The
// server thread and the test share the served content, which a mutex guards. Messages are compared
// word for word, so the UI language has to be set first.
class ScopedEnv {
public:
    // A value of nullopt removes the variable for the guard's lifetime. The old value is copied
    // into a string first, because setenv may invalidate the pointer that getenv returned.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // A variable that didn't exist before is removed, not set to an empty text, so code that tells
    // the two apart sees the earlier state again.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Just the pointer is kept, so the name must outlive the guard; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Builds the smallest manifest these tests install: one command that opens an https address. The
// id and the version are pasted in without escaping, so neither may hold a quote or a backslash.
std::string manifest(const std::string& id, const std::string& version) {
    return R"({"schemaVersion":1,"id":")" + id + R"(","name":"Demo","version":")" + version +
           R"(","author":"A","commands":[{"id":"a","title":"A","action":{"type":"open","url":"https://example.com/{{query}}"}}]})";
}

// A file that can't be opened reads as an empty text, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the folders on the way and replaces an existing file. The temporary stream closes at the
// end of the statement, so the bytes can be read back right after.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// One plugin as the registry serves it: files (path -> bytes, executable).
struct Served {
    std::string id, version;
    // The map sorts by path, so the index lists the files in a fixed order: bin/run.sh,
    // icons/icon.txt, plugin.json.
    std::map<std::string, std::pair<std::string, bool>> files;
};

// The script and the manifest contain the version, so two versions differ in their bytes and
// read() can tell which one is on disk. The icon is the same in both. With three files, a full
// install takes four requests, the index included.
Served demo(const std::string& id, const std::string& version) {
    Served s{id, version, {}};
    s.files["plugin.json"] = {manifest(id, version), false};
    s.files["bin/run.sh"] = {"#!/bin/sh\necho " + version + "\n", true};
    s.files["icons/icon.txt"] = {"icon", false};
    return s;
}

// A registry on a port of its own, with an empty plugins folder for each test. The handler answers
// from maps that a test may change while the server runs.
class RegistryServer : public ::testing::Test {
protected:
    void SetUp() override {
        tovra::config::set_thread_ui_language(1);
        // One pattern catches each GET path. The request is counted before the lookup, so
        // redirects and 404 answers count too.
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            ++requests_;
            paths_.push_back(req.path);
            // Redirects are looked up first and win over content stored under the same path.
            if (auto r = redirects_.find(req.path); r != redirects_.end()) {
                res.set_redirect(r->second);
                return;
            }
            auto it = content_.find(req.path);
            if (it == content_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // Binding comes before the thread starts, so the port is known here and base() can use it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Needs the port, which is why the guard is created here and not together with the
        // fixture.
        env_.emplace("TOVRA_REGISTRY_URL", base());
        // Every test starts from an empty plugins folder and no records.
        auto dir = tovra::providers::plugins::plugins_dir();
        ASSERT_TRUE(dir);
        plugins_ = *dir;
        std::error_code ec;
        // Deletes whatever is in the folder plugins_dir() names, so the test process must run with
        // a plugins folder that holds nothing of value. With the error code given, a failed
        // removal doesn't throw.
        for (auto& e : fs::directory_iterator(plugins_)) fs::remove_all(e.path(), ec);
        ASSERT_TRUE(tovra::config::update([](Config& c) { c.plugins.clear(); }));
        // Folder and records are cleared first; reloading earlier would leave plugins of the
        // previous test in the loaded set.
        tovra::providers::plugins::reload();
    }
    void TearDown() override {
        // stop() makes the listening call return, so the join can finish. Without the join,
        // destroying the running thread would end the process.
        server_.stop();
        thread_.join();
        tovra::config::set_thread_ui_language(2);
    }

    // Ends in a slash, the form base_url gives its result, so the markers and records that install
    // writes can be compared with it directly.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/reg/"; }

    // Serves the plugins and an index that lists them; `tamper` changes one
    // file's bytes after the index was made from the originals.
    void publish(const std::vector<Served>& plugins, const std::optional<std::string>& commit = std::nullopt,
                 const std::function<void(nlohmann::json&)>& edit_index = {}) {
        std::lock_guard lock(mu_);
        // Each call replaces all content, including bytes put in by serve(). The request count
        // runs on, so tests compare totals since SetUp.
        content_.clear();
        nlohmann::json index = {{"schema", 1}, {"plugins", nlohmann::json::array()}};
        if (commit) index["commit"] = *commit;
        for (const auto& p : plugins) {
            nlohmann::json files = nlohmann::json::array();
            for (const auto& [path, f] : p.files) {
                // Digest and size are computed from the very bytes served below, so a plugin
                // published this way passes verification unless a test changes the content
                // afterwards.
                nlohmann::json entry = {{"path", path}, {"sha256", reg::sha256_hex(f.first)}, {"size", f.first.size()}};
                if (f.second) entry["executable"] = true;
                files.push_back(entry);
                content_["/reg/plugins/" + p.id + "/" + path] = f.first;
            }
            index["plugins"].push_back({{"id", p.id},
                                        {"name", {{"en", "Demo"}, {"zh-Hans", "演示"}}},
                                        {"version", p.version},
                                        {"author", "A"},
                                        {"files", files}});
        }
        if (edit_index) edit_index(index);
        content_["/reg/index.json"] = index.dump();
    }
    // Replaces the bytes under one path and leaves the index alone. Called after publish(), it
    // makes a file that no longer fits its listed size or digest; called before, its content is
    // cleared again.
    void serve(const std::string& path, std::string bytes) {
        std::lock_guard lock(mu_);
        content_[path] = std::move(bytes);
    }
    int requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<std::string> paths() {
        std::lock_guard lock(mu_);
        return paths_;
    }
    // Install is expected to leave no entry whose name starts with a dot in the plugins folder,
    // after success or failure. Such a name here means that staging wasn't cleaned up.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(plugins_))
            if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
        return out;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards the maps, the counter and the path list, which the server's threads use while the
    // test changes or reads them. It isn't recursive, so code that holds it must not call
    // publish(), serve() or requests().
    std::mutex mu_;
    std::map<std::string, std::string> content_, redirects_;
    int requests_ = 0;
    std::vector<std::string> paths_;
    // Restored when the fixture is destroyed, after TearDown has stopped the server.
    std::optional<ScopedEnv> env_;
    fs::path plugins_;
};

}  // namespace

// ---- base address, downloads ---------------------------------------------------

TEST(RegistryBase, EnvironmentThenSettingThenDefault) {
    Config c;
    {
        // Blanks around the address are trimmed and the missing slash is added; the next block
        // shows that a slash already there isn't doubled. Each guard sits in its own block, so the
        // variable is restored before the next one sets it.
        ScopedEnv e("TOVRA_REGISTRY_URL", "  https://reg.example/x  ");
        EXPECT_EQ(reg::base_url(c), "https://reg.example/x/");
    }
    {
        ScopedEnv e("TOVRA_REGISTRY_URL", "https://reg.example/y/");
        EXPECT_EQ(reg::base_url(c), "https://reg.example/y/");
    }
    // A variable of blanks counts as unset. This guard lives to the end of the test, so the checks
    // below reach the setting and then the default.
    ScopedEnv e("TOVRA_REGISTRY_URL", "   ");
    EXPECT_EQ(reg::base_url(c), reg::DEFAULT_BASE_URL);
    c.plugins_registry_url = " https://mine.example/r ";
    EXPECT_EQ(reg::base_url(c), "https://mine.example/r/");
    c.plugins_registry_url = "  ";
    EXPECT_EQ(reg::base_url(c), reg::DEFAULT_BASE_URL);
}

TEST(RegistryBase, RefusesNonHttpAndPlainHttpToOtherHostsBeforeSending) {
    tovra::config::set_thread_ui_language(1);
    // The scheme is compared as written: in capitals even https is refused, with the message for
    // addresses that aren't http(s) at all.
    auto caps = reg::http_get("HTTPS://reg.example/index.json", 10);
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error().to_string(), "The plugin registry must be an http(s) URL: HTTPS://reg.example/index.json");
    for (const char* url : {"http://reg.example/index.json", "http://localhost.evil.example/x", "http://127.0.0.1@evil.example/x"}) {
        auto r = reg::http_get(url, 10);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().to_string(),
                  std::string("The plugin registry must be an https:// URL (plain http:// only for localhost): ") + url);
    }
    // Stays set to the end of the test, so the Chinese check below runs in dry run as well.
    ScopedEnv dry("TOVRA_DRY_RUN", "1");
    auto d = reg::http_get("https://reg.example/index.json", 10);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().to_string(),
              "No network in dry-run mode: https://reg.example/index.json (point TOVRA_REGISTRY_URL at a local address)");
    tovra::config::set_thread_ui_language(0);
    // Without dry run this address got the message about https. Here the dry-run message comes
    // instead, so that check goes first.
    auto z = reg::http_get("http://reg.example/index.json", 10);
    EXPECT_EQ(z.error().to_string(), "演练模式下不联网：http://reg.example/index.json（可用 TOVRA_REGISTRY_URL 指向本机地址）");
    tovra::config::set_thread_ui_language(2);
}

TEST_F(RegistryServer, DownloadsWithCapStatusAndLocalHostForms) {
    // The limit is inclusive: 4194304 bytes pass and one byte more fails. Without both sizes an
    // off-by-one in the cap would go unnoticed.
    serve("/exact", std::string(reg::INDEX_LIMIT, 'x'));
    serve("/over", std::string(reg::INDEX_LIMIT + 1, 'x'));
    const std::string root = "http://127.0.0.1:" + std::to_string(port_);
    auto exact = reg::http_get(root + "/exact", reg::INDEX_LIMIT);
    ASSERT_TRUE(exact) << exact.error().to_string();
    EXPECT_EQ(exact->size(), reg::INDEX_LIMIT);
    auto over = reg::http_get(root + "/over", reg::INDEX_LIMIT);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "Couldn't read " + root + "/over (or it exceeds 4194304 bytes)");
    auto missing = reg::http_get(root + "/missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Couldn't download " + root + "/missing");
    // message() is the outer text alone; the chain must also keep at least one cause beneath it.
    EXPECT_GE(missing.error().chain().size(), 2u);

    // In dry run this machine is reached under every spelling of its name.
    ScopedEnv dry("TOVRA_DRY_RUN", "1");
    // The second address has a user name before the host, which must not stop it from counting as
    // local.
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(port_) + "/exact",
                                   "http://user@localhost:" + std::to_string(port_) + "/exact"}) {
        auto r = reg::http_get(url, reg::INDEX_LIMIT);
        EXPECT_TRUE(r) << url << ": " << r.error().to_string();
    }
}

TEST_F(RegistryServer, RedirectsGoOnlyToHttpsAndInDryRunNowhereElse) {
    const std::string root = "http://127.0.0.1:" + std::to_string(port_);
    {
        // The server is already running, so even this setup takes the lock.
        std::lock_guard lock(mu_);
        redirects_["/to-http"] = "http://127.0.0.1:1/x";
        redirects_["/to-https"] = "https://reg.example/index.json";
    }
    auto plain = reg::http_get(root + "/to-http", 100);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().to_string().find("must be an https:// URL"), std::string::npos) << plain.error().to_string();

    ScopedEnv dry("TOVRA_DRY_RUN", "1");
    // An https target passes the redirect rule, so the refusal now comes from dry run, which
    // checks each new address and not just the first.
    auto away = reg::http_get(root + "/to-https", 100);
    ASSERT_FALSE(away);
    EXPECT_NE(away.error().to_string().find("No network in dry-run mode: https://reg.example/index.json"), std::string::npos)
        << away.error().to_string();
}

// The well-known digests of the empty text and of "abc". They also fix the output as lowercase
// hex, the form check_file_list accepts.
TEST(RegistryHash, Sha256OfKnownInputs) {
    EXPECT_EQ(reg::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(reg::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- the index ------------------------------------------------------------------

namespace {

// Has the form of a digest, 64 lowercase hex digits, and belongs to no file. That is enough here
// because parsing and list checks never see file contents.
const std::string SHA(64, 'a');

// `files` is pasted in as ready JSON, so a caller can also pass an empty array.
std::string listing_json(const std::string& id, const std::string& files) {
    return R"({"id":")" + id + R"(","name":"N","version":"1.0.0","author":"A","files":)" + files + "}";
}

// The path goes through the JSON library, so quotes, backslashes and control characters in it are
// escaped; the digest is pasted in as it is.
std::string file_json(const std::string& path, uint64_t size = 1, const std::string& sha = SHA) {
    return R"({"path":)" + nlohmann::json(path).dump() + R"(,"sha256":")" + sha + R"(","size":)" + std::to_string(size) + "}";
}

// Sets just the id and the files. The checks made on it look at nothing else that would need a
// value.
reg::Listing listing_of(std::vector<reg::FileEntry> files) {
    reg::Listing l;
    l.id = "com.example.demo";
    l.files = std::move(files);
    return l;
}

}  // namespace

TEST(RegistryIndex, ReadsValidIndexesAndRejectsMalformedOnes) {
    tovra::config::set_thread_ui_language(1);
    auto empty = reg::parse_index(R"({"schema":1,"plugins":[]})");
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_TRUE(empty->plugins.empty());
    EXPECT_FALSE(empty->commit);

    // A null commit and an unknown key are both accepted, and the fields left out get their empty
    // defaults: no description, no permissions, not executable.
    auto one = reg::parse_index(R"({"schema":1,"commit":null,"extra":5,"plugins":[)" +
                                listing_json("com.example.a", "[" + file_json("plugin.json") + "]") + "]}");
    ASSERT_TRUE(one) << one.error().to_string();
    ASSERT_EQ(one->plugins.size(), 1u);
    EXPECT_FALSE(one->plugins[0].description);
    EXPECT_TRUE(one->plugins[0].permissions.empty());
    EXPECT_FALSE(one->plugins[0].files[0].executable);

    // A schema number that reads well but isn't supported gets a message of its own, not the one
    // for malformed text.
    auto v2 = reg::parse_index(R"({"schema":2,"plugins":[]})");
    ASSERT_FALSE(v2);
    EXPECT_EQ(v2.error().to_string(), "Plugin index schema 2 isn't supported (this Tovra reads 1); update Tovra");

    // In order: no plugins key, a schema given as text, text after the end, a key given twice, and
    // 4294967296, which is 2^32 and so one more than 32 bits hold. That last one must count as
    // malformed, neither wrapping round to 0 nor being reported as an unsupported schema.
    for (const char* bad : {R"({"schema":1})", R"({"schema":"1","plugins":[]})", R"({"schema":1,"plugins":[]} x)",
                            R"({"schema":1,"schema":1,"plugins":[]})", R"({"schema":4294967296,"plugins":[]})"}) {
        auto r = reg::parse_index(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().to_string().starts_with("The plugin index is malformed: ")) << r.error().to_string();
        EXPECT_NE(r.error().to_string().find(" at line "), std::string::npos) << r.error().to_string();
    }
    // The byte e9 starts a three-byte sequence in UTF-8, and the quote after it can't continue
    // one. This is found as a fault of the text as a whole, without a line number.
    auto latin = reg::parse_index("{\"schema\":1,\"plugins\":[],\"x\":\"\xe9\"}");
    EXPECT_EQ(latin.error().to_string(), "The plugin index isn't UTF-8 text");

    // All checks of a listing run before its duplicate test.
    const std::string a = listing_json("com.example.a", "[" + file_json("plugin.json") + "]");
    auto twice = reg::parse_index(R"({"schema":1,"plugins":[)" + a + "," + a + "]}");
    EXPECT_EQ(twice.error().to_string(), "Plugin com.example.a is listed twice in the index");
    // The second listing has the same id and also an empty file list. The message names the file
    // list, which shows the order of the two checks.
    auto twice_bad = reg::parse_index(R"({"schema":1,"plugins":[)" + a + "," + listing_json("com.example.a", "[]") + "]}");
    EXPECT_EQ(twice_bad.error().to_string(), "com.example.a has no plugin.json in its file list");
    tovra::config::set_thread_ui_language(2);
}

TEST(RegistryIndex, FileListLimitsAndPaths) {
    tovra::config::set_thread_ui_language(1);
    // Makes n entries: plugin.json first, then f1, f2 and so on, each of the given size. The names
    // differ, so neither the duplicate rule nor the missing-manifest rule gets in the way of the
    // limits.
    auto files = [](size_t n, uint64_t size) {
        std::vector<reg::FileEntry> f{{"plugin.json", SHA, size, false}};
        for (size_t i = 1; i < n; ++i) f.push_back({"f" + std::to_string(i), SHA, size, false});
        return f;
    };
    EXPECT_TRUE(reg::check_file_list(listing_of(files(64, 1))));
    EXPECT_EQ(reg::check_file_list(listing_of(files(65, 1))).error().to_string(),
              "com.example.demo has too many files (65, limit 64)");
    // Four files of 524288 bytes make 2097152, which is still allowed; a fifth makes 2621440 and
    // is refused. Each file alone is within its own limit, so it is the total that decides.
    EXPECT_TRUE(reg::check_file_list(listing_of(files(4, reg::FILE_LIMIT))));  // exactly 2 MiB in total
    EXPECT_EQ(reg::check_file_list(listing_of(files(5, reg::FILE_LIMIT))).error().to_string(),
              "com.example.demo is 2621440 bytes in total, over the 2097152 limit");
    EXPECT_EQ(reg::check_file_list(listing_of({{"plugin.json", SHA, reg::FILE_LIMIT + 1, false}})).error().to_string(),
              "com.example.demo: plugin.json is too large (524289 bytes, limit 524288)");
    // 64 hex digits, but in capitals: refused, since the computed digest is lowercase and would
    // never be equal to it.
    EXPECT_EQ(reg::check_file_list(listing_of({{"plugin.json", std::string(64, 'A'), 1, false}})).error().to_string(),
              "com.example.demo: plugin.json has no valid sha256");
    // The manifest must lie at the top; one in a subfolder doesn't count.
    EXPECT_EQ(reg::check_file_list(listing_of({{"a/plugin.json", SHA, 1, false}})).error().to_string(),
              "com.example.demo has no plugin.json in its file list");
    EXPECT_EQ(reg::check_file_list(listing_of({{"plugin.json", SHA, 1, false}, {"plugin.json", SHA, 1, false}}))
                  .error().to_string(),
              "com.example.demo lists plugin.json twice");
    EXPECT_TRUE(reg::check_file_list(listing_of({{"plugin.json", SHA, 1, false}, {"icons/a/b.png", SHA, 1, false}})));
    // Each of these could leave the plugin's folder, name a hidden entry or mean different things
    // to different readers: empty and absolute paths, backslashes, empty segments, dot segments in
    // any place, names that begin with a dot, and control characters. A valid plugin.json stands
    // beside them, so no other rule can cause the refusal.
    for (const char* unsafe : {"", "/etc/passwd", "a\\b", "a//b", "a/", "..", "../x", "a/..", ".", "x/.", ".hidden",
                               "a/.git/config", "a\nb"}) {
        auto r = reg::check_file_list(listing_of({{"plugin.json", SHA, 1, false}, {unsafe, SHA, 1, false}}));
        ASSERT_FALSE(r) << unsafe;
        EXPECT_TRUE(r.error().to_string().starts_with("com.example.demo lists an unsafe file path \"")) << r.error().to_string();
    }
    reg::Listing bad = listing_of({{"plugin.json", SHA, 1, false}});
    // The quote inside the id appears escaped in the message, so the quoted part stays readable as
    // one text.
    bad.id = "Bad\"Id";
    EXPECT_EQ(reg::check_file_list(bad).error().to_string(), "Invalid plugin id \"Bad\\\"Id\" in the index");
    tovra::config::set_thread_ui_language(2);
}

// ---- versions and status ---------------------------------------------------------

TEST(RegistryVersions, OrderOfVersionTexts) {
    struct Case {
        const char *a, *b;
        bool newer;
    };
    // Parts are compared one by one: 10 is above 9, so 1.10.0 is newer than 1.9.0. Missing zero
    // parts make no difference (1.0 equals 1.0.0), nor do leading zeros. A part such as beta makes
    // a version newer than the same one without it, which differs from semantic versioning. The
    // two long numbers don't fit in 64 bits, and the expected results are those of comparing text:
    // "1…" comes before "9…" and before "2".
    for (const Case& c : std::initializer_list<Case>{{"1.10.0", "1.9.0", true},
                                                     {"10.0", "2.0", true},
                                                     {"1.0", "1.0.0", false},
                                                     {"1.0.0", "1.0", false},
                                                     {"1.02", "1.2", false},
                                                     {"1.0.0-beta", "1.0.0", true},
                                                     {"1.0.0+1", "1.0.0", true},
                                                     {"rc1", "1", true},
                                                     {" 1.2 ", "1.2", false},
                                                     {"", "", false},
                                                     {"1.0.0", "1.0.1", false},
                                                     {"100000000000000000000", "99999999999999999999", false},
                                                     {"2", "100000000000000000000", true}}) {
        EXPECT_EQ(reg::is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    }
    // Dot, hyphen and plus all separate parts. Empty parts are kept, so blanks alone give one
    // empty part and not an empty list.
    EXPECT_EQ(reg::version_parts("1.0-beta+2"), (std::vector<std::string>{"1", "0", "beta", "2"}));
    EXPECT_EQ(reg::version_parts("  "), (std::vector<std::string>{""}));
    EXPECT_EQ(reg::version_parts("1..2"), (std::vector<std::string>{"1", "", "2"}));
}

TEST(RegistryStatus, BuiltInRecordsMarkersAndConflicts) {
    using K = reg::ListingStatus::Kind;
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("tovra-status-" + std::to_string(::getpid()));
    fs::create_directories(root / "com.example.demo");
    reg::Listing l;
    l.id = "com.example.demo";
    l.version = "1.2.0";
    std::map<std::string, PluginSettings> cfg;
    std::vector<tovra::providers::plugins::LoadedPlugin> none;
    // The folder bears the plugin's id as its name, which is what lets its marker count in the
    // checks below.
    tovra::providers::plugins::LoadedPlugin user{"com.example.demo", std::vector<std::string>{"x"}, true, root / "com.example.demo"};

    // With neither a record nor a folder the plugin isn't installed; with a folder but no marker
    // it is somebody's own copy.
    EXPECT_EQ(reg::listing_status(l, cfg, none).kind, K::NotInstalled);
    EXPECT_EQ(reg::listing_status(l, cfg, {user}).kind, K::LocalConflict);
    EXPECT_EQ(reg::listing_status(l, cfg, {user}).text(), "local-conflict");

    // The marker alone is enough to show where the folder came from: 1.0.0 installed against 1.2.0
    // listed is an update. Unknown keys in it are ignored.
    write(root / "com.example.demo" / reg::MARKER_FILE, R"({"registry":"https://r/","version":"1.0.0","extra":true})");
    auto upd = reg::listing_status(l, cfg, {user});
    EXPECT_EQ(upd.kind, K::UpdateAvailable);
    EXPECT_EQ(upd.text(), "update-available(1.0.0)");
    // A version that isn't text makes the marker invalid, and the folder is treated as if it had
    // none.
    write(root / "com.example.demo" / reg::MARKER_FILE, R"({"registry":"https://r/","version":1})");
    EXPECT_EQ(reg::listing_status(l, cfg, {user}).kind, K::LocalConflict);

    // The configuration's record wins over the marker, also with no folder left.
    cfg["com.example.demo"].installed = RegistryInstall{"https://r/", "1.2.0"};
    // By this marker 1.2.0 would be an update; by the record, which also says 1.2.0, the plugin is
    // up to date. "installed" therefore shows which of the two was used.
    write(root / "com.example.demo" / reg::MARKER_FILE, R"({"registry":"https://r/","version":"0.1.0"})");
    EXPECT_EQ(reg::listing_status(l, cfg, {user}).text(), "installed");
    EXPECT_EQ(reg::listing_status(l, cfg, none).text(), "installed");
    l.version = "1.1.0";  // an older listing is never a downgrade offer
    EXPECT_EQ(reg::listing_status(l, cfg, none).text(), "installed");

    // A hand-made folder of another name holding the id: a local copy, which
    // install refuses to overwrite, whatever record the configuration keeps.
    fs::create_directories(root / "demo");
    write(root / "demo" / reg::MARKER_FILE, R"({"registry":"https://r/","version":"0.1.0"})");
    tovra::providers::plugins::LoadedPlugin hand_made{"com.example.demo", std::vector<std::string>{"x"}, true,
                                                      root / "demo"};
    // Newer than the recorded 1.2.0, so the record alone would offer an update. The folder named
    // `demo` turns that into a conflict, while the folder named after the id gets the offer.
    l.version = "1.3.0";
    EXPECT_EQ(reg::listing_status(l, cfg, {hand_made}).text(), "local-conflict");
    EXPECT_EQ(reg::listing_status(l, cfg, {user}).text(), "update-available(1.2.0)");

    l.id = "dev.tovra.quicklinks";
    // Even a record with an older version doesn't turn a bundled plugin into one that can be
    // updated.
    cfg["dev.tovra.quicklinks"].installed = RegistryInstall{"https://r/", "0.1"};
    EXPECT_EQ(reg::listing_status(l, cfg, none).text(), "bundled");
    fs::remove_all(root);
}

// ---- install and update ------------------------------------------------------------

TEST_F(RegistryServer, InstallsVerifiesAndRecordsThenIsUpToDate) {
    publish({demo("com.example.demo", "1.0.0")});
    auto r = reg::install("com.example.demo");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(r->up_to_date);
    // No earlier version, as there was neither a folder nor a record before.
    EXPECT_FALSE(r->previous);
    EXPECT_EQ(r->version, "1.0.0");
    EXPECT_EQ(r->folder, plugins_ / "com.example.demo");
    EXPECT_EQ(requests(), 4);  // the index and three files
    EXPECT_EQ(read(r->folder / "bin" / "run.sh"), "#!/bin/sh\necho 1.0.0\n");
    struct stat st{};
    ASSERT_EQ(::stat((r->folder / "bin" / "run.sh").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The script gets 0755 from its
    // executable flag, and a file without the flag gets 0644.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((r->folder / "icons" / "icon.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(read(r->folder / reg::MARKER_FILE),
              "{\n  \"registry\": \"" + base() + "\",\n  \"version\": \"1.0.0\"\n}");
    auto cfg = tovra::config::current();
    ASSERT_TRUE(cfg->plugins.at("com.example.demo").installed);
    EXPECT_EQ(*cfg->plugins.at("com.example.demo").installed, (RegistryInstall{base(), "1.0.0"}));
    // Installing doesn't turn the plugin on; the configuration just gains the record.
    EXPECT_FALSE(cfg->plugins.at("com.example.demo").enabled);
    EXPECT_TRUE(tovra::providers::plugins::find_plugin("com.example.demo"));  // reloaded
    EXPECT_TRUE(leftovers().empty());

    auto again = reg::install("com.example.demo");
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(again->up_to_date);
    EXPECT_EQ(again->previous, "1.0.0");
    // Four requests before and one now: the version in the index settles it, so no file is
    // downloaded again.
    EXPECT_EQ(requests(), 5);  // only the index

    publish({demo("com.example.demo", "0.9.0")});  // an older listing is no downgrade
    auto older = reg::install("com.example.demo");
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->up_to_date);
    // The result names the version on disk, not the listed 0.9.0.
    EXPECT_EQ(older->version, "1.0.0");
}

// The plugins folder and the install marker are private whatever the
// file-creation mask: with 000 plain creation would make them 0777 and 0666.
TEST_F(RegistryServer, ThePluginsFolderAndTheMarkerArePrivateUnderAnyMask) {
    // The mask belongs to the whole process. It is put back right after the install and before any
    // ASSERT, since a failed ASSERT would leave the test with the mask still at 0.
    const mode_t old_mask = ::umask(0);
    // SetUp has already made the folder, under the earlier mask. It has to go so that the install
    // creates it anew under mask 0.
    std::filesystem::remove_all(plugins_);
    publish({demo("com.example.demo", "1.0.0")});
    auto r = reg::install("com.example.demo");
    ::umask(old_mask);
    ASSERT_TRUE(r) << r.error().to_string();
    struct stat st{};
    ASSERT_EQ(::stat(plugins_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((r->folder / reg::MARKER_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A folder an older version made 0755 is narrowed when it is next used.
    ASSERT_EQ(::chmod(plugins_.c_str(), 0755), 0);
    // The call itself corrects the mode; no install is needed for it.
    ASSERT_TRUE(tovra::providers::plugins::plugins_dir());
    ASSERT_EQ(::stat(plugins_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(RegistryServer, UpdateKeepsEnabledAndConsentAndReplacesTheFolder) {
    publish({demo("com.example.demo", "1.0.0")});
    ASSERT_TRUE(reg::install("com.example.demo"));
    // A file that neither version lists. It must be gone after the update, which proves that the
    // folder is swapped as a whole and not written over file by file.
    write(plugins_ / "com.example.demo" / "stale.txt", "old");
    // Stands for a user who has turned the plugin on. The update may change the recorded version
    // but must keep both of these values.
    ASSERT_TRUE(tovra::config::update([](Config& c) {
        c.plugins["com.example.demo"].enabled = true;
        c.plugins["com.example.demo"].consent = {"open:https"};
    }));
    publish({demo("com.example.demo", "1.1.0")});
    auto r = reg::install("com.example.demo");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->previous, "1.0.0");
    EXPECT_EQ(r->version, "1.1.0");
    EXPECT_FALSE(fs::exists(r->folder / "stale.txt"));
    EXPECT_EQ(read(r->folder / "bin" / "run.sh"), "#!/bin/sh\necho 1.1.0\n");
    EXPECT_NE(read(r->folder / reg::MARKER_FILE).find("\"version\": \"1.1.0\""), std::string::npos);
    const auto& entry = tovra::config::current()->plugins.at("com.example.demo");
    EXPECT_EQ(entry.installed->version, "1.1.0");
    EXPECT_EQ(entry.enabled, true);
    EXPECT_EQ(entry.consent, std::vector<std::string>{"open:https"});
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(RegistryServer, BadDownloadsLeaveTheOldVersionAndNoStaging) {
    publish({demo("com.example.demo", "1.0.0")});
    ASSERT_TRUE(reg::install("com.example.demo"));
    const fs::path folder = plugins_ / "com.example.demo";

    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string expected_start;
    };
    // Each case publishes 1.1.0 over the installed 1.0.0, with one thing wrong. publish() clears
    // the content first, so no case inherits the fault of the one before.
    const std::vector<Case> cases = {
        {"digest",
         [&] {
             publish({demo("com.example.demo", "1.1.0")});
             // Just as long as the real script, since "EVIL!" and "1.1.0" both have five
             // characters. The size check passes and the digest has to catch it.
             serve("/reg/plugins/com.example.demo/bin/run.sh", "#!/bin/sh\necho EVIL!\n");
         },
         "com.example.demo: bin/run.sh failed verification (sha256 should be "},
        {"size",
         [&] {
             publish({demo("com.example.demo", "1.1.0")});
             // Five bytes where four are listed. The digest is wrong as well, but the size is
             // reported, so it is checked first.
             serve("/reg/plugins/com.example.demo/icons/icon.txt", "icon!");
         },
         "com.example.demo: icons/icon.txt has the wrong size (expected 4 bytes, got 5); refusing to install"},
        {"missing file",
         [&] {
             publish({demo("com.example.demo", "1.1.0")});
             // Taken after publish() has returned, because publish() takes the same lock and would
             // block forever if it were already held.
             std::lock_guard lock(mu_);
             content_.erase("/reg/plugins/com.example.demo/icons/icon.txt");
         },
         "Couldn't download " + base() + "plugins/com.example.demo/icons/icon.txt"},
        {"manifest version",
         [&] {
             Served s = demo("com.example.demo", "1.1.0");
             // Changed before publishing, so the digest in the index fits these bytes. The
             // download passes verification, and the comparison of manifest and listing has to
             // refuse it.
             s.files["plugin.json"].first = manifest("com.example.demo", "1.0.5");
             publish({s});
         },
         "The manifest's version 1.0.5 doesn't match the listed 1.1.0; refusing to install"},
        {"manifest id",
         [&] {
             Served s = demo("com.example.demo", "1.1.0");
             s.files["plugin.json"].first = manifest("com.example.other", "1.1.0");
             publish({s});
         },
         "The manifest's id is com.example.other, not com.example.demo as listed; refusing to install"},
        {"manifest invalid",
         [&] {
             Served s = demo("com.example.demo", "1.1.0");
             // Downloads and verifies well, but lacks every required field, so manifest validation
             // stops it.
             s.files["plugin.json"].first = "{}";
             publish({s});
         },
         "com.example.demo's manifest failed validation: "},
    };
    for (const Case& c : cases) {
        c.prepare();
        auto r = reg::install("com.example.demo");
        ASSERT_FALSE(r) << c.name;
        // Just the start is compared, because some messages go on with digests, validation details
        // or the cause.
        EXPECT_TRUE(r.error().to_string().starts_with(c.expected_start)) << c.name << ": " << r.error().to_string();
        // The old script, a folder without staging entries and the old record together show that a
        // failed update changed nothing, wherever it stopped.
        EXPECT_EQ(read(folder / "bin" / "run.sh"), "#!/bin/sh\necho 1.0.0\n") << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
        EXPECT_EQ(tovra::config::current()->plugins.at("com.example.demo").installed->version, "1.0.0") << c.name;
    }
}

TEST_F(RegistryServer, RefusesToOverwriteWhatDidNotComeFromTheCenter) {
    publish({demo("com.example.demo", "1.0.0")});
    const fs::path target = plugins_ / "com.example.demo";

    // Built-in: refused before the index is fetched.
    auto builtin = reg::install("dev.tovra.quicklinks");
    ASSERT_FALSE(builtin);
    EXPECT_EQ(builtin.error().to_string(),
              "dev.tovra.quicklinks comes bundled with Tovra, so there's nothing to install: turn it on in Settings › Plugins");
    EXPECT_EQ(requests(), 0);

    // This message needs the index, so unlike the built-in plugin this id does cost a request.
    auto unknown = reg::install("com.example.nope");
    EXPECT_EQ(unknown.error().to_string(), "com.example.nope isn't in the plugin center (" + base() + ")");

    // A hand-made folder under the id: refused; gone, the install succeeds.
    write(target / "notes.txt", "mine");
    auto handmade = reg::install("com.example.demo");
    ASSERT_FALSE(handmade);
    EXPECT_EQ(handmade.error().to_string(),
              tovra::util::path_text(target) +
                  " already exists and wasn't installed from the plugin center. Move it away first so it isn't overwritten");
    // A stale record in the configuration does not make it replaceable either.
    ASSERT_TRUE(tovra::config::update(
        [](Config& c) { c.plugins["com.example.demo"].installed = RegistryInstall{"https://r/", "0.1.0"}; }));
    auto stale = reg::install("com.example.demo");
    ASSERT_FALSE(stale);
    EXPECT_NE(stale.error().to_string().find("already exists and wasn't installed from the plugin center"), std::string::npos)
        << stale.error().to_string();
    EXPECT_EQ(read(target / "notes.txt"), "mine");
    // The center shows what install does: a local copy, not an update.
    auto index = reg::fetch_index(base());
    ASSERT_TRUE(index) << index.error().to_string();
    EXPECT_EQ(reg::listing_status(index->plugins.at(0), tovra::config::current()->plugins,
                                  tovra::providers::plugins::load_all())
                  .text(),
              "local-conflict");
    // With the folder gone nothing can be overwritten, so the same record no longer stands in the
    // way.
    fs::remove_all(target);
    // Record present, folder gone: installed again with the recorded version as previous.
    auto again = reg::install("com.example.demo");
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->previous, "0.1.0");
    EXPECT_FALSE(again->up_to_date);

    // A plugin of this id in another folder, even with a record for the id.
    write(plugins_ / "my-copy" / "plugin.json", manifest("com.example.demo", "5.0.0"));
    // Newer than the installed 1.0.0, so that install has a reason to update and can't stop early
    // as up to date.
    publish({demo("com.example.demo", "2.0.0")});
    auto other = reg::install("com.example.demo");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().to_string(),
              "There's already a local plugin with id com.example.demo (" + tovra::util::path_text(plugins_ / "my-copy") +
                  ") that wasn't installed from the plugin center. Move it away first so it isn't overwritten");
    // The copy from the center is left as it was too: the refusal comes before anything is
    // replaced.
    EXPECT_EQ(read(target / "bin" / "run.sh"), "#!/bin/sh\necho 1.0.0\n");
    auto newer = reg::fetch_index(base());
    ASSERT_TRUE(newer);
    EXPECT_EQ(reg::listing_status(newer->plugins.at(0), tovra::config::current()->plugins,
                                  tovra::providers::plugins::load_all())
                  .text(),
              "local-conflict");
}

TEST(RegistryDownloadBase, PinsCdnBasesToTheIndexCommit) {
    // Forty hex digits in mixed case, the full length of a commit id; both cases are accepted.
    const std::string commit = "0123456789abcdefABCDEF0123456789abcdef01";
    const std::string cdn = std::string(reg::CDN_PREFIX);
    // The branch after the @ gives way to the commit, so files are fetched from the same state of
    // the repository that the index describes, even if the branch moves on in between.
    EXPECT_EQ(reg::download_base(cdn + "tovra-app/tovra-plugins@main/", commit),
              cdn + "tovra-app/tovra-plugins@" + commit + "/");
    EXPECT_EQ(reg::download_base(cdn + "o/r@main/sub/", commit), cdn + "o/r@" + commit + "/sub/");
    // A base without a branch gets the commit added after the repository name.
    EXPECT_EQ(reg::download_base(cdn + "o/r/", commit), cdn + "o/r@" + commit + "/");
    EXPECT_EQ(reg::download_base(cdn + "o/r@main/", std::nullopt), cdn + "o/r@main/");
    // One digit short, so it isn't a full commit id and the base stays as it is. The next line has
    // the right length but letters that aren't hex.
    EXPECT_EQ(reg::download_base(cdn + "o/r@main/", commit.substr(1)), cdn + "o/r@main/");
    EXPECT_EQ(reg::download_base(cdn + "o/r@main/", std::string(40, 'g')), cdn + "o/r@main/");
    // There is just one segment, no owner and repository, so there is no place for a commit. The
    // last check leaves an address on another host alone, though its path has the same form.
    EXPECT_EQ(reg::download_base(cdn + "o@main/", commit), cdn + "o@main/");
    EXPECT_EQ(reg::download_base("https://other.example/o/r@main/", commit), "https://other.example/o/r@main/");
}
