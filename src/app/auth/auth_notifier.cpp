#include "app/auth/auth_notifier.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/auth/auth_flows.h"
#include "base/json_metatype.h"

namespace stelvane {

namespace {

// Notifiers in the order they were handed in; the last one is held. The
// mutex is recursive because a slot connected directly runs inside an emit
// and may hand in a notifier itself.
struct HeldNotifiers {
    std::recursive_mutex m;
    std::vector<AuthNotifier*> order;
};

// Never destroyed: a notifier that outlives the static objects still
// leaves the registry safely.
HeldNotifiers& held_notifiers() {
    static HeldNotifiers* held = new HeldNotifiers;
    return *held;
}

}  // namespace

AuthNotifier::AuthNotifier(QObject* parent) : QObject(parent) {
    // Queued delivery copies the arguments through the meta-type system.
    register_json_metatype();
}

AuthNotifier::~AuthNotifier() {
    forget_auth_notifier(this);
}

void set_auth_notifier(AuthNotifier* notifier) {
    HeldNotifiers& h = held_notifiers();
    std::lock_guard<std::recursive_mutex> lock(h.m);
    if (!notifier) {
        h.order.clear();
        return;
    }
    h.order.erase(std::remove(h.order.begin(), h.order.end(), notifier), h.order.end());
    h.order.push_back(notifier);
}

AuthNotifier* held_auth_notifier() {
    HeldNotifiers& h = held_notifiers();
    std::lock_guard<std::recursive_mutex> lock(h.m);
    return h.order.empty() ? nullptr : h.order.back();
}

void forget_auth_notifier(AuthNotifier* notifier) {
    HeldNotifiers& h = held_notifiers();
    std::lock_guard<std::recursive_mutex> lock(h.m);
    h.order.erase(std::remove(h.order.begin(), h.order.end(), notifier), h.order.end());
}

void notify_auth_completed(const Json& record) {
    HeldNotifiers& h = held_notifiers();
    std::lock_guard<std::recursive_mutex> lock(h.m);
    if (!h.order.empty()) emit h.order.back()->auth_completed(record);
}

void notify_auth_failed(const std::string& message) {
    HeldNotifiers& h = held_notifiers();
    std::lock_guard<std::recursive_mutex> lock(h.m);
    if (!h.order.empty()) emit h.order.back()->auth_failed(QString::fromStdString(message));
}

}  // namespace stelvane
