/*
 * Collects the state of the window, monitor and renderer in one JSON object, adds the page's own
 * account and writes the formatted result once. dump_island_diagnostics takes the native part
 * synchronously, then lets the page's answer race a timer; both end in write_report, where the
 * first to arrive writes and the other finds the work done. The two callbacks share ownership of
 * the Report, but hold the overlay through a guarded pointer, since it may be gone by the time
 * they run.
 */
#include "island/window/island_diagnostics_report.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <QWebEngineView>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "app/helpers/island_diagnostics.h"
#include "app/helpers/localization.h"
#include "app/helpers/screen_list.h"
#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_values.h"
#include "app/helpers/widget_preferences.h"
#include "base/files.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/page/island_js_result.h"
#include "island/page/island_web_page.h"
#include "island/window/island_stacking.h"
#include "island/window/island_window_events.h"
#include "island/window/island_window_host.h"
#include "island/window/overlay_window_behaviour.h"

namespace stelvane {

// An element is listed as large only when it is over 700 wide and over 150 high and its background
// is not fully transparent, for example "panel 800x600 rgb(0, 0, 0)"; one without a class appears
// under its tag name. A missing root leaves the three island values null, and a failed style
// lookup gives an empty string.
const char* const ISLAND_DIAGNOSTICS_JS = R"JS((function(){
function bg(el){try{return getComputedStyle(el).backgroundColor;}catch(e){return '';}}
var root=document.querySelector('[data-stelvane-island-root]');var rect=null,h=null,cls=null;
if(root){var r=root.getBoundingClientRect();rect=[Math.round(r.left),Math.round(r.top),Math.round(r.width),Math.round(r.height)];h=Math.round(r.height);cls=String(root.className||'');}
var big=[];var all=document.body?document.body.querySelectorAll('*'):[];
for(var i=0;i<all.length;i++){var el=all[i];var b=el.getBoundingClientRect();if(b.width>700&&b.height>150){var c=bg(el);
if(c&&c!=='rgba(0, 0, 0, 0)'&&c!=='transparent'){big.push((String(el.className||'')||el.tagName.toLowerCase())+' '+Math.round(b.width)+'x'+Math.round(b.height)+' '+c);}}}
return {innerWidth:window.innerWidth,innerHeight:window.innerHeight,devicePixelRatio:window.devicePixelRatio,
visibilityState:document.visibilityState,bodyBackground:document.body?bg(document.body):'',htmlBackground:bg(document.documentElement),
appearance:(document.body&&document.body.dataset.appearance)||'',islandRect:rect,islandHeight:h,islandClass:cls,opaqueBigElements:big};})())JS";

namespace {

// localtime_r fills the local tm, so the result doesn't depend on the static buffer that localtime
// shares between callers.
std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

std::string rect_text(const QRect& r) {
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + ", " +
           std::to_string(r.height()) + ")";
}

// Pads to at least eight digits, so 255 becomes 0x000000FF. Wider values are not cut: sixteen
// digits, the prefix and the terminator take 19 of the 24 bytes.
std::string hex8(unsigned long long value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%08llX", value);
    return buffer;
}

// Both folder callbacks are optional, and calling an unset one would fail, so each is tested
// first; the current directory is the last resort.
std::string log_folder(IslandWindowHost& overlay) {
    const auto& env = overlay.environment();
    if (env.log_root) return env.log_root();
    return env.config_dir ? env.config_dir() : std::string(".");
}

// State shared by the page's answer and the timeout. It lives until the last callback holding it
// is released, so a late answer still has a valid object to touch.
struct Report {
    Json snapshot;
    bool written = false;
};

void write_report(IslandHostPointer overlay, const std::shared_ptr<Report>& report) {
    if (report->written) return;
    // Set before any output, so a failure halfway can't lead the other callback to write the
    // report a second time.
    report->written = true;
    // The other paths store a page entry before coming here, so a missing one means the timer
    // fired first.
    if (!report->snapshot.contains("page"))
        report->snapshot["page"] = Json{{"error", "el JS no respondió en 1.5s (render colgado)"}};
    const std::string text = format_report(report->snapshot);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    // Standard output needs no overlay, so the report is printed even if the window has gone; the
    // log folder and the notice do need it.
    if (!overlay) return;
    const std::string path = path_join(log_folder(*overlay), ISLAND_DIAGNOSTICS_FILENAME);
    // On failure the error is logged and no notice is shown, so the user is never told of a file
    // that was not written.
    if (!append_private_file(path, text)) {
        log_error("[ISLAND_DIAG] no se pudo escribir %s: %s",
                  {Json(path), Json("no se pudo abrir o escribir el archivo")});
        return;
    }
    log_warning("[ISLAND_DIAG] reporte agregado a %s", {Json(path)});
    emit overlay->window_events().notice(tr("notify.title_client"),
                                         tr("notify.island_diagnostics_saved", {{"path", path}}), false, 6000);
}

}  // namespace

