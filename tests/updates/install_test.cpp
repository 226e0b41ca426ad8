// Installing an update against a release feed on 127.0.0.1: the signature
// scheme, every refusal with the installed bundle untouched, the dry-run
// plan, the install target, the replace helper run for real, and a whole
// update from one bundle to the next with the app started again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "bundle_fixture.hpp"
#include "config/store.hpp"
#include "platform/app_policy.hpp"
#include "platform/sim/sim.hpp"
#include "tovra_test/support.hpp"
#include "updates/install.hpp"
#include "updates/sign.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
namespace sign = tovra::updates::sign;
namespace updates = tovra::updates;
using namespace tovra::test::updates;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string read(const fs::path& p) {
    auto t = tovra::util::read_file(p);
    return t ? *t : std::string();
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        tovra::config::set_thread_ui_language(1);
        home = std::getenv("HOME");
        root = tovra::test::make_temp_dir("tovra-install");
        apps = home / "Applications";
        fs::remove_all(apps);
        target = apps / "Tovra.app";
        record = root / "record.txt";
        key = *sign::generate_key();
        other = *sign::generate_key();
        sign::clear_test_keys();
        sign::trust_key_for_tests(key.public_key);
        make_bundle(target, "0.4.1", record);
        ASSERT_TRUE(sign::sign_bundle(target, key.private_pem));
        before = read(target / "Contents/Info.plist");
        env.set("TOVRA_UPDATE_FEED", feed.url("/latest.json").c_str());
        env.set("TOVRA_DRY_RUN", nullptr);
    }
    void TearDown() override {
        if (auto base = updates::private_base()) {
            std::error_code ignored;
            fs::remove_all(*base / ("tovra-update-" + std::to_string(::getpid())), ignored);
        }
        sign::clear_test_keys();
        tovra::platform::sim::set_app_assessment_refusal(std::nullopt);
        tovra::config::set_thread_ui_language(2);
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove_all(apps, ec);
    }
    // A release bundle of `version`, changed by `tweak` after signing.
    std::string release(const std::string& version, const std::string* pem,
                        const std::function<void(const fs::path&)>& tweak = {}, const std::string& id = "dev.tovra.launcher") {
        const fs::path app = root / ("build-" + std::to_string(counter++)) / "Tovra.app";
        make_bundle(app, version, record, id);
        if (pem) {
            EXPECT_TRUE(sign::sign_bundle(app, *pem));
        }
        if (tweak) tweak(app);
        return make_zip(entries_of(app, "Tovra.app"));
    }
    updates::UpdateInfo latest() {
        auto r = updates::check();
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        return *r->info;
    }
    tovra::Result<updates::UpdateOutcome> install_in_place() {
        return updates::install(latest(), updates::InstallTarget{target, {}}, false, {});
    }
    // The installed bundle is as it was and nothing was left beside it.
    void expect_untouched() {
        EXPECT_EQ(read(target / "Contents/Info.plist"), before);
        EXPECT_EQ(sign::verify_bundle(target).kind, sign::Verdict::Kind::Valid);
        for (const auto& e : fs::directory_iterator(apps)) EXPECT_EQ(e.path().filename(), "Tovra.app") << e.path();
    }

    fs::path home, root, apps, target, record;
    sign::KeyPair key, other;
    std::string before;
    FeedServer feed;
    tovra::test::EnvGuard env;
    int counter = 0;
};

}  // namespace

