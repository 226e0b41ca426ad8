/*
 * Hands tasks to the context object's thread through Qt's event queue; a delayed task becomes a
 * single-shot timer started on that thread.
 */
#include "panel/window/qt_executor.hpp"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace tovra::panel {

QtExecutor::QtExecutor(QObject* context) : context_(context) {}

void QtExecutor::post(util::Task task) {
    QObject* ctx = context_.data();
    if (!ctx) return;
    // Queued even when the caller is already on that thread, so the task never runs inside post()
    // itself.
    QMetaObject::invokeMethod(ctx, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtExecutor::post_after(std::chrono::milliseconds delay, util::Task task) {
    QObject* ctx = context_.data();
    if (!ctx) return;
    const int ms = static_cast<int>(std::max<int64_t>(0, delay.count()));
    if (QThread::currentThread() == ctx->thread()) {
        QTimer::singleShot(ms, Qt::PreciseTimer, ctx, [task = std::move(task)] { task(); });
        return;
    }
    // A timer belongs to the thread that starts it: start it on the context's thread.
    QPointer<QObject> guard(ctx);
    // The delay counts from when this queued call runs, so a busy event loop lengthens it.
    QMetaObject::invokeMethod(
        ctx,
        [guard, ms, task = std::move(task)] {
            if (guard) QTimer::singleShot(ms, Qt::PreciseTimer, guard.data(), task);
        },
        Qt::QueuedConnection);
}

}  // namespace tovra::panel
