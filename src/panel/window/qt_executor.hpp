#pragma once
// The main thread's event loop as an Executor: tasks posted from any thread
// run on the thread of the context object (the application), between events.

#include <QPointer>

#include "util/executor.hpp"

class QObject;

namespace tovra::panel {

class QtExecutor final : public util::Executor {
public:
    // `context` lives on the main thread; tasks posted after it is gone are dropped.
    explicit QtExecutor(QObject* context);
    void post(util::Task task) override;
    void post_after(std::chrono::milliseconds delay, util::Task task) override;

private:
    QPointer<QObject> context_;
};

}  // namespace tovra::panel