TEST(BundleSignature, SignVerifyTamperAndTheSigningTool) {
    tovra::config::with_ui_language(1, [] {
    tovra::test::TempDir dir;
    const fs::path app = dir.path() / "Tovra.app";
    make_bundle(app, "1.0.0", dir.path() / "r");
    EXPECT_EQ(sign::verify_bundle(app).kind, sign::Verdict::Kind::Unsigned);
    EXPECT_EQ(*sign::signer_of(app), std::nullopt);
    auto k = *sign::generate_key();
    ASSERT_TRUE(sign::sign_bundle(app, k.private_pem));
    auto v = sign::verify_bundle(app);
    ASSERT_EQ(v.kind, sign::Verdict::Kind::Valid) << v.reason;
    EXPECT_EQ(v.key_id, sign::key_id(k.public_key));
    EXPECT_EQ(v.key_id.size(), 10u);
    EXPECT_EQ(**sign::signer_of(app), v.key_id);
    // Trust is decided by the whole key, not by its short id.
    EXPECT_EQ(v.key, k.public_key);
    auto stranger = *sign::generate_key();
    sign::clear_test_keys();
    sign::trust_key_for_tests(k.public_key);
    EXPECT_TRUE(sign::is_trusted(k.public_key));
    EXPECT_FALSE(sign::is_trusted(stranger.public_key));
    sign::clear_test_keys();
    // A changed file, an added one, a changed link: each is named.
    write(app / "Contents/Resources/readme.txt", "changed");
    v = sign::verify_bundle(app);
    EXPECT_EQ(v.kind, sign::Verdict::Kind::Invalid);
    EXPECT_THAT(v.reason, HasSubstr("Contents/Resources/readme.txt"));
    ASSERT_TRUE(sign::sign_bundle(app, k.private_pem));
    write(app / "Contents/extra", "x");
    EXPECT_THAT(sign::verify_bundle(app).reason, HasSubstr("Contents/extra"));
    fs::remove(app / "Contents/extra");
    // Also beside the signature: nothing there goes unlisted.
    write(app / sign::SIGNATURE_DIR / "payload.sh", "x");
    EXPECT_THAT(sign::verify_bundle(app).reason, HasSubstr("Contents/_CodeSignature/payload.sh"));
    fs::remove(app / sign::SIGNATURE_DIR / "payload.sh");
    // A forged manifest does not match the signature.
    std::string manifest = read(app / sign::MANIFEST_FILE);
    manifest += std::string(64, '0') + "  Contents/forged\n";
    write(app / sign::MANIFEST_FILE, manifest);
    EXPECT_EQ(sign::verify_bundle(app).reason, "the signature doesn't match the file manifest");

    // The tool: keys into files, the private key read from the named file.
    const fs::path priv = dir.path() / "release.pem", pub = dir.path() / "release.pub";
    auto run = [](std::vector<std::string> argv) {
        tovra::util::SpawnOptions o;
        o.argv = std::move(argv);
        o.pipe_stdout = true;
        o.pipe_stderr = true;
        auto r = tovra::util::run(o);
        EXPECT_TRUE(r);
        return *r;
    };
    auto gen = run({TOVRA_SIGN_TOOL, "keygen", priv.string(), pub.string()});
    ASSERT_TRUE(gen.status.success()) << gen.stderr_text;
    EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(read(priv), StartsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(gen.stdout_text.find("PRIVATE"), std::string::npos);
    EXPECT_FALSE(run({TOVRA_SIGN_TOOL, "keygen", priv.string(), pub.string()}).status.success());  // never overwrites
    auto signed_ = run({TOVRA_SIGN_TOOL, "sign", priv.string(), app.string()});
    ASSERT_TRUE(signed_.status.success()) << signed_.stderr_text;
    std::string pub_hex = read(pub);
    pub_hex.pop_back();
    EXPECT_TRUE(run({TOVRA_SIGN_TOOL, "verify", app.string(), pub_hex}).status.success());
    EXPECT_FALSE(run({TOVRA_SIGN_TOOL, "verify", app.string(), sign::public_key_hex(k.public_key)}).status.success());
    });
}

TEST_F(InstallTest, EveryRefusalKeepsTheInstalledBundle) {
    tovra::test::TempDir outside;
    struct Case {
        const char* what;
        std::function<std::string()> archive;
        std::string sha;  // empty: the archive's own
        std::function<void(const std::string&)> check;
    };
    auto is = [](std::string want) { return [want](const std::string& got) { EXPECT_EQ(got, want); }; };
    auto starts = [](std::string want) { return [want](const std::string& got) { EXPECT_THAT(got, StartsWith(want)); }; };
    auto good = [&] { return release("0.5.0", &key.private_pem); };
    const std::string bad_sha(64, 'a');
    const std::string our_id = sign::key_id(key.public_key), their_id = sign::key_id(other.public_key);
    std::vector<Case> cases = {
        {"wrong sha256", good, bad_sha,
         [&](const std::string& got) {
             EXPECT_THAT(got, StartsWith("Tovra.zip: sha256 mismatch (expected " + bad_sha + ", got "));
             EXPECT_THAT(got, HasSubstr("); it may have been tampered with, refusing to install"));
         }},
        {"no signature", [&] { return release("0.5.0", nullptr); }, "",
         is("The new version has no release signature; refusing to install")},
        {"bad signature",
         [&] { return release("0.5.0", &key.private_pem, [](const fs::path& a) { write(a / "Contents/Resources/readme.txt", "evil"); }); }, "",
         starts("The new version's code signature is invalid (a file doesn't match the signed manifest: Contents/Resources/readme.txt")},
        {"another key", [&] { return release("0.5.0", &other.private_pem); }, "",
         is("The new version is signed by a different release key (key " + their_id + ", this Tovra's is " + our_id +
            "); refusing to install")},
        {"missing file",
         [&] { return release("0.5.0", &key.private_pem, [](const fs::path& a) { fs::remove(a / "Contents/Resources/readme.txt"); }); }, "",
         starts("The new version's code signature is invalid (a file doesn't match the signed manifest: ")},
        {"added file",
         [&] { return release("0.5.0", &key.private_pem, [](const fs::path& a) { write(a / "Contents/MacOS/helper", "x"); }); }, "",
         starts("The new version's code signature is invalid (a file doesn't match the signed manifest: ")},
        {"manifest edited",
         [&] {
             return release("0.5.0", &key.private_pem, [](const fs::path& a) {
                 write(a / sign::MANIFEST_FILE, read(a / sign::MANIFEST_FILE) + std::string(64, '0') + "  Contents/MacOS/helper\n");
                 write(a / "Contents/MacOS/helper", "x");
             });
         },
         "", is("The new version's code signature is invalid (the signature doesn't match the file manifest); refusing to install")},
        {"signature through a link",
         [&] {
             return release("0.5.0", &key.private_pem, [](const fs::path& a) {
                 fs::remove(a / sign::SIGNATURE_FILE);
                 fs::create_symlink("/dev/zero", a / sign::SIGNATURE_FILE);
             });
         },
         "", is("The new version's code signature is invalid (the signature isn't a regular file); refusing to install")},
        {"Info.plist through a link",
         [&] {
             return release("0.5.0", &key.private_pem, [](const fs::path& a) {
                 fs::remove(a / "Contents/Info.plist");
                 fs::create_symlink("/dev/zero", a / "Contents/Info.plist");
             });
         },
         "",
         [](const std::string& got) {
             EXPECT_THAT(got, StartsWith("Couldn't read "));
             EXPECT_THAT(got, HasSubstr("/Tovra.app/Contents/Info.plist: not a regular file"));
         }},
        {"device file",
         [&] {
             return with_entry_mode(make_zip({{"Tovra.app/", Entry::Type::Dir, {}}, {"Tovra.app/tty", Entry::Type::File, ""}}), 1,
                                    0020666);
         },
         "", is("Couldn't unpack the update: The update holds an entry that isn't allowed: Tovra.app/tty")},
        {"another app", [&] { return release("0.5.0", &key.private_pem, {}, "com.example.other"); }, "",
         is("The app in the update isn't Tovra (bundle id com.example.other); refusing to install")},
        {"version differs", [&] { return release("0.5", &key.private_pem); }, "",
         is("The update contains version 0.5, not 0.5.0 as the manifest says; refusing to install")},
        {"dot-dot entry", [&] { return make_zip({{"Tovra.app/", Entry::Type::Dir, {}}, {"Tovra.app/../../escaped", Entry::Type::File, "x"}}); }, "",
         is("Couldn't unpack the update: The update holds an entry that isn't allowed: Tovra.app/../../escaped")},
        {"absolute path", [&] { return make_zip({{(outside.path() / "abs").string(), Entry::Type::File, "x"}}); }, "",
         is("Couldn't unpack the update: The update holds an entry that isn't allowed: " + (outside.path() / "abs").string())},
        {"symlink then write",
         [&] {
             return make_zip({{"Tovra.app/", Entry::Type::Dir, {}},
                              {"Tovra.app/link", Entry::Type::Link, outside.path().string()},
                              {"Tovra.app/link/pwned", Entry::Type::File, "x"}});
         },
         "", starts("Couldn't unpack the update: Tovra.app/link/pwned")},
        {"outside Tovra.app", [&] { return make_zip({{"Other.app/x", Entry::Type::File, "x"}}); }, "",
         is("Couldn't unpack the update: The update holds an entry that isn't allowed: Other.app/x")},
        {"no Tovra.app", [&] { return make_zip({{"Tovra.app", Entry::Type::File, "x"}}); }, "",
         is("The update doesn't contain Tovra.app")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feed.publish("0.5.0", c.archive(), c.sha);
        auto r = install_in_place();
        ASSERT_FALSE(r);
        c.check(r.error().to_string());
        expect_untouched();
        EXPECT_FALSE(fs::exists(outside.path() / "pwned"));
        EXPECT_FALSE(fs::exists(outside.path() / "abs"));
        EXPECT_FALSE(fs::exists(home / "escaped"));
    }
    // The system's policy step refuses last.
    tovra::platform::sim::set_app_assessment_refusal("rejected");
    feed.publish("0.5.0", good());
    auto r = install_in_place();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "The new version didn't pass the system's app check (rejected); refusing to install");
    expect_untouched();
    // The running copy and the update signed by one key this build does not
    // trust: refused for that, not as another key with the same id twice.
    tovra::platform::sim::set_app_assessment_refusal(std::nullopt);
    ASSERT_TRUE(sign::sign_bundle(target, other.private_pem));
    before = read(target / "Contents/Info.plist");
    feed.publish("0.5.0", release("0.5.0", &other.private_pem));
    r = install_in_place();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "The new version is signed by a key this build doesn't trust (" + their_id + "); refusing to install");
    expect_untouched();
    // An unsigned running copy says so before anything is downloaded.
    tovra::platform::sim::set_app_assessment_refusal(std::nullopt);
    fs::remove_all(target / sign::SIGNATURE_DIR);
    r = install_in_place();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "This Tovra has no release signature, so the update's origin can't be checked; please download it manually");
}

