#pragma once
// The island overlay's chat widget host: whether a chat panel exists, its
// construction with the operations its page may ask for, the replay of the
// events that arrived while there was none, the confirmed chat modes kept in
// the settings, and its shutdown. User-interface thread only.
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/ui/chat_widget_panel.h"
#include "base/json.h"
#include "island/hosts/chat_glass.h"
#include "island/hosts/island_hosts_host.h"
#include "island/hosts/overlay_chat_host.h"

namespace stelvane {

class ChatGlassSync;

// What a profile lookup needs, safe to carry to a worker thread: the API
// host, and the overlay only as a guarded pointer followed on the UI thread.
struct ViewerProfileSource {
    std::string api_host;
    IslandHostsPointer overlay;
};

// The backend's Twitch moderation consent page: the API host without its
// trailing "/", the token percent-encoded (only "-._~" and ASCII letters and
// digits kept) and the desktop client's tag.
std::string twitch_moderation_consent_url(const std::string& api_host, const std::string& token);

class ChatWidgetHost : public OverlayChatHost {
public:
    static constexpr std::size_t EVENT_BUFFER_SIZE = 300;
    // Events kept while the panel's road to its page is full (a raid's
    // burst); past this many the oldest give way.
    static constexpr std::size_t HELD_EVENTS_MAX = 2000;
    // The rows the panel's feed holds: a longer history is cut to its newest.
    static constexpr std::size_t CHAT_HISTORY_MAX_MESSAGES = 500;
    static constexpr int APPEARANCE_DELAY_MS = 1200;
    static constexpr int APPEARANCE_LATE_DELAY_MS = 3500;
    static constexpr int LANGUAGE_REPUSH_DELAY_MS = 1200;

    using PanelFactory = std::function<ChatWidgetPanel*(IslandHostsHost& overlay, const std::string& html_url,
                                                        const Json& settings, ChatWidgetCallbacks callbacks)>;
    // An empty factory builds the program's panel window.
    explicit ChatWidgetHost(PanelFactory factory = {});
    // Its glass filter (the overlay's child) may outlive it: it goes with it.
    ~ChatWidgetHost() override;

    void show_chat_widget(IslandHostsHost& overlay) override;
    void inject_chat_widget_event(IslandHostsHost& overlay, const std::string& event, const Json& payload) override;
    void set_chat_widget_enabled(IslandHostsHost& overlay, bool enabled) override;
    void _shutdown_chat_widget(IslandHostsHost& overlay) override;
    void _release_chat_widget(IslandHostsHost& overlay) override;
    void reposition_chat_widget(IslandHostsHost& overlay) override;
    bool set_chat_widget_stack_topmost(IslandHostsHost& overlay, bool topmost) override;
    // appearance "dark" or "glass"; empty: the island's preference.
    void apply_chat_appearance(IslandHostsHost& overlay, const std::string& appearance) override;
    // The glass follows the panel's visible card, or hides.
    void _sync_chat_glass(IslandHostsHost& overlay);

    ChatWidgetPanel* _create_chat_widget(IslandHostsHost& overlay);
    void _save_chat_widget_settings(IslandHostsHost& overlay);
    void _on_chat_widget_settings_changed(IslandHostsHost& overlay, const Json& settings);
    void _persist_confirmed_twitch_chat_settings(IslandHostsHost& overlay, const Json& payload);
    // The chat page's dictation start: the panel's page receives what it dictates.
    void _start_chat_voice_dictation(IslandHostsHost& overlay, const std::string& language,
                                     const std::optional<std::string>& device_id);

    // The chat page's relays to the backend client.
    bool send_twitch_chat_message_from_ui(IslandHostsHost& overlay, const std::string& text,
                                          const std::string& reply_parent_message_id = "");
    bool send_twitch_moderation_from_ui(IslandHostsHost& overlay, const std::string& action, const std::string& user_id,
                                        const std::string& message_id = "", std::int64_t duration_seconds = 0,
                                        const std::string& reason = "");
    bool send_twitch_follow_from_ui(IslandHostsHost& overlay, const std::string& target_user_id);
    bool lookup_twitch_user_from_ui(IslandHostsHost& overlay, const std::string& login);
    bool send_twitch_announcement_from_ui(IslandHostsHost& overlay, const std::string& message,
                                          const std::string& color = "purple");
    bool send_twitch_chat_settings_from_ui(IslandHostsHost& overlay, const Json& settings);
    bool execute_twitch_chat_command_from_ui(IslandHostsHost& overlay, const std::string& action,
                                             const std::string& value = "");
    bool request_chat_link_preview_from_ui(IslandHostsHost& overlay, const std::string& url,
                                           bool include_thumbnail = false);

    // Viewer profiles: the panel's user card and the island's avatars, and the
    // island's request to open a viewer's card in the panel.
    // Any thread (workers only: it blocks up to the request's time-out).
    static Json _fetch_viewer_profile_async(const ViewerProfileSource& source, const std::string& twitch_user_id);
    ViewerProfileSource viewer_profile_source(IslandHostsHost& overlay) const;
    void request_island_viewer_profile(IslandHostsHost& overlay, const std::string& twitch_user_id) override;
    static void _deliver_island_viewer_profile(IslandHostsHost& overlay, const std::string& user_id,
                                               const Json& profile);
    void open_chat_user_card(IslandHostsHost& overlay, const std::string& twitch_user_id,
                             const std::string& display_name) override;

    // What leaves the program: chat links, Streamlink, the moderation consent.
    bool open_chat_external_url_from_ui(IslandHostsHost& overlay, const std::string& url);
    bool open_streamlink_from_ui(IslandHostsHost& overlay, const std::string& channel);
    bool request_twitch_moderation_authorization_from_ui(IslandHostsHost& overlay);

    ChatWidgetPanel* chat_widget() const { return panel_; }
    ChatGlass* chat_vibrancy() const { return glass_.get(); }
    // The glass each new panel gets (the program's by default).
    void set_glass_factory(ChatGlassFactory factory) { glass_factory_ = std::move(factory); }
    const std::deque<std::pair<std::string, Json>>& _chat_widget_event_buffer() const { return buffer_; }
    std::size_t _held_chat_widget_events() const { return held_.size(); }
    // Set once the island overlay has been shut down: no panel is built any more.
    void set_overlay_shutdown(bool value) { overlay_shutdown_ = value; }

private:
    ChatWidgetCallbacks callbacks_for(IslandHostsHost& overlay);
    void bind_profile_and_browser_callbacks(ChatWidgetCallbacks& callbacks, IslandHostsHost& overlay);
    // `payload` is read when the push is made.
    void push_later(IslandHostsHost& overlay, int delay_ms, const std::string& event, std::function<Json()> payload);
    // The held events, oldest first, as far as the panel's road has room.
    void push_held();

    PanelFactory factory_;
    ChatWidgetPanel* panel_ = nullptr;
    ChatGlassFactory glass_factory_ = make_chat_vibrancy;
    std::unique_ptr<ChatGlass> glass_;
    QPointer<ChatGlassSync> glass_sync_;
    std::deque<std::pair<std::string, Json>> buffer_;
    std::deque<std::pair<std::string, Json>> held_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // the panels' room listeners outlive no host
    Json last_stream_;  // the last "chat:widget:stream" payload, replayed to every new panel
    bool overlay_shutdown_ = false;
};

}  // namespace stelvane
