#include "panel/window/app_deps.hpp"

#include <QCoreApplication>

#include <chrono>
#include <mutex>
#include <utility>

#include "launcher/engine_adapter.hpp"
#include "panel/window/qt_executor.hpp"

namespace tovra::panel {

// These live as long as the process, which ends with _exit: detached work
// never finds them destroyed.
util::Executor& main_executor() {
    static QtExecutor* ex = new QtExecutor(QCoreApplication::instance());
    return *ex;
}

util::Executor& background_executor() {
    static util::ThreadPool* pool = new util::ThreadPool(4, "tovra-bg");
    return *pool;
}

namespace {
// One thread, so uses are written in the order they were made.
// Made on the first use; none once finished.
std::mutex g_history_mu;
util::ThreadPool* g_history_writer = nullptr;
bool g_history_finished = false;
}  // namespace

void finish_history_writes() {
    util::ThreadPool* writer = nullptr;
    {
        std::lock_guard lock(g_history_mu);
        writer = std::exchange(g_history_writer, nullptr);
        g_history_finished = true;
    }
    delete writer;  // finishes the queued writes
}

const util::Clock& steady_clock() { return util::SteadyClock::instance(); }

launcher::LauncherDeps app_deps(std::shared_ptr<engine::Engine> engine) {
    launcher::LauncherDeps d;
    d.engine = launcher::engine_api(std::move(engine));
    d.foreground = &main_executor();
    d.background = &background_executor();
    d.monotonic = &steady_clock();
    d.wall = &util::SystemClock::instance();
    // A use is recorded off the UI thread, one at a time in order: the save
    // may wait (a few seconds at most) for history.json.lock that another
    // process holds, and the panel never waits for it.
    d.record_history = [](launcher::HistoryRecord r) {
        std::lock_guard lock(g_history_mu);
        if (g_history_finished) return;
        if (!g_history_writer) g_history_writer = new util::ThreadPool(1, "tovra-history");
        g_history_writer->post([r = std::move(r)]() mutable { launcher::record_history(std::move(r)); });
    };
    return d;
}

}  // namespace tovra::panel