TEST_F(InstallTest, DownloadFallsBackOverAddressesAndStopsAtAShortFile) {
    env.set("TOVRA_DRY_RUN", "1");
    const std::string zip = release("0.5.0", &key.private_pem);
    feed.publish("0.5.0", zip, {}, {}, {feed.url("/missing.zip"), feed.url("/Tovra.zip")});
    auto r = updates::install(latest(), updates::InstallTarget{target, {}}, true, {});
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& lines = std::get<updates::Plan>(*r).lines;
    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(lines.front(), StartsWith("[dry-run] Downloaded Tovra.zip (" + feed.url("/Tovra.zip") + "): size "));
    EXPECT_THAT(lines[1], StartsWith("[dry-run] Update 0.4.1 → 0.5.0"));
    EXPECT_EQ(lines.back(), "[dry-run] Dry run: nothing was unpacked and no app was replaced");
    for (const auto& l : lines) EXPECT_FALSE(l.starts_with("[dry-run] Download ")) << l;
    expect_untouched();
    // One byte short: refused at once, the second address is not asked.
    feed.publish("0.5.0", zip.substr(0, zip.size() - 1));
    auto m = latest();
    m.assets[0].size = zip.size();
    m.assets[0].urls.push_back(feed.url("/missing.zip"));
    r = updates::install(m, updates::InstallTarget{target, {}}, true, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Tovra.zip: size mismatch (expected " + std::to_string(zip.size()) + " bytes, got " +
                                         std::to_string(zip.size() - 1) + "); refusing to install");
    // Every address failing: one line each.
    m.assets[0].urls = {feed.url("/missing.zip")};
    r = updates::install(m, updates::InstallTarget{target, {}}, true, {});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().to_string(), StartsWith("Couldn't download Tovra.zip:\n" + feed.url("/missing.zip") + ": "));
}

