#include "providers/scripts/runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "util/outside_file.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::scripts::runner {

namespace fs = std::filesystem;

namespace {

// The command for a script: the file itself when executable, else the
// interpreter named on its "#!" line with its words as separate arguments.
Result<std::vector<std::string>> command_for(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(Error(errno_error(errno)).context(trf("读取 {}", "Couldn't read {}", path.string())));
    }
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return std::vector<std::string>{path.string()};
    auto read = util::read_outside_head(path, 4096);
    if (!read) return fail(std::move(read.error().error).context(trf("打开 {}", "Couldn't open {}", path.string())));
    const std::string& head = *read;
    std::string_view first(head);
    if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    std::string line = util::lossy_utf8(first);
    std::vector<std::string> words;
    if (line.starts_with("#!")) {
        std::string rest = util::trim_copy(std::string_view(line).substr(2));
        for (auto& w : util::split_white_space(rest)) words.push_back(w);
    }
    if (words.empty()) {
        return fail(trf("{} 既不可执行也没有 shebang 行，无法确定解释器（可以 chmod +x 或加 #!）",
                        "{} isn’t executable and has no shebang line, so there’s no interpreter to run it "
                        "(chmod +x it or add a #! line)",
                        path.string()));
    }
    words.push_back(path.string());
    return words;
}

}  // namespace

std::string format_seconds(std::chrono::nanoseconds d) {
    long long ns = d.count();
    std::string s = fmt::format("{}.{:09d}", ns / 1000000000LL, ns % 1000000000LL);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string file_label(const fs::path& path) {
    fs::path p = path;
    // The last component that is a name ("/a/b/" gives "b"; "/a/.." none).
    std::string last;
    for (const auto& part : p) {
        std::string t = part.string();
        if (!t.empty() && t != "/") last = t;
    }
    if (last.empty() || last == "." || last == "..") return path.string();
    return last;
}

std::string cut_notice() { return tr("[...前面的输出已截断]\n", "[…earlier output truncated]\n"); }

namespace {

// The collected bytes of one stream as the caller sees them: the notice
// before a cut output, a read error's notice after it, then lossy decoding.
std::string stream_text(std::string bytes, bool cut, const std::optional<Error>& error) {
    if (error) bytes += trf("\n[读取输出失败：{}]", "\n[Couldn't read output: {}]", error->to_string());
    if (cut) bytes.insert(0, cut_notice());
    return util::lossy_utf8(bytes);
}

}  // namespace

Result<RunOutput> run(const fs::path& path, const std::vector<std::string>& args, const fs::path& cwd,
                      std::chrono::nanoseconds timeout,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::optional<std::string>& stdin_bytes) {
    auto command = command_for(path);
    if (!command) return fail(command.error());

    util::SpawnOptions o;
    o.argv = std::move(*command);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // On top of the inherited environment, in order: a later pair wins.
    for (const auto& [name, value] : env) o.env[name] = value;
    o.cwd = cwd;
    o.new_process_group = true;
    o.pipe_stdin = stdin_bytes.has_value();
    o.null_stdin = !stdin_bytes;
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    o.time_limit = timeout;
    o.output_limit = OUTPUT_KEEP;

    auto child = util::spawn(o);
    if (!child)
        return fail(std::move(child.error()).context(trf("启动脚本 {}", "Couldn't start script {}", path.string())));
    const pid_t pid = child->pid();
    auto out = util::collect(*child, o, stdin_bytes ? std::string_view(*stdin_bytes) : std::string_view());
    if (out && out->kill_error)
        util::warn(fmt::format("scripts 终止进程组 {} 失败：{}", static_cast<int>(pid), out->kill_error->to_string()));
    if (!out) return fail(std::move(out.error()).context(tr("等待脚本退出", "Couldn't wait for the script to exit")));
    if (out->timed_out) {
        return fail(trf("脚本 {} 运行超过 {} 秒，已强制停止", "Script {} ran for more than {} seconds and was stopped",
                        file_label(path), format_seconds(timeout)));
    }
    RunOutput result;
    result.stdout_text = stream_text(std::move(out->stdout_text), out->stdout_cut, out->stdout_error);
    result.stderr_text = stream_text(std::move(out->stderr_text), out->stderr_cut, out->stderr_error);
    // The raw wait status, as waitpid gives it.
    result.status = out->status.signal != 0 ? out->status.signal : (out->status.code & 0xff) << 8;
    return result;
}

}  // namespace tovra::providers::scripts::runner
