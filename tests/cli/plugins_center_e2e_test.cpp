// The plugin center on the real binary: `plugins available` and `plugins
// install` against a registry server on 127.0.0.1, and `plugins submit`
// against a local bare git repository as the registry with a stub `gh`
// first on PATH that logs its arguments. Nothing leaves this machine.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "providers/plugins/registry.hpp"
#include "run_binary.hpp"

using namespace tovra::test;
namespace fs = std::filesystem;

namespace {

// Tests the plugin center from both ends. CenterCli serves an in-memory map of paths to bytes over
// HTTP from a background thread; publish fills the map, and tovra runs the binary with its
// registry URL set to that server. SubmitCli works with local git repositories and a shell script
// in place of gh; submit runs the binary, and the tests then inspect the script's log, the
// branches, the saved pull request text and the temporary folder. Both keep everything inside one
// data folder per test.
const std::string BINARY = TOVRA_BINARY;

// Returns the digest as 64 lowercase hex digits, the form used in the index and in the pull
// request table.
std::string sha256(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // The high half of the byte goes first: 0x3a gives HEX[3] = '3', then HEX[10] = 'a'.
        out += HEX[d[i] >> 4];
        out += HEX[d[i] & 15];
    }
    return out;
}

// Builds a valid manifest with one command that opens an https page, which is why the tests expect
// the permission open:https for it. The extra text is spliced in right after the author, so it
// must begin with a comma, as in ,"license":"MIT". Nothing is escaped.
std::string manifest(const std::string& id, const std::string& version, const std::string& extra = "") {
    return R"({"schemaVersion":1,"id":")" + id + R"(","name":{"en":"Demo","zh-Hans":"演示"},"version":")" + version +
           R"(","author":"Ann")" + extra +
           R"(,"commands":[{"id":"a","title":"A","action":{"type":"open","url":"https://example.com/{{query}}"}}]})";
}

// Binary mode keeps the bytes on disk equal to the text, which the size and hash checks rely on.
// The stream is a temporary, so the file is closed before the function returns.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that can't be opened reads as "", which gh_log relies on when the stub has not run.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell line for the fixtures (paths are our own temporary folders).
void sh(const std::string& line) { ASSERT_EQ(std::system(line.c_str()), 0) << line; }

