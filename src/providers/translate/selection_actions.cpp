// The result page's actions that reach other applications: pasting the
// translation over the selection, and reading it aloud with espeak-ng.

#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "engine/shared_actions.hpp"
#include "providers/translate/provider.hpp"
#include "providers/translate/voices.hpp"
#include "shared/paste.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"

namespace tovra::providers::translate {

namespace {

// The speech started last; a new speech stops it first.
struct Speech {
    std::mutex mutex;
    std::optional<util::Child> child;
};
Speech& current_speech() {
    static Speech s;
    return s;
}

bool still_running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

std::optional<std::string_view> espeak_voice(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> VOICES[] = {
        {"en", "en-us"}, {"ja", "ja"}, {"ko", "ko"}, {"fr", "fr-fr"},   {"de", "de"},
        {"es", "es"},    {"ru", "ru"}, {"zh-Hans", "cmn"}, {"zh-Hant", "yue"},
    };
    for (auto [c, v] : VOICES)
        if (c == code) return v;
    return std::nullopt;
}

std::vector<std::string> speech_command_args(std::string_view code) {
    std::vector<std::string> args;
    if (auto v = espeak_voice(code)) args = {"-v", std::string(*v)};
    args.push_back("--stdin");
    return args;
}

Result<Outcome> replace_selection(const std::string& text) {
    if (auto dry = dry_run::guard("replace-selection", text)) return Outcome::make_text(*dry);
    auto services = shared::paste::PasteServices::system();
    if (auto copied = shared::paste::copy_text(*services.pasteboard, text); !copied) return fail(copied.error());
    if (!services.accessibility->is_process_trusted())
        // No key can be posted into other applications here: the text stays
        // on the clipboard for the user to paste.
        return Outcome::make_text(shared::paste::no_key_posting_text());
    services.sleep(std::chrono::milliseconds(150));
    if (auto k = shared::paste::post_paste_key(services, text); !k)
        return fail(k.error());
    return Outcome::done();
}

Result<Outcome> speak(std::string_view code, std::string_view text) {
    if (auto dry = dry_run::guard("speak", fmt::format("{} {}", code, text))) return Outcome::make_text(*dry);
    auto& speech = current_speech();
    std::lock_guard lock(speech.mutex);
    if (speech.child) {
        if (still_running(speech.child->pid())) {
            ::kill(speech.child->pid(), SIGKILL);
            speech.child->close_stdin();
            (void)speech.child->wait();
        } else {
            speech.child->close_stdin();
        }
        speech.child.reset();
    }
    util::SpawnOptions o;
    o.env = {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}};
    o.pipe_stdin = true;
    o.pipe_stdout = false;
    o.null_stderr = true;
    auto program = util::find_program("espeak-ng");
    if (!program)
        return fail(trf("启动 espeak-ng 失败：{}", "Couldn't start espeak-ng: {}",
                        trf("找不到命令 {}", "Command not found: {}", "espeak-ng")));
    o.argv = {program->string()};
    for (auto& a : speech_command_args(code)) o.argv.push_back(std::move(a));
    // Standard output is not wanted: espeak-ng plays the sound itself.
    auto child = util::spawn(o);
    if (!child) return fail(child.error().context(tr("启动 espeak-ng 失败", "Couldn't start espeak-ng")));
    auto written = child->write_stdin(text);
    if (!written) return fail(written.error());
    child->close_stdin();
    speech.child = std::move(*child);
    return Outcome::done();
}

}  // namespace tovra::providers::translate
