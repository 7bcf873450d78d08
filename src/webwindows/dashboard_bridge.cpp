/*
 * Carries out the calls a web page makes on a native object: two kinds of restart and opening the
 * web console. Each slot runs inside guarded and asks allowed first, so a refused call changes
 * nothing. Restarts are offered to the active island, and the configured relaunch function is the
 * fallback when no island takes them. The trust predicate is the only state kept between calls.
 */
#include "webwindows/dashboard_bridge.h"

#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "webwindows/web_console.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {

namespace {

void relaunch_without_overlay() {
    // The relaunch function is optional configuration. With none set, the error is logged and the
    // process keeps running.
    const auto& relaunch = web_windows_environment().relaunch_process;
    if (relaunch) {
        relaunch();
        return;
    }
    log_error("[RESTART] Relanzamiento falló: %s", {Json("no hay forma de relanzar el proceso configurada")});
}

}  // namespace

DashboardBridge::DashboardBridge(std::function<bool()> trusted_document, QObject* parent)
    : QObject(parent), trusted_document_(std::move(trusted_document)) {}

// An empty predicate counts as a refusal, so a bridge built without one carries out no call.
bool DashboardBridge::allowed(const char* slot) const {
    if (trusted_document_ && trusted_document_()) return true;
    log_warning("[DASHBOARD_BRIDGE] %s ignorado: el documento no es del frontend", {Json(slot)});
    return false;
}

void DashboardBridge::restartApp() {
    guarded("dashboard restartApp", [&] {
        if (!allowed("restartApp")) return;
        if (ask_island_to_restart()) return;
        log_warning("[RESTART] Sin overlay activo — relanzo el proceso igual");
        relaunch_without_overlay();
    });
}

void DashboardBridge::restartAppWithWidgetPreferences(const QString& widget_json) {
    guarded("dashboard restartAppWithWidgetPreferences", [&] {
        if (!allowed("restartAppWithWidgetPreferences")) return;
        Json preferences = Json::object();
        const std::string text = widget_json.toStdString();
        if (!text.empty()) {
            std::string error;
            const Json parsed = py_loads(text, &error);
            if (parsed.is_discarded()) {
                log_error("[RESTART] preferencias del widget ilegibles (%s) — relanzo igual", {Json(error)});
            } else {
                // Valid JSON of another kind, such as [1], also lands here. The is_object test
                // below then skips persisting, and the restart still goes ahead.
                preferences = parsed;
            }
        }
        // Without an island there is nobody to persist them for: the new run
        // reads the settings as they are.
        if (preferences.is_object() && !preferences.empty()) {
            // Persisting comes before the restart, and its failure is caught here so that it
            // cannot cancel the restart.
            try {
                ask_island_to_persist_widget_preferences(preferences);
            } catch (...) {
                log_exception("[RESTART] no se pudieron persistir las preferencias: %s",
                              {Json(current_exception_message())});
            }
        }
        if (!ask_island_to_restart()) relaunch_without_overlay();
    });
}

void DashboardBridge::openMossgardenDashboard() {
    guarded("dashboard openMossgardenDashboard", [&] {
        if (!allowed("openMossgardenDashboard")) return;
        try {
            _open_web_url_authenticated("/");
        } catch (...) {
            log_exception("[DASHBOARD_BRIDGE] Error abriendo consola Mossgarden: %s",
                          {Json(current_exception_message())});
        }
    });
}

}  // namespace stelvane
