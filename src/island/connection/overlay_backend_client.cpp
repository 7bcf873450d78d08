#include "island/connection/overlay_backend_client.h"

#include <QTimer>
#include <chrono>

#include "app/config/config.h"
#include "app/helpers/chat_widget_config.h"
#include "app/storage/user_storage.h"
#include "backend/backend_client_core.h"
#include "backend/backend_event_handlers.h"
#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"
#include "island/connection/backend_token_expiry.h"
#include "island/connection/island_backend_view.h"
#include "island/connection/overlay_retry_dialog.h"
#include "island/overlay_parts.h"
#include "island/overlay_subsystems.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

constexpr const char* kWatchdogName = "_category_config_watchdog";

double system_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A stream id as text: texts as they are, numbers in Python's str() form.
std::string stream_id_text(const Json& id) {
    if (id.is_string()) return id.get<std::string>();
    return py_str(id);
}

bool stream_id_empty(const Json& id) {
    return id.is_null() || (id.is_string() && id.get<std::string>().empty());
}

}  // namespace

OverlayBackendClient& OverlayBackendClient::of(TransparentOverlay& overlay) {
    return overlay.parts().backend_client();
}

OverlayBackendClient::OverlayBackendClient(TransparentOverlay& overlay) : QObject(nullptr), overlay_(overlay) {}

double OverlayBackendClient::now() const {
    return clock_ ? clock_() : system_now();
}

void OverlayBackendClient::schedule_tray_sync() {
    QPointer<TransparentOverlay> overlay(&overlay_);
    QTimer::singleShot(0, &overlay_, [overlay] {
        guarded("tray sync", [&] {
            if (overlay) overlay->subsystems().tray->_update_tray_connect_action(*overlay);
        });
    });
}

void OverlayBackendClient::initialize_websocket_monitor() {
    try {
        print_line("[WS_MONITOR] Inicializando monitor WebSocket...");
        print_line("[WS_MONITOR] Host configurado: " + config().SOCKET_HOST);
        const std::optional<std::string> token = get_fresh_jwt();
        if (!token || token->empty()) {
            print_line("[WS_MONITOR] ⚠️ No hay JWT disponible, monitor deshabilitado");
            overlay_.set_ws_client(nullptr);
            return;
        }
        const TokenExpiry expiry = judge_token_expiry(*token, now());
        switch (expiry.verdict) {
            case TokenExpiry::Verdict::Unreadable:
                print_line("[WS_MONITOR] ⚠️ No se pudo verificar JWT: " + expiry.error);
                break;
            case TokenExpiry::Verdict::Expired: {
                print_line("[WS_MONITOR] ⚠️ JWT expirado el " + local_date_time_text(expiry.exp));
                print_line("[WS_MONITOR] Borrando sesión y mostrando login...");
                user_storage().clear_user_data();
                overlay_.set_ws_client(nullptr);
                QPointer<TransparentOverlay> overlay(&overlay_);
                QTimer::singleShot(100, &overlay_, [overlay] {
                    guarded("show login window", [&] {
                        if (overlay) overlay->subsystems().controller->show_login_window(*overlay);
                    });
                });
                return;
            }
            case TokenExpiry::Verdict::Valid:
                print_line("[WS_MONITOR] ✅ JWT válido hasta " + local_date_time_text(expiry.exp));
                break;
            case TokenExpiry::Verdict::NotJudged:
                break;
        }
        const OverlayEnvironment& env = overlay_.environment();
        BackendClientEnvironment client_env =
            env.backend_client_environment ? env.backend_client_environment() : BackendClientEnvironment{};
        auto client = std::make_unique<SimpleWebSocketClient>(
            token, std::nullopt, overlay_.backend_view(), overlay_.client_browser_settings(), std::move(client_env));
        wire(*client);
        overlay_.set_ws_client(std::move(client));
        schedule_tray_sync();
        print_line("[WS_MONITOR] 🔄 WebSocket creado, esperando que webview esté listo...");
    } catch (...) {
        print_line("[WS_MONITOR] ❌ Error inicializando monitor: " + current_exception_message());
        overlay_.set_ws_client(nullptr);
    }
}

