#include "base/ui_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include "base/guard.h"

namespace stelvane {

void post_to(QObject* context, std::function<void()> fn) {
    if (!context) return;
    // A queued functor call on a context object is dropped by Qt when the
    // context is destroyed before the event is delivered.
    QMetaObject::invokeMethod(
        context, [fn = std::move(fn)]() { guarded("post_to", fn); }, Qt::QueuedConnection);
}

bool on_thread_of(const QObject* context) {
    return context && context->thread() == QThread::currentThread();
}

}  // namespace stelvane