TEST_F(InstallTest, TheTargetIsABundleInAnApplicationsFolder) {
    auto exe = [](const fs::path& bundle) { return bundle / "Contents/MacOS/tovra"; };
    fs::create_directories(apps / "Tools/Tovra.app/Contents/MacOS");
    EXPECT_EQ(updates::install_target_for(exe(apps / "Tools/Tovra.app")).in_place, apps / "Tools/Tovra.app");
    EXPECT_EQ(updates::install_target_for(exe(target)).in_place, target);
    fs::create_directories(home / "ApplicationsOld/Tovra.app");
    auto t = updates::install_target_for(exe(home / "ApplicationsOld/Tovra.app"));
    EXPECT_FALSE(t.in_place);
    EXPECT_EQ(t.reason, "Tovra isn't in an Applications folder (" + (home / "ApplicationsOld/Tovra.app").string() +
                            "); to avoid replacing a dev build or a temporary copy, install it manually");
    t = updates::install_target_for("/usr/bin/tovra");
    EXPECT_EQ(t.reason, "Tovra isn't running from Tovra.app (a dev build or the command line), so it can't replace itself");
    // TOVRA_UPDATE_TARGET counts only in dry run.
    env.set("TOVRA_UPDATE_TARGET", target.c_str());
    EXPECT_FALSE(updates::install_target_for("/usr/bin/tovra").in_place);
    env.set("TOVRA_DRY_RUN", "1");
    EXPECT_EQ(updates::install_target_for("/usr/bin/tovra").in_place, target);
    env.set("TOVRA_UPDATE_TARGET", nullptr);
}

