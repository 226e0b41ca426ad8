/*
 * Carries out an update, from download to the replacement of the app. `install` fetches the asset
 * and checks its size and sha256. For an in-place target `unpack_and_verify` then stages the new
 * app beside the old one, and `spawn_replace_helper` starts a shell script that swaps them once
 * this process has quit; otherwise the disk image is saved to Downloads. A dry run ends after the
 * checks with a plan. Temporary names carry the process id, which is how `remove_leftovers` later
 * tells what ended processes left behind.
 */
#include "updates/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/dry_run.hpp"
#include "platform/app_policy.hpp"
#include "platform/resources.hpp"
#include "platform/workspace.hpp"
#include "updates/archive_loader.hpp"
#include "updates/sign.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/plist.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::updates {

namespace {

// Builds the error from the cause outwards, so that the cause remains the root and save_download
// can take it out again.
std::unexpected<Error> failed(std::string message, std::string cause) {
    return fail(Error(std::move(cause)).context(std::move(message)));
}

std::string sys_reason(int err) { return std::strerror(err); }

std::string ptext(const fs::path& p) { return util::path_text(p); }

// A target without `in_place` makes `install` choose the dmg; the reason is shown to the user.
InstallTarget disk_image(std::string reason) { return InstallTarget{std::nullopt, std::move(reason)}; }

// Whether `dir` lies within `root`, by whole path components.
bool within(const fs::path& dir, const fs::path& root) {
    // Compares the text of the paths and resolves no links. "/Applications/Tools" lies within
    // "/Applications", while "/Applications2" does not, since whole components are compared.
    auto d = dir.lexically_normal(), r = root.lexically_normal();
    auto di = d.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++di) {
        if (ri->empty()) continue;  // a trailing separator
        if (di == d.end() || *di != *ri) return false;
    }
    return true;
}

// A new file, never through a link, with the given mode, flushed to disk.
// A failed write leaves no part of it behind.
Status write_exclusive(const fs::path& path, std::string_view data, mode_t mode) {
    // O_EXCL makes an existing file an error, so callers that may meet a stale one unlink it
    // first.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed(trf("无法写入 {}", "Couldn't write {}", ptext(path)), sys_reason(errno));
    int err = 0;
    for (size_t off = 0; off < data.size() && !err;) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is turned into EIO; otherwise the loop would repeat without
        // advancing.
        if (n <= 0) err = n < 0 ? errno : EIO;
        else off += static_cast<size_t>(n);
    }
    // The mode given to open is reduced by the umask: with 077, a wanted 0644 would become 0600.
    // fchmod sets it in full.
    if (!err && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) err = errno;
    // A late error from close counts as a failed write, but doesn't hide an earlier one.
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        ::unlink(path.c_str());
        return failed(trf("无法写入 {}", "Couldn't write {}", ptext(path)), sys_reason(err));
    }
    return {};
}

// Uses lstat, so a link to a suitable folder is refused. The mask 077 demands that group and
// others have no rights: 0700 passes, while 0750 leaves 050 and fails.
bool private_dir_of_user(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// A private folder of this user in `parent`: made with 0700, or an existing
// one that is that already.
Result<fs::path> private_child(const fs::path& parent, const std::string& name) {
    // An existing entry is accepted by mkdir's EEXIST and judged afterwards, so a file, a link or
    // another user's folder of that name is an error and not used.
    const fs::path dir = parent / name;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return failed(trf("无法创建 {}", "Couldn't create {}", ptext(dir)), sys_reason(errno));
    if (!private_dir_of_user(dir))
        return fail(trf("{} 不是只属于当前用户的文件夹", "{} isn't a folder private to this user", ptext(dir)));
    return dir;
}

// Returns a pointer into `info.assets`, valid while `info` is unchanged; null when the manifest
// has none of this kind.
const UpdateAsset* first_asset(const UpdateInfo& info, AssetKind kind) {
    for (const auto& a : info.assets)
        if (a.kind == kind) return &a;
    return nullptr;
}

// Meant for Zip and Dmg, the two kinds its callers pass; Other would come out as "dmg" too.
std::string_view kind_name(AssetKind k) { return k == AssetKind::Zip ? "zip" : "dmg"; }

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(sep) : std::string()) + v[i];
    return out;
}

// Keeps a warning on one line: "a\nb" becomes "a; b".
std::string one_line(std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("; ") : std::string(1, c);
    return out;
}

// ---- unpacking ----

