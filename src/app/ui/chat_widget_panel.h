#pragma once
// The chat panel as its host in the island overlay sees it, and the
// operations the host hands it for its page's requests. Callbacks left empty
// belong to features of later chat work: the panel treats them as inert.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json_fwd.h"

class QWidget;
class QScreen;
class QWebEnginePage;

namespace stelvane {

struct ChatWidgetCallbacks {
    std::function<QScreen*()> screen_provider;
    std::function<bool(const std::string& text, const std::string& reply_parent_message_id)> send_channel;
    std::function<bool(const std::string& text, const std::string& attachment_json)> send_copilot;
    std::function<bool(const std::string& approval_id, bool approved, bool remember_for_action)> send_approval;
    std::function<bool(const std::string& action, const std::string& user_id, const std::string& message_id,
                       std::int64_t duration_seconds, const std::string& reason)>
        moderate_message;
    std::function<bool()> request_commands;
    std::function<bool(const std::string& user_id)> follow_user;
    std::function<bool(const std::string& login)> lookup_user;
    std::function<bool(const std::string& message, const std::string& color)> send_announcement;
    std::function<bool(const Json& settings)> update_chat_settings;
    std::function<bool(const std::string& action, const std::string& value)> execute_builtin_chat_command;
    std::function<bool(const std::string& channel)> open_streamlink;
    std::function<bool(const std::string& url, bool include_thumbnail)> request_link_preview;
    std::function<bool(const std::string& url)> open_external_url;
    std::function<bool()> request_moderation_authorization;
    // Blocking; called on a worker thread of its own. Null when there is no profile.
    std::function<Json(const std::string& user_id)> fetch_viewer_profile;
    std::function<void(const std::string& lang, const std::optional<std::string>& device_id)> start_voice_dictation;
    std::function<void()> stop_voice_dictation;
    std::function<std::string()> get_system_voice_lang;
    std::function<void(const Json& settings)> settings_changed;
    std::function<void()> close_widget;
    std::function<void()> geometry_changed;
};

class ChatWidgetPanel {
public:
    virtual ~ChatWidgetPanel() = default;
    // The panel window: it deletes itself some time after shutdown().
    virtual QWidget* panel_window() = 0;
    // Drops blank names and everything once shutting down.
    virtual void push_event(const std::string& event, const Json& payload) = 0;
    virtual void update_settings(const Json& settings, bool persist) = 0;
    // The channel's chat modes, relayed to the backend; false when they did not leave.
    virtual bool update_chat_settings(const Json& settings) = 0;
    // Shows the window collapsed, then slides the panel out.
    virtual void show_panel() = 0;
    virtual void shutdown() = 0;

    // What the island keeps in step with the panel: its placement after a
    // display change, its topmost band, its appearance and its glass. The
    // defaults suit a panel without a window system.
    // Places the window from the settings on its monitor (at once, or sliding).
    virtual void reposition(bool immediate = true) { (void)immediate; }
    // Sends the page its configuration.
    virtual void push_config() {}
    // True only when the window system applied the change.
    virtual bool set_stack_topmost(bool topmost) {
        (void)topmost;
        return false;
    }
    // The content's x inside the window: 0 when fully out, towards the monitor edge as it slides in.
    virtual int content_offset() const { return 0; }
    virtual std::string anchor_side() const { return "right"; }
    // The page shown (dictation started from it reports to it); none without a window.
    virtual QWebEnginePage* page() const { return nullptr; }
    // Whether an event pushed now finds room on the road to the page. While
    // there is none, the host keeps its events, and pushes them when the
    // listener says that the road took some.
    virtual bool has_event_room() const { return true; }
    virtual void set_event_room_listener(std::function<void()> listener) { (void)listener; }
};

}  // namespace stelvane