void OverlayBackendClient::wire(SimpleWebSocketClient& client) {
    // Every slot runs on the UI thread: the client lives there, so its
    // signals from its own threads arrive queued.
    QPointer<OverlayBackendClient> self(this);
    QPointer<TransparentOverlay> overlay(&overlay_);
    connect(&client, &SimpleWebSocketClient::connection_failed_after_retries, this,
            [this] { guarded("connection_failed_after_retries", [&] { _on_websocket_retries_exhausted(); }); });
    connect(&client, &SimpleWebSocketClient::connection_state_changed, this, [this](bool connected) {
        guarded("connection_state_changed", [&] { _on_ws_connection_state_changed(connected); });
    });
    connect(&client, &SimpleWebSocketClient::stream_id_changed, this,
            [this](const Json& id) { guarded("stream_id_changed", [&] { _on_ws_stream_id_changed(id); }); });
    connect(&client, &SimpleWebSocketClient::preferences_updated_signal, this, [this](const Json& payload) {
        guarded("preferences_updated_signal",
                [&] { overlay_.subsystems().controller->_on_preferences_updated(overlay_, payload); });
    });
    connect(&client, &SimpleWebSocketClient::important_event_signal, &overlay_,
            &TransparentOverlay::_on_important_event);
    connect(&client, &SimpleWebSocketClient::session_invalidated, this, [this](const QString& reason) {
        guarded("session_invalidated",
                [&] { overlay_.subsystems().controller->_on_ws_session_invalidated(overlay_, reason.toStdString()); });
    });
    connect(&client, &SimpleWebSocketClient::connect_twitch_requested, this,
            [this] { guarded("connect_twitch_requested", [&] { prompt_connect_twitch(); }); });
}

std::optional<std::string> OverlayBackendClient::get_fresh_jwt() {
    try {
        UserStorage& storage = user_storage();
        if (storage.is_token_expired() && storage.recover_session_once()) {
            // The client's core, not the Qt object: this may run on any thread.
            if (auto core = overlay_.client_core()) core->connection().set_jwt_token(storage.get_jwt());
        }
        return storage.get_jwt();
    } catch (...) {
        log_error("get_fresh_jwt failed: %s", {Json(current_exception_message())});
        return std::nullopt;
    }
}

void OverlayBackendClient::_on_ws_connection_state_changed(bool connected) {
    if (connected) {
        // The backend took the token: the next rejection may be recovered again.
        overlay_._session_recovery_unconfirmed = false;
        OverlayRetryDialog::of(overlay_).close_for_restored_connection();
    }
    if (!connected) {
        try {
            SimpleWebSocketClient* client = overlay_.ws_client();
            const BackendConnectionState* state = client ? &client->core().connection() : nullptr;
            const bool preserve = client && client->core().handler_state().preserve_stream_on_disconnect();
            OverlayController& controller = *overlay_.subsystems().controller;
            if (!preserve) {
                if (controller.stream_capture_running(overlay_))
                    print_line("[STREAM_CAPTURE] ⛔ Conexión WS perdida (no transitoria): cerrando captura local");
                controller._stop_capture_and_clear_active(overlay_, "ws_non_transient_disconnect", true);
            }
            if (!preserve && state && state->has_connected_once() && !state->auto_reconnect_allowed())
                overlay_.show_island_backend_reconnect("ws_connection_lost");
        } catch (...) {
            log_exception("[STREAM_CAPTURE] Error cerrando captura tras desconexión WS: %s",
                          {Json(current_exception_message())});
        }
    }
    schedule_tray_sync();
}

