#pragma once
// What the launcher needs in the running application: the real engine and
// history, the main thread's event loop, a background pool and the clocks.

#include <memory>

#include "engine/engine.hpp"
#include "launcher/launcher.hpp"

namespace tovra::panel {

// The main thread's executor (the Qt event loop); first call on the main
// thread, after the QApplication exists.
util::Executor& main_executor();
// The pool that runs searches, result handlers and the auto-run timer.
util::Executor& background_executor();
// Milliseconds of a clock that never goes backwards.
const util::Clock& steady_clock();

// Ends the thread that records uses in history once the uses recorded so far
// are written (each write waits a few seconds at most for the store's lock);
// for the app's end, before the process exits.
void finish_history_writes();

// Engine adapter, usage history, the two executors and the clocks above.
launcher::LauncherDeps app_deps(std::shared_ptr<engine::Engine> engine);

}  // namespace tovra::panel
