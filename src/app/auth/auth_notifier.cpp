#include "app/auth/auth_notifier.h"

#include <QMetaType>

namespace stelvane {

AuthNotifier::AuthNotifier(QObject* parent) : QObject(parent) {
    // Queued delivery copies the arguments through the meta-type system.
    qRegisterMetaType<Json>("Json");
}

}  // namespace stelvane