void OverlayBackendClient::_on_ws_stream_id_changed(const Json& stream_id) {
    OverlayController& controller = *overlay_.subsystems().controller;
    const bool empty = stream_id_empty(stream_id);
    overlay_.inject_chat_widget_event("chat:widget:stream",
                                      {{"streamId", empty ? std::string() : py_strip(stream_id_text(stream_id))}});
    if (empty) {
        controller._stop_capture_and_clear_active(overlay_, "backend_stream_id_cleared", true);
        controller.forget_auto_opened_console(overlay_);
    } else {
        const std::string id = stream_id_text(stream_id);
        controller.set_active_stream_id(overlay_, id);
        controller._maybe_auto_open_console(overlay_, id);
        SimpleWebSocketClient* client = overlay_.ws_client();
        const Json& chat = overlay_.chat_widget_settings();
        const bool chat_enabled = chat_setting_enabled(chat);
        if (chat_enabled && client && client->core().connection().connected()) {
            std::weak_ptr<BackendClientCore> weak = client->shared_core();
            QTimer::singleShot(0, &overlay_, [weak] {
                guarded("connect_twitch_chat", [&] {
                    auto core = weak.lock();
                    if (core && core->handlers()) core->handlers()->connect_twitch_chat(*core);
                });
            });
        }
    }
    schedule_tray_sync();
    QPointer<TransparentOverlay> overlay(&overlay_);
    QTimer::singleShot(0, &overlay_, [overlay] {
        guarded("live icon sync", [&] {
            if (overlay) overlay->subsystems().controller->_sync_live_icon(*overlay);
        });
    });
}

void OverlayBackendClient::_on_websocket_retries_exhausted() {
    SimpleWebSocketClient* client = overlay_.ws_client();
    if (client && client->core().connection().session_invalidated_flag()) {
        print_line("[WS_MONITOR] 🔐 Reconexión omitida: sesión inválida");
        return;
    }
    overlay_.show_island_backend_reconnect("auto_retries_exhausted");
}

void OverlayBackendClient::prompt_connect_twitch() {
    try {
        if (overlay_.subsystems().controller->connect_window_open(overlay_)) return;
        const double at = now();
        if (at - _last_connect_twitch_prompt < TWITCH_PROMPT_INTERVAL_SEC) return;
        _last_connect_twitch_prompt = at;
        overlay_.subsystems().tray->show_connect_twitch_prompt(overlay_);
        print_line("[CONNECT] Aviso de conexión de Twitch mostrado (sin twitchUserId)");
    } catch (...) {
        print_line("[CONNECT] Error mostrando aviso de conexión de Twitch: " + current_exception_message());
    }
}

void OverlayBackendClient::start_websocket_monitor() {
    SimpleWebSocketClient* client = overlay_.ws_client();
    if (!client) {
        print_line("[WS_MONITOR] ❌ Cliente WebSocket no disponible");
        return;
    }
    client->start_monitoring();
    print_line("[WS_MONITOR] 📊 Monitor iniciado");
}

void OverlayBackendClient::stop_websocket_monitor() {
    SimpleWebSocketClient* client = overlay_.ws_client();
    if (!client) {
        print_line("[WS_MONITOR] ❌ Cliente WebSocket no disponible");
        return;
    }
    client->stop_monitoring();
    print_line("[WS_MONITOR] 📊 Monitor detenido");
}

void OverlayBackendClient::_trigger_configure_stream() {
    SimpleWebSocketClient* client = overlay_.ws_client();
    const std::optional<std::string> stream_id =
        client ? client->core().handler_state().current_stream_id() : std::nullopt;
    if (!client || !client->core().connection().connected() || !stream_id || stream_id->empty()) {
        log_warning("[MENU] configure-stream: not connected / no stream");
        return;
    }
    try {
        if (!client->core().sio()) {
            log_warning("[MENU] configure-stream: ws sin sio");
            return;
        }
        overlay_.inject_island_event("activate-ai", {{"hold", true}, {"owner", "category"}});
        if (configure_watchdog_) {
            configure_watchdog_->stop();
            configure_watchdog_->deleteLater();
        }
        auto* watchdog = new QTimer(client);
        configure_watchdog_ = watchdog;
        watchdog->setObjectName(kWatchdogName);
        watchdog->setSingleShot(true);
        QPointer<TransparentOverlay> overlay(&overlay_);
        connect(watchdog, &QTimer::timeout, &overlay_, [overlay] {
            guarded("configure watchdog", [&] {
                if (overlay) overlay->inject_island_event("deactivate-ai", {{"owner", "category"}});
            });
        });
        watchdog->start(CONFIGURE_WATCHDOG_MS);
        const Json payload = {{"streamId", *stream_id}};
        std::string error;
        if (!client->core().emit_event("channel:configure-request", &payload, &error)) throw std::runtime_error(error);
        log_info("[MENU] configure-stream solicitado (stream=%s)", {Json(*stream_id)});
    } catch (...) {
        log_error("[MENU] configure-stream emit failed: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