// Builds everything except the "page" entry, whose absence write_report relies on. What can't be
// determined gets a placeholder such as "?" or null, so the keys stay the same from one report to
// the next.
Json _island_diagnostics_snapshot(IslandWindowHost& overlay, const std::string& reason) {
    Json s = Json::object();
    s["reason"] = reason;
    s["timestamp"] = local_time_text();
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, hence the empty text further down.
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    s["environment"] = Json{{"platform", (QSysInfo::prettyProductName() + " (" + QSysInfo::kernelType() + " " +
                                          QSysInfo::kernelVersion() + ")")
                                             .toStdString()},
                            {"qt", std::string(qVersion())},
                            {"frozen", overlay.environment().packaged ? overlay.environment().packaged() : false},
                            {"QTWEBENGINE_CHROMIUM_FLAGS", std::string(flags ? flags : "")}};
    // The selected index may no longer match a screen, so the primary one stands in. With no
    // screen at all the block is filled with "?".
    QScreen* screen = get_monitor_by_index(Json(overlay.selected_monitor_index()));
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        s["screen"] = Json{{"name", screen->name().toStdString()},
                           {"geometry", rect_text(screen->geometry())},
                           {"available", rect_text(screen->availableGeometry())},
                           {"devicePixelRatio", screen->devicePixelRatio()},
                           {"logicalDpi", screen->logicalDotsPerInch()}};
    } else {
        s["screen"] =
            Json{{"name", "?"}, {"geometry", "?"}, {"available", "?"}, {"devicePixelRatio", "?"}, {"logicalDpi", "?"}};
    }
    const Json& settings = overlay.widget_settings();
    const Json transparency = member_or_null(settings, settings_key::TRANSPARENCY);
    // Stays in place when the region is empty, which is how Qt reports a widget without a mask,
    // and when reading it throws.
    std::string mask = "(sin máscara)";
    try {
        const QRegion region = overlay.island_window().mask();
        if (!region.isEmpty()) mask = rect_text(region.boundingRect());
    } catch (...) {
    }
    const OverlayWindowBehaviour& behaviour = overlay.window_behaviour();
    s["window"] = Json{{"x", overlay.island_window().x()},
                       {"y", overlay.island_window().y()},
                       {"width", overlay.island_window().width()},
                       {"height", overlay.island_window().height()},
                       {"opacity", py_round(overlay.island_window().windowOpacity(), 3)},
                       {"flags", hex8(static_cast<unsigned long long>(overlay.island_window().windowFlags().toInt()))},
                       {"translucentBackground", overlay.island_window().testAttribute(Qt::WA_TranslucentBackground)},
                       {"noSystemBackground", overlay.island_window().testAttribute(Qt::WA_NoSystemBackground)},
                       {"mask", mask},
                       {"visible", overlay.island_window().isVisible()},
                       {"islandLowered", island_stacking(overlay).lowered()},
                       {"appearance", island_setting_appearance(settings)},
                       {"transparencyEnabled", member_or_null(transparency, settings_key::ENABLED)},
                       {"idleOpacity", member_or_null(transparency, settings_key::IDLE_OPACITY)},
                       {"autoHideOffset", behaviour.auto_hide_offset()}};
    // winId() creates the native window if the widget has none yet, so reading the identifier can
    // itself change the window's state.
    s["native"] = native_window_state(Json(static_cast<std::int64_t>(overlay.island_window().winId())));
    // Remains null when there is no page or the query throws; neither stops the rest of the
    // snapshot.
    Json pid;
    try {
        if (overlay.island_web_page()) pid = static_cast<std::int64_t>(overlay.island_web_page()->renderProcessPid());
    } catch (...) {
    }
    s["renderProcessPid"] = pid;
    s["pageLoaded"] = overlay.page_loaded();
    const std::optional<double> at = behaviour.last_hit_test_at();
    // A time of zero or less counts as no hit test. The subtraction holds only if the stored time
    // is in seconds on the same system clock, and a clock adjustment in between shifts the result.
    if (at && *at > 0) {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        s["secondsSinceHitTest"] = py_round(now - *at, 1);
    } else {
        s["secondsSinceHitTest"] = nullptr;
    }
    s["mouseEventsEnabled"] = behaviour.mouse_events_enabled();
    return s;
}

void dump_island_diagnostics(IslandWindowHost& overlay, const std::string& reason) {
    auto report = std::make_shared<Report>();
    try {
        // If the snapshot itself fails there is nothing to report, so the error is logged and
        // neither the page nor the file is touched.
        report->snapshot = _island_diagnostics_snapshot(overlay, reason);
    } catch (...) {
        log_exception("[ISLAND_DIAG] no se pudo tomar el snapshot: %s", {Json(current_exception_message())});
        return;
    }
    IslandHostPointer guard(&overlay);
    // With no loaded page there is no answer to wait for, so the report goes out at once with the
    // reason in place of the page data.
    if (!overlay.island_web_page() || !overlay.page_loaded()) {
        report->snapshot["page"] = Json{{"error", "la página no está cargada"}};
        write_report(guard, report);
        return;
    }
    try {
        overlay.island_web_page()->runJavaScript(
            QString::fromUtf8(ISLAND_DIAGNOSTICS_JS), [guard, report](const QVariant& v) {
                guarded("island diagnostics answer", [&] {
                    const Json answer = js_result_to_json(v);
                    // An answer arriving after the timeout still lands in the snapshot, but
                    // write_report then returns without output. A non-object is recorded as an
                    // error with its text, or "None" for an invalid QVariant.
                    report->snapshot["page"] =
                        answer.is_object() ? answer
                                           : Json{{"error", "respuesta inesperada: " +
                                                                (v.isValid() ? py_str(answer) : std::string("None"))}};
                    write_report(guard, report);
                });
            });
        // The window is the timer's context, so destroying it cancels the timeout.
        QTimer::singleShot(ISLAND_DIAGNOSTICS_PROBE_TIMEOUT_MS, &overlay.island_window(), [guard, report] {
            guarded("island diagnostics timeout", [&] { write_report(guard, report); });
        });
    } catch (...) {
        // The exception may have come before the timer was started, so the report is written here
        // and not left to a callback that might never run.
        report->snapshot["page"] = Json{{"error", "runJavaScript falló: " + current_exception_message()}};
        write_report(guard, report);
    }
}

}  // namespace stelvane