struct ReadFree {
    // unique_ptr skips its deleter for a null pointer, so a reader that could not be made is not
    // freed.
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Compares whole components: "a/../b" is caught, "a..b" is not.
bool has_dotdot(std::string_view name) {
    size_t pos = 0;
    // The bound is inclusive so that the piece after a trailing slash is looked at too. The last
    // step puts `pos` at size + 1, which ends the loop.
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(pos, end - pos) == "..") return true;
        pos = end + 1;
    }
    return false;
}

// Only folders, regular files and symbolic links below "Tovra.app/"; no
// absolute names, no "..", no hard links. The refusal, or none.
std::optional<Error> entry_refusal(archive_entry* entry) {
    // Used by both check_archive and extract, so the listing and the unpacking follow the same
    // rules. A null name becomes an empty one and is refused.
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const auto type = archive_entry_filetype(entry);
    const bool allowed_type = type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
    // The slash is part of the prefix, so "Tovra.app2/x" does not pass.
    const bool under_app = name == "Tovra.app" || name.starts_with("Tovra.app/");
    if (name.empty() || name.front() == '/' || has_dotdot(name) || !under_app || !allowed_type ||
        archive_entry_hardlink(entry) != nullptr)
        return Error(trf("安装包里有不允许的条目：{}", "The update holds an entry that isn't allowed: {}", name));
    return std::nullopt;
}

Error unpack_error(std::string reason) {
    return Error(trf("解压失败：{}", "Couldn't unpack the update: {}", reason));
}

std::string archive_reason(archive* a, std::string_view fallback) {
    const char* e = archive_error_string(a);
    return e ? e : std::string(fallback);
}

// The entries and bytes an archive unpacks to, against the limits.
class UnpackBudget {
public:
    // `archive_size` is the compressed size, the base for the ratio limit. check_archive and
    // extract each make their own budget, so the two passes don't add up.
    explicit UnpackBudget(uint64_t archive_size) : archive_size_(archive_size) {}
    Status add_entry() {
        // Counts first and compares after: exactly MAX_ARCHIVE_ENTRIES entries pass and the next
        // one fails.
        if (++entries_ > MAX_ARCHIVE_ENTRIES)
            return fail(trf("安装包里的条目超过 {} 个，已拒绝安装", "The update holds more than {} entries; refusing to install",
                            MAX_ARCHIVE_ENTRIES));
        return {};
    }
    Status add_bytes(uint64_t n) {
        // Adds without wrapping by comparing `n` with the room left. If the limit were 100 and 90
        // were used, 10 more would give 100 and pass, while 20 would set 101, one past the limit.
        bytes_ = n > MAX_UNPACKED_BYTES - std::min(bytes_, MAX_UNPACKED_BYTES) ? MAX_UNPACKED_BYTES + 1 : bytes_ + n;
        if (bytes_ > MAX_UNPACKED_BYTES)
            return fail(trf("安装包解压后超过 {} 字节，已拒绝安装", "The update unpacks to more than {} bytes; refusing to install",
                            MAX_UNPACKED_BYTES));
        // The second limit grows with the download: at a ratio of 10, an archive of 5 bytes could
        // unpack to 50.
        if (bytes_ > archive_size_ * MAX_UNPACK_RATIO)
            return fail(trf("安装包解压后超过下载大小（{} 字节）的 {} 倍，已拒绝安装",
                            "The update unpacks to more than {1} times its download size ({0} bytes); refusing to install",
                            archive_size_, MAX_UNPACK_RATIO));
        return {};
    }

private:
    uint64_t archive_size_;
    uint64_t entries_ = 0;
    // Stays at or below MAX_UNPACKED_BYTES + 1, see add_bytes.
    uint64_t bytes_ = 0;
};

// The reader works on the caller's memory without copying it, so `bytes` has to outlive the
// result. Null means that no reader could be made or the bytes could not be opened.
std::unique_ptr<archive, ReadFree> open_zip(std::string_view bytes) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    if (!in) return in;
    // Zip is the one format enabled, so an archive of another kind is not recognised.
    archive_read_support_format_zip(in.get());
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return {};
    return in;
}

// Unpacks into `dest`, counting every entry and every byte written against
// the limits as it goes: an entry that unpacks to more than the listing says
// stops there. Nothing is written through a link.
// libarchive is loaded on the first unpacking.
Status archive_loaded() {
    // Runs before the first libarchive call of a pass; otherwise a library that didn't load would
    // be reported as "not a zip archive".
    if (auto why = archive_load_error()) return fail(unpack_error(trf("无法加载 libarchive：{}", "Couldn't load libarchive: {}", *why)));
    return {};
}

