/*
 * Carries a termination signal out of the handler, where hardly any call is allowed, into the
 * event loop by way of a pipe. The pipe is global because a handler receives no context, and it
 * must exist before the handlers are installed.
 */
#include "shell/sigint_quit.h"

#include <fcntl.h>
// SIGINT reaches the event loop through a POSIX self-pipe (Linux and macOS).
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>

#include "base/event_loop_end.h"
#include "base/guard.h"

namespace stelvane {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool install_sigint_quit(QCoreApplication* app) {
    // Non-blocking, so the handler cannot stall on a full pipe and the draining loop below ends
    // once the pipe is empty.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        guarded("quit signal", [app] {
            char buffer[16];
            while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
            }
            QTimer::singleShot(0, app, [] { end_event_loop(); });
        });
    });
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    // sigaction stands left of the && so that one failure does not skip the remaining signals.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

}  // namespace stelvane
