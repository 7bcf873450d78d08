#pragma once
// The application object. Qt does not let exceptions travel through its event
// loop, so every event delivery is guarded: an exception out of a slot or an
// event handler is logged as "Uncaught exception" and the loop goes on.
#include <QApplication>

namespace stelvane {

class GuardedApplication final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardedApplication)

public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace stelvane