// Collects only standard output and ignores the exit status; a line that can't be started gives
// "". Callers that want error text must add 2>&1 themselves.
std::string capture(const std::string& line) {
    std::string out;
    if (FILE* p = popen(line.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The server's threads and the test thread both use content_ and requests_, so each access takes
// mu_. The listening thread lives from SetUp to TearDown, and a test may publish again between
// runs to change what the registry offers.
class CenterCli : public ::testing::Test {
protected:
    void SetUp() override {
        // One pattern takes every GET path, and the map decides between content and 404.
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            // Counted before the lookup, so a request for an unknown path counts too.
            ++requests_;
            auto it = content_.find(req.path);
            if (it == content_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // Binding comes before the thread starts, so the port is known when tovra builds its URL.
        // The system picks a free one, which lets tests run side by side.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // The wait that follows keeps a test from going on, or TearDown from calling stop, before
        // the server has begun to listen.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        dir_.write("config.json", R"({"general": {"language": "en"}})");
    }
    void TearDown() override {
        // Stop must come before join: the thread returns only when listening ends, so the other
        // order would wait forever. Without the join, destroying a running std::thread would end
        // the whole test program.
        server_.stop();
        thread_.join();
    }
    // Makes this version the current one: the index is replaced and the plugin's files are
    // overwritten under the same paths. The lock is held throughout, so no request sees a new file
    // with the old index.
    void publish(const std::string& id, const std::string& version) {
        std::lock_guard lock(mu_);
        const std::map<std::string, std::string> files = {{"plugin.json", manifest(id, version)},
                                                          {"README.md", "# Demo " + version + "\n"}};
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [path, bytes] : files) {
            // The hash and size come from the same bytes that are served, so the listing matches
            // its files. A braced list of pairs that each start with a string becomes a JSON
            // object.
            list.push_back({{"path", path}, {"sha256", sha256(bytes)}, {"size", bytes.size()}});
            content_["/plugins/" + id + "/" + path] = bytes;
        }
        // The second listing carries the id of a bundled plugin, and no file is served for it. It
        // lets the tests check that such an entry is shown as bundled and that installing it is
        // refused.
        nlohmann::json index = {{"schema", 1},
                                {"plugins",
                                 {{{"id", id}, {"name", {{"en", "Demo"}, {"zh-Hans", "演示"}}}, {"version", version},
                                   {"author", "Ann"}, {"files", list}},
                                  {{"id", "dev.tovra.flomo"}, {"name", "flomo"}, {"version", "9.0.0"}, {"author", "T"},
                                   {"files", {{{"path", "plugin.json"}, {"sha256", std::string(64, '0')}, {"size", 1}}}}}}}};
        content_["/index.json"] = index.dump();
    }
    // Rewrites config.json on every call, so each run can choose its language and nothing an
    // earlier run stored in that file carries over. Installed plugins stay, because they lie in
    // their own folder.
    ProcessRun tovra(const std::vector<std::string>& args, const char* language = "en") {
        dir_.write("config.json", std::string(R"({"general": {"language": ")") + language + "\"}}");
        return run_binary(BINARY, args, dir_, {{"TOVRA_REGISTRY_URL", "http://127.0.0.1:" + std::to_string(port_)}});
    }
    int requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

    DataDir dir_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards content_ and requests_; hold it for every read or write while the server runs.
    std::mutex mu_;
    std::map<std::string, std::string> content_;
    int requests_ = 0;
};

}  // namespace

TEST_F(CenterCli, ListsInstallsUpdatesAndKeepsCurrent) {
    publish("com.example.demo", "1.0.0");
    ProcessRun a = tovra({"plugins", "available"});
    EXPECT_EQ(a.status, 0) << a.err;
    // The columns are id, offered version, state and name. The bundled id is listed but keeps its
    // own state, although its offered version is 9.0.0.
    EXPECT_EQ(a.out, "com.example.demo\t1.0.0\tnot-installed\tDemo\ndev.tovra.flomo\t9.0.0\tbundled\tflomo\n");

    const fs::path folder = dir_.path() / "plugins" / "com.example.demo";
    ProcessRun i = tovra({"plugins", "install", "com.example.demo"});
    EXPECT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(i.out, "Installed com.example.demo 1.0.0\n" + folder.string() +
                         "\nIt starts turned off: review its permissions and turn it on in Settings › Plugins.\n");
    // Checks that the served bytes reached the plugin folder, not just that the command said so.
    EXPECT_EQ(read(folder / "README.md"), "# Demo 1.0.0\n");

    // With the offered version already installed, the command succeeds and only says so. The
    // Chinese run also checks that this message is translated.
    ProcessRun same = tovra({"plugins", "install", "com.example.demo"}, "zh_hans");
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "com.example.demo 1.0.0 已是最新\n");

    // From here the registry offers 1.1.0 while 1.0.0 is on disk, so the state column must show
    // the installed version in parentheses.
    publish("com.example.demo", "1.1.0");
    EXPECT_EQ(tovra({"plugins", "available"}).out,
              "com.example.demo\t1.1.0\tupdate-available(1.0.0)\tDemo\ndev.tovra.flomo\t9.0.0\tbundled\tflomo\n");
    ProcessRun u = tovra({"plugins", "install", "com.example.demo"});
    EXPECT_EQ(u.status, 0) << u.err;
    // Only the first line is compared; the lines after it are left open.
    EXPECT_EQ(u.out.substr(0, u.out.find('\n')), "Updated com.example.demo: 1.0.0 → 1.1.0");
    EXPECT_EQ(tovra({"plugins", "available"}, "zh_hans").out,
              "com.example.demo\t1.1.0\tinstalled\t演示\ndev.tovra.flomo\t9.0.0\tbundled\tflomo\n");

    const int before = requests();
    ProcessRun b = tovra({"plugins", "install", "dev.tovra.flomo"});
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.err,
              "tovra: dev.tovra.flomo comes bundled with Tovra, so there's nothing to install: turn it on in Settings › "
              "Plugins\n");
    // An unchanged count shows that the refusal came without asking the registry at all.
    EXPECT_EQ(requests(), before);
}

