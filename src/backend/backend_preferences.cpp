/*
 * Applies preferences pushed by the backend to the client's state and to the browser tool's
 * executor, then hands the payload to the Qt owner. Both the push and the overlay's own change go
 * through one helper, so the stored record and the executor's configuration come from the same
 * normalised settings.
 */
#include "backend/backend_preferences.h"

#include <stdexcept>

#include "app/cdp/cdp_tool_executor.h"
#include "app/config/config.h"
#include "backend/backend_client_core.h"
#include "backend/client_browser_settings.h"
#include "backend/obs_relay.h"
#include "backend/simple_websocket_client.h"
#include "base/files.h"
#include "base/log.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

// A member that must be an object; missing, null or empty values count as an
// empty object, anything else is a fault of the push.
Json object_member(const Json& parent, const char* key) {
    const auto it = parent.find(key);
    if (it == parent.end() || !py_truthy(*it)) return Json::object();
    if (!it->is_object()) throw std::runtime_error(std::string("'") + key + "' no es un objeto");
    return *it;
}

void apply_browser_settings(BackendClientCore& client, const Json& raw) {
    const Json record = _normalize_client_browser_settings(raw);
    client.handler_state().set_client_browser_settings(record);
    CdpConfigUpdate update;
    // These reads rely on the normaliser having supplied each key with the right type. The record
    // is already stored at this point, so a read that throws leaves the executor on its old
    // configuration.
    update.port = static_cast<int>(record["cdpPort"].get<std::int64_t>());
    update.auto_launch = record["allowSystemChromeLaunch"].get<bool>();
    update.headless = !record["showBrowserWindow"].get<bool>();
    update.user_data_dir = path_join(config().APP_DATA_DIR, "cdp_profile");
    client.desktop_tools().cdp_executor().update_config(update);
}

}  // namespace

void _on_preferences(BackendClientCore& client, const Json& data) {
    if (!data.is_object()) return;
    try {
        const auto it = data.find("data");
        // A missing or empty "data" is still applied as an empty object, so each section below is
        // handed null.
        const Json preferences = it == data.end() || !py_truthy(*it) ? Json::object() : *it;
        if (preferences.is_object()) {
            const auto browser = preferences.find("clientBrowser");
            apply_browser_settings(client, browser == preferences.end() ? Json() : *browser);
            // Sections are applied in turn without rollback: if "integrations" were 5,
            // object_member() would throw after the browser settings had taken effect, and the
            // owner would get no signal.
            const Json integrations = object_member(preferences, "integrations");
            const auto obs = integrations.find("obs");
            update_obs_settings(client.handler_state(), obs == integrations.end() ? Json() : *obs);
            const Json wizard = object_member(preferences, "wizard");
            const auto completed = wizard.find("completedAt");
            // A push without completedAt overwrites the stored stamp with null.
            client.handler_state().set_wizard_completed_at(completed == wizard.end() ? Json() : *completed);
        }
    } catch (...) {
        log_exception("[WS_CLIENT] Error procesando preferences: %s", {current_exception_message()});
        return;
    }
    // The payload is captured by value because the call may run later on the owner's thread, after
    // the caller's reference has gone.
    client.handoff().deliver([data](SimpleWebSocketClient& owner) { emit owner.preferences_updated_signal(data); });
}

void update_client_browser_settings(BackendClientCore& client, const Json& settings) {
    apply_browser_settings(client, settings);
}

}  // namespace stelvane
