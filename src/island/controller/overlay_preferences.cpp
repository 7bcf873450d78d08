/*
 * Merges one pushed set of preferences into the local ones and makes the running island follow.
 * apply_pushed_preferences unwraps the payload and runs the sections in a fixed order: language,
 * widget, chat, browser. Each of the last three reads the current settings from the host, combines
 * them with the incoming ones, stores the result and then refreshes whatever depends on it. The
 * adapter at the end maps these steps onto the overlay and its subsystems. A failure keeps what
 * earlier steps have applied and skips the rest.
 */
#include "island/controller/overlay_preferences.h"

#include <stdexcept>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/localization.h"
#include "app/helpers/widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "backend/client_browser_settings.h"
#include "backend/simple_websocket_client.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/hosts/chat_widget_host.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

// Tells a missing key (null pointer) from a key that holds JSON null (pointer to a null value).
// The pointer refers into the object, which must outlive it.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string python_bool(bool value) {
    return value ? "True" : "False";
}

void apply_widget(OverlayPreferencesHost& host, const Json& incoming) {
    const Json current = host.widget_settings();
    // The old appearance in normalized form, kept for the comparison at the end: the appearance is
    // applied again only if the merged one differs from it.
    const std::string previous = normalize_island_appearance(island_setting_appearance(current));
    Json merged = merge_widget_preferences(current, incoming);
    // Has to precede the opacity and auto-hide calls: they take no settings as argument and work
    // from what the host holds.
    host.set_widget_settings(merged);
    host.save_widget_config(merged);
    host.apply_opacity_from_settings();
    host.sync_auto_hide_live_state();
    if (island_setting_appearance(merged) != previous) host.apply_island_appearance(island_setting_appearance(merged));
    print_line("[PREFERENCES] ✅ Aplicadas y guardadas preferencias del widget");
}

void apply_chat_widget(OverlayPreferencesHost& host, const Json& incoming) {
    const Json current = host.chat_widget_settings();
    const bool was_enabled = chat_setting_enabled(current);
    // A shallow merge: an incoming nested object replaces the local one whole.
    Json combined = current.is_object() ? current : Json::object();
    // With {"a": 1, "b": {"x": 1, "y": 2}} held locally and {"b": {"x": 5}} pushed, the result
    // before normalization is {"a": 1, "b": {"x": 5}}: "a" survives, "y" does not.
    for (auto it = incoming.begin(); it != incoming.end(); ++it) combined[it.key()] = it.value();
    const Json merged = normalize_chat_widget_settings(combined);
    host.set_chat_widget_settings(merged);
    host.save_chat_widget_settings(merged);
    const bool enabled = chat_setting_enabled(merged);
    // A flipped flag goes through set_chat_widget_enabled, which deals with the panel itself. Only
    // when the flag is unchanged does an open panel need the new settings handed to it.
    if (enabled != was_enabled) {
        host.set_chat_widget_enabled(enabled);
    } else if (host.chat_panel_exists()) {
        host.chat_panel_update_settings(merged);
    }
    Json chat_modes = Json::object();
    // The push decides which mode keys are sent, the merged settings decide their values, so the
    // panel gets normalized values and hears nothing of modes the push left out.
    for (const char* key : CHAT_WIDGET_CHAT_MODE_KEYS)
        if (incoming.contains(key)) chat_modes[key] = merged.value(key, Json());
    // Asked again here because set_chat_widget_enabled may have opened or closed the panel since.
    if (!chat_modes.empty() && host.chat_panel_exists()) host.chat_panel_update_chat_settings(chat_modes);
    print_line("[PREFERENCES] ✅ Aplicadas preferencias de Chat");
}

void apply_client_browser(OverlayPreferencesHost& host, const Json& incoming) {
    const Json current = host.client_browser_settings();
    // A key present in the push wins even when its value is null; the local value is used only if
    // the key is absent.
    const auto pick = [&](const char* key) -> const Json* {
        if (const Json* v = member(incoming, key)) return v;
        return current.is_object() ? member(current, key) : nullptr;
    };
    const Json* port_value = pick("cdpPort");
    const auto port = py_int(port_value ? *port_value : Json(9222));
    // A pushed port that is unreadable or not positive falls to the default and not to the local
    // one: with 0 pushed and 9333 held, the result is 9222.
    const std::int64_t cdp_port = port && *port > 0 ? *port : 9222;
    Json allowlist = default_browser_url_allowlist();
    // A pushed list counts only if it is an array, and an empty array does replace the local list.
    // Otherwise a local value that is not null is kept, and the default list is the last resort.
    if (const Json* given = member(incoming, "browserUrlAllowlist"); given && given->is_array()) {
        allowlist = *given;
    } else if (const Json* kept = current.is_object() ? member(current, "browserUrlAllowlist") : nullptr;
               kept && !kept->is_null()) {
        allowlist = *kept;
    }
    const auto flag = [&](const char* key) {
        const Json* v = pick(key);
        return v && py_truthy(*v);
    };
    // Built from nothing, so the record holds exactly these five keys and any other key in the
    // current settings is dropped.
    Json settings = Json::object();
    settings["enabled"] = flag("enabled");
    settings["allowSystemChromeLaunch"] = flag("allowSystemChromeLaunch");
    settings["showBrowserWindow"] = flag("showBrowserWindow");
    settings["cdpPort"] = cdp_port;
    settings["browserUrlAllowlist"] = allowlist;
    host.set_client_browser_settings(settings);
    // The result is ignored: without a backend client the overlay's own copy is still updated.
    // Unlike the two sections above, this one makes no save call.
    host.update_backend_browser_settings(settings);
    print_line("[PREFERENCES] Browser tool: enabled=" + python_bool(settings["enabled"].get<bool>()) +
               " autoLaunch=" + python_bool(settings["allowSystemChromeLaunch"].get<bool>()) + " showWindow=" +
               python_bool(settings["showBrowserWindow"].get<bool>()) + " cdpPort=" + std::to_string(cdp_port));
}

}  // namespace