// Reads one header at a time, checks it, redirects it into `dest` and copies its blocks. On
// failure it returns at once and leaves what it has written; unpack_and_verify removes the staging
// folder.
Status extract(std::string_view bytes, const fs::path& dest) {
    if (auto loaded = archive_loaded(); !loaded) return loaded;
    auto in = open_zip(bytes);
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in) return fail(unpack_error(tr("不是 zip 文件", "not a zip archive")));
    if (!out) return fail(unpack_error("libarchive"));
    // Restores the times and modes from the archive, and has libarchive itself refuse ".." and
    // writing through links, in addition to entry_refusal.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    UnpackBudget budget(bytes.size());
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
        if (auto counted = budget.add_entry(); !counted) return counted;
        if (auto refused = entry_refusal(entry)) return fail(unpack_error(refused->to_string()));
        // Copied before the path is replaced below, because later messages name the entry as the
        // archive does. The pointer can't be null here: entry_refusal turned that case down.
        const std::string name = archive_entry_pathname(entry);
        const std::string placed = (dest / name).string();
        // The joined path makes the writer independent of the current folder.
        archive_entry_set_pathname(entry, placed.c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(unpack_error(trf("{}：{}", "{}: {}", name, archive_reason(out.get(), "?"))));
        const void* buf;
        size_t size;
        la_int64_t offset;
        int d;
        // What the listing says the entry holds, when it says so.
        const bool sized = archive_entry_size_is_set(entry) != 0;
        // A negative size is taken as 0 so that the conversion to unsigned doesn't make it huge.
        // Without a listed size, the budget alone limits the entry.
        const uint64_t listed = sized ? static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
        uint64_t entry_bytes = 0;
        while ((d = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
            entry_bytes += size;
            // Checked before the block is written. With 100 bytes listed and blocks of 64, the
            // second block brings the count to 128 and is refused.
            if (sized && entry_bytes > listed)
                return fail(trf("安装包里的 {} 比清单写的大，已拒绝安装", "{} in the update is larger than its listing says; refusing to install",
                                name));
            if (auto counted = budget.add_bytes(size); !counted) return counted;
            if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
                return fail(unpack_error(trf("{}：{}", "{}: {}", name, archive_reason(out.get(), "?"))));
        }
        // Any end other than ARCHIVE_EOF means the data is damaged or cut short, and the entry is
        // incomplete.
        if (d != ARCHIVE_EOF) return fail(unpack_error(trf("{}：{}", "{}: {}", name, archive_reason(in.get(), "?"))));
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(unpack_error(trf("{}：{}", "{}: {}", name, archive_reason(out.get(), "?"))));
    }
    // Likewise for the headers: a damaged archive must not pass as one with fewer entries.
    if (r != ARCHIVE_EOF) return fail(unpack_error(archive_reason(in.get(), "archive")));
    // libarchive puts off some folder times and modes until close, so success is known only after
    // it.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(unpack_error(archive_reason(out.get(), "archive")));
    return {};
}

// Removes a folder tree of ours, also where the archive made a folder
// read-only (its entries could not be removed otherwise). Links are removed,
// never followed.
void remove_tree(const fs::path& root) {
    struct stat st {};
    // Nothing there is the normal case for a fresh staging folder.
    if (::lstat(root.c_str(), &st) != 0) return;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(root.c_str(), 0700);
        // A folder is visited before its contents, so its mode is mended before the iterator steps
        // into it.
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->symlink_status(ec).type() == fs::file_type::directory &&
                ::fchmodat(AT_FDCWD, it->path().c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0)
                ::chmod(it->path().c_str(), 0700);  // no O_PATH support: it was a folder a moment ago
    }
    // Errors are dropped: removal is best effort. unpack_and_verify notices a remaining staging
    // folder because its mkdir then fails.
    fs::remove_all(root, ec);
}

// Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone counts
// as ended. Zero and negative ids would address process groups and are excluded. A reused id looks
// alive, which keeps the leftover for a later run.
bool process_ended(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The number that ends `name` after `prefix` ("tovra-update-<pid>"), or
// after the last hyphen that follows it (".tovra-update-<version>-<pid>").
std::optional<pid_t> trailing_pid(std::string_view name, std::string_view prefix, bool after_last_hyphen) {
    // With the prefix "tovra-update-", "tovra-update-4321" gives 4321. With the hyphen rule,
    // ".tovra-update-0.5.0-4321" is cut to "0.5.0-4321" and then to "4321".
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view digits = name.substr(prefix.size());
    if (after_last_hyphen) {
        // Searches from the end because a version text may hold hyphens of its own.
        const size_t dash = digits.rfind('-');
        if (dash == std::string_view::npos) return std::nullopt;
        digits.remove_prefix(dash + 1);
    }
    // Nine digits at most, so the largest value, 999999999, fits a 32-bit pid_t and stol can't
    // throw. Signs and spaces are refused.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(digits)));
}

// The name a disk image is written under in Downloads until it is whole.
fs::path part_file_for(const fs::path& file) {
    // For Tovra.dmg in process 4321 this is ".Tovra.dmg.tovra-4321.part". remove_leftovers takes
    // the name apart again, so both have to change together. Being in the same folder keeps the
    // rename on one file system.
    return file.parent_path() / ("." + file.filename().string() + ".tovra-" + std::to_string(::getpid()) + ".part");
}

// The disk image into Downloads: written under a hidden name of this process
// and renamed over the file once whole, so nothing else is left beside it.
Status save_download(const fs::path& file, std::string_view data) {
    // A part file of this name can only stem from an earlier process with the same id or an
    // earlier attempt; it has to go because write_exclusive accepts no existing file.
    const fs::path part = part_file_for(file);
    ::unlink(part.c_str());
    // Rebuilds the error from its root so that the message names the file the user expects, not
    // the hidden one.
    if (auto w = write_exclusive(part, data, 0644); !w)
        return fail(Error(std::string(w.error().root_cause())).context(trf("无法写入 {}", "Couldn't write {}", ptext(file))));
    if (::rename(part.c_str(), file.c_str()) != 0) {
        // Saved first, since unlink may change errno.
        const int err = errno;
        ::unlink(part.c_str());
        return failed(trf("无法写入 {}", "Couldn't write {}", ptext(file)), sys_reason(err));
    }
    return {};
}

// The private folders a download folder may be in: both candidates of
// private_base, where they exist (none is made).
std::vector<fs::path> private_bases() {
    // Looks at both places, not just the one private_base would choose now, because
    // XDG_RUNTIME_DIR may have been set differently when an earlier process ran.
    std::vector<fs::path> out;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && private_dir_of_user(run)) out.emplace_back(run);
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    if (const fs::path own = tmp / ("tovra-" + std::to_string(::getuid())); private_dir_of_user(own)) out.push_back(own);
    return out;
}

// Uses lstat, so a link counts as neither a folder nor a file and remove_leftovers passes it over.
bool is_own(const fs::path& p, bool dir) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::getuid() && (dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

}  // namespace

Result<std::string> path_str(const fs::path& p) {
    std::string s = p.string();
    if (!util::is_valid_utf8(s)) return fail(trf("路径不是 UTF-8：{}", "Path isn't UTF-8: {}", util::lossy_utf8(s)));
    return s;
}

// Decides between replacing the app in place and saving a disk image. In place needs an app
// bundle, directly or deeper inside /Applications or the user's Applications folder, whose parent
// folder is writable. The first test that fails supplies the reason.
InstallTarget install_target_for(const fs::path& executable) {
    fs::path candidate;
    const char* env = std::getenv("TOVRA_UPDATE_TARGET");
    // The variable is honoured in dry run alone, and the path it gives still has to pass the tests
    // below.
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
    // Moving the app out and in changes its parent folder, so that folder's permission is what
    // counts.
    if (::access(folder.c_str(), W_OK) != 0)
        return disk_image(trf("没有写入 {} 的权限，无法替换 Tovra", "No permission to write to {}, so Tovra can't be replaced", ptext(folder)));
    return InstallTarget{candidate, {}};
}

InstallTarget install_target() { return install_target_for(resources::executable_path()); }

// The staging folder sits beside the target so that the final move can be a rename on the same
// file system. Its name, such as ".tovra-update-0.5.0-4321", is matched by remove_leftovers and by
// a pattern in the helper script; change them together.
Result<fs::path> staging_dir(const fs::path& target, const UpdateInfo& info) {
    const fs::path folder = target.parent_path();
    if (folder.empty() || target.filename().empty())
        return fail(trf("无法确定 {} 所在的目录", "Can't tell which folder holds {}", ptext(target)));
    return folder / (".tovra-update-" + info.version.text + "-" + std::to_string(::getpid()));
}

Result<std::optional<std::string>> team_id_of(const fs::path& app) { return sign::signer_of(app); }

// Prefers XDG_RUNTIME_DIR if it is absolute and private to this user. Otherwise it makes or reuses
// a folder in the temporary directory, named "tovra-1000" for user id 1000. private_bases looks in
// the same two places.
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
    // Unlike private_child this accepts no existing folder: if the removal above left something,
    // the install stops here.
    if (::mkdir(dir.c_str(), 0700) != 0)
        return failed(trf("无法创建 {}", "Couldn't create {}", ptext(dir)), sys_reason(errno));
    return dir;
}

