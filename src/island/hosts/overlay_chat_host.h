#pragma once
// The chat panel as the island overlay drives it: shown, moved with the
// island, stacked with it, fed the events meant for it, given the island's
// appearance, and taken down. The program's host is ChatWidgetHost. UI thread
// only.
#include <string>

#include "base/json_fwd.h"
#include "island/hosts/island_hosts_host.h"

namespace stelvane {

class OverlayChatHost {
public:
    virtual ~OverlayChatHost() = default;
    virtual void show_chat_widget(IslandHostsHost& overlay) = 0;
    // Re-anchors the chat panel on the island's monitor and pushes its configuration.
    virtual void reposition_chat_widget(IslandHostsHost& overlay) = 0;
    // The panel's set_stack_topmost: false while it is shutting down or when there is none.
    virtual bool set_chat_widget_stack_topmost(IslandHostsHost& overlay, bool topmost) = 0;
    // Takes the panel down; idempotent (the overlay's shutdown and clean-up).
    virtual void _shutdown_chat_widget(IslandHostsHost& overlay) = 0;
    // The overlay is being destroyed and deletes the panel itself, at once:
    // the host lets go of it and of whatever watches its window.
    virtual void _release_chat_widget(IslandHostsHost& overlay) = 0;
    virtual void apply_chat_appearance(IslandHostsHost& overlay, const std::string& appearance) = 0;
    virtual void inject_chat_widget_event(IslandHostsHost& overlay, const std::string& event, const Json& payload) = 0;
    virtual void request_island_viewer_profile(IslandHostsHost& overlay, const std::string& twitch_user_id) = 0;
    virtual void open_chat_user_card(IslandHostsHost& overlay, const std::string& twitch_user_id,
                                     const std::string& display_name) = 0;
    // The single switch of the panel (tray entry, pushed preferences, the panel's close control).
    virtual void set_chat_widget_enabled(IslandHostsHost& overlay, bool enabled) = 0;
};

}  // namespace stelvane