void apply_pushed_preferences(OverlayPreferencesHost& host, const Json& data) {
    if (!data.is_object()) return;
    try {
        const Json* given = member(data, "data");
        // Falsy payloads, such as a missing, null or empty "data", become an empty object and go
        // on. A truthy value of another type, such as [1], throws below and ends in the console
        // line.
        const Json preferences = given && py_truthy(*given) ? *given : Json::object();
        if (!preferences.is_object()) throw std::runtime_error("las preferencias no son un objeto");
        const Json* language = member(preferences, "language");
        host.apply_language(language ? *language : Json());
        if (const Json* widget = member(preferences, "widget"); widget && py_truthy(*widget)) {
            apply_widget(host, *widget);
        }
        if (const Json* chat = member(preferences, "chatWidget"); chat && chat->is_object() && !chat->empty()) {
            apply_chat_widget(host, *chat);
        }
        const Json* browser = member(preferences, "clientBrowser");
        // An absent or empty section still runs with an empty object, so the current browser
        // settings are rebuilt and sent to the client at each push that gets this far. A truthy
        // value that is not an object is skipped.
        const Json browser_value = browser && py_truthy(*browser) ? *browser : Json::object();
        if (browser_value.is_object()) apply_client_browser(host, browser_value);
    } catch (...) {
        print_line("[PREFERENCES] ❌ Error aplicando preferencias: " + current_exception_message());
    }
}

// ---- The island overlay as the host.

void OverlayPreferencesAdapter::apply_language(const Json& value) {
    if (const std::optional<std::string> code = normalize_language(value)) overlay_.apply_ui_language(*code);
}
Json OverlayPreferencesAdapter::widget_settings() const {
    return overlay_.widget_settings();
}
void OverlayPreferencesAdapter::set_widget_settings(Json settings) {
    overlay_.set_widget_settings(std::move(settings));
}
void OverlayPreferencesAdapter::save_widget_config(const Json& settings) {
    const auto config_dir = overlay_.environment().config_dir;
    // The namespace must be written out: inside the class the plain name finds this member
    // function instead of the free one.
    stelvane::save_widget_config([config_dir] { return config_dir(); }, settings);
}
void OverlayPreferencesAdapter::apply_opacity_from_settings() {
    overlay_.subsystems().window->_apply_opacity_from_settings(overlay_);
}
void OverlayPreferencesAdapter::sync_auto_hide_live_state() {
    overlay_.subsystems().window->_sync_auto_hide_live_state(overlay_);
}
void OverlayPreferencesAdapter::apply_island_appearance(const Json& appearance) {
    overlay_._apply_island_appearance(appearance);
}
Json OverlayPreferencesAdapter::chat_widget_settings() const {
    return overlay_.chat_widget_settings();
}
void OverlayPreferencesAdapter::set_chat_widget_settings(Json settings) {
    overlay_.set_chat_widget_settings(std::move(settings));
}
void OverlayPreferencesAdapter::save_chat_widget_settings(const Json& settings) {
    save_chat_widget_config(overlay_.environment().config_dir(), settings);
}
void OverlayPreferencesAdapter::set_chat_widget_enabled(bool enabled) {
    overlay_.subsystems().chat->set_chat_widget_enabled(overlay_, enabled);
}
bool OverlayPreferencesAdapter::chat_panel_exists() const {
    return chat_panel() != nullptr;
}
void OverlayPreferencesAdapter::chat_panel_update_settings(const Json& settings) {
    // Already saved by the push: the panel only takes the new values.
    if (ChatWidgetPanel* panel = chat_panel()) panel->update_settings(settings, false);
}
void OverlayPreferencesAdapter::chat_panel_update_chat_settings(const Json& modes) {
    if (ChatWidgetPanel* panel = chat_panel()) panel->update_chat_settings(modes);
}
ChatWidgetPanel* OverlayPreferencesAdapter::chat_panel() const {
    // The cast gives null when the chat subsystem is unset or of another type. The adapter then
    // reports no panel, and its panel updates do nothing.
    const auto* host = dynamic_cast<const ChatWidgetHost*>(overlay_.subsystems().chat.get());
    return host ? host->chat_widget() : nullptr;
}
Json OverlayPreferencesAdapter::client_browser_settings() const {
    return overlay_.client_browser_settings();
}
void OverlayPreferencesAdapter::set_client_browser_settings(Json settings) {
    overlay_.set_client_browser_settings(std::move(settings));
}
bool OverlayPreferencesAdapter::update_backend_browser_settings(const Json& settings) {
    SimpleWebSocketClient* client = overlay_.ws_client();
    if (!client) return false;
    client->update_client_browser_settings(settings);
    return true;
}

}  // namespace stelvane