// Walks the headers and unpacks nothing, so it also serves the dry run. The sizes it adds up are
// the listed ones, which may be missing or too low; extract therefore counts the real bytes again.
Status check_archive(std::string_view archive_bytes) {
    if (auto loaded = archive_loaded(); !loaded) return loaded;
    auto in = open_zip(archive_bytes);
    if (!in) return fail(unpack_error(tr("不是 zip 文件", "not a zip archive")));
    UnpackBudget budget(archive_bytes.size());
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
        if (auto counted = budget.add_entry(); !counted) return counted;
        if (auto refused = entry_refusal(entry)) return fail(unpack_error(refused->to_string()));
        if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
            if (auto counted = budget.add_bytes(static_cast<uint64_t>(archive_entry_size(entry))); !counted) return counted;
    }
    if (r != ARCHIVE_EOF) return fail(unpack_error(archive_reason(in.get(), "archive")));
    return {};
}

// Returns the path of the verified app inside the staging folder; from then on the caller has to
// remove that folder if a later step fails. The order matters: listing, unpacking, identity,
// version, signature, key and the system's check, and the first failure ends it.
Result<fs::path> unpack_and_verify(std::string_view archive_bytes, const fs::path& target, const UpdateInfo& info,
                                   const std::string& running_signer) {
    auto stage = staging_dir(target, info);
    if (!stage) return fail(stage.error());
    // Refused on its listing before anything is written.
    if (auto listed = check_archive(archive_bytes); !listed) return fail(listed.error());
    // Clears a folder left by an earlier process with the same id, since mkdir needs the name
    // free.
    remove_tree(*stage);
    if (::mkdir(stage->c_str(), 0700) != 0)
        return failed(trf("无法创建 {}", "Couldn't create {}", ptext(*stage)), sys_reason(errno));
    // Every later failure removes what was unpacked.
    auto refuse = [&](std::unexpected<Error> e) {
        remove_tree(*stage);
        return e;
    };
    // No link on the way to the staging folder: the secure extraction
    // checks every component of the names it writes.
    std::error_code ec;
    const fs::path real_stage = fs::canonical(*stage, ec);
    if (ec) return refuse(failed(trf("无法创建 {}", "Couldn't create {}", ptext(*stage)), ec.message()));
    if (auto x = extract(archive_bytes, real_stage); !x) return refuse(fail(x.error()));
    const fs::path app = real_stage / "Tovra.app";
    // symlink_status does not follow links, so a link named Tovra.app is refused.
    if (!fs::is_directory(fs::symlink_status(app, ec)))
        return refuse(fail(tr("安装包里没有 Tovra.app", "The update doesn't contain Tovra.app")));
    const fs::path plist = app / "Contents" / "Info.plist";
    auto unreadable = [&](std::string why) {
        return refuse(fail(Error(std::move(why)).context(trf("读不了 {}", "Couldn't read {}", ptext(plist)))));
    };
    // Read from the bundle itself: a link could name a pipe or an endless
    // device. It is read whole, so only when it is of a plausible size.
    if (sign::reach_in_bundle(app, "Contents/Info.plist") == sign::Reach::Other)
        return unreadable(tr("不是普通文件", "not a regular file"));
    if (struct stat st {}; ::lstat(plist.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > MAX_INFO_PLIST_BYTES)
        return unreadable(trf("文件超过 {} 字节", "larger than {} bytes", MAX_INFO_PLIST_BYTES));
    auto dict = util::read_plist_strings(plist);
    if (!dict) return unreadable(dict.error().to_string());
    if (!*dict) return refuse(fail(trf("{} 不是字典", "{} isn't a dictionary", ptext(plist))));
    // A missing key reads as empty text, which then fails the comparison that uses it.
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
    // The text has to match the manifest's exactly too, not merely compare as an equal version.
    if (!v || !(*v == info.version) || v->text != info.version.text)
        return refuse(fail(trf("安装包里的版本是 {}，与更新清单的 {} 不一致，已拒绝安装",
                               "The update contains version {}, not {} as the manifest says; refusing to install", written,
                               info.version.text)));
    // Unsigned and invalid bundles are turned away first, so the key compared afterwards belongs
    // to a signature that verify_bundle accepted.
    const auto verdict = sign::verify_bundle(app);
    if (verdict.kind == sign::Verdict::Kind::Unsigned)
        return refuse(fail(tr("新版本没有发布签名，已拒绝安装", "The new version has no release signature; refusing to install")));
    if (verdict.kind == sign::Verdict::Kind::Invalid)
        return refuse(fail(trf("新版本的代码签名无效（{}），已拒绝安装",
                               "The new version's code signature is invalid ({}); refusing to install", verdict.reason)));
    if (verdict.key_id != running_signer)
        return refuse(fail(trf("新版本由另一个发布密钥签名（密钥 {}，当前 Tovra 的是 {}），已拒绝安装",
                               "The new version is signed by a different release key (key {}, this Tovra's is {}); refusing to install",
                               verdict.key_id, running_signer)));
    // The same short id is no proof of the same key: trust compares the whole key.
    if (!sign::is_trusted(verdict.key))
        return refuse(fail(trf("新版本的签名密钥（{}）不是此版本信任的发布密钥，已拒绝安装",
                               "The new version is signed by a key this build doesn't trust ({}); refusing to install",
                               verdict.key_id)));
    if (auto policy = platform::assess_app(app); !policy)
        return refuse(fail(trf("新版本没有通过系统的应用检查（{}），已拒绝安装",
                               "The new version didn't pass the system's app check ({}); refusing to install",
                               policy.error().to_string())));
    // Still has the shape <folder>/.tovra-update-…/Tovra.app that the helper script insists on.
    return app;
}

// Describes the steps and changes nothing. `install` adds these lines to the result of a dry run.
std::vector<std::string> install_plan(const UpdateInfo& info, const InstallTarget& target) {
    std::vector<std::string> lines;
    lines.push_back(trf("更新 0.4.1 → {}", "Update 0.4.1 → {}", info.version.text));
    const AssetKind kind = target.in_place ? AssetKind::Zip : AssetKind::Dmg;
    if (!target.in_place) lines.push_back(trf("无法原地替换：{}", "Can't replace in place: {}", target.reason));
    // `install` recognises this line by its opening word in either language and leaves it out
    // after a real download, so the wording of both texts has to keep that opening.
    if (const UpdateAsset* a = first_asset(info, kind))
        lines.push_back(trf("下载 {}（{} 字节，sha256 {}），依次尝试：{}", "Download {} ({} bytes, sha256 {}), trying in order: {}", a->name,
                            a->size, a->sha256, joined(a->urls, ", ")));
    else
        lines.push_back(trf("清单里没有 {} 安装包", "The manifest has no {} asset", kind_name(kind)));
    if (!target.in_place) {
        lines.push_back(tr("保存到「下载」文件夹并在文件管理器中打开这个文件夹，由你把 Tovra 拖进「应用程序」",
                           "Save it to Downloads and open that folder in the file manager, so you can drag Tovra to Applications"));
    } else {
        auto stage = staging_dir(*target.in_place, info);
        lines.push_back(trf("解压到 {}/", "Unpack into {}/", stage ? ptext(*stage) : std::string()));
        lines.push_back(trf("校验：bundle id {}、版本 {}、由可信的发布密钥签名", "Verify: bundle id {}, version {}, signed by a trusted release key",
                            BUNDLE_ID, info.version.text));
        lines.push_back(trf("Tovra 退出后替换 {}（旧版本先改名为 *.old 再删除），然后重新打开",
                            "After Tovra quits, replace {} (the old version is renamed to *.old, then deleted) and reopen it",
                            ptext(*target.in_place)));
    }
    return lines;
}

// Blocks until the outcome is known. In dry run it returns a Plan, for a disk image
// DiskImageSaved, and in place Staged. Staged means that the helper is waiting, not that the app
// is replaced: this process has to quit first. `progress` may be empty.
Result<UpdateOutcome> install(const UpdateInfo& info, const InstallTarget& target, bool relaunch, const ProgressFn& progress) {
    const bool dry = dry_run::is_active();
    remove_leftovers(target);
    const AssetKind kind = target.in_place ? AssetKind::Zip : AssetKind::Dmg;
    const UpdateAsset* asset = first_asset(info, kind);
    if (!asset) return fail(trf("更新清单里没有 {} 安装包", "The update manifest has no {} asset", kind_name(kind)));
    // Stays empty for a dry run and for a disk image; neither reaches unpack_and_verify, which
    // compares it.
    std::string running_signer;
    if (target.in_place && !dry) {
        // Nothing it downloaded could pass the signature check.
        if (sign::trusted_keys().empty())
            return fail(tr("此版本没有可信的发布密钥，无法自动更新，请手动下载",
                           "This build trusts no release key, so it can't update itself; please download it manually"));
        // Asked before the download, so an app whose updates could not be matched to its signer
        // fails without any traffic.
        auto id = team_id_of(*target.in_place);
        if (!id) return fail(id.error());
        if (!*id)
            return fail(tr("当前运行的 Tovra 没有发布签名，无法确认更新来自同一开发者，请手动下载安装",
                           "This Tovra has no release signature, so the update's origin can't be checked; please download it manually"));
        running_signer = **id;
    }
    // The download, over the asset's addresses in order.
    std::vector<std::pair<std::string, std::string>> failures;
    std::optional<std::string> body;
    std::string used;
    for (const auto& url : asset->urls) {
        // The manifest's size is the fetch limit, so a longer body fails that address. That is why
        // only a shorter one is tested for later. There is no overall time limit.
        auto got = feed::fetch(url, asset->size, std::nullopt, [&](uint64_t done, std::optional<uint64_t>) {
            if (progress) progress(UpdatePhase{Phase::Downloading, done, asset->size});
        });
        if (got) {
            body = std::move(*got);
            used = url;
            break;
        }
        // Only a failed fetch moves on to the next address. A wrong size or digest below ends the
        // install.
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
    // A comparison of text: parse_manifest admits lower-case digits alone.
    if (digest != asset->sha256)
        return fail(trf("{} 的 sha256 校验失败（应为 {}，实际 {}），可能被篡改，已拒绝安装",
                        "{}: sha256 mismatch (expected {}, got {}); it may have been tampered with, refusing to install", asset->name,
                        asset->sha256, digest));
    // Earlier addresses are warned about only once the download has passed its checks; if all
    // fail, they are in the error instead.
    for (const auto& [url, why] : failures) util::warn(fmt::format("{} 下载失败（{}），已改用 {}", url, one_line(why), used));
    if (progress) progress(UpdatePhase{Phase::Verifying});
    const std::string downloaded = trf("已下载 {}（{}）：大小 {} 字节与 sha256 {} 校验通过", "Downloaded {} ({}): size {} bytes and sha256 {} verified",
                                       asset->name, used, asset->size, digest);
    if (dry) {
        // What would be unpacked is checked all the same: only unpacking is left out.
        if (target.in_place)
            if (auto listed = check_archive(*body); !listed) return fail(listed.error());
        Plan plan;
        plan.lines.push_back("[dry-run] " + downloaded);
        // The plan's own download line is left out because `downloaded` already tells what was
        // fetched.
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
        // parse_manifest refuses slashes and ".." in the name, so the file lands directly in
        // Downloads, replacing one of the same name.
        const fs::path file = folder / asset->name;
        if (auto w = save_download(file, *body); !w) return fail(w.error());
        // No disk images here: the file manager opens the folder that holds it.
        if (auto o = platform::workspace().open(folder.string()); !o)
            return fail(Error(o.error()).context(trf("无法打开 {}", "Couldn't open {}", ptext(folder))));
        return UpdateOutcome{DiskImageSaved{target.reason, file}};
    }
    auto dir = download_dir();
    if (!dir) return fail(dir.error());
    // A failed install leaves neither the archive nor an empty download folder.
    auto give_up = [&](Error e) {
        ::rmdir(dir->c_str());
        return fail(std::move(e));
    };
    const fs::path archive_file = *dir / asset->name;
    // A failed write removes its own file, so give_up finds the folder empty.
    if (auto w = write_exclusive(archive_file, *body, 0600); !w) return give_up(w.error());
    // Unpacked from the bytes that were hashed, not from the file again.
    auto staged = unpack_and_verify(*body, *target.in_place, info, running_signer);
    ::unlink(archive_file.c_str());
    // The archive copy is already unlinked here, which lets the rmdir in give_up succeed: it
    // removes empty folders only.
    if (!staged) return give_up(staged.error());
    // Hands over this process's id, the one the helper waits for.
    auto log = spawn_replace_helper(static_cast<int>(::getpid()), *target.in_place, *staged, relaunch);
    if (!log) {
        // The app lies directly in the staging folder, so its parent is the whole of what was
        // unpacked.
        remove_tree(staged->parent_path());
        return give_up(log.error());
    }
    return UpdateOutcome{Staged{*target.in_place, *log}};
}

// Clears three places: download folders in the private bases, staging folders beside the target,
// and part files in Downloads. An item goes only if its name yields the id of another process that
// has ended and it belongs to this user. For the two kinds of folder, no helper script may be left
// either.
void remove_leftovers(const InstallTarget& target) {
    // A dry run leaves the disk as it is.
    if (dry_run::is_active()) return;
    const pid_t self = ::getpid();
    const std::vector<fs::path> bases = private_bases();
    // A helper still to finish deletes its script last; until then its
    // process's staging folder is the helper's.
    auto helper_pending = [&](pid_t pid) {
        for (const auto& base : bases)
            if (::access((base / ("tovra-update-" + std::to_string(pid)) / "replace.sh").c_str(), F_OK) == 0) return true;
        return false;
    };
    std::error_code ec;
    for (const auto& base : bases) {
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            const auto pid = trailing_pid(it->path().filename().string(), "tovra-update-", false);
            if (!pid || *pid == self || !process_ended(*pid) || !is_own(it->path(), true) || helper_pending(*pid)) continue;
            // Kept apart from `ec`, so trouble inside one folder doesn't end the walk over the
            // others.
            std::error_code inner;
            for (fs::directory_iterator f(it->path(), inner), fend; !inner && f != fend; f.increment(inner))
                if (f->path().filename() != "update.log") remove_tree(f->path());
            ::rmdir(it->path().c_str());  // only when nothing (no log) is left
        }
        ec.clear();
    }
    if (target.in_place) {
        const fs::path folder = target.in_place->parent_path();
        for (fs::directory_iterator it(folder, ec), end; !folder.empty() && !ec && it != end; it.increment(ec)) {
            const auto pid = trailing_pid(it->path().filename().string(), ".tovra-update-", true);
            if (!pid || *pid == self || !process_ended(*pid) || !is_own(it->path(), true) || helper_pending(*pid)) continue;
            remove_tree(it->path());
        }
        ec.clear();
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        const fs::path downloads = fs::path(home) / "Downloads";
        for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!name.starts_with(".") || !name.ends_with(".part")) continue;
            // Takes off the five characters of ".part". For ".Tovra.dmg.tovra-4321.part" the rest
            // ends in ".tovra-4321", which gives the id 4321.
            name.resize(name.size() - 5);
            const size_t mark = name.rfind(".tovra-");
            // A mark at position 0 means there is no file name before it, so part_file_for did not
            // make this name.
            if (mark == std::string::npos || mark == 0) continue;
            const auto pid = trailing_pid(std::string_view(name).substr(mark), ".tovra-", false);
            if (!pid || *pid == self || !process_ended(*pid) || !is_own(it->path(), false)) continue;
            ::unlink(it->path().c_str());
        }
    }
}

