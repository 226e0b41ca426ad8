#include "updates/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/dry_run.hpp"
#include "platform/app_policy.hpp"
#include "platform/resources.hpp"
#include "platform/workspace.hpp"
#include "updates/sign.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/plist.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

extern char** environ;

namespace tovra::updates {

namespace {

std::unexpected<Error> failed(std::string message, std::string cause) {
    return fail(Error(std::move(cause)).context(std::move(message)));
}

std::string sys_reason(int err) { return std::strerror(err); }

std::string ptext(const fs::path& p) { return util::path_text(p); }

InstallTarget disk_image(std::string reason) { return InstallTarget{std::nullopt, std::move(reason)}; }

// Whether `dir` lies within `root`, by whole path components.
bool within(const fs::path& dir, const fs::path& root) {
    auto d = dir.lexically_normal(), r = root.lexically_normal();
    auto di = d.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++di) {
        if (ri->empty()) continue;  // a trailing separator
        if (di == d.end() || *di != *ri) return false;
    }
    return true;
}

// A new file, never through a link, with the given mode.
Status write_exclusive(const fs::path& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed(trf("无法写入 {}", "Couldn't write {}", ptext(path)), sys_reason(errno));
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            return failed(trf("无法写入 {}", "Couldn't write {}", ptext(path)), sys_reason(err));
        }
        off += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
        return failed(trf("无法写入 {}", "Couldn't write {}", ptext(path)), sys_reason(errno));
    return {};
}

bool private_dir_of_user(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// A private folder of this user in `parent`: made with 0700, or an existing
// one that is that already.
Result<fs::path> private_child(const fs::path& parent, const std::string& name) {
    const fs::path dir = parent / name;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return failed(trf("无法创建 {}", "Couldn't create {}", ptext(dir)), sys_reason(errno));
    if (!private_dir_of_user(dir))
        return fail(trf("{} 不是只属于当前用户的文件夹", "{} isn't a folder private to this user", ptext(dir)));
    return dir;
}

const UpdateAsset* first_asset(const UpdateInfo& info, AssetKind kind) {
    for (const auto& a : info.assets)
        if (a.kind == kind) return &a;
    return nullptr;
}

std::string_view kind_name(AssetKind k) { return k == AssetKind::Zip ? "zip" : "dmg"; }

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(sep) : std::string()) + v[i];
    return out;
}

std::string one_line(std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("; ") : std::string(1, c);
    return out;
}

// ---- unpacking ----

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

bool has_dotdot(std::string_view name) {
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(pos, end - pos) == "..") return true;
        pos = end + 1;
    }
    return false;
}

// Only folders, regular files and symbolic links below "Tovra.app/"; no
// absolute names, no "..", no hard links, nothing written through a link.
Status extract(std::string_view bytes, const fs::path& dest) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) return fail("libarchive");
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail(archive_error_string(in.get()) ? archive_error_string(in.get()) : "not an archive");
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        const auto type = archive_entry_filetype(entry);
        const bool allowed_type = type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
        const bool under_app = name == "Tovra.app" || name.starts_with("Tovra.app/");
        if (name.empty() || name.front() == '/' || has_dotdot(name) || !under_app || !allowed_type ||
            archive_entry_hardlink(entry) != nullptr)
            return fail(trf("安装包里有不允许的条目：{}", "The update holds an entry that isn't allowed: {}", name));
        const std::string placed = (dest / name).string();
        archive_entry_set_pathname(entry, placed.c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(trf("{}：{}", "{}: {}", name, archive_error_string(out.get()) ? archive_error_string(out.get()) : "?"));
        const void* buf;
        size_t size;
        la_int64_t offset;
        int d;
        while ((d = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
                return fail(trf("{}：{}", "{}: {}", name, archive_error_string(out.get())));
        if (d != ARCHIVE_EOF) return fail(trf("{}：{}", "{}: {}", name, archive_error_string(in.get())));
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(trf("{}：{}", "{}: {}", name, archive_error_string(out.get())));
    }
    if (r != ARCHIVE_EOF) return fail(archive_error_string(in.get()) ? archive_error_string(in.get()) : "archive");
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
    return {};
}

}  // namespace