TEST_F(InstallTest, DiskImageRouteSavesTheFileAndOpensItsFolder) {
    env.set("TOVRA_PLATFORM", "sim");
    const std::string dmg = "not really a disk image";
    feed.publish("0.5.0", dmg);
    feed.set_manifest("{\"version\":\"0.5.0\",\"published_at\":\"x\",\"assets\":[{\"name\":\"Tovra.zip\",\"kind\":\"zip\",\"size\":1,"
                      "\"sha256\":\"" + std::string(64, 'b') + "\",\"urls\":[\"" + feed.url("/Tovra.zip") + "\"]},"
                      "{\"name\":\"Tovra.dmg\",\"kind\":\"dmg\",\"size\":" + std::to_string(dmg.size()) + ",\"sha256\":\"" +
                      sign::sha256_hex(dmg) + "\",\"urls\":[\"" + feed.url("/Tovra.zip") + "\"]}]}");
    auto r = updates::install(latest(), updates::InstallTarget{std::nullopt, "a reason"}, true, {});
    ASSERT_TRUE(r) << r.error().to_string();
    auto& saved = std::get<updates::DiskImageSaved>(*r);
    EXPECT_EQ(saved.file, home / "Downloads/Tovra.dmg");
    EXPECT_EQ(read(saved.file), dmg);
    auto calls = tovra::platform::sim::workspace().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (tovra::platform::sim::SimWorkspace::Call{"open", (home / "Downloads").string()}));
}