// The script takes pid, target, staged app, relaunch flag and log in that order. It checks the
// shape of both paths, then waits up to 600 rounds of 0.1 seconds, 60 seconds in all, for the
// process to end. The old app is moved aside to a ".old-" name before the new one moves in, and is
// moved back if that fails. Only a successful move deletes it. The relaunch uses setsid and
// /dev/null, so the new app does not hold the log open.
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

// Writes the script and starts it detached. `pid` is the process to wait for, while the folder is
// named after the calling process; `install` passes the same id for both.
Result<fs::path> spawn_replace_helper(int pid, const fs::path& target, const fs::path& staged, bool relaunch) {
    auto base = private_base();
    if (!base) return fail(base.error());
    // Accepts the folder that download_dir made earlier in the same install, so the script and the
    // log go there; it also makes one when called on its own.
    auto dir = private_child(*base, "tovra-update-" + std::to_string(::getpid()));
    if (!dir) return fail(dir.error());
    const fs::path script = *dir / "replace.sh";
    // The script opens this for appending, so it may not exist yet when the function returns.
    // remove_leftovers keeps a log of this name.
    const fs::path log = *dir / "update.log";
    ::unlink(script.c_str());
    if (auto w = write_exclusive(script, replace_script(), 0700); !w) return fail(w.error());
    // Arguments, never text of the script. Its own session: it outlives the
    // app and no terminal's hang-up reaches it; nothing else the app holds
    // open reaches the helper or the app it starts again; reaped should this
    // process live on (tests, the command line).
    util::SpawnOptions o;
    // The order has to match $1 to $5 in replace_script. The relaunch flag is compared with "1"
    // there.
    o.argv = {"/bin/sh", script.string(), std::to_string(pid), target.string(), staged.string(), relaunch ? "1" : "0",
              log.string()};
    if (auto started = util::spawn_detached(std::move(o)); !started) {
        ::unlink(script.c_str());
        // The script was unlinked just before: one left lying here would look like a pending
        // helper to remove_leftovers.
        return fail(Error(started.error()).context(tr("无法启动更新助手", "Couldn't start the update helper")));
    }
    return log;
}

}  // namespace tovra::updates