Result<std::string> path_str(const fs::path& p) {
    std::string s = p.string();
    if (!util::is_valid_utf8(s)) return fail(trf("路径不是 UTF-8：{}", "Path isn't UTF-8: {}", util::lossy_utf8(s)));
    return s;
}

InstallTarget install_target_for(const fs::path& executable) {
    fs::path candidate;
    const char* env = std::getenv("TOVRA_UPDATE_TARGET");
    if (dry_run::is_active() && env && *env) {
        candidate = env;
    } else {
        auto bundle = resources::bundle_of(executable);
        if (!bundle)
            return disk_image(tr("当前不是从 Tovra.app 运行（开发版或命令行），无法原地替换",
                                 "Tovra isn't running from Tovra.app (a dev build or the command line), so it can't replace itself"));
        candidate = *bundle;
    }
    const fs::path folder = candidate.parent_path();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return disk_image(trf("无法确定 {} 所在的目录", "Can't tell which folder holds {}", ptext(candidate)));
    bool inside = within(folder, "/Applications");
    if (const char* home = std::getenv("HOME"); home && *home) inside = inside || within(folder, fs::path(home) / "Applications");
    if (!inside)
        return disk_image(trf("Tovra 不在「应用程序」文件夹里（{}），为避免替换开发版或临时副本，请手动安装",
                              "Tovra isn't in an Applications folder ({}); to avoid replacing a dev build or a temporary copy, install it manually",
                              ptext(candidate)));
    if (::access(folder.c_str(), W_OK) != 0)
        return disk_image(trf("没有写入 {} 的权限，无法替换 Tovra", "No permission to write to {}, so Tovra can't be replaced", ptext(folder)));
    return InstallTarget{candidate, {}};
}

InstallTarget install_target() { return install_target_for(resources::executable_path()); }

Result<fs::path> staging_dir(const fs::path& target, const UpdateInfo& info) {
    const fs::path folder = target.parent_path();
    if (folder.empty() || target.filename().empty())
        return fail(trf("无法确定 {} 所在的目录", "Can't tell which folder holds {}", ptext(target)));
    return folder / (".tovra-update-" + info.version.text + "-" + std::to_string(::getpid()));
}

Result<std::optional<std::string>> team_id_of(const fs::path& app) { return sign::signer_of(app); }

Result<fs::path> private_base() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && private_dir_of_user(run)) return fs::path(run);
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return private_child(tmp, "tovra-" + std::to_string(::getuid()));
}