// scripts/registry-index.py on a registry folder: each listing carries the
// permissions `tovra plugins validate` computes, in both languages, so the
// center never calls a plugin that runs scripts one without extra permissions.
TEST_F(CenterCli, RegistryIndexCarriesEachPluginsPermissions) {
    const fs::path root = dir_.path() / "registry";
    const fs::path scripted = root / "plugins" / "com.example.scripted";
    // The name is a plain string here, not a map of languages, and the single command gets its
    // list from a script.
    write(scripted / "plugin.json",
          R"({"schemaVersion":1,"id":"com.example.scripted","name":"Scripted","version":"1.0.0","author":"Ann",)"
          R"("commands":[{"id":"l","title":"L","list":{"script":{"path":"list.sh"}}}]})");
    write(scripted / "list.sh", "#!/bin/sh\necho '[]'\n");
    fs::permissions(scripted / "list.sh", fs::perms(0755));
    write(root / "plugins" / "com.example.demo" / "plugin.json", manifest("com.example.demo", "1.0.0"));
    const std::string script = std::string(TOVRA_SOURCE_DIR) + "/scripts/registry-index.py";
    // Runs the script with the binary under test, so the permissions it writes come from this
    // build. A failure is reported by sh.
    sh("python3 '" + script + "' --tovra '" + BINARY + "' '" + root.string() + "'");

    {
        std::lock_guard lock(mu_);
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                content_["/" + fs::relative(e.path(), root).generic_string()] = read(e.path());
    }
    // Reads the index with the program's own parser, so the script's output and the reader are
    // checked against each other.
    auto index = tovra::providers::plugins::registry::parse_index(read(root / "index.json"));
    ASSERT_TRUE(index) << index.error().to_string();
    // Must stop here on a wrong count, since the next lines index into the list.
    ASSERT_EQ(index->plugins.size(), 2u);
    const auto& demo = index->plugins[0];
    const auto& listing = index->plugins[1];
    EXPECT_EQ(demo.permissions, std::vector<std::string>{"open:https"});
    EXPECT_EQ(listing.id, "com.example.scripted");
    // A script brings two permissions: exec, and open:* because the links it may return are not
    // known from the manifest.
    EXPECT_EQ(listing.permissions, (std::vector<std::string>{"exec", "open:*"}));
    ASSERT_EQ(listing.permissions_text.count("en"), 1u);
    EXPECT_EQ(listing.permissions_text.at("en"),
              (std::vector<std::string>{"Open any link or file",
                                        "Run scripts from the plugin folder (as you, not sandboxed)"}));
    // The count checks guard the at calls below, which throw for a missing language.
    ASSERT_EQ(listing.permissions_text.count("zh-Hans"), 1u);
    ASSERT_EQ(listing.permissions_text.at("zh-Hans").size(), 2u);
    // The two texts must differ, which catches English being copied into the Chinese entry.
    EXPECT_NE(listing.permissions_text.at("zh-Hans")[1], listing.permissions_text.at("en")[1]);

    // The center serves that index as it is.
    ProcessRun a = tovra({"plugins", "available"});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, "com.example.demo\t1.0.0\tnot-installed\tDemo\ncom.example.scripted\t1.0.0\tnot-installed\tScripted\n");

    // A plugin that does not validate stops the run and leaves the index alone.
    const std::string before = read(root / "index.json");
    write(root / "plugins" / "com.example.bad" / "plugin.json",
          R"({"schemaVersion":1,"id":"Bad","name":"N","version":"1","author":"A","commands":[]})");
    // Calls std::system directly because sh would report the expected failure as an error. The
    // script's message is dropped to keep the test output readable.
    EXPECT_NE(std::system(("python3 '" + script + "' --tovra '" + BINARY + "' '" + root.string() + "' 2>/dev/null").c_str()), 0);
    EXPECT_EQ(read(root / "index.json"), before);
}

// ---- submit ---------------------------------------------------------------------

