#pragma once
// Hand-off to the thread of a context object (normally the UI thread). The call
// is dropped when the context dies first; the work runs under the guard.
#include <functional>

class QObject;

namespace stelvane {

void post_to(QObject* context, std::function<void()> fn);
bool on_thread_of(const QObject* context);

}  // namespace stelvane