Result<fs::path> download_dir() {
    auto base = private_base();
    if (!base) return fail(base.error());
    const fs::path dir = *base / ("tovra-update-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(dir, ec);  // a folder left by an earlier process of this pid
    if (::mkdir(dir.c_str(), 0700) != 0)
        return failed(trf("无法创建 {}", "Couldn't create {}", ptext(dir)), sys_reason(errno));
    return dir;
}

Result<fs::path> unpack_and_verify(std::string_view archive_bytes, const fs::path& target, const UpdateInfo& info,
                                   const std::string& running_signer) {
    auto stage = staging_dir(target, info);
    if (!stage) return fail(stage.error());
    std::error_code ec;
    fs::remove_all(*stage, ec);
    if (::mkdir(stage->c_str(), 0700) != 0)
        return failed(trf("无法创建 {}", "Couldn't create {}", ptext(*stage)), sys_reason(errno));
    // Every later failure removes what was unpacked.
    auto refuse = [&](std::unexpected<Error> e) {
        std::error_code ignored;
        fs::remove_all(*stage, ignored);
        return e;
    };
    // No link on the way to the staging folder: the secure extraction
    // checks every component of the names it writes.
    const fs::path real_stage = fs::canonical(*stage, ec);
    if (ec) return refuse(failed(trf("无法创建 {}", "Couldn't create {}", ptext(*stage)), ec.message()));
    if (auto x = extract(archive_bytes, real_stage); !x)
        return refuse(fail(trf("解压失败：{}", "Couldn't unpack the update: {}", x.error().to_string())));
    const fs::path app = real_stage / "Tovra.app";
    if (!fs::is_directory(fs::symlink_status(app, ec)))
        return refuse(fail(tr("安装包里没有 Tovra.app", "The update doesn't contain Tovra.app")));
    const fs::path plist = app / "Contents" / "Info.plist";
    // Read from the bundle itself: a link could name a pipe or an endless device.
    if (sign::reach_in_bundle(app, "Contents/Info.plist") == sign::Reach::Other)
        return refuse(fail(Error(tr("不是普通文件", "not a regular file")).context(trf("读不了 {}", "Couldn't read {}", ptext(plist)))));
    auto dict = util::read_plist_strings(plist);
    if (!dict) return refuse(fail(Error(dict.error()).context(trf("读不了 {}", "Couldn't read {}", ptext(plist)))));
    if (!*dict) return refuse(fail(trf("{} 不是字典", "{} isn't a dictionary", ptext(plist))));
    auto get = [&](const char* key) {
        auto it = (*dict)->find(key);
        return it == (*dict)->end() ? std::string() : it->second;
    };
    const std::string id = get("CFBundleIdentifier");
    if (id != BUNDLE_ID)
        return refuse(fail(trf("安装包里的 App 不是 Tovra（bundle id 为 {}），已拒绝安装",
                               "The app in the update isn't Tovra (bundle id {}); refusing to install", id)));
    const std::string written = get("CFBundleShortVersionString");
    auto v = version::parse(written);
    if (!v || !(*v == info.version) || v->text != info.version.text)
        return refuse(fail(trf("安装包里的版本是 {}，与更新清单的 {} 不一致，已拒绝安装",
                               "The update contains version {}, not {} as the manifest says; refusing to install", written,
                               info.version.text)));
    const auto verdict = sign::verify_bundle(app);
    if (verdict.kind == sign::Verdict::Kind::Unsigned)
        return refuse(fail(tr("新版本没有 Developer ID 签名，已拒绝安装", "The new version has no Developer ID signature; refusing to install")));
    if (verdict.kind == sign::Verdict::Kind::Invalid)
        return refuse(fail(trf("新版本的代码签名无效（{}），已拒绝安装",
                               "The new version's code signature is invalid ({}); refusing to install", verdict.reason)));
    if (verdict.key_id != running_signer || !sign::is_trusted(verdict.key))
        return refuse(fail(trf("新版本由另一个开发者签名（Team ID {}，当前 Tovra 是 {}），已拒绝安装",
                               "The new version is signed by a different developer (Team ID {}, this Tovra is {}); refusing to install",
                               verdict.key_id, running_signer)));
    if (auto policy = platform::assess_app(app); !policy)
        return refuse(fail(trf("新版本没有通过 Gatekeeper 检查（{}），已拒绝安装", "The new version didn't pass Gatekeeper ({}); refusing to install",
                               policy.error().to_string())));
    return app;
}

std::vector<std::string> install_plan(const UpdateInfo& info, const InstallTarget& target) {
    std::vector<std::string> lines;
    lines.push_back(trf("更新 0.4.1 → {}", "Update 0.4.1 → {}", info.version.text));
    const AssetKind kind = target.in_place ? AssetKind::Zip : AssetKind::Dmg;
    if (!target.in_place) lines.push_back(trf("无法原地替换：{}", "Can't replace in place: {}", target.reason));
    if (const UpdateAsset* a = first_asset(info, kind))
        lines.push_back(trf("下载 {}（{} 字节，sha256 {}），依次尝试：{}", "Download {} ({} bytes, sha256 {}), trying in order: {}", a->name,
                            a->size, a->sha256, joined(a->urls, ", ")));
    else
        lines.push_back(trf("清单里没有 {} 安装包", "The manifest has no {} asset", kind_name(kind)));
    if (!target.in_place) {
        lines.push_back(tr("保存到「下载」文件夹并在访达中打开，由你把 Tovra 拖进「应用程序」",
                           "Save it to Downloads and open it in Finder, so you can drag Tovra to Applications"));
    } else {
        auto stage = staging_dir(*target.in_place, info);
        lines.push_back(trf("用 ditto 解压到 {}/", "Unpack with ditto into {}/", stage ? ptext(*stage) : std::string()));
        lines.push_back(trf("校验：bundle id {}、版本 {}、codesign --verify --deep --strict、Team ID 与当前 Tovra 一致、spctl --assess --type execute",
                            "Verify: bundle id {}, version {}, codesign --verify --deep --strict, Team ID matches this Tovra, spctl --assess --type execute",
                            BUNDLE_ID, info.version.text));
        lines.push_back(trf("Tovra 退出后替换 {}（旧版本先改名为 *.old 再删除），然后重新打开",
                            "After Tovra quits, replace {} (the old version is renamed to *.old, then deleted) and reopen it",
                            ptext(*target.in_place)));
    }
    return lines;
}

Result<UpdateOutcome> install(const UpdateInfo& info, const InstallTarget& target, bool relaunch, const ProgressFn& progress) {
    const bool dry = dry_run::is_active();
    const AssetKind kind = target.in_place ? AssetKind::Zip : AssetKind::Dmg;
    const UpdateAsset* asset = first_asset(info, kind);
    if (!asset) return fail(trf("更新清单里没有 {} 安装包", "The update manifest has no {} asset", kind_name(kind)));
    std::string running_signer;
    if (target.in_place && !dry) {
        auto id = team_id_of(*target.in_place);
        if (!id) return fail(id.error());
        if (!*id)
            return fail(tr("当前运行的 Tovra 没有 Developer ID 签名，无法确认更新来自同一开发者，请手动下载安装",
                           "This Tovra has no Developer ID signature, so the update's origin can't be checked; please download it manually"));
        running_signer = **id;
    }
    // The download, over the asset's addresses in order.
    std::vector<std::pair<std::string, std::string>> failures;
    std::optional<std::string> body;
    std::string used;
    for (const auto& url : asset->urls) {
        auto got = feed::fetch(url, asset->size, std::nullopt, [&](uint64_t done, std::optional<uint64_t>) {
            if (progress) progress(UpdatePhase{Phase::Downloading, done, asset->size});
        });
        if (got) {
            body = std::move(*got);
            used = url;
            break;
        }
        failures.emplace_back(url, got.error().to_string());
    }
    if (!body) {
        std::vector<std::string> lines;
        for (const auto& [url, why] : failures) lines.push_back(url + ": " + why);
        return fail(trf("下载 {} 失败：\n{}", "Couldn't download {}:\n{}", asset->name, joined(lines, "\n")));
    }
    if (body->size() < asset->size)
        return fail(trf("{} 大小不符（应为 {} 字节，实际 {}），已拒绝安装", "{}: size mismatch (expected {} bytes, got {}); refusing to install",
                        asset->name, asset->size, body->size()));
    const std::string digest = sign::sha256_hex(*body);
    if (digest != asset->sha256)
        return fail(trf("{} 的 sha256 校验失败（应为 {}，实际 {}），可能被篡改，已拒绝安装",
                        "{}: sha256 mismatch (expected {}, got {}); it may have been tampered with, refusing to install", asset->name,
                        asset->sha256, digest));
    for (const auto& [url, why] : failures) util::warn(fmt::format("{} 下载失败（{}），已改用 {}", url, one_line(why), used));
    if (progress) progress(UpdatePhase{Phase::Verifying});
    const std::string downloaded = trf("已下载 {}（{}）：大小 {} 字节与 sha256 {} 校验通过", "Downloaded {} ({}): size {} bytes and sha256 {} verified",
                                       asset->name, used, asset->size, digest);
    if (dry) {
        Plan plan;
        plan.lines.push_back("[dry-run] " + downloaded);
        for (const auto& line : install_plan(info, target))
            if (!line.starts_with("下载 ") && !line.starts_with("Download ")) plan.lines.push_back("[dry-run] " + line);
        plan.lines.push_back(tr("[dry-run] 演练模式：没有解压、没有替换任何 App", "[dry-run] Dry run: nothing was unpacked and no app was replaced"));
        return UpdateOutcome{std::move(plan)};
    }
    if (!target.in_place) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return fail("HOME 未设置");
        const fs::path folder = fs::path(home) / "Downloads";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return failed(trf("无法创建 {}", "Couldn't create {}", ptext(folder)), ec.message());
        const fs::path file = folder / asset->name;
        if (auto w = util::save_atomic(file, *body); !w)
            return fail(Error(w.error()).context(trf("无法写入 {}", "Couldn't write {}", ptext(file))));
        // No disk images here: the file manager opens the folder that holds it.
        if (auto o = platform::workspace().open(folder.string()); !o)
            return fail(Error(o.error()).context(trf("无法打开 {}", "Couldn't open {}", ptext(folder))));
        return UpdateOutcome{DiskImageSaved{target.reason, file}};
    }
    auto dir = download_dir();
    if (!dir) return fail(dir.error());
    const fs::path archive_file = *dir / asset->name;
    if (auto w = write_exclusive(archive_file, *body, 0600); !w) return fail(w.error());
    // Unpacked from the bytes that were hashed, not from the file again.
    auto staged = unpack_and_verify(*body, *target.in_place, info, running_signer);
    std::error_code ignored;
    fs::remove(archive_file, ignored);
    if (!staged) return fail(staged.error());
    auto log = spawn_replace_helper(static_cast<int>(::getpid()), *target.in_place, *staged, relaunch);
    if (!log) return fail(log.error());
    return UpdateOutcome{Staged{*target.in_place, *log}};
}

