#pragma once
// What the neighbours the island hosts (the chat panel, dictation and
// push-to-talk) need from the overlay they act for, on top of what the
// island window's behaviour needs: the island page's events, the backend
// client and a fresh token for it, the chat panel's settings and the
// interface language, the page server's port, the island's conversation
// operations and the dictation host. UI thread only, except where marked.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "island/window/island_window_host.h"

namespace stelvane {

class BackendClientCore;
class OverlayDictationHost;
class SimpleWebSocketClient;

class IslandHostsHost : public IslandWindowHost {
public:
    // Any thread.
    virtual void inject_island_event(const std::string& event, const Json& payload = Json()) = 0;
    virtual SimpleWebSocketClient* ws_client() const = 0;
    // Any thread: the client's shared core, or none.
    virtual std::shared_ptr<BackendClientCore> client_core() const = 0;
    // The stored token, renewed when it has expired; none without one.
    virtual std::optional<std::string> fresh_backend_token() = 0;

    virtual const Json& chat_widget_settings() const = 0;
    virtual void set_chat_widget_settings(Json settings) = 0;
    virtual std::string ui_language() const = 0;
    virtual int server_port() const = 0;

    // The island's conversation with the backend, as its own page sends it.
    virtual bool send_conversation_message_from_ui(const std::string& text, const std::string& attachment_json) = 0;
    virtual bool send_conversation_approval_from_ui(const std::string& approval_id, bool approved,
                                                    bool remember_for_action) = 0;
    virtual bool request_conversation_commands_from_ui() = 0;

    // None in an overlay built without one.
    virtual OverlayDictationHost* dictation() const = 0;
};

// A host that reads as none once its window is gone: what a deferred call, a
// worker's late answer or a page's late answer holds.
class IslandHostsPointer {
public:
    IslandHostsPointer() = default;
    IslandHostsPointer(IslandHostsHost* host) : host_(host), window_(host ? &host->island_window() : nullptr) {}

    IslandHostsHost* get() const { return window_ ? host_ : nullptr; }
    IslandHostsHost* operator->() const { return get(); }
    IslandHostsHost& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    IslandHostsHost* host_ = nullptr;
    QPointer<QWidget> window_;
};

}  // namespace stelvane
