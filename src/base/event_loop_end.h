#pragma once
// Ends the application's event loop with code 0 (UI thread). Not Qt 6's
// QCoreApplication::quit(): that first asks every window to close and gives
// up when one refuses, and the island refuses while its tray icon shows (it
// hides itself instead), so a quit would only hide the island.
#include <QCoreApplication>

namespace stelvane {

inline void end_event_loop(int code = 0) {
    QCoreApplication::exit(code);
}

}  // namespace stelvane
