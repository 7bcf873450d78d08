#pragma once

class QCoreApplication;

namespace stelvane {

// Ctrl+C ends the program through the event loop: the signal handler only
// writes a byte to a self-pipe; a socket notifier on the user-interface thread
// reads it and posts a zero-delay quit, so the about-to-quit handlers run.

// Installs the SIGINT handler; false when the pipe cannot be created.
bool install_sigint_quit(QCoreApplication* app);

}  // namespace stelvane
