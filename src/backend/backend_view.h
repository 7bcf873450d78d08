#pragma once
// What the backend client needs of the island overlay that owns it (its view
// reference). The overlay implements this with a small adapter; the client
// never sees an overlay header. Operations marked "any thread" must only post
// to the overlay's thread and return.
#include <string>

#include "base/json_fwd.h"

class QObject;

namespace stelvane {

class BackendView {
public:
    virtual ~BackendView() = default;

    // The overlay's QObject: hand-offs to the view run on its thread and are
    // dropped once it is destroyed.
    virtual QObject* view_context() = 0;

    // UI thread (the client's island slot): the overlay's own gated, queued island push.
    virtual void inject_island_event(const std::string& event, const Json& payload) = 0;

    // Any thread.
    virtual void release_island_idle() = 0;
    virtual void show_island_backend_reconnect(const std::string& reason) = 0;
    // Any thread: the overlay's non-blocking connect sequence is running.
    virtual bool ws_connect_sequence_active() const = 0;

    // The chat widget host. A view without it gets no chat widget connection.
    virtual bool offers_chat_widget_events() const = 0;
    // UI thread.
    virtual void inject_chat_widget_event(const std::string& event, const Json& payload) = 0;

    // Any thread: a warning balloon of the tray icon, shown on the UI thread;
    // nothing when the overlay has no tray icon.
    virtual void show_tray_warning(const std::string& title, const std::string& text, int duration_ms) {
        (void)title;
        (void)text;
        (void)duration_ms;
    }
};

}  // namespace stelvane
