// `tovra update install` run for real: the built binary against a release
// feed on 127.0.0.1, where the install needs it in place as a signed
// Tovra.app in ~/Applications (the build's bundle linked there file by file).
// A build that trusts no release key refuses before downloading; the plans
// name this build's own steps; a bomb is refused in dry run too; the
// disk-image route leaves only the image in Downloads; and what a killed
// install left behind goes at the next start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

#include "bundle_fixture.hpp"
#include "tovra_test/support.hpp"
#include "updates/install.hpp"
#include "updates/sign.hpp"
#include "util/process.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace sign = tovra::updates::sign;
namespace updates = tovra::updates;
using namespace tovra::test::updates;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

struct Ran {
    int code = -1;
    std::string out, err;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.insert(it->path().filename().string());
    return names;
}

// A process that has ended (and was collected): its pid names nothing alive.
pid_t ended_pid() {
    tovra::util::SpawnOptions o;
    o.argv = {"/bin/true"};
    auto child = tovra::util::spawn(o);
    EXPECT_TRUE(child);
    const pid_t pid = child->pid();
    EXPECT_TRUE(child->wait());
    return pid;
}

// Removes a tree in which an archive may have left read-only folders.
void remove_writable(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory) fs::permissions(it->path(), fs::perms::owner_all, ec);
    fs::permissions(root, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
}

class CliInstall : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::getenv("HOME");
        apps = home / "Applications";
        downloads = home / "Downloads";
        remove_writable(apps);
        remove_writable(downloads);
        target = apps / "Tovra.app";
        data = tovra::test::make_temp_dir("tovra-cli-update");
        key = *sign::generate_key();
    }
    void TearDown() override {
        remove_writable(apps);
        remove_writable(downloads);
        remove_writable(data);
    }
    // The build's Tovra.app in ~/Applications, signed there by `key`.
    void place_signed_copy() {
        const fs::path built = fs::path(TOVRA_BINARY).parent_path().parent_path().parent_path();
        ASSERT_EQ(built.filename(), "Tovra.app");
        fs::create_directories(apps);
        std::error_code ec;
        fs::copy(built, target, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
        if (ec) {
            fs::remove_all(target);
            fs::copy(built, target, fs::copy_options::recursive);
        }
        fs::remove(target / "Contents/Info.plist");  // a new file, never written through a link
        write(target / "Contents/Info.plist", info_plist("dev.tovra.launcher", "0.4.1"));
        ASSERT_TRUE(sign::sign_bundle(target, key.private_pem));
    }
    // A signed release bundle of version 0.5.0 with `add` applied, zipped.
    std::string release(const std::function<void(const fs::path&)>& add = {}) {
        const fs::path app = data / ("release-" + std::to_string(counter++)) / "Tovra.app";
        make_bundle(app, "0.5.0", data / "record");
        if (add) add(app);
        EXPECT_TRUE(sign::sign_bundle(app, key.private_pem));
        return make_zip(entries_of(app, "Tovra.app"));
    }
    // The binary with a clean environment: the language setting, the feed,
    // dry run off unless `env` says otherwise.
    Ran tovra(const fs::path& binary, const std::vector<std::string>& args, const std::string& language,
              const std::map<std::string, std::string>& env = {}) {
        write(data / "config.json", R"({"general": {"language": ")" + language + R"("}})");
        tovra::util::SpawnOptions o;
        o.argv = {binary.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        for (char** e = environ; *e; ++e) {
            const std::string_view kv(*e);
            const std::string name(kv.substr(0, kv.find('=')));
            if (name.starts_with("TOVRA_") || name.starts_with("LANG") || name.starts_with("LC_")) o.env_remove.push_back(name);
        }
        o.env = {{"TOVRA_DATA_DIR", data.string()},
                 {"LANG", language == "en" ? "zh_CN.UTF-8" : "en_US.UTF-8"},
                 {"TOVRA_UPDATE_FEED", feed.url("/latest.json")},
                 {"TOVRA_DRY_RUN", "0"}};
        for (const auto& [k, v] : env) o.env[k] = v;
        o.null_stdin = true;
        o.pipe_stdout = true;
        o.pipe_stderr = true;
        o.time_limit = std::chrono::seconds(60);
        auto r = tovra::util::run(o);
        EXPECT_TRUE(r);
        if (!r) return {};
        Ran run{r->status.code, r->stdout_text, {}};
        // Lines of the script and plugin folders' start are not the command's.
        for (const auto& line : lines_of(r->stderr_text))
            if (!line.starts_with("tovra: scripts ") && !line.starts_with("tovra: plugins ")) run.err += line + "\n";
        return run;
    }
    fs::path installed_binary() const { return target / "Contents/MacOS/tovra"; }

    fs::path home, apps, downloads, target, data;
    sign::KeyPair key;
    FeedServer feed;
    int counter = 0;
};

}  // namespace