namespace {

// Appends each call to gh.log as one tab-separated line, then answers by its first two arguments:
// "gh auth status" is logged as gh, auth, status. STUB_AUTH and STUB_PUSH choose the failing
// sign-in and the missing push right. A clone comes from the local registry, a fork does nothing
// because fork.git exists already, and pr create copies the body file out before the program
// removes its temporary folder. An unknown call exits with 2, so a new gh call needs a branch
// here. The raw string ends at the first )" so the script can't contain that pair.
const char* STUB_GH = R"(#!/bin/sh
{ printf 'gh'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$STUB_DIR/gh.log"
case "$1 $2" in
  "auth status") if [ "$STUB_AUTH" = fail ]; then echo "You are not logged into any GitHub hosts" >&2; exit 1; fi ;;
  "api user") echo alice ;;
  "api repos/"*) echo "${STUB_PUSH:-true}" ;;
  "repo clone") git clone -q "$STUB_DIR/registry.git" "$4" || exit 1 ;;
  "repo fork") ;;
  "repo view") echo "$STUB_DIR/fork.git" ;;
  "pr create")
    while [ $# -gt 0 ]; do [ "$1" = "--body-file" ] && cp "$2" "$STUB_DIR/body.md"; shift; done
    echo "Creating pull request for alice:plugin/x into main in o/registry"
    echo ""
    echo "https://github.com/o/registry/pull/7" ;;
  *) echo "unexpected gh call" >&2; exit 2 ;;
esac
)";

// Holds everything a submission touches: stub_ has the gh script, its log and the repositories,
// tmp_ is the TMPDIR given to the program, and plugin_ is the folder being submitted. Because tmp_
// is used for nothing else, whatever is left in it was left by the program.
class SubmitCli : public ::testing::Test {
protected:
    void SetUp() override {
        stub_ = dir_.path() / "stub";
        tmp_ = dir_.path() / "tmp";
        fs::create_directories(stub_ / "bin");
        fs::create_directories(tmp_);
        write(stub_ / "bin" / "gh", STUB_GH);
        // Without the execute bit the search along PATH would pass over this file and find another
        // gh, or none.
        fs::permissions(stub_ / "bin" / "gh", fs::perms(0755));
        // The registry: a bare repository with one plugin on main.
        const std::string s = stub_.string();
        // A bare repository can't be committed to directly, so the first commit is made in the
        // clone called seed and pushed. HEAD:main sends it to main whatever the clone's own branch
        // is called. The seed folder stays, and the update test pushes from it again. The fork
        // starts with no commits.
        sh("cd '" + s + "' && git init -q --bare -b main registry.git && git init -q --bare -b main fork.git && "
           "git clone -q registry.git seed 2>/dev/null && cd seed && mkdir -p plugins/com.example.old && "
           "echo '{}' > plugins/com.example.old/plugin.json && git add -A && " + git_id() +
           " commit -q -m seed && git push -q origin HEAD:main");
        plugin_ = dir_.path() / "work" / "demo";
        // Covers the cases the file table has to show: plain files, a nested path and, with
        // run.sh, an executable one.
        write(plugin_ / "plugin.json", manifest("com.example.demo", "1.0.0", R"(,"license":"MIT")"));
        write(plugin_ / "README.md", "# Demo\n");
        write(plugin_ / "bin" / "run.sh", "#!/bin/sh\necho hi\n");
        fs::permissions(plugin_ / "bin" / "run.sh", fs::perms(0755));
    }
    // Passes an identity on the command line, so the fixture's commits work on a machine with no
    // git user set up.
    static std::string git_id() {
        return "git -c user.name=T -c user.email=t@example.com";
    }
    // Runs plugins submit with a full set of defaults. emplace keeps a key that is already there,
    // so whatever a test passes in extra wins: with TOVRA_DRY_RUN set to "1" the "0" below is not
    // used.
    ProcessRun submit(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        // The stub folder goes first so that its gh is found; the rest of PATH stays because git
        // and the shell tools are still needed.
        extra.emplace("PATH", (stub_ / "bin").string() + ":" + std::getenv("PATH"));
        extra.emplace("STUB_DIR", stub_.string());
        extra.emplace("TMPDIR", tmp_.string());
        extra.emplace("TOVRA_REGISTRY_REPO", "o/registry");
        extra.emplace("TOVRA_DRY_RUN", "0");  // these runs publish (to the stubs); a dry run stops before gh
        // The program makes a commit of its own, and these variables give git an author and
        // committer without any user configuration.
        for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) extra.emplace(k, "Alice");
        for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) extra.emplace(k, "alice@example.com");
        dir_.write("config.json", R"({"general": {"language": "en"}})");
        std::vector<std::string> full = {"plugins", "submit"};
        full.insert(full.end(), args.begin(), args.end());
        return run_binary(BINARY, full, dir_, extra);
    }
    std::string gh_log() const { return read(stub_ / "gh.log"); }
    // Error text is merged into the result, so a missing branch shows up in the failed comparison
    // instead of as an empty string.
    std::string git(const std::string& repo, const std::string& args) const {
        return capture("git --git-dir='" + (stub_ / repo).string() + "' " + args + " 2>&1");
    }
    bool tmp_empty() const { return fs::is_empty(tmp_); }

    DataDir dir_;
    fs::path stub_, tmp_, plugin_;
};

}  // namespace