TEST_F(InstallTest, ReplaceHelperRefusesBadPathsAndRestoresTheOldBundle) {
    // A finished process: the helper does not wait.
    tovra::util::SpawnOptions o;
    o.argv = {"/bin/true"};
    auto done = tovra::util::run(o);
    ASSERT_TRUE(done);
    auto helper = [&](const fs::path& staged) {
        auto dir = *updates::private_base() / ("tovra-update-" + std::to_string(::getpid()));
        fs::remove(dir / "update.log");
        auto log = updates::spawn_replace_helper(1 << 22, target, staged, false);
        EXPECT_TRUE(log) << (log ? "" : log.error().to_string());
        EXPECT_TRUE(wait_for([&] { return !fs::exists(dir / "replace.sh") || read(*log).find("无效") != std::string::npos; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return read(*log);
    };
    // The folder is private and the script only the user's.
    auto base = *updates::private_base();
    EXPECT_EQ(fs::status(base).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string bad = (root / "elsewhere/Tovra.app").string();
    EXPECT_EQ(helper(bad), "新版本路径无效：" + bad + "\n");
    expect_untouched();
    // A staged bundle that vanished: the old one is put back.
    const fs::path stage = apps / ".tovra-update-0.5.0-1/Tovra.app";
    std::string log = helper(stage);
    EXPECT_THAT(log, HasSubstr("放入新版本失败，恢复旧版本"));
    expect_untouched();
    EXPECT_EQ(updates::replace_script().find("open "), std::string::npos);
    EXPECT_THAT(std::string(updates::replace_script()), HasSubstr("setsid \"$target/Contents/MacOS/tovra\""));
}

// Paths reach the script as arguments and stay whole: a folder name with a
// space, quotes, $(…) and a backtick runs nothing and is swapped as it is.
TEST_F(InstallTest, ReplaceHelperKeepsAwkwardPathsWhole) {
    const fs::path odd = apps / "a b'c\"d$(touch pwned)`touch pwned2`";
    const fs::path old_app = odd / "Tovra.app", staged = odd / ".tovra-update-0.5.0-1/Tovra.app";
    make_bundle(old_app, "0.4.1", record);
    make_bundle(staged, "0.5.0", record);
    auto log = updates::spawn_replace_helper(1 << 22, old_app, staged, true);
    ASSERT_TRUE(log) << log.error().to_string();
    ASSERT_TRUE(wait_for([&] { return read(record).find("0.5.0 started") != std::string::npos; })) << read(*log);
    EXPECT_THAT(read(old_app / "Contents/Info.plist"), HasSubstr("<string>0.5.0</string>"));
    EXPECT_THAT(read(*log), HasSubstr("已更新：" + old_app.string()));
    EXPECT_TRUE(wait_for([&] { return !fs::exists(log->parent_path() / "replace.sh"); }));
    for (const auto& e : fs::directory_iterator(odd)) EXPECT_EQ(e.path().filename(), "Tovra.app") << e.path();
    for (const fs::path& where : {fs::current_path(), root, home, log->parent_path()}) {
        EXPECT_FALSE(fs::exists(where / "pwned")) << where;
        EXPECT_FALSE(fs::exists(where / "pwned2")) << where;
    }
}

// Descriptors the app holds open without close-on-exec (a file, a pipe)
// reach neither the helper nor the app it starts again.
TEST_F(InstallTest, ReplaceHelperPassesOnlyTheStandardDescriptors) {
    const fs::path held = root / "held-open.txt";
    write(held, "x");
    const int file_fd = ::open(held.c_str(), O_RDONLY);
    int pipe_fds[2] = {-1, -1};
    ASSERT_GE(file_fd, 3);
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const fs::path staged = apps / ".tovra-update-0.5.0-1/Tovra.app";
    make_bundle(staged, "0.5.0", record);
    const fs::path listing = root / "fds.txt";
    write(staged / "Contents/MacOS/tovra", "#!/bin/sh\nls -l /proc/self/fd > '" + listing.string() + ".part'\nmv '" +
                                               listing.string() + ".part' '" + listing.string() + "'\n",
          fs::perms::owner_all);
    auto log = updates::spawn_replace_helper(1 << 22, target, staged, true);
    ::close(file_fd);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ASSERT_TRUE(log) << log.error().to_string();
    ASSERT_TRUE(wait_for([&] { return fs::exists(listing); })) << read(*log);
    const std::string fds = read(listing);
    EXPECT_THAT(fds, HasSubstr("/proc/"));  // ls's own descriptor: the listing is real
    EXPECT_THAT(fds, ::testing::Not(HasSubstr("held-open.txt"))) << fds;
    EXPECT_THAT(fds, ::testing::Not(HasSubstr("pipe:"))) << fds;
}

// As `tovra update install --yes` asks: the swap without reopening the app.
TEST_F(InstallTest, ReplaceHelperWithoutRelaunchOpensNothing) {
    const fs::path staged = apps / ".tovra-update-0.5.0-1/Tovra.app";
    make_bundle(staged, "0.5.0", record);
    auto log = updates::spawn_replace_helper(1 << 22, target, staged, false);
    ASSERT_TRUE(log) << log.error().to_string();
    ASSERT_TRUE(wait_for([&] { return !fs::exists(log->parent_path() / "replace.sh"); })) << read(*log);
    EXPECT_THAT(read(target / "Contents/Info.plist"), HasSubstr("<string>0.5.0</string>"));
    for (const auto& e : fs::directory_iterator(apps)) EXPECT_EQ(e.path().filename(), "Tovra.app") << e.path();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record)) << read(record);
}

// When the new bundle cannot be put in place and the old one cannot be put
// back either, the log says where the old one was left.
TEST_F(InstallTest, ReplaceHelperLogsAFailedRestore) {
    const fs::path bin = root / "bin";
    write(bin / "mv",
          "#!/bin/sh\n"
          "case \"$1\" in *.old-*|*/.tovra-update-*) exit 1 ;; esac\n"
          "exec /bin/mv \"$@\"\n",
          fs::perms::owner_all);
    env.set("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    const fs::path staged = apps / ".tovra-update-0.5.0-1/Tovra.app";
    make_bundle(staged, "0.5.0", record);
    auto log = updates::spawn_replace_helper(1 << 22, target, staged, false);
    ASSERT_TRUE(log) << log.error().to_string();
    ASSERT_TRUE(wait_for([&] { return !fs::exists(log->parent_path() / "replace.sh"); })) << read(*log);
    const std::string text = read(*log);
    EXPECT_THAT(text, HasSubstr("放入新版本失败，恢复旧版本"));
    EXPECT_THAT(text, HasSubstr("恢复旧版本失败，旧版本留在：" + target.string() + ".old-"));
    // The old bundle is kept under its backup name; put it back for the checks.
    std::optional<fs::path> backup;
    for (const auto& e : fs::directory_iterator(apps))
        if (e.path().filename().string().starts_with("Tovra.app.old-")) backup = e.path();
    ASSERT_TRUE(backup);
    EXPECT_EQ(read(*backup / "Contents/Info.plist"), before);
    fs::rename(*backup, target);
    expect_untouched();
}

// The whole road: a process of its own checks the feed, downloads, verifies
// and stages version 0.5.0 and exits; the helper swaps the bundles and starts
// the new app, which records its start.
TEST_F(InstallTest, RealUpdateFromOneBundleToTheNext) {
    feed.publish("0.5.0", release("0.5.0", &key.private_pem));
    tovra::util::SpawnOptions o;
    o.argv = {TOVRA_INSTALL_CHILD, target.string(), sign::public_key_hex(key.public_key)};
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    auto child = tovra::util::run(o);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->status.success()) << child->stdout_text << child->stderr_text;
    const fs::path log = child->stdout_text.substr(0, child->stdout_text.find('\n'));
    ASSERT_TRUE(wait_for([&] { return read(record).find("0.5.0 started") != std::string::npos; })) << read(log);
    EXPECT_THAT(read(target / "Contents/Info.plist"), HasSubstr("<string>0.5.0</string>"));
    EXPECT_EQ(sign::verify_bundle(target).kind, sign::Verdict::Kind::Valid);
    EXPECT_THAT(read(log), HasSubstr("已更新：" + target.string()));
    // The helper deletes itself last.
    EXPECT_TRUE(wait_for([&] { return !fs::exists(log.parent_path() / "replace.sh"); }));
    for (const auto& e : fs::directory_iterator(apps)) EXPECT_EQ(e.path().filename(), "Tovra.app") << e.path();
    EXPECT_EQ(read(record), "0.5.0 started\n");
    std::error_code ec;
    fs::remove_all(log.parent_path(), ec);
}

TEST_F(InstallTest, TheFeedsAnswersBeforeAnyInstall) {
    // No update: the feed's version is this one.
    feed.publish("0.4.1", release("0.4.1", &key.private_pem));
    EXPECT_FALSE(updates::version::newer_than_current(std::make_shared<updates::UpdateInfo>(latest())));
    // A newer version that needs a newer system is offered to no one below it.
    feed.publish("0.5.0", release("0.5.0", &key.private_pem), {}, ",\"minimum_macos\":\"14.0\"");
    auto info = std::make_shared<const updates::UpdateInfo>(latest());
    EXPECT_EQ(updates::offered_update_on(info, "13.6"), "14.0");
    EXPECT_EQ(updates::offered_update_on(info, std::nullopt), std::nullopt);  // unknown here: not blocked
    // A bad manifest: the check fails with every problem, nothing is touched.
    feed.set_manifest(R"({"version":"five","published_at":"","assets":[]})");
    auto bad = updates::check();
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().to_string(), HasSubstr(feed.url("/latest.json")));
    EXPECT_THAT(bad.error().to_string(), HasSubstr("published_at is missing"));
    expect_untouched();
}

namespace {

struct ChildRun {
    pid_t pid = -1;
    int code = -1;
    std::string out, err;
};

// The install worker's road in a process of its own (the child trusts `key`).
ChildRun run_install_child(const fs::path& target, const sign::PublicKey& key, const std::string& language) {
    tovra::util::SpawnOptions o;
    o.argv = {TOVRA_INSTALL_CHILD, target.string(), sign::public_key_hex(key), language};
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    ChildRun run;
    auto child = tovra::util::spawn(o);
    if (!child) return run;
    run.pid = child->pid();
    auto out = tovra::util::collect(*child, o);
    if (!out) return run;
    run.code = out->status.signal ? 128 + out->status.signal : out->status.code;
    run.out = out->stdout_text;
    run.err = out->stderr_text;
    return run;
}

size_t index_of(const std::vector<Entry>& entries, const std::string& name) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return i;
    ADD_FAILURE() << "no entry " << name;
    return 0;
}

}  // namespace