// The issue's road: a signed copy in ~/Applications, a build that trusts no
// key. The install says so before anything is asked of the server; the
// check still reports as it did.
TEST_F(CliInstall, ABuildThatTrustsNoKeyRefusesBeforeDownloading) {
    if (!sign::trusted_keys().empty()) GTEST_SKIP() << "this build trusts a release key";
    place_signed_copy();
    feed.publish("0.5.0", release());
    Ran en = tovra(installed_binary(), {"update", "install", "--yes"}, "en");
    EXPECT_EQ(en.code, 1) << en.out;
    EXPECT_EQ(en.err, "tovra: This build trusts no release key, so it can't update itself; please download it manually\n");
    Ran zh = tovra(installed_binary(), {"update", "install", "--yes"}, "zh_hans");
    EXPECT_EQ(zh.code, 1) << zh.out;
    EXPECT_EQ(zh.err, "tovra: 此版本没有可信的发布密钥，无法自动更新，请手动下载\n");
    EXPECT_EQ(feed.archive_requests(), 0);
    EXPECT_EQ(names_in(apps), std::set<std::string>{"Tovra.app"});
    Ran check = tovra(installed_binary(), {"update", "check"}, "en");
    EXPECT_EQ(check.code, 0) << check.err;
    EXPECT_EQ(check.out, "current: 0.4.1\nlatest: 0.5.0\nstatus: update-available\nfeed: " + feed.url("/latest.json") + "\n");
    // While the app runs (it holds the data folder's instance lock), the
    // command points at what this build has for installing.
    const int lock = ::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    Ran running = tovra(installed_binary(), {"update", "install", "--yes"}, "en");
    Ran running_zh = tovra(installed_binary(), {"update", "install", "--yes"}, "zh_hans");
    ::close(lock);
    EXPECT_EQ(running.err, "tovra: Tovra is running: install from its tray menu's \"Update to …\" item or Settings › About, or quit Tovra first\n");
    EXPECT_EQ(running_zh.err, "tovra: Tovra 正在运行：请用托盘菜单的「更新到 …」或「设置 › 关于」安装，或先退出 Tovra 再运行这个命令\n");
    EXPECT_EQ(feed.archive_requests(), 0);
}

