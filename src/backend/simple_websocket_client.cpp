/*
 * Wires the Qt object to the shared core: the constructor creates the core, attaches this object
 * to its hand-off and connects the signals, and the destructor undoes the attachment. Island
 * events come back through _inject_island_event_slot into the core, while chat widget events go
 * straight to the view.
 */
#include "backend/simple_websocket_client.h"

#include "base/json_metatype.h"

#include "backend/backend_preferences.h"
#include "backend/backend_view.h"
#include "base/guard.h"
#include "base/log.h"

namespace stelvane {

SimpleWebSocketClient::SimpleWebSocketClient(std::optional<std::string> jwt_token, std::optional<std::string> host,
                                             std::shared_ptr<BackendView> webview_ref,
                                             const Json& client_browser_settings, BackendClientEnvironment environment,
                                             QObject* parent)
    : QObject(parent),
      core_(std::make_shared<BackendClientCore>(std::move(jwt_token), host, webview_ref, client_browser_settings,
                                                std::move(environment))) {
    // A queued connection copies its arguments through Qt's meta-type system, so Json has to be
    // registered before another thread emits a signal that carries one.
    register_json_metatype();
    core_->handoff().attach_owner(this);
    if (webview_ref) {
        QObject::connect(this, &SimpleWebSocketClient::island_event_signal, this,
                         &SimpleWebSocketClient::_inject_island_event_slot);
        // With the view's object as context, the lambda runs on that object's thread and Qt drops
        // the connection when the object is destroyed.
        QObject* context = webview_ref->view_context();
        if (context && webview_ref->offers_chat_widget_events()) {
            // The weak pointer keeps this connection from prolonging the view's life; an event
            // that arrives after the view has gone is dropped.
            std::weak_ptr<BackendView> weak_view = webview_ref;
            QObject::connect(this, &SimpleWebSocketClient::chat_widget_event_signal, context,
                             [weak_view](const QString& event, const Json& payload) {
                                 guarded("chat_widget_event_signal", [&] {
                                     if (auto view = weak_view.lock())
                                         view->inject_chat_widget_event(event.toStdString(), payload);
                                 });
                             });
        }
    }
    log_info("[WS_CLIENT] Cliente Socket.IO inicializado");
    log_info("[WS_CLIENT] Host: %s", {Json(core_->connection().host())});
}

SimpleWebSocketClient::~SimpleWebSocketClient() {
    // The core may outlive us on one of its threads; from here on it delivers
    // nothing, and a monitor left running ends at once rather than keep a
    // connection alive that nobody owns.
    core_->handoff().detach_owner();
    core_->monitor().retire_monitor();
}

void SimpleWebSocketClient::update_client_browser_settings(const Json& settings) {
    // The qualified name picks the free function; inside the class the bare name would find this
    // method instead.
    stelvane::update_client_browser_settings(*core_, settings);
}

void SimpleWebSocketClient::_inject_island_event_slot(const QString& event, const Json& payload) {
    core_->handoff()._inject_island_event_slot(event.toStdString(), payload);
}

}  // namespace stelvane
