#pragma once
// The island overlay as the backend client's view reference, reached through
// its connection host. The client holds this adapter, never the overlay: once
// the overlay is gone (detach) every call does nothing, from whichever thread
// it comes.
#include <mutex>

#include "backend/backend_view.h"

namespace stelvane {

class IslandConnectionHost;

class IslandBackendView final : public BackendView {
public:
    explicit IslandBackendView(IslandConnectionHost* host);
    IslandBackendView(const IslandBackendView&) = delete;
    IslandBackendView& operator=(const IslandBackendView&) = delete;

    // The overlay's destructor, before anything of it is torn down.
    void detach();

    QObject* view_context() override;
    void inject_island_event(const std::string& event, const Json& payload) override;
    void release_island_idle() override;
    void show_island_backend_reconnect(const std::string& reason) override;
    bool ws_connect_sequence_active() const override;
    bool offers_chat_widget_events() const override { return true; }
    void inject_chat_widget_event(const std::string& event, const Json& payload) override;
    // A warning balloon on the island's tray icon; without one the text goes to the log.
    void show_tray_warning(const std::string& title, const std::string& text, int duration_ms) override;

private:
    // Held while an operation uses the overlay, so detach() waits for it; the
    // operations only flip flags or post to the UI thread, so none blocks long
    // (re-entrant: a UI-thread push may reach the client and come back).
    mutable std::recursive_mutex m_;
    IslandConnectionHost* host_;
    QObject* context_;
};

}  // namespace stelvane
