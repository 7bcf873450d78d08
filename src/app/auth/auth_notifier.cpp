#include "app/auth/auth_notifier.h"

#include "base/json_metatype.h"

namespace stelvane {

AuthNotifier::AuthNotifier(QObject* parent) : QObject(parent) {
    // Queued delivery copies the arguments through the meta-type system.
    register_json_metatype();
}

}  // namespace stelvane
