#pragma once
// How a sign-in ended, for the user-interface side. Start-up makes one on the
// UI thread and keeps it for the whole process, a sign-in window's bridge one
// for the window's life; the callback server emits from its own thread, so
// connected slots on the UI thread run queued.
#include <QObject>
#include <QString>

#include "base/json.h"

namespace stelvane {

class AuthNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AuthNotifier)

public:
    explicit AuthNotifier(QObject* parent = nullptr);
    // Leaves the sign-in registry first, so nothing emits on it once it is gone.
    ~AuthNotifier() override;

signals:
    // The session record that was just saved.
    void auth_completed(const Json& record);
    // A user-facing message.
    void auth_failed(const QString& message);
};

}  // namespace stelvane
