#pragma once
// The backend client: the realtime connection to the backend (Socket.IO over
// WebSocket), its token check and endpoint probe, the handler table of every
// backend event, and the hand-off of what arrives to the UI thread.
//
// A Qt object living on the UI thread, in front of a shared core that the
// client's threads hold (core()). Signals emitted from another thread reach
// their receivers queued on the UI thread, in the order of emission; emitted
// on the UI thread they run at once. Once this object is gone the core's
// threads may finish their work, but nothing reaches the UI any more.
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "backend/backend_client_core.h"
#include "base/json.h"

namespace stelvane {

class SimpleWebSocketClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimpleWebSocketClient)

public:
    // Never connects. host: none or empty means SOCKET_HOST. With a view the
    // island signal goes to _inject_island_event_slot, and the chat widget
    // signal to the view's chat host when it has one.
    explicit SimpleWebSocketClient(std::optional<std::string> jwt_token = std::nullopt,
                                   std::optional<std::string> host = std::nullopt,
                                   std::shared_ptr<BackendView> webview_ref = nullptr,
                                   const Json& client_browser_settings = Json(),
                                   BackendClientEnvironment environment = {}, QObject* parent = nullptr);
    ~SimpleWebSocketClient() override;

    BackendClientCore& core() const { return *core_; }
    std::shared_ptr<BackendClientCore> shared_core() const { return core_; }

    // Blocks up to the token check, the probe and the namespace wait: call it
    // from a worker thread (or knowingly from the UI thread).
    bool connect() { return core_->connector().connect(); }
    // Closes the connection on the program's own initiative and ends the monitor.
    void disconnect() { core_->events().disconnect(); }
    Json get_status() const { return core_->events().get_status(); }
    void reset_reconnection_attempts() { core_->connection().reset_reconnection_attempts(); }

    // The monitor thread: started once the first connect succeeded; stopping
    // does not wait for it, but its waits end at once.
    void start_monitoring() { core_->monitor().start_monitoring(); }
    void stop_monitoring() { core_->monitor().stop_monitoring(); }

    void inject_island_event(const std::string& event, const Json& payload = Json()) {
        core_->handoff().inject_island_event(event, payload);
    }
    void inject_chat_widget_event(const std::string& event, const Json& payload = Json()) {
        core_->handoff().inject_chat_widget_event(event, payload);
    }
    void request_status() { core_->handoff().request_status(); }

    // ---- The producer conversation and Twitch chat (UI thread; true when emitted).
    bool send_conversation_message(const Json& text, const Json& attachment = Json()) {
        return core_->conversation().send_conversation_message(text, attachment);
    }
    bool send_conversation_approval(const Json& approval_id, bool approved, bool remember_for_action = false) {
        return core_->conversation().send_conversation_approval(approval_id, approved, remember_for_action);
    }
    bool request_conversation_history() { return core_->conversation().request_conversation_history(); }
    bool request_conversation_commands() { return core_->conversation().request_conversation_commands(); }
    bool connect_twitch_chat() { return core_->twitch_chat().connect_twitch_chat(); }
    bool send_twitch_chat_message(const Json& text, const Json& reply_parent_message_id = Json("")) {
        return core_->twitch_chat().send_twitch_chat_message(text, reply_parent_message_id);
    }
    bool send_twitch_moderation_action(const Json& action, const Json& user_id, const Json& message_id = Json(""),
                                       std::int64_t duration_seconds = 0, const Json& reason = Json("")) {
        return core_->twitch_chat().send_twitch_moderation_action(action, user_id, message_id, duration_seconds,
                                                                  reason);
    }
    void set_webview_ref(std::shared_ptr<BackendView> view) { core_->set_webview_ref(std::move(view)); }
    // The overlay's merged copy of the browser tool's settings (UI thread); failures reach the caller.
    void update_client_browser_settings(const Json& settings);

signals:
    void island_event_signal(const QString& event, const Json& payload);
    void chat_widget_event_signal(const QString& event, const Json& payload);
    void connection_failed_after_retries();
    void connection_state_changed(bool connected);
    void stream_id_changed(const Json& stream_id);  // a text, or null
    void preferences_updated_signal(const Json& payload);
    void important_event_signal();
    void session_invalidated(const QString& reason);
    void connect_twitch_requested();

public slots:
    void _inject_island_event_slot(const QString& event, const Json& payload);

private:
    std::shared_ptr<BackendClientCore> core_;
};

}  // namespace stelvane
