/*
 * Lets Qt deliver each event as usual and turns an escaping exception into a report.
 */
#include "shell/guarded_application.h"

#include "base/guard.h"

namespace stelvane {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_uncaught_exception("event loop");
        // Answers as for an event that was not handled.
        return false;
    }
}

}  // namespace stelvane