std::string_view replace_script() {
    return R"SH(#!/bin/sh
# Tovra 更新助手（由 Tovra 生成）：等 Tovra 退出后用新版本替换旧版本，再重新打开。
pid="$1"
target="$2"
staged="$3"
relaunch="$4"
log="$5"
exec >>"$log" 2>&1
case "$target" in
  /*.app) ;;
  *) echo "目标路径无效：$target"; exit 2 ;;
esac
case "$staged" in
  /*/.tovra-update-*/Tovra.app) ;;
  *) echo "新版本路径无效：$staged"; exit 2 ;;
esac
stage_dir=$(dirname "$staged")
rounds=0
while kill -0 "$pid" 2>/dev/null; do
  rounds=$((rounds + 1))
  if [ "$rounds" -gt 600 ]; then
    echo "Tovra 60 秒内没有退出，放弃这次更新"
    rm -rf "$stage_dir"
    exit 1
  fi
  sleep 0.1
done
backup="$target.old-$$"
if ! mv "$target" "$backup"; then
  echo "无法移走旧版本：$target"
  rm -rf "$stage_dir"
  if [ "$relaunch" = "1" ]; then setsid "$target/Contents/MacOS/tovra" </dev/null >/dev/null 2>&1 & fi
  exit 1
fi
if mv "$staged" "$target"; then
  rm -rf "$backup"
  echo "已更新：$target"
