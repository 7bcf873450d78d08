#pragma once
// What the island's backend connection needs from the overlay it acts for:
// the island window (the parent and context of its dialogs and timers), the
// island page's events and states, the backend client it holds, the
// settings and surroundings the client is made with, the connect sequence's
// flag, the connection's own parts as the overlay holds them, and two
// answers of the rooms above (a capture running, the connect window open).
// The rooms above are told only through the signals of connection_events().
// UI thread only, except where marked.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "base/json.h"
#include "island/overlay_environment.h"

namespace stelvane {

class BackendClientCore;
class IslandBackendView;
class IslandConnectionEvents;
class IslandEventQueue;
class OverlayBackendClient;
class OverlayConnectSequence;
class OverlayRetryDialog;
class SimpleWebSocketClient;

class IslandConnectionHost {
public:
    virtual ~IslandConnectionHost() = default;

    // The island window (the overlay's own widget).
    virtual QWidget& island_window() = 0;

    // Any thread.
    virtual void inject_island_event(const std::string& event, const Json& payload = Json()) = 0;
    virtual void release_island_idle() = 0;
    virtual void show_island_backend_reconnect(const std::string& reason = "") = 0;
    virtual void inject_chat_widget_event(const std::string& event, const Json& payload) = 0;
    virtual IslandEventQueue& event_queue() = 0;

    virtual SimpleWebSocketClient* ws_client() const = 0;
    virtual void set_ws_client(std::unique_ptr<SimpleWebSocketClient> client) = 0;
    // Any thread: the client's shared core, or none.
    virtual std::shared_ptr<BackendClientCore> client_core() const = 0;
    // The view reference a new client reports to.
    virtual std::shared_ptr<IslandBackendView> backend_view() const = 0;
    virtual Json client_browser_settings() const = 0;
    virtual const Json& chat_widget_settings() const = 0;
    virtual const OverlayEnvironment& environment() const = 0;

    // Any thread: whether a connect sequence runs (the client's monitor holds
    // back its own prompt meanwhile).
    virtual bool ws_connect_sequence_active() const = 0;
    virtual void set_ws_connect_sequence_active(bool active) = 0;
    // The backend took the token: the next rejection may be recovered again.
    virtual void set_session_recovery_unconfirmed(bool unconfirmed) = 0;

    virtual OverlayConnectSequence& connect_sequence() = 0;
    virtual OverlayRetryDialog& retry_dialog() = 0;
    virtual OverlayBackendClient& backend_client() = 0;
    virtual IslandConnectionEvents& connection_events() = 0;

    virtual bool stream_capture_running() = 0;
    virtual bool connect_window_open() = 0;
};

// A host that reads as none once its window is gone: what a deferred call holds.
class IslandConnectionPointer {
public:
    IslandConnectionPointer() = default;
    IslandConnectionPointer(IslandConnectionHost* host)
        : host_(host), window_(host ? &host->island_window() : nullptr) {}

    IslandConnectionHost* get() const { return window_ ? host_ : nullptr; }
    IslandConnectionHost* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    IslandConnectionHost* host_ = nullptr;
    QPointer<QWidget> window_;
};

}  // namespace stelvane
