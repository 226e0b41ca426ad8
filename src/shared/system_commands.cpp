#include "shared/system_commands.hpp"

#include <string.h>

#include <fmt/format.h>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::shared::commands {

std::string status_text(const util::ExitStatus& status) {
    if (status.signal != 0) {
        const char* abbrev = ::sigabbrev_np(status.signal);
        if (abbrev) return fmt::format("signal: {} (SIG{})", status.signal, abbrev);
        return fmt::format("signal: {}", status.signal);
    }
    return fmt::format("exit status: {}", status.code);
}

Result<std::string> run_child_output(std::string_view program, const std::vector<std::string>& args) {
    util::SpawnOptions o;
    o.argv.emplace_back(program);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env["LANG"] = "en_US.UTF-8";
    o.env["LC_ALL"] = "en_US.UTF-8";
    o.null_stdin = true;
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    auto out = util::run(o);
    if (!out) return fail(out.error().context(trf("启动 {} 失败", "Couldn’t start {}", program)));
    if (!out->status.success()) {
        std::string err = util::trim_copy(util::lossy_utf8(out->stderr_text));
        return fail(trf("{} 失败（{}）：{}", "{} failed ({}): {}", program, status_text(out->status), err));
    }
    return std::move(out->stdout_text);
}

Status run_child(std::string_view program, const std::vector<std::string>& args) {
    auto r = run_child_output(program, args);
    if (!r) return fail(r.error());
    return {};
}

std::string join_words(std::span<const std::string> words) {
    std::string s;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) s += ' ';
        if (words[i].find(' ') != std::string::npos) s += fmt::format("'{}'", words[i]);
        else s += words[i];
    }
    return s;
}

}  // namespace tovra::shared::commands