else
  echo "放入新版本失败，恢复旧版本"
  if ! mv "$backup" "$target"; then
    echo "恢复旧版本失败，旧版本留在：$backup"
  fi
fi
rm -rf "$stage_dir"
if [ "$relaunch" = "1" ]; then setsid "$target/Contents/MacOS/tovra" </dev/null >/dev/null 2>&1 & fi
rm -f "$0"
)SH";
}

Result<fs::path> spawn_replace_helper(int pid, const fs::path& target, const fs::path& staged, bool relaunch) {
    auto base = private_base();
    if (!base) return fail(base.error());
    auto dir = private_child(*base, "tovra-update-" + std::to_string(::getpid()));
    if (!dir) return fail(dir.error());
    const fs::path script = *dir / "replace.sh";
    const fs::path log = *dir / "update.log";
    ::unlink(script.c_str());
    if (auto w = write_exclusive(script, replace_script(), 0700); !w) return fail(w.error());
    // Arguments, never text of the script.
    std::vector<std::string> args{"/bin/sh", script.string(), std::to_string(pid), target.string(), staged.string(),
                                  relaunch ? "1" : "0", log.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Nothing else the app holds open reaches the helper or the app it starts again.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own session: it outlives the app and no terminal's hang-up reaches it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const int rc = posix_spawn(&child, "/bin/sh", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return failed(tr("无法启动更新助手", "Couldn't start the update helper"), sys_reason(rc));
    // Reaped should this process live on (tests, the command line).
    util::spawn_named("tovra-update-reap", [child] { ::waitpid(child, nullptr, 0); }).detach();
    return log;
}

}  // namespace tovra::updates
