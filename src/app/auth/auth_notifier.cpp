#include "app/auth/auth_notifier.h"

#include <QMetaType>

AuthNotifier::AuthNotifier(QObject* parent) : QObject(parent) {
    // Queued delivery copies the arguments through the meta-type system.
    qRegisterMetaType<Json>("Json");
}
