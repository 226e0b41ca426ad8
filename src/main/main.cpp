// The program's entry point: the same executable is the launcher and the
// command-line tool.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/gui_entry.hpp"
#include "cli/cli.hpp"
#include "providers/mcp/client.hpp"
#include "config/data_dir.hpp"
#include "deeplink/deeplink.hpp"
#include "config/store.hpp"
#include "engine/engine.hpp"
#include "main/providers.hpp"
#include "mcp/command.hpp"
#include "platform/pasteboard.hpp"
#include "platform/resources.hpp"
#include "trace/trace.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/library.hpp"
#include "util/memory.hpp"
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
            util::warn(trf("写入标准输出失败：{}", "Couldn't write to standard output: {}", std::strerror(err)));
            status = 1;
        }
    }
    std::fflush(stderr);
    // A query may have started an MCP server in the background; it leads
    // its own process group and would outlive the command.
    providers::mcp::client::terminate_all_servers();
    _exit(status);
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool has_display() { return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("QT_QPA_PLATFORM"); }

void report(const Error& error) {
    util::warn(error.to_string());
}

// The app's windows are in the interface library beside the executable.
Result<app::GuiRun> open_gui() {
    const std::filesystem::path exe = resources::executable_path();
    const std::filesystem::path library = (exe.empty() ? std::filesystem::path(".") : exe.parent_path()) / app::GUI_LIBRARY;
    std::string why;
    void* handle = util::open_library(library.c_str(), why);
    if (handle == nullptr)
        return fail(trf("无法加载界面库 {}：{}", "Couldn't load the interface library {}: {}", library.string(), why));
    app::GuiRun run = nullptr;
    if (!util::bind_function(handle, library.c_str(), app::GUI_ENTRY, run, why))
        return fail(trf("界面库 {} 里没有 {}", "The interface library {} has no {}", library.string(), app::GUI_ENTRY));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts.
    util::configure_allocator();
    (void)trace::enabled();  // trace lines count from here
    // Configuration and language come first: every text below depends on them.
    {
        config::Snapshot snapshot = config::current();
        config::apply_ui_language(snapshot->general.language);
    }
    config::on_change([](const config::Config& c) { config::apply_ui_language(c.general.language); });

    std::vector<ProviderPtr> providers = app::build_providers();
    engine::Engine engine(providers);
    trace::log("providers built");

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

    cli::set_mcp_runner(mcp::run_command);
    cli::Answer answer = cli::run(engine, args);
    switch (answer.kind) {
        case cli::Answer::Kind::Done: finish(0);
        case cli::Answer::Kind::Failed: report(answer.error); finish(1);
        case cli::Answer::Kind::NotACommand: break;
    }

    // Application mode. A second start hands its links (or a reopen) to the
    // running instance and ends; the first one listens for such starts.
    std::vector<std::string> urls;
    for (const auto& a : args)
        if (deeplink::is_link_argument(a)) urls.push_back(a);
    auto dir = config::data_dir();
    if (!dir) {
        report(dir.error());
        finish(1);
    }
    auto channel = std::make_shared<deeplink::UrlChannel>();
    auto claim = deeplink::claim_instance(dir->string(), urls, channel);
    if (!claim) {
        report(claim.error());
        finish(1);
    }
    if (claim->forwarded) finish(0);
    if (claim->warning) report(*claim->warning);
    // A writer killed between writing a store's temporary file and renaming it
    // left the file behind; it holds nothing that was saved.
    (void)util::remove_stale_temp_files(*dir);

    // The app keeps running, so it can serve its own clipboard copies.
    platform::set_serves_own_copies(true);

    // The window needs a display; without one Qt would abort with its own
    // message. A set QT_QPA_PLATFORM (offscreen, for tests and the self-test)
    // is left to Qt.
    if (!has_display()) {
        report(Error(tr("找不到图形显示：DISPLAY 和 WAYLAND_DISPLAY 都没有设置，启动器窗口无法打开（tovra query 等命令行命令"
                        "不需要显示）",
                        "No graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the launcher window "
                        "can't open (command-line commands such as tovra query need no display)")));
        finish(1);
    }

    // The running app follows config.json when another process (a
    // command-line run, the MCP server) writes it.
    if (auto watched = config::watch_file(); !watched)
        report(Error(watched.error()).context(tr("监视 config.json", "Couldn't watch config.json")));

    // The app starts the providers once the QApplication (and with it the
    // locale) is set up.
    auto run = open_gui();
    if (!run) {
        report(run.error());
        finish(1);
    }
    int status = (*run)(engine, channel, std::move(claim->server), argc, argv);
    finish(status);
}
