/*
 * Turns a plugin folder into a pull request on the registry repository. run loads the plugin, then
 * check_files walks the folder and fills two parallel lists, the file records and their bytes,
 * while collecting every problem it meets. With no problems, a Submission is built, and both the
 * printed plan and the pull request text are made from it. After confirmation, gh runs each
 * outside command in turn: clone, branch, commit, push and open the request. The order matters,
 * since each step works on what the one before left in the temporary WorkDir.
 */
#include "providers/plugins/submit.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "providers/plugins/plugins.hpp"
#include "util/outside_file.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::plugins::submit {

// Compares bytes with ASCII ranges, so the result doesn't depend on the locale and any byte of a
// multi-byte UTF-8 character is refused.
bool is_safe_name(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

}  // namespace tovra::plugins::submit

namespace tovra::providers::plugins::submit {

namespace fs = std::filesystem;
using registry::FileEntry;

namespace {

// English first, Chinese second: the order this command's texts are kept in.
template <class... Args>
std::string ef(std::string_view en, std::string_view zh, Args&&... args) {
    // The first two arguments are swapped here because trf takes the Chinese text first.
    return trf(zh, en, std::forward<Args>(args)...);
}
std::string e(std::string_view en, std::string_view zh) { return tr(zh, en); }

// Writes by length, so the text needs no terminator and a "%" in it has no special meaning.
void print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

std::string problem_list(std::string header, const std::vector<std::string>& problems) {
    for (const auto& p : problems) header += "\n  - " + p;
    return header;
}

bool is_png(std::string_view rel, std::string_view bytes) {
    // The explicit length makes the view exactly the eight signature bytes. Both the name and the
    // content have to match: a png called icon.txt is judged as text instead.
    static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    return rel.ends_with(".png") && bytes.size() >= 8 && bytes.substr(0, 8) == SIGNATURE;
}

// A name the pull-request description's file table can't hold: a "|" ends
// its cell, a backtick its code span, and a control character (a line feed
// above all) breaks the row or adds lines of its own to the description.
bool breaks_file_table(std::string_view name) {
    // The unsigned type matters: where char is signed, the bytes of a Chinese name would be
    // negative, fall below 0x20 and be refused.
    for (unsigned char c : name)
        if (c == '|' || c == '`' || c < 0x20 || c == 0x7f) return true;
    return false;
}

bool is_text(std::string_view bytes) {
    // NUL is valid UTF-8, so it needs a test of its own.
    return util::is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos;
}

// The working folder, made here and private (never a name someone could
// have prepared in the shared temporary folder); removed with everything
// in it when the command ends.
class WorkDir {
public:
    static Result<WorkDir> make() {
        std::string tmpl = (fs::temp_directory_path() / fmt::format("tovra-submit-{}-XXXXXX", ::getpid())).string();
        // mkdtemp replaces the X characters inside tmpl itself, so the string passed on afterwards
        // holds the real folder name.
        if (!::mkdtemp(tmpl.data())) return fail(errno_error(errno));
        return WorkDir(tmpl);
    }
    // The source's path is emptied so that its destructor doesn't delete the folder the new object
    // now owns.
    WorkDir(WorkDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    WorkDir(const WorkDir&) = delete;
    ~WorkDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // The error_code form keeps the destructor from throwing on a file system error; a folder
        // that can't be removed is left behind without a message.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit WorkDir(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

std::string repo_from_env() {
    const char* env = std::getenv("TOVRA_REGISTRY_REPO");
    // Unset, blank or invalid UTF-8 gives the default. The value is returned untrimmed, so " a/b"
    // is later refused by is_owner_name and not corrected.
    if (env && util::is_valid_utf8(env) && !util::trim(env).empty()) return env;
    return std::string(DEFAULT_REPO);
}

bool is_owner_name(std::string_view repo) {
    size_t slash = repo.find('/');
    if (slash == std::string_view::npos) return false;
    // Splits at the first slash: "a/b/c" leaves the name "b/c", which the slash test refuses, and
    // "/b" leaves an empty owner, which is_safe_name refuses.
    std::string_view owner = repo.substr(0, slash), name = repo.substr(slash + 1);
    return tovra::plugins::submit::is_safe_name(owner) && name.find('/') == std::string_view::npos &&
           tovra::plugins::submit::is_safe_name(name);
}

std::string plan(const Submission& s) {
    std::string p;
    p += ef("About to submit plugin {} {} to the plugin center ({}):", "将要把插件 {} {} 提交到插件中心（{}）：", s.id,
            s.version, s.repo) + "\n";
    p += ef("  1. Use your gh account: push a branch directly if you have push access, otherwise fork {} first",
            "  1. 用你的 gh 账号：有推送权限就直接推分支，否则先 fork {}", s.repo) + "\n";
    p += ef("  2. Create branch {} and commit the files below into plugins/{}/", "  2. 新建分支 {}，把下面的文件放进 plugins/{}/ 并提交",
            s.branch, s.id) + "\n";
    p += e("  3. Open a pull request; a maintainer reviews it before it's listed", "  3. 开一个 Pull Request，等维护者人工审核后上架") + "\n";
    p += e("Permissions:", "权限：") + "\n";
    // The plan shows permissions in the interface language only, while pr_body shows both.
    const auto& perms = config::is_english() ? s.permissions_en : s.permissions_zh;
    if (perms.empty()) p += e("  - none", "  - 无") + "\n";
    for (const auto& line : perms) p += "  - " + line + "\n";
    p += e("Files:", "文件：") + "\n";
    for (const auto& f : s.files)
        p += fmt::format("  - {} · {} B{}\n", f.path, f.size, f.executable ? e(" (executable)", "（可执行）") : "");
    return p;
}

}  // namespace

// Recurses into subfolders, with `prefix` carrying the path so far. A bad entry adds a problem and
// the walk goes on, so the user sees all problems in one run. Records and contents are appended
// together, so as long as both lists start empty, index i means the same file in each.
void check_files(const fs::path& folder, const std::string& prefix, std::vector<FileEntry>& files,
                 std::vector<std::string>& problems, std::vector<PackageFile>* contents) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // An error partway through the listing drops the whole folder, so a partial list is never
    // taken for the complete one.
    if (ec) {
        problems.push_back(ef("Couldn't read {}: {}", "读取 {} 失败：{}", util::path_text(folder), ec.message()));
        return;
    }
    // Directory order depends on the file system; sorting by name makes the plan and the file
    // table repeatable. The comparison is by character code, so README.md comes before
    // plugin.json.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const fs::path& entry : entries) {
        const std::string name = util::lossy_utf8(entry.filename().string());
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        struct stat st{};
        // lstat doesn't follow links, which is what lets the symlink test below see the link and
        // not its target.
        if (::lstat(entry.c_str(), &st) != 0) {
            problems.push_back(ef("Couldn't read {}", "读取 {} 失败", rel));
            continue;
        }
        // Tested before the folder case, so a hidden folder such as .git is reported once and
        // never walked.
        if (name.starts_with(".")) {
            problems.push_back(ef("Hidden files aren't allowed: {}", "不能包含隐藏文件：{}", rel));
            continue;
        }
        if (breaks_file_table(name)) {
            // Quoted, because the raw name may hold control characters that would disturb the
            // problem list.
            problems.push_back(ef("File names can't contain |, ` or control characters: {}", "文件名不能包含 |、` 或控制字符：{}",
                                  util::debug_quote(rel)));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            check_files(entry, rel, files, problems, contents);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            problems.push_back(ef("Symlinks aren't allowed: {}", "不能包含符号链接：{}", rel));
            continue;
        }
        // A pipe, socket or device is no file of a package, and reading a pipe would never end.
        if (!S_ISREG(st.st_mode)) {
            problems.push_back(ef("Couldn't read {}", "读取 {} 失败", rel));
            continue;
        }
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // The size from lstat turns a large file away before it is read. The read gets the same
        // limit again, since the file can change in between.
        if (size > registry::FILE_LIMIT) {
            problems.push_back(ef("{} is too large ({} bytes, limit {})", "{} 太大（{} 字节，上限 {}）", rel, size,
                                  registry::FILE_LIMIT));
            continue;
        }
        auto bytes = util::read_outside_file(entry, registry::FILE_LIMIT);  // swapped for a pipe since: refused
        if (!bytes) {
            problems.push_back(ef("Couldn't read {}: {}", "读取 {} 失败：{}", rel, bytes.error().error.to_string()));
            continue;
        }
        // There is no continue here: the file is still recorded and counts towards the totals,
        // while the problem is enough to stop run.
        if (!is_text(*bytes) && !is_png(rel, *bytes))
            problems.push_back(ef("{} isn't a text file (only UTF-8 text and png icons are allowed)",
                                  "{} 不是文本文件（只允许 UTF-8 文本和 png 图标）", rel));
        // Hash and size come from the bytes read, not from the earlier lstat. Any one of the three
        // execute bits marks the file executable: 0744 & 0111 is 0100, so true. The bytes are
        // moved away on the next step, so this has to come first.
        files.push_back({rel, registry::sha256_hex(*bytes), bytes->size(), (st.st_mode & 0111) != 0});
        if (contents) contents->push_back({std::move(*bytes), static_cast<unsigned>(st.st_mode & 0777)});
    }
}

// Runs any program, and run uses it for git too. Failing to start, failing to collect the output
// and a non-zero exit all become errors; the last carries the program's stderr text.
Result<std::string> gh(std::string_view program, const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
    std::string label(program);
    for (const auto& a : args) label += " " + a;
    util::SpawnOptions o;
    o.argv.emplace_back(program);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // With no input to read, a program that asks a question gets end of file and can't wait for an
    // answer nobody sees.
    o.null_stdin = true;
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    o.cwd = cwd;
    auto child = util::spawn(o);
    if (!child) {
        if (program == "gh")
            return fail(Error(child.error()).context(
                e("gh not found: install the GitHub CLI (brew install gh) and run gh auth login",
                  "找不到 gh 命令：先安装 GitHub CLI（brew install gh）并运行 gh auth login")));
        return fail(Error(child.error()).context(ef("Couldn't run {}", "无法运行 {}", label)));
    }
    auto r = util::collect(*child, o);
    if (!r) return fail(Error(r.error()).context(ef("Couldn't run {}", "无法运行 {}", label)));
    if (!r->status.success())
        return fail(ef("{} failed: {}", "{} 失败：{}", label, util::trim_copy(util::lossy_utf8(r->stderr_text))));
    return util::trim_copy(util::lossy_utf8(r->stdout_text));
}

std::optional<std::string> first_url_line(std::string_view output) {
    size_t start = 0;
    // The bound includes output.size(), so text ending in a line feed gives one last empty line,
    // which matches nothing and ends the loop. For "note\nhttp…" the first line feed is at 4,
    // "note" fails, and the search resumes at 5 and matches.
    while (start <= output.size()) {
        size_t nl = output.find('\n', start);
        std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        std::string_view t = util::trim(line);
        if (t.size() >= 4 && t.starts_with("http")) return std::string(t);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::nullopt;
}

// Every heading and label carries both languages whatever the interface language is, because the
// reader of the pull request isn't the person submitting.
std::string pr_body(const Submission& s, bool is_update) {
    std::string b;
    b += "## Plugin / 插件\n\n";
    b += fmt::format("- ID: `{}`\n", s.id);
    b += fmt::format("- Version / 版本: `{}`\n", s.version);
    b += fmt::format("- Type / 类型: {}\n", is_update ? "Update / 更新" : "New plugin / 新插件");
    b += fmt::format("- Author / 作者: {}\n", s.author);
    b += fmt::format("- License / 协议: {}\n", s.license ? *s.license : "-");
    b += "\n## Permissions / 权限\n\n";
    if (s.permissions_en.empty()) b += "- None / 无\n";
    // Pairs the two lists by position; the smaller size bounds the loop so neither is read past
    // its end.
    for (size_t i = 0; i < std::min(s.permissions_en.size(), s.permissions_zh.size()); ++i)
        b += fmt::format("- {} / {}\n", s.permissions_en[i], s.permissions_zh[i]);
    b += "\n## Files / 文件\n\n";
    b += "| Path | Size | SHA-256 | Executable |\n";
    b += "|---|---|---|---|\n";
    // Paths fit inside backticks and table cells because check_files refuses names with characters
    // that would end either.
    for (const auto& f : s.files)
        b += fmt::format("| `{}` | {} | `{}` | {} |\n", f.path, f.size, f.sha256, f.executable ? "yes" : "no");
    b += "\n## Reviewer checklist / 审核清单\n\n";
    b += "- [ ] Permissions are reasonable for what the plugin does / 权限合理，与插件用途相符\n";
    b += "- [ ] Every host it reaches is expected / 访问的主机都在预期之内\n";
    b += "- [ ] Scripts aren't obfuscated, don't download and run remote code, and don't touch sensitive paths / "
         "脚本没有混淆，不下载执行远程代码，不读写敏感路径\n";
    b += "- [ ] Works as the README describes / 按 README 实测可用\n";
    b += "- [ ] License is declared / 已声明协议\n";
    b += "- [ ] Version was bumped (updates) / 版本号已提升（更新时）\n";
    b += "\nSubmitted with `tovra plugins submit`.\n";
    return b;
}

Status run(std::string_view folder_text, bool yes, std::FILE* out) {
    const fs::path folder{std::string(folder_text)};
    LoadedPlugin loaded = load_plugin(folder);
    const Plugin* plugin = loaded.loaded();
    if (!plugin)
        return fail(problem_list(e("Plugin validation failed, nothing submitted:", "插件校验失败，没有提交："), loaded.problems()));
    const auto& m = plugin->manifest;

    std::vector<std::string> problems;
    if (!m.license || util::trim(*m.license).empty())
        problems.push_back(e("plugin.json needs a license (e.g. \"MIT\"); the plugin center requires one",
                             "plugin.json 要写 license（如 \"MIT\"），插件中心要求声明协议"));
    std::vector<FileEntry> files;
    std::vector<PackageFile> contents;
    check_files(folder, "", files, problems, &contents);
    if (files.size() > registry::MAX_FILES)
        problems.push_back(ef("Too many files ({}, limit {})", "文件太多（{} 个，上限 {}）", files.size(), registry::MAX_FILES));
    uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    if (total > registry::TOTAL_LIMIT)
        problems.push_back(ef("{} bytes in total, over the {} limit", "总共 {} 字节，超过上限 {}", total, registry::TOTAL_LIMIT));
    // Matches the exact relative path, so docs/README.md or readme.md doesn't satisfy it.
    if (std::none_of(files.begin(), files.end(), [](const FileEntry& f) { return f.path == "README.md"; }))
        problems.push_back(e("README.md is missing (explain what the plugin does and how to set it up)",
                             "缺少 README.md（说明插件做什么、怎么配置）"));
    if (!problems.empty()) return fail(problem_list(e("The plugin can't be submitted yet:", "插件还不能提交："), problems));

    Submission s;
    s.folder = std::string(folder_text);
    s.id = m.id;
    s.version = m.version;
    s.author = m.author;
    // The same description is produced twice under a temporary language, 1 for English and 0 for
    // Chinese, since pr_body needs both.
    s.permissions_en = config::with_ui_language(1, [&] { return plugin->permissions.describe(); });
    s.permissions_zh = config::with_ui_language(0, [&] { return plugin->permissions.describe(); });
    // Both lists are moved together and keep their matching order; the local ones aren't used
    // after this.
    s.files = std::move(files);
    s.contents = std::move(contents);
    s.license = m.license;
    s.repo = repo_from_env();
    if (!is_owner_name(s.repo))
        return fail(ef("Registry repo {} isn't in owner/name form", "注册表仓库 {} 不是 owner/name 形式", util::debug_quote(s.repo)));
    // Id "demo" at version 1.2.0 gives plugin/demo-1.2.0. Submitting the same version again gives
    // the same name, which is why the push error suggests a bump.
    s.branch = fmt::format("plugin/{}-{}", s.id, s.version);

    print(out, plan(s));
    // Flushed so the plan is out before an error is returned or any command starts.
    std::fflush(out);
    // The result is an error even though the plan was printed, so a caller can't mistake the
    // preview for a submission.
    if (!yes)
        return fail(e("Nothing submitted yet: run again with --yes once you've confirmed (agents must ask the user first)",
                      "还没有提交：确认无误后加 --yes 再运行（替用户操作的 agent 必须先征得用户同意）"));

    // Publishing launches gh and git and reaches GitHub: a dry run shows the
    // step and stops here, like every other side effect.
    if (auto text = dry_run::guard("submit", fmt::format("{} {} {}", s.id, s.version, s.repo))) {
        print(out, *text + "\n");
        return {};
    }
    // Checked before anything is cloned, so a missing gh or sign-in is reported early.
    if (auto st = gh("gh", {"auth", "status"}); !st)
        return fail(ef("gh isn't signed in to GitHub: run gh auth login first ({})", "gh 还没登录 GitHub：先运行 gh auth login（{}）",
                       st.error().to_string()));
    auto login = gh("gh", {"api", "user", "--jq", ".login"});
    if (!login) return fail(login.error());
    auto push = gh("gh", {"api", "repos/" + s.repo, "--jq", ".permissions.push"});
    // A failed query counts as no push access and leads to the fork, so it isn't an error.
    const bool can_push = push && *push == "true";

    // Lives until run returns, so every exit below also removes the clone and the description
    // file.
    auto work = WorkDir::make();
    if (!work) return fail(work.error());
    const fs::path clone = work->path() / "registry";
    if (auto r = gh("gh", {"repo", "clone", s.repo, util::lossy_utf8(clone.string())}); !r) return fail(r.error());
    if (auto r = gh("git", {"checkout", "-b", s.branch}, clone); !r) return fail(r.error());

    const fs::path target = clone / "plugins" / s.id;
    std::error_code ec;
    // Has to be read before the folder is removed below; afterwards every submission would look
    // like a new plugin.
    const bool is_update = fs::is_regular_file(target / "plugin.json", ec);
    // symlink_status also sees a dangling link. The old folder goes entirely, so files the new
    // version no longer has show up as deletions in the commit.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        fs::remove_all(target, ec);
        if (ec) return fail(Error(ec.message()));
    }
    // Writes the bytes kept in memory and doesn't read the plugin folder again, so later edits
    // there can't differ from the hashes.
    for (size_t i = 0; i < s.files.size(); ++i) {
        const fs::path dest = target / s.files[i].path;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return fail(Error(ec.message()));
        std::ofstream f(dest, std::ios::binary | std::ios::trunc);
        f.write(s.contents[i].bytes.data(), static_cast<std::streamsize>(s.contents[i].bytes.size()));
        // Closed before the stream is tested, because a full disk may only show when the buffer is
        // flushed.
        f.close();
        std::error_code pec;
        if (f) fs::permissions(dest, fs::perms(s.contents[i].mode), fs::perm_options::replace, pec);
        if (!f || pec)
            return fail(Error(pec ? pec.message() : errno_error(errno).to_string()).context(ef("Couldn't copy {}", "复制 {}", s.files[i].path)));
    }
    // -A stages deletions as well as new and changed files, and the path limits it to this plugin.
    if (auto r = gh("git", {"add", "-A", "--", "plugins/" + s.id}, clone); !r) return fail(r.error());
    // git diff --quiet exits with 0 when nothing differs, so success means there is nothing to
    // submit and the failed result is the normal way on.
    if (gh("git", {"diff", "--cached", "--quiet"}, clone))
        return fail(ef("Identical to {} in the plugin center; nothing to submit", "和插件中心里的 {} 完全相同，没有需要提交的改动", s.id));
    const std::string message = fmt::format("plugin: {} {} {}", is_update ? "update" : "add", s.id, s.version);
    if (auto r = gh("git", {"commit", "-q", "-m", message}, clone); !r) return fail(r.error());

    std::string remote = "origin", head = s.branch;
    // With push access the branch goes to origin and head is the plain branch name. Without it,
    // login "dev" and repo "org/plugins" give the fork "dev/plugins" and the head
    // "dev:plugin/demo-1.2.0".
    if (!can_push) {
        if (auto r = gh("gh", {"repo", "fork", s.repo, "--clone=false", "--remote=false"}); !r) return fail(r.error());
        const size_t slash = s.repo.find('/');
        const std::string fork = *login + "/" + (slash == std::string::npos ? s.repo : s.repo.substr(slash + 1));
        auto url = gh("gh", {"repo", "view", fork, "--json", "url", "--jq", ".url"});
        if (!url) return fail(url.error());
        remote = *url;
        head = *login + ":" + s.branch;
    }
    // The full ref names the target branch outright. Without a force option, git refuses to
    // overwrite a remote branch whose history has diverged.
    if (auto r = gh("git", {"push", "-q", remote, "HEAD:refs/heads/" + s.branch}, clone); !r)
        return fail(ef("Couldn't push branch {} (if this version was submitted before, bump version first): {}",
                       "推送分支 {} 失败（同一版本提交过一次的话，先提升 version 再提交）：{}", s.branch, r.error().to_string()));

    // Placed beside the clone, not inside it, so it can't become part of the repository.
    const fs::path body = work->path() / "pr-body.md";
    {
        std::ofstream f(body, std::ios::binary | std::ios::trunc);
        f << pr_body(s, is_update);
        f.close();
        if (!f) return fail(errno_error(errno));
    }
    auto pr = gh("gh", {"pr", "create", "--repo", s.repo, "--base", "main", "--head", head, "--title", message,
                        "--body-file", util::lossy_utf8(body.string())});
    if (!pr) return fail(pr.error());
    // gh may print other lines around the address. The command has already succeeded here, so the
    // error below concerns only its output.
    auto address = first_url_line(*pr);
    if (!address) return fail(ef("gh pr create printed no PR URL: {}", "gh pr create 没有返回 PR 地址：{}", *pr));
    print(out, ef("Submitted for review: {}", "已提交，等待审核：{}", *address) + "\n");
    std::fflush(out);
    return {};
}

}  // namespace tovra::providers::plugins::submit