// The plan lists the steps this build runs, in both languages, for both
// routes, and names no tool or service of another system.
TEST_F(CliInstall, PlansNameThisBuildsSteps) {
    fs::create_directories(target);
    feed.publish("0.5.0", release());
    const std::map<std::string, std::string> dry{{"TOVRA_DRY_RUN", "1"}, {"TOVRA_UPDATE_TARGET", target.string()}};
    Ran en = tovra(TOVRA_BINARY, {"update", "install"}, "en", dry);
    Ran zh = tovra(TOVRA_BINARY, {"update", "install"}, "zh_hans", dry);
    const std::string stage = (apps / ".tovra-update-0.5.0-").string();
    auto en_lines = lines_of(en.out), zh_lines = lines_of(zh.out);
    ASSERT_EQ(en_lines.size(), 5u) << en.out;
    ASSERT_EQ(zh_lines.size(), 5u) << zh.out;
    EXPECT_EQ(en_lines[0], "Update 0.4.1 → 0.5.0");
    EXPECT_THAT(en_lines[1], StartsWith("Download Tovra.zip ("));
    EXPECT_THAT(en_lines[2], StartsWith("Unpack into " + stage));
    EXPECT_THAT(en_lines[2], EndsWith("/"));
    EXPECT_EQ(en_lines[3], "Verify: bundle id dev.tovra.launcher, version 0.5.0, signed by a trusted release key");
    EXPECT_EQ(en_lines[4], "After Tovra quits, replace " + target.string() + " (the old version is renamed to *.old, then deleted) and reopen it");
    EXPECT_EQ(zh_lines[0], "更新 0.4.1 → 0.5.0");
    EXPECT_THAT(zh_lines[2], StartsWith("解压到 " + stage));
    EXPECT_EQ(zh_lines[3], "校验：bundle id dev.tovra.launcher、版本 0.5.0、由可信的发布密钥签名");
    // The dry run reports the same steps after the download.
    Ran yes = tovra(TOVRA_BINARY, {"update", "install", "--yes"}, "en", dry);
    EXPECT_EQ(yes.code, 0) << yes.err;
    EXPECT_THAT(yes.out, HasSubstr("\n[dry-run] Verify: bundle id dev.tovra.launcher, version 0.5.0, signed by a trusted release key\n"));
    // The disk-image route: the build's own bundle is not in an Applications folder.
    Ran image = tovra(TOVRA_BINARY, {"update", "install"}, "en", {{"TOVRA_DRY_RUN", "1"}});
    EXPECT_THAT(image.out, EndsWith("\nSave it to Downloads and open that folder in the file manager, so you can drag Tovra to Applications\n"));
    Ran image_zh = tovra(TOVRA_BINARY, {"update", "install"}, "zh_hans", {{"TOVRA_DRY_RUN", "1"}});
    EXPECT_THAT(image_zh.out, EndsWith("\n保存到「下载」文件夹并在文件管理器中打开这个文件夹，由你把 Tovra 拖进「应用程序」\n"));
    for (const std::string& text : {en.out, zh.out, yes.out, image.out, image_zh.out})
        for (const char* word : {"ditto", "codesign", "spctl", "Team ID", "Developer ID", "Gatekeeper", "Finder", "访达"})
            EXPECT_EQ(text.find(word), std::string::npos) << word << " in\n" << text;
}

// A dry run checks what it would unpack: an archive that unpacks to too
// many times its download is refused, not planned.
TEST_F(CliInstall, ADryRunRefusesABomb) {
    fs::create_directories(target);
    const std::string zip = release([](const fs::path& a) { write(a / "Contents/Resources/zeros", std::string(8 << 20, '\0')); });
    feed.publish("0.5.0", zip);
    const std::map<std::string, std::string> dry{{"TOVRA_DRY_RUN", "1"}, {"TOVRA_UPDATE_TARGET", target.string()}};
    Ran en = tovra(TOVRA_BINARY, {"update", "install", "--yes"}, "en", dry);
    EXPECT_EQ(en.code, 1) << en.out;
    EXPECT_EQ(en.err, "tovra: The update unpacks to more than " + std::to_string(updates::MAX_UNPACK_RATIO) +
                          " times its download size (" + std::to_string(zip.size()) + " bytes); refusing to install\n");
    Ran zh = tovra(TOVRA_BINARY, {"update", "install", "--yes"}, "zh_hans", dry);
    EXPECT_EQ(zh.err, "tovra: 安装包解压后超过下载大小（" + std::to_string(zip.size()) + " 字节）的 " +
                          std::to_string(updates::MAX_UNPACK_RATIO) + " 倍，已拒绝安装\n");
    EXPECT_EQ(names_in(apps), std::set<std::string>{"Tovra.app"});
}

