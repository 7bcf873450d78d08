#pragma once
// The overlay's share of the preferences the backend pushes (the backend
// client has applied its own and passed the whole payload on through
// preferences_updated_signal): the interface language, the island's widget
// preferences, the chat widget's settings and the overlay's copy of the
// browser tool's settings, saved where they belong so that local settings
// follow the web frontend. UI thread.
#include <string>

#include "base/json.h"

namespace stelvane {

class ChatWidgetPanel;
class TransparentOverlay;

// What applying a push acts on; the overlay's own implementation is
// OverlayPreferencesAdapter. Any operation may throw: the push then stops there.
class OverlayPreferencesHost {
public:
    virtual ~OverlayPreferencesHost() = default;
    // Applies and persists the language the value names ("es"/"en" by prefix); anything else changes nothing.
    virtual void apply_language(const Json& value) = 0;

    virtual Json widget_settings() const = 0;
    virtual void set_widget_settings(Json settings) = 0;
    virtual void save_widget_config(const Json& settings) = 0;
    virtual void apply_opacity_from_settings() = 0;
    virtual void sync_auto_hide_live_state() = 0;
    virtual void apply_island_appearance(const Json& appearance) = 0;

    virtual Json chat_widget_settings() const = 0;
    virtual void set_chat_widget_settings(Json settings) = 0;
    virtual void save_chat_widget_settings(const Json& settings) = 0;
    // Saves the flag, syncs the tray and shows or shuts the panel down.
    virtual void set_chat_widget_enabled(bool enabled) = 0;
    virtual bool chat_panel_exists() const = 0;
    virtual void chat_panel_update_settings(const Json& settings) = 0;  // not persisted again
    virtual void chat_panel_update_chat_settings(const Json& chat_modes) = 0;

    virtual Json client_browser_settings() const = 0;
    virtual void set_client_browser_settings(Json settings) = 0;
    // Hands the record to the backend client; false when there is none.
    virtual bool update_backend_browser_settings(const Json& settings) = 0;
};

// The slot's body: applies one push (any value) in order, stopping at the
// first failure with the console line "[PREFERENCES] ❌ Error aplicando preferencias: …".
void apply_pushed_preferences(OverlayPreferencesHost& host, const Json& data);

// The island overlay as the host of a push.
class OverlayPreferencesAdapter final : public OverlayPreferencesHost {
public:
    explicit OverlayPreferencesAdapter(TransparentOverlay& overlay) : overlay_(overlay) {}
    void apply_language(const Json& value) override;
    Json widget_settings() const override;
    void set_widget_settings(Json settings) override;
    void save_widget_config(const Json& settings) override;
    void apply_opacity_from_settings() override;
    void sync_auto_hide_live_state() override;
    void apply_island_appearance(const Json& appearance) override;
    Json chat_widget_settings() const override;
    void set_chat_widget_settings(Json settings) override;
    void save_chat_widget_settings(const Json& settings) override;
    void set_chat_widget_enabled(bool enabled) override;
    bool chat_panel_exists() const override;
    void chat_panel_update_settings(const Json& settings) override;
    void chat_panel_update_chat_settings(const Json& chat_modes) override;
    Json client_browser_settings() const override;
    void set_client_browser_settings(Json settings) override;
    bool update_backend_browser_settings(const Json& settings) override;

private:
    ChatWidgetPanel* chat_panel() const;

    TransparentOverlay& overlay_;
};

}  // namespace stelvane
