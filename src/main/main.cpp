// The program's entry point: the same executable is the launcher and the
// command-line tool.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "config/store.hpp"
#include "engine/engine.hpp"
#include "main/providers.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

using namespace tovra;

namespace {

// Ends the process without running static destructors or joining anything:
// provider and watcher threads may still be running and use process-wide
// objects, so returning from main could destroy those under their feet.
// The standard streams are flushed first so no output is lost.
[[noreturn]] void finish(int status) {
    std::cout.flush();
    std::cerr.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int err = errno;
        if (status == 0) {
            std::fprintf(stderr, "tovra: %s\n",
                         trf("写入标准输出失败：{}", "Couldn't write to standard output: {}", std::strerror(err)).c_str());
            status = 1;
        }
    }
    std::fflush(stderr);
    _exit(status);
}

void report(const Error& error) {
    std::string line = "tovra: " + error.to_string() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // Configuration and language come first: every text below depends on them.
    {
        config::Snapshot snapshot = config::current();
        config::apply_ui_language(snapshot->general.language);
    }
    config::on_change([](const config::Config& c) { config::apply_ui_language(c.general.language); });

    std::vector<ProviderPtr> providers = app::build_providers();
    engine::Engine engine(providers);

    cli::Args args;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (!util::is_valid_utf8(arg)) {
            report(Error(trf("参数不是有效的 UTF-8：{}", "Argument is not valid UTF-8: {}",
                             util::debug_quote(util::lossy_utf8(arg)))));
            finish(1);
        }
        args.emplace_back(arg);
    }

    cli::Answer answer = cli::run(engine, args);
    switch (answer.kind) {
        case cli::Answer::Kind::Done: finish(0);
        case cli::Answer::Kind::Failed: report(answer.error); finish(1);
        case cli::Answer::Kind::NotACommand: break;
    }

    // Application mode: the providers start in the background (one detached
    // thread "tovra-<id>" each), the window comes up without waiting for them.
    engine.spawn_start_threads();
    report(Error(tr("此版本还没有启动器窗口；可以用命令行：tovra query <文字>、tovra run <id> [文字]、tovra providers",
                    "The launcher window isn't part of this build yet; use the command line: tovra query <words>, "
                    "tovra run <id> [words], tovra providers")));
    finish(1);
}