// Archives that unpack to far more than they download, or to too many
// entries, are refused with their limit named: on their own listing before
// anything is written, and on the bytes written when the listing understates
// them. Nothing is installed, and neither a staging folder beside the app nor
// the download folder stays behind; neither does one whose bundle made a
// folder read-only.
TEST_F(InstallTest, ArchiveBombsAreRefusedAndLeaveNothingBehind) {
    const std::string zeros(8 << 20, '\0');
    auto signed_entries = [&](const std::function<void(const fs::path&)>& add) {
        const fs::path app = root / ("bomb-" + std::to_string(counter++)) / "Tovra.app";
        make_bundle(app, "0.5.0", record);
        add(app);
        EXPECT_TRUE(sign::sign_bundle(app, key.private_pem));
        return entries_of(app, "Tovra.app");
    };
    const uint64_t limit = updates::MAX_UNPACKED_BYTES, ratio = updates::MAX_UNPACK_RATIO;
    struct Case {
        const char* what;
        std::string language;
        std::function<std::string()> archive;
        // The refusal for the archive's size in bytes.
        std::function<std::string(size_t)> refusal;
    };
    auto over_ratio_en = [&](size_t size) {
        return "The update unpacks to more than " + std::to_string(ratio) + " times its download size (" + std::to_string(size) +
               " bytes); refusing to install";
    };
    const std::vector<Case> cases = {
        {"listing over the size limit", "en",
         [&] {
             auto entries = signed_entries([](const fs::path& a) { write(a / "Contents/Resources/big", std::string(4096, 'x')); });
             return with_declared_size(make_zip(entries), index_of(entries, "Tovra.app/Contents/Resources/big"), 3'000'000'000u);
         },
         [&](size_t) { return "The update unpacks to more than " + std::to_string(limit) + " bytes; refusing to install"; }},
        {"listing over the size limit, in Chinese", "zh",
         [&] {
             auto entries = signed_entries([](const fs::path& a) { write(a / "Contents/Resources/big", std::string(4096, 'x')); });
             return with_declared_size(make_zip(entries), index_of(entries, "Tovra.app/Contents/Resources/big"), 3'000'000'000u);
         },
         [&](size_t) { return "安装包解压后超过 " + std::to_string(limit) + " 字节，已拒绝安装"; }},
        {"too many entries", "en",
         [&] {
             std::vector<Entry> entries{{"Tovra.app/", Entry::Type::Dir, {}}, {"Tovra.app/Contents/", Entry::Type::Dir, {}}};
             for (uint64_t i = entries.size(); i <= updates::MAX_ARCHIVE_ENTRIES; ++i)
                 entries.push_back({"Tovra.app/Contents/f" + std::to_string(i), Entry::Type::File, {}});
             return make_zip(entries);
         },
         [&](size_t) {
             return "The update holds more than " + std::to_string(updates::MAX_ARCHIVE_ENTRIES) + " entries; refusing to install";
         }},
        {"a signed bundle that unpacks to too many times its download", "en",
         [&] { return make_zip(signed_entries([&](const fs::path& a) { write(a / "Contents/Resources/zeros", zeros); })); },
         over_ratio_en},
        {"the same, in Chinese", "zh",
         [&] { return make_zip(signed_entries([&](const fs::path& a) { write(a / "Contents/Resources/zeros", zeros); })); },
         [&](size_t size) {
             return "安装包解压后超过下载大小（" + std::to_string(size) + " 字节）的 " + std::to_string(ratio) + " 倍，已拒绝安装";
         }},
        {"a listing that understates what an entry unpacks to", "en",
         [&] {
             auto entries = signed_entries([&](const fs::path& a) { write(a / "Contents/Resources/zeros", zeros); });
             return with_declared_size(make_zip(entries), index_of(entries, "Tovra.app/Contents/Resources/zeros"), 10);
         },
         [](size_t) {
             return std::string("Tovra.app/Contents/Resources/zeros in the update is larger than its listing says; refusing to install");
         }},
        {"a refused bundle with a read-only folder", "en",
         [&] {
             return with_entry_mode(make_zip({{"Tovra.app/", Entry::Type::Dir, {}},
                                              {"Tovra.app/Contents/", Entry::Type::Dir, {}},
                                              {"Tovra.app/Contents/Info.plist", Entry::Type::File, info_plist("com.example.other", "0.5.0")},
                                              {"Tovra.app/Contents/Locked/", Entry::Type::Dir, {}},
                                              {"Tovra.app/Contents/Locked/file", Entry::Type::File, "x"}}),
                                    3, 0040555);
         },
         [](size_t) { return std::string("The app in the update isn't Tovra (bundle id com.example.other); refusing to install"); }},
    };
    const fs::path base = *updates::private_base();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = c.archive();
        feed.publish("0.5.0", zip);
        const ChildRun run = run_install_child(target, key.public_key, c.language);
        EXPECT_EQ(run.code, 1) << run.out;
        EXPECT_EQ(run.err, c.refusal(zip.size()) + "\n");
        expect_untouched();
        EXPECT_FALSE(fs::exists(base / ("tovra-update-" + std::to_string(run.pid))));
    }
}