TEST_F(SubmitCli, PlansWithoutYesAndRunsNothing) {
    ProcessRun r = submit({plugin_.string()});
    EXPECT_EQ(r.status, 1);
    // The plan goes to standard output and the refusal to standard error. Files are in byte order,
    // so README.md comes before bin. "# Demo\n" is 7 bytes, and run.sh is 10 + 8 = 18.
    EXPECT_EQ(r.out,
              "About to submit plugin com.example.demo 1.0.0 to the plugin center (o/registry):\n"
              "  1. Use your gh account: push a branch directly if you have push access, otherwise fork o/registry first\n"
              "  2. Create branch plugin/com.example.demo-1.0.0 and commit the files below into plugins/com.example.demo/\n"
              "  3. Open a pull request; a maintainer reviews it before it's listed\n"
              "Permissions:\n"
              "  - Open web pages in your browser\n"
              "Files:\n"
              "  - README.md · 7 B\n"
              "  - bin/run.sh · 18 B (executable)\n"
              "  - plugin.json · " + std::to_string(fs::file_size(plugin_ / "plugin.json")) + " B\n");
    EXPECT_EQ(r.err,
              "tovra: Nothing submitted yet: run again with --yes once you've confirmed (agents must ask the user first)\n");
    // The stub logs before it does anything else, so a missing log means gh was never started.
    EXPECT_FALSE(fs::exists(stub_ / "gh.log"));
}

