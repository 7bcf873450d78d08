#pragma once

class QCoreApplication;

namespace stelvane {

// Ctrl+C, and the SIGTERM and SIGHUP a desktop session sends as it ends,
// end the program through the event loop: the signal handler only writes a
// byte to a self-pipe; a socket notifier on the user-interface thread reads it
// and posts a zero-delay quit, so the about-to-quit handlers run (the lock and
// the local socket of the single instance go, the callback port is freed) and
// the program ends with 0.

// Installs the handler for SIGINT, SIGTERM and SIGHUP; false when the pipe
// cannot be created or a handler cannot be installed.
bool install_sigint_quit(QCoreApplication* app);

}  // namespace stelvane
