/*
 * Creates the island's backend client from a stored token and turns the client's signals into
 * island events, signals of the host's IslandConnectionEvents and reconnect prompts. Control
 * starts in initialize_websocket_monitor, which gets a token, judges it, then builds and wires a
 * client and hands it to the host; connecting is left to others. From then on the wired slots
 * react to connection and stream changes, reading the current client from the host each time. Work
 * that should wait for the running slot to end is posted with a timer bound to the island window,
 * so it is dropped with that window.
 */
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
#include "island/connection/island_connection_events.h"
#include "island/connection/island_connection_host.h"
#include "island/connection/overlay_retry_dialog.h"

namespace stelvane {

namespace {

constexpr const char* kWatchdogName = "_category_config_watchdog";

// The default clock. It is wall time, because a token's expiry is judged against it.
double system_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A stream id as text: texts as they are, numbers in Python's str() form.
std::string stream_id_text(const Json& id) {
    if (id.is_string()) return id.get<std::string>();
    // A numeric id 42 becomes "42".
    return py_str(id);
}

// Null and "" mean that no stream is active. A number is an id whatever its value, so 0 counts as
// a stream.
bool stream_id_empty(const Json& id) {
    return id.is_null() || (id.is_string() && id.get<std::string>().empty());
}

}  // namespace

OverlayBackendClient& OverlayBackendClient::of(IslandConnectionHost& host) {
    return host.backend_client();
}

OverlayBackendClient::OverlayBackendClient(IslandConnectionHost& host) : QObject(nullptr), host_(host) {}

// Token expiry and the Twitch prompt interval both read the time here, so set_clock moves both.
double OverlayBackendClient::now() const {
    return clock_ ? clock_() : system_now();
}

// Runs on the next turn of the event loop, once the current slot has finished changing state. The
// QPointer covers the events object going away before then.
void OverlayBackendClient::schedule_tray_sync() {
    QPointer<IslandConnectionEvents> events(&host_.connection_events());
    QTimer::singleShot(0, &host_.island_window(), [events] {
        guarded("tray sync", [&] {
            if (events) emit events->tray_sync_wanted();
        });
    });
}

// Leaves the host with a fully wired client or with none: the exits for a missing token, an
// expired token and an exception each set the client to null.
void OverlayBackendClient::initialize_websocket_monitor() {
    try {
        print_line("[WS_MONITOR] Inicializando monitor WebSocket...");
        print_line("[WS_MONITOR] Host configurado: " + config().SOCKET_HOST);
        // This may already have renewed the session, so the expiry check below sees the token that
        // is left after that attempt.
        const std::optional<std::string> token = get_fresh_jwt();
        if (!token || token->empty()) {
            print_line("[WS_MONITOR] ⚠️ No hay JWT disponible, monitor deshabilitado");
            host_.set_ws_client(nullptr);
            return;
        }
        const TokenExpiry expiry = judge_token_expiry(*token, now());
        switch (expiry.verdict) {
            // An unreadable expiry does not stop the start; the client is still created with this
            // token, as it is for NotJudged. Expired is the one verdict that returns early.
            case TokenExpiry::Verdict::Unreadable:
                print_line("[WS_MONITOR] ⚠️ No se pudo verificar JWT: " + expiry.error);
                break;
            case TokenExpiry::Verdict::Expired: {
                print_line("[WS_MONITOR] ⚠️ JWT expirado el " + local_date_time_text(expiry.exp));
                print_line("[WS_MONITOR] Borrando sesión y mostrando login...");
                user_storage().clear_user_data();
                host_.set_ws_client(nullptr);
                QPointer<IslandConnectionEvents> events(&host_.connection_events());
                // Posted 100 ms later because the sign-in replaces this island, and this method is
                // still running on its behalf.
                QTimer::singleShot(100, &host_.island_window(), [events] {
                    guarded("show login window", [&] {
                        if (events) emit events->login_wanted();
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
        // The factory is optional; without one the client gets a default-constructed environment.
        const OverlayEnvironment& env = host_.environment();
        BackendClientEnvironment client_env =
            env.backend_client_environment ? env.backend_client_environment() : BackendClientEnvironment{};
        auto client = std::make_unique<SimpleWebSocketClient>(token, std::nullopt, host_.backend_view(),
                                                              host_.client_browser_settings(), std::move(client_env));
        // Wiring comes before the handover, so whoever gets the client from the host finds its
        // signals connected. Moving the unique_ptr leaves the object at the same address, so the
        // connections stay valid.
        wire(*client);
        host_.set_ws_client(std::move(client));
        schedule_tray_sync();
        print_line("[WS_MONITOR] 🔄 WebSocket creado, esperando que webview esté listo...");
    } catch (...) {
        print_line("[WS_MONITOR] ❌ Error inicializando monitor: " + current_exception_message());
        host_.set_ws_client(nullptr);
    }
}

// Called once for each new client. With this object as the receiver, Qt removes the connections
// when either the client or this object is destroyed.
void OverlayBackendClient::wire(SimpleWebSocketClient& client) {
    // Every slot runs on the UI thread: the client lives there, so its
    // signals from its own threads arrive queued.
    IslandConnectionEvents* events = &host_.connection_events();
    connect(&client, &SimpleWebSocketClient::connection_failed_after_retries, this,
            [this] { guarded("connection_failed_after_retries", [&] { _on_websocket_retries_exhausted(); }); });
    connect(&client, &SimpleWebSocketClient::connection_state_changed, this, [this](bool connected) {
        guarded("connection_state_changed", [&] { _on_ws_connection_state_changed(connected); });
    });
    connect(&client, &SimpleWebSocketClient::stream_id_changed, this,
            [this](const Json& id) { guarded("stream_id_changed", [&] { _on_ws_stream_id_changed(id); }); });
    // The lambda keeps a plain pointer to the events object, which must therefore outlive these
    // connections.
    connect(&client, &SimpleWebSocketClient::preferences_updated_signal, this, [events](const Json& payload) {
        guarded("preferences_updated_signal", [&] { emit events->preferences_updated(payload); });
    });
    connect(&client, &SimpleWebSocketClient::important_event_signal, events, &IslandConnectionEvents::important_event);
    connect(&client, &SimpleWebSocketClient::session_invalidated, this, [events](const QString& reason) {
        guarded("session_invalidated", [&] { emit events->session_invalidated(reason.toStdString()); });
    });
    connect(&client, &SimpleWebSocketClient::connect_twitch_requested, this,
            [this] { guarded("connect_twitch_requested", [&] { prompt_connect_twitch(); }); });
}

std::optional<std::string> OverlayBackendClient::get_fresh_jwt() {
    try {
        UserStorage& storage = user_storage();
        // Recovery is tried only for an expired token; one still in date skips it. If recovery
        // fails, the stored token is returned as it is, and the caller has to judge its expiry.
        if (storage.is_token_expired() && storage.recover_session_once()) {
            // The client's core, not the Qt object: this may run on any thread.
            if (auto core = host_.client_core()) core->connection().set_jwt_token(storage.get_jwt());
        }
        return storage.get_jwt();
    } catch (...) {
        // A storage error gives the same result as having no token, so
        // initialize_websocket_monitor ends without a client.
        log_error("get_fresh_jwt failed: %s", {Json(current_exception_message())});
        return std::nullopt;
    }
}

// A connection closes the retry dialog and allows a later session recovery. A loss ends the local
// capture, unless the client's handler state asks to keep the stream, and may offer a reconnect.
void OverlayBackendClient::_on_ws_connection_state_changed(bool connected) {
    if (connected) {
        // The backend took the token: the next rejection may be recovered again.
        host_.set_session_recovery_unconfirmed(false);
        host_.retry_dialog().close_for_restored_connection();
    }
    if (!connected) {
        try {
            SimpleWebSocketClient* client = host_.ws_client();
            // With no client, state is null and preserve is false, so the capture is still stopped
            // but no reconnect is offered.
            const BackendConnectionState* state = client ? &client->core().connection() : nullptr;
            const bool preserve = client && client->core().handler_state().preserve_stream_on_disconnect();
            if (!preserve) {
                if (host_.stream_capture_running())
                    print_line("[STREAM_CAPTURE] ⛔ Conexión WS perdida (no transitoria): cerrando captura local");
                emit host_.connection_events().capture_stop_wanted("ws_non_transient_disconnect");
            }
            // The prompt needs a client that has connected before and no longer reconnects by
            // itself. A drop with automatic reconnection still allowed shows nothing here; if the
            // retries run out, _on_websocket_retries_exhausted shows it.
            if (!preserve && state && state->has_connected_once() && !state->auto_reconnect_allowed())
                host_.show_island_backend_reconnect("ws_connection_lost");
        } catch (...) {
            log_exception("[STREAM_CAPTURE] Error cerrando captura tras desconexión WS: %s",
                          {Json(current_exception_message())});
        }
    }
    // Outside the try block, so the tray is refreshed after a connect, a loss and a failure in the
    // handling of a loss.
    schedule_tray_sync();
}

// Id 42 sends "42" to the chat widget and to the active-stream and console signals. A null id
// sends the widget an empty streamId and stops the capture instead.
void OverlayBackendClient::_on_ws_stream_id_changed(const Json& stream_id) {
    IslandConnectionEvents& events = host_.connection_events();
    const bool empty = stream_id_empty(stream_id);
    host_.inject_chat_widget_event("chat:widget:stream",
                                   {{"streamId", empty ? std::string() : py_strip(stream_id_text(stream_id))}});
    if (empty) {
        // This signal also stands for clearing the active stream, so no active_stream_id_changed
        // with an empty id follows.
        emit events.capture_stop_wanted("backend_stream_id_cleared");
        emit events.console_auto_open_forgotten();
    } else {
        const std::string id = stream_id_text(stream_id);
        emit events.active_stream_id_changed(id);
        emit events.console_auto_open_wanted(id);
        SimpleWebSocketClient* client = host_.ws_client();
        const Json& chat = host_.chat_widget_settings();
        const bool chat_enabled = chat_setting_enabled(chat);
        if (chat_enabled && client && client->core().connection().connected()) {
            // The weak pointer keeps the posted call from prolonging the core's life. If the
            // client has been replaced and its core freed by then, the chat connection is skipped.
            std::weak_ptr<BackendClientCore> weak = client->shared_core();
            QTimer::singleShot(0, &host_.island_window(), [weak] {
                guarded("connect_twitch_chat", [&] {
                    auto core = weak.lock();
                    if (core && core->handlers()) core->handlers()->connect_twitch_chat(*core);
                });
            });
        }
    }
    schedule_tray_sync();
    QPointer<IslandConnectionEvents> live_events(&events);
    QTimer::singleShot(0, &host_.island_window(), [live_events] {
        guarded("live icon sync", [&] {
            if (live_events) emit live_events->live_icon_sync_wanted();
        });
    });
}

// An invalid session gets no reconnect offer, since retrying with the same session cannot help;
// that case is reported through session_invalidated.
void OverlayBackendClient::_on_websocket_retries_exhausted() {
    SimpleWebSocketClient* client = host_.ws_client();
    if (client && client->core().connection().session_invalidated_flag()) {
        print_line("[WS_MONITOR] 🔐 Reconexión omitida: sesión inválida");
        return;
    }
    host_.show_island_backend_reconnect("auto_retries_exhausted");
}

// Limits the prompt to one per 30 seconds. Shown at second 1000, a request at 1020 is dropped and
// one at 1031 is shown; dropped requests do not extend the wait.
void OverlayBackendClient::prompt_connect_twitch() {
    try {
        if (host_.connect_window_open()) return;
        const double at = now();
        if (at - _last_connect_twitch_prompt < TWITCH_PROMPT_INTERVAL_SEC) return;
        // Stored before the emit, so a request that arrives while the prompt is being opened
        // already falls within the interval.
        _last_connect_twitch_prompt = at;
        emit host_.connection_events().connect_twitch_prompt_wanted();
        print_line("[CONNECT] Aviso de conexión de Twitch mostrado (sin twitchUserId)");
    } catch (...) {
        print_line("[CONNECT] Error mostrando aviso de conexión de Twitch: " + current_exception_message());
    }
}

// Creating the client does not start its monitor; this separate step does, and without a client it
// only logs.
void OverlayBackendClient::start_websocket_monitor() {
    SimpleWebSocketClient* client = host_.ws_client();
    if (!client) {
        print_line("[WS_MONITOR] ❌ Cliente WebSocket no disponible");
        return;
    }
    client->start_monitoring();
    print_line("[WS_MONITOR] 📊 Monitor iniciado");
}

void OverlayBackendClient::stop_websocket_monitor() {
    SimpleWebSocketClient* client = host_.ws_client();
    if (!client) {
        print_line("[WS_MONITOR] ❌ Cliente WebSocket no disponible");
        return;
    }
    client->stop_monitoring();
    print_line("[WS_MONITOR] 📊 Monitor detenido");
}

// Asks the backend to configure the current stream. The connection, stream id and socket are
// checked before the island shows any activity, so a refused request leaves the page unchanged.
void OverlayBackendClient::_trigger_configure_stream() {
    SimpleWebSocketClient* client = host_.ws_client();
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
        // The hold is taken under the owner "category"; the watchdog must name the same owner to
        // release it.
        host_.inject_island_event("activate-ai", {{"hold", true}, {"owner", "category"}});
        // Stops the previous request's timer so that it cannot end the new hold early. With
        // requests at 0 s and 15 s, the release comes at 35 s and not at 20 s.
        if (configure_watchdog_) {
            configure_watchdog_->stop();
            configure_watchdog_->deleteLater();
        }
        auto* watchdog = new QTimer(client);
        configure_watchdog_ = watchdog;
        watchdog->setObjectName(kWatchdogName);
        watchdog->setSingleShot(true);
        // The timeout may come long after this call, so it goes through a pointer that reads as
        // none once the window is gone.
        IslandConnectionPointer host(&host_);
        connect(watchdog, &QTimer::timeout, &host_.island_window(), [host] {
            guarded("configure watchdog", [&] {
                if (host) host->inject_island_event("deactivate-ai", {{"owner", "category"}});
            });
        });
        // Started before the request is sent, so that a failed send still has its hold released
        // after 20000 ms.
        watchdog->start(CONFIGURE_WATCHDOG_MS);
        const Json payload = {{"streamId", *stream_id}};
        std::string error;
        // A false result becomes an exception, so a refused send and a thrown one end in the same
        // log entry.
        if (!client->core().emit_event("channel:configure-request", &payload, &error)) throw std::runtime_error(error);
        log_info("[MENU] configure-stream solicitado (stream=%s)", {Json(*stream_id)});
    } catch (...) {
        log_error("[MENU] configure-stream emit failed: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