TEST_F(SubmitCli, DryRunShowsThePlanAndLaunchesNothing) {
    // --yes is given, so it is the dry run alone that stops the submission. It ends with status 0,
    // unlike the run without --yes.
    ProcessRun r = submit({"--yes", plugin_.string()}, {{"TOVRA_DRY_RUN", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("About to submit plugin com.example.demo 1.0.0")) << r.out;
    EXPECT_TRUE(r.out.ends_with("[dry-run] submit com.example.demo 1.0.0 o/registry\n")) << r.out;
    EXPECT_FALSE(fs::exists(stub_ / "gh.log"));
    EXPECT_TRUE(tmp_empty());
}

TEST_F(SubmitCli, PushesABranchAndOpensThePullRequestWithTheHashedBytes) {
    ProcessRun r = submit({"--yes", plugin_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Submitted for review: https://github.com/o/registry/pull/7\n")) << r.out;
    // Cuts the log at the clone and compares what came before: sign-in, login, then push right, in
    // that order and nothing more.
    EXPECT_EQ(gh_log().substr(0, gh_log().find("gh\trepo\tclone")),
              "gh\tauth\tstatus\ngh\tapi\tuser\t--jq\t.login\ngh\tapi\trepos/o/registry\t--jq\t.permissions.push\n");
    const std::string log = gh_log();
    // Only the start of the folder name is checked, because the rest is not fixed. It must lie in
    // tmp_ for the check on leftovers to mean anything.
    EXPECT_NE(log.find("gh\trepo\tclone\to/registry\t" + tmp_.string() + "/tovra-submit-"), std::string::npos) << log;
    // The head has no owner in front, as the branch was pushed to the registry itself.
    EXPECT_NE(log.find("gh\tpr\tcreate\t--repo\to/registry\t--base\tmain\t--head\tplugin/com.example.demo-1.0.0\t--title\t"
                       "plugin: add com.example.demo 1.0.0\t--body-file\t" + tmp_.string() + "/tovra-submit-"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("repo\tfork"), std::string::npos);

    // The branch holds exactly the bytes the description hashes.
    const std::string branch = "plugin/com.example.demo-1.0.0";
    EXPECT_EQ(git("registry.git", "log -1 --format=%s " + branch), "plugin: add com.example.demo 1.0.0\n");
    EXPECT_EQ(git("registry.git", "show " + branch + ":plugins/com.example.demo/bin/run.sh"), "#!/bin/sh\necho hi\n");
    // 100755 is git's mode for an executable file, so the bit survived the copy and the commit.
    EXPECT_NE(git("registry.git", "ls-tree -r " + branch + " plugins/com.example.demo/bin").find("100755"), std::string::npos);
    const std::string json = read(plugin_ / "plugin.json");
    // Compares the whole text, with sizes and hashes worked out here from the local files. Any
    // change to the template's wording or order must be repeated in this literal.
    EXPECT_EQ(read(stub_ / "body.md"),
              "## Plugin / 插件\n\n"
              "- ID: `com.example.demo`\n"
              "- Version / 版本: `1.0.0`\n"
              "- Type / 类型: New plugin / 新插件\n"
              "- Author / 作者: Ann\n"
              "- License / 协议: MIT\n\n"
              "## Permissions / 权限\n\n"
              "- Open web pages in your browser / 在浏览器中打开网页\n\n"
              "## Files / 文件\n\n"
              "| Path | Size | SHA-256 | Executable |\n"
              "|---|---|---|---|\n"
              "| `README.md` | 7 | `" + sha256("# Demo\n") + "` | no |\n"
              "| `bin/run.sh` | 18 | `" + sha256("#!/bin/sh\necho hi\n") + "` | yes |\n"
              "| `plugin.json` | " + std::to_string(json.size()) + " | `" + sha256(json) + "` | no |\n\n"
              "## Reviewer checklist / 审核清单\n\n"
              "- [ ] Permissions are reasonable for what the plugin does / 权限合理，与插件用途相符\n"
              "- [ ] Every host it reaches is expected / 访问的主机都在预期之内\n"
              "- [ ] Scripts aren't obfuscated, don't download and run remote code, and don't touch sensitive paths / "
              "脚本没有混淆，不下载执行远程代码，不读写敏感路径\n"
              "- [ ] Works as the README describes / 按 README 实测可用\n"
              "- [ ] License is declared / 已声明协议\n"
              "- [ ] Version was bumped (updates) / 版本号已提升（更新时）\n\n"
              "Submitted with `tovra plugins submit`.\n");
    EXPECT_TRUE(tmp_empty());

    // The same files again: nothing to submit, nothing left behind.
    sh("git --git-dir='" + (stub_ / "registry.git").string() + "' update-ref refs/heads/main refs/heads/" + branch);
    // The ref update above moves main onto the submitted branch, as a merge would, and this leaves
    // the manifest with the same bytes. The next run therefore finds no difference.
    write(plugin_ / "plugin.json", json);
    // The flag comes after the folder this time, and both orders have to work.
    ProcessRun again = submit({plugin_.string(), "--yes"});
    EXPECT_EQ(again.status, 1);
    // Only the end is compared, since other text may come before it on standard error.
    EXPECT_TRUE(again.err.ends_with("tovra: Identical to com.example.demo in the plugin center; nothing to submit\n"))
        << again.err;
    EXPECT_TRUE(tmp_empty());
}

TEST_F(SubmitCli, ForksWithoutPushAccessAndMarksUpdates) {
    // The registry already lists the plugin: this is an update.
    const std::string s = stub_.string();
    // A folder for this id on main is what turns "add" into "update". Its manifest is just {}, so
    // the submission still differs from it and isn't refused as identical.
    sh("cd '" + s + "/seed' && mkdir -p plugins/com.example.demo && echo '{}' > plugins/com.example.demo/plugin.json && "
       "git add -A && " + git_id() + " commit -q -m more && git push -q origin HEAD:main");
    // STUB_PUSH makes the stub answer false to the question about push rights, which sends the
    // program down the fork path.
    ProcessRun r = submit({plugin_.string(), "--yes"}, {{"STUB_PUSH", "false"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = gh_log();
    // The three calls must follow one another directly. The stub answers the view with the path of
    // fork.git, and the head now starts with the login that "api user" returned, which tells
    // GitHub whose repository holds the branch.
    EXPECT_NE(log.find("gh\trepo\tfork\to/registry\t--clone=false\t--remote=false\n"
                       "gh\trepo\tview\talice/registry\t--json\turl\t--jq\t.url\n"
                       "gh\tpr\tcreate\t--repo\to/registry\t--base\tmain\t--head\talice:plugin/com.example.demo-1.0.0\t"
                       "--title\tplugin: update com.example.demo 1.0.0\t"),
              std::string::npos)
        << log;
    EXPECT_EQ(git("fork.git", "log -1 --format=%s plugin/com.example.demo-1.0.0"), "plugin: update com.example.demo 1.0.0\n");
    // The fork alone may receive the branch; the registry must have none under plugin/.
    EXPECT_EQ(git("registry.git", "branch --list plugin/*"), "");
    EXPECT_NE(read(stub_ / "body.md").find("- Type / 类型: Update / 更新\n"), std::string::npos);
}

TEST_F(SubmitCli, RefusesBeforeActing) {
    // Not signed in: the first program's failure, nothing cloned.
    ProcessRun auth = submit({plugin_.string(), "--yes"}, {{"STUB_AUTH", "fail"}});
    EXPECT_EQ(auth.status, 1);
    // The text in parentheses is what gh itself wrote to standard error, so the user sees the
    // cause.
    EXPECT_TRUE(auth.err.ends_with("tovra: gh isn't signed in to GitHub: run gh auth login first (gh auth status failed: "
                                   "You are not logged into any GitHub hosts)\n"))
        << auth.err;
    // The log holds exactly one line, so the program stopped before asking for the login or
    // cloning. This has to be checked before other runs add to the log.
    EXPECT_EQ(gh_log(), "gh\tauth\tstatus\n");

    // Covers a leading space, three parts, an empty name, an empty owner and a space inside the
    // name. Empty output shows that each is refused before the plan is printed.
    for (const char* repo : {" o/registry", "a/b/c", "a/", "/b", "o/re po"}) {
        ProcessRun r = submit({plugin_.string(), "--yes"}, {{"TOVRA_REGISTRY_REPO", repo}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("tovra: Registry repo \"") + repo + "\" isn't in owner/name form\n");
    }
    fs::remove(stub_ / "gh.log");
    // No gh on PATH at all.
    ProcessRun missing = run_binary(BINARY, {"plugins", "submit", plugin_.string(), "--yes"}, dir_,
                                    {{"PATH", "/nonexistent"}, {"TMPDIR", tmp_.string()}, {"TOVRA_DRY_RUN", "0"}});
    EXPECT_EQ(missing.status, 1);
    // The outer message is the same as for a failed sign-in; only the reason in parentheses tells
    // the two apart.
    EXPECT_NE(missing.err.find("tovra: gh isn't signed in to GitHub: run gh auth login first (gh not found: install the "
                               "GitHub CLI (brew install gh) and run gh auth login"),
              std::string::npos)
        << missing.err;

    // A folder that doesn't exist counts as a failed validation, which comes before the plan, so
    // nothing is printed to standard output.
    ProcessRun broken = submit({(dir_.path() / "nowhere").string()});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_TRUE(broken.err.starts_with("tovra: Plugin validation failed, nothing submitted:\n  - ")) << broken.err;
    EXPECT_TRUE(tmp_empty());
}
