/*
 * Decides by exact event name what passes during bootstrap and forced idle, and turns the stored
 * marquee speed into a factor for card durations. The functions share no changing state; their
 * name sets are built once and then only read.
 */
#include "island/page/island_event_rules.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/helpers/widget_preferences.h"
#include "base/json.h"
#include "base/py_values.h"

namespace stelvane {

BootstrapVerdict bootstrap_verdict(const std::string& event) {
    static const std::set<std::string> pass = {"set-reconnecting", "set-reconnect",  "set-connection-error",
                                               "set-language",     "set-appearance", "set-auto-open-dashboard",
                                               "island:recovered"};
    static const std::set<std::string> backend_state = {"set-offline", "set-online", "set-compact", "set-compact-idle",
                                                        "set-minimal"};
    if (pass.count(event) > 0 || event == "update-dashboard-params") return BootstrapVerdict::Pass;
    if (backend_state.count(event) > 0) return BootstrapVerdict::EndsBootstrap;
    // A name in neither set is dropped while connecting, so a new event that must show during
    // bootstrap has to be added above.
    return BootstrapVerdict::Drop;
}

const std::set<std::string>& default_island_idle_allowlist() {
    static const std::set<std::string> names = {"set-compact-idle", "set-offline",  "set-reconnect",
                                                "set-reconnecting", "set-language", "island:recovered"};
    return names;
}

double marquee_speed_multiplier(const Json& widget_settings) {
    double speed = 1.0;
    if (const Json* stored = island_setting_marquee_speed(widget_settings)) {
        const std::optional<double> value = py_float(*stored);
        // Infinity and NaN keep the default of 1.0. NaN in particular would pass through the
        // clamp, while a stored 5 becomes 3.0 and 0.1 becomes 0.5.
        if (value && std::isfinite(*value)) speed = *value;
    }
    return std::clamp(speed, 0.5, 3.0);
}

Json scale_card_duration(const std::string& event, const Json& payload, double speed) {
    const char* key = nullptr;
    if (event == "activate-marquee" || event == "update-marquee-params") key = "marqueeDuration";
    if (event == "set-viewer-detail") key = "viewerDetailDuration";
    if (!key || !payload.is_object() || !payload.contains(key)) return payload;
    const Json& raw = payload[key];
    // A null duration counts as 0 and so returns unchanged with the other non-positive values.
    const std::optional<double> duration = raw.is_null() ? std::optional<double>(0.0) : py_float(raw);
    if (!duration || !std::isfinite(*duration) || *duration <= 0 || speed <= 0) return payload;
    Json scaled = payload;
    // At speed 2.0 a duration of 6 becomes 3.0, and 0.8 would become 0.4 but is held at 0.5. The
    // floor applies at speed 1.0 too.
    scaled[key] = std::max(0.5, *duration / speed);
    return scaled;
}

}  // namespace stelvane