// The disk image goes to Downloads under its own name and nothing else is
// left there: no lock file, no temporary file.
TEST_F(CliInstall, TheDiskImageRouteLeavesOnlyTheImage) {
    const std::string image = "a disk image of the new version";
    feed.publish("0.5.0", image);
    feed.set_manifest(R"({"version":"0.5.0","published_at":"x","assets":[)"
                      R"({"name":"Tovra.zip","kind":"zip","size":1,"sha256":")" + std::string(64, 'b') + R"(","urls":[")" +
                      feed.url("/Tovra.zip") + R"("]},{"name":"Tovra.dmg","kind":"dmg","size":)" + std::to_string(image.size()) +
                      R"(,"sha256":")" + sign::sha256_hex(image) + R"(","urls":[")" + feed.url("/Tovra.zip") + R"("]}]})");
    Ran r = tovra(TOVRA_BINARY, {"update", "install", "--yes"}, "en", {{"TOVRA_PLATFORM", "sim"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, EndsWith(". Downloaded " + (downloads / "Tovra.dmg").string() + " and opened its folder\n"));
    EXPECT_EQ(names_in(downloads), std::set<std::string>{"Tovra.dmg"});
    EXPECT_EQ(*tovra::util::read_file(downloads / "Tovra.dmg"), image);
}

// What a killed install leaves behind (the archive in its download folder,
// a half-unpacked staging folder beside the app with a read-only folder in
// it, a disk image half written to Downloads) goes at the next start, here
// the next install; the files of a process still running, of one whose
// helper has yet to finish, the helper's log and the user's own files stay.
TEST_F(CliInstall, WhatAKilledInstallLeftGoesAtTheNextStart) {
    if (!sign::trusted_keys().empty()) GTEST_SKIP() << "this build trusts a release key";
    place_signed_copy();
    feed.publish("0.5.0", release());
    const pid_t killed = ended_pid(), killed_without_log = ended_pid(), waiting_helper = ended_pid(), alive = ::getpid();
    const fs::path base = *updates::private_base();
    auto download_folder = [&](pid_t pid) { return base / ("tovra-update-" + std::to_string(pid)); };
    auto staging = [&](pid_t pid) { return apps / (".tovra-update-0.5.0-beta.1-" + std::to_string(pid)); };
    auto part = [&](pid_t pid) { return downloads / (".Tovra.dmg.tovra-" + std::to_string(pid) + ".part"); };
    for (pid_t pid : {killed, waiting_helper, alive}) {
        write(staging(pid) / "Tovra.app/Contents/Locked/file", "x");
        fs::permissions(staging(pid) / "Tovra.app/Contents/Locked", fs::perms::owner_read | fs::perms::owner_exec);
        write(download_folder(pid) / "Tovra.zip", "PK");
    }
    write(download_folder(killed) / "update.log", "已更新\n");
    write(download_folder(killed_without_log) / "Tovra.zip", "PK");
    write(download_folder(waiting_helper) / "replace.sh", "#!/bin/sh\n");
    write(part(killed), "half an image");
    write(part(alive), "an image being written");
    write(downloads / "Tovra.dmg", "the user's own");
    write(downloads / ".Tovra.dmg.tmp", "someone else's");

    Ran r = tovra(installed_binary(), {"update", "install", "--yes"}, "en");
    EXPECT_EQ(r.err, "tovra: This build trusts no release key, so it can't update itself; please download it manually\n");

    EXPECT_FALSE(fs::exists(staging(killed)));
    EXPECT_EQ(names_in(download_folder(killed)), std::set<std::string>{"update.log"});
    EXPECT_FALSE(fs::exists(download_folder(killed_without_log)));
    EXPECT_FALSE(fs::exists(part(killed)));
    EXPECT_TRUE(fs::exists(staging(waiting_helper) / "Tovra.app/Contents/Locked/file"));
    EXPECT_EQ(names_in(download_folder(waiting_helper)), (std::set<std::string>{"Tovra.zip", "replace.sh"}));
    EXPECT_TRUE(fs::exists(staging(alive) / "Tovra.app/Contents/Locked/file"));
    EXPECT_TRUE(fs::exists(download_folder(alive) / "Tovra.zip"));
    EXPECT_TRUE(fs::exists(part(alive)));
    EXPECT_TRUE(fs::exists(downloads / "Tovra.dmg"));
    EXPECT_TRUE(fs::exists(downloads / ".Tovra.dmg.tmp"));
    for (pid_t pid : {killed, waiting_helper, alive}) remove_writable(download_folder(pid));
}
