/*
 * Reads Qt's live screens into plain rectangles and turns a stored monitor index back into a
 * screen. The clamp and the matching rules work on those copies alone, while get_monitor_by_index
 * applies the clamp and goes back to a live QScreen. The primary screen is decided in
 * get_primary_screen, which asks the registered frame source before Qt, and the snapshot's
 * primary_index follows that same decision. The frame source is the one piece of state kept here.
 */
#include "app/helpers/screen_list.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

// Null both when no application object exists and when it is a plain QCoreApplication, so a
// program without a GUI counts as having no screens.
QGuiApplication* gui_app() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

ScreenRect rect_of(const QScreen* screen) {
    const QRect g = screen->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

}  // namespace

ScreenSnapshot read_screen_snapshot() {
    ScreenSnapshot snapshot;
    if (!gui_app()) return snapshot;
    snapshot.has_application = true;
    // Compared by pointer with the listed screens below; primary_index stays -1 if none of them is
    // this one.
    QScreen* primary = get_primary_screen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        snapshot.screens.push_back({screens[i]->name().toStdString(), rect_of(screens[i])});
        if (screens[i] == primary) snapshot.primary_index = i;
    }
    return snapshot;
}

int _clamp_monitor_index(const Json& monitor_index) {
    return _clamp_monitor_index(monitor_index, read_screen_snapshot());
}

int _clamp_monitor_index(const Json& monitor_index, const ScreenSnapshot& snapshot) {
    if (!snapshot.has_application) return 0;
    const int count = static_cast<int>(snapshot.screens.size());
    if (count <= 0) return 0;
    // NaN and infinities have no whole-number value, so they answer 0 before the conversion is
    // tried.
    if (monitor_index.is_number_float() && !std::isfinite(monitor_index.get<double>())) return 0;
    const std::optional<std::int64_t> idx = py_int(monitor_index);
    // With three monitors, -1 gives 0, 1 stays 1 and 7 gives 2. The comparisons run on the 64-bit
    // value, so 5000000000 also ends at 2 instead of wrapping when it is narrowed to int.
    if (!idx || *idx < 0) return 0;
    if (*idx >= count) return count - 1;
    return static_cast<int>(*idx);
}

namespace {
MainScreenFrameSource& main_screen_frame_source() {
    // Built on first use, so it can be set from code that runs before this file's own globals
    // would be ready. It starts empty, which get_primary_screen reads as "no source".
    static MainScreenFrameSource source;
    return source;
}
}  // namespace

void set_main_screen_frame_source(MainScreenFrameSource source) {
    main_screen_frame_source() = std::move(source);
}

QScreen* get_primary_screen() {
    if (!gui_app()) return nullptr;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return nullptr;
    if (const MainScreenFrameSource& source = main_screen_frame_source()) {
        // A source that throws, or that returns no frame, falls through to Qt's primary screen
        // below.
        try {
            if (const std::optional<ScreenRect> main = source()) {
                std::vector<ScreenRect> rects;
                for (QScreen* s : screens) {
                    const QRect g = s->geometry();
                    rects.push_back({g.x(), g.y(), g.width(), g.height()});
                }
                const int index = match_main_screen_index(rects, *main);
                if (index >= 0 && index < screens.size()) return screens[index];
            }
        } catch (...) {
            log_debug("[MONITOR] get_primary_screen NSScreen fallback: %s", {Json(current_exception_message())});
        }
    }
    return QGuiApplication::primaryScreen();
}

int monitor_position_by_index(const Json& monitor_index, const ScreenSnapshot& snapshot) {
    if (!snapshot.has_application) return -1;
    const int idx = _clamp_monitor_index(monitor_index, snapshot);
    // With an empty list the clamp still answers 0, which is not a valid position, so this test is
    // what leads to primary_index.
    if (idx >= 0 && idx < static_cast<int>(snapshot.screens.size())) return idx;
    return snapshot.primary_index;
}

QScreen* get_monitor_by_index(const Json& monitor_index) {
    // Holds the raw value until the clamp has succeeded, so the log line names whichever form was
    // known when the error came.
    Json shown = monitor_index;
    try {
        if (!gui_app()) return nullptr;
        const QList<QScreen*> screens = QGuiApplication::screens();
        const int idx = _clamp_monitor_index(monitor_index);
        shown = idx;
        if (idx >= 0 && idx < screens.size()) return screens[idx];
        if (QScreen* primary = get_primary_screen()) return primary;
        return QGuiApplication::primaryScreen();
    } catch (const std::exception& e) {
        log_exception("[MONITOR] Error obteniendo monitor %s: %s", {shown, e.what()});
        return nullptr;
    }
}

// Two passes: a close origin anywhere in the list beats any overlap. With screens at (0, 0) and
// (1920, 0), a main frame at (1921, 1) gives 1 in the first pass, whatever its size.
int match_main_screen_index(const std::vector<ScreenRect>& qt_screens, const ScreenRect& main_frame) {
    for (std::size_t i = 0; i < qt_screens.size(); ++i) {
        const ScreenRect& s = qt_screens[i];
        if (std::abs(s.x - main_frame.x) <= 2 && std::abs(s.y - main_frame.y) <= 2) return static_cast<int>(i);
    }
    int best = -1;
    // Starting below zero lets the first screen win even with no overlap, and the strict
    // comparison further down keeps the earlier screen on a tie.
    long long best_area = -1;
    for (std::size_t i = 0; i < qt_screens.size(); ++i) {
        const ScreenRect& s = qt_screens[i];
        const long long left = std::max(main_frame.x, s.x);
        const long long top = std::max(main_frame.y, s.y);
        // Widened before adding, so an edge far out cannot overflow int.
        const long long right = std::min<long long>(static_cast<long long>(main_frame.x) + main_frame.width,
                                                    static_cast<long long>(s.x) + s.width);
        const long long bottom = std::min<long long>(static_cast<long long>(main_frame.y) + main_frame.height,
                                                     static_cast<long long>(s.y) + s.height);
        // Each side is cut at zero before multiplying; otherwise a gap of -100 by -50 would count
        // as an overlap of 5000.
        const long long area = std::max(0LL, right - left) * std::max(0LL, bottom - top);
        if (area > best_area) {
            best_area = area;
            best = static_cast<int>(i);
        }
    }
    return best;
}

std::optional<int> match_native_screen_index(const ScreenRect& qt_geometry, int qt_position,
                                             const std::vector<ScreenRect>& native_frames) {
    for (std::size_t i = 0; i < native_frames.size(); ++i) {
        const ScreenRect& f = native_frames[i];
        // AppKit's y axis runs bottom-up, so only size and x can be compared.
        if (f.width == qt_geometry.width && f.height == qt_geometry.height && std::abs(f.x - qt_geometry.x) <= 1) {
            return static_cast<int>(i);
        }
    }
    // No frame matched by size and x, so the two lists are taken to share their order, as long as
    // the position exists in the native one.
    if (qt_position >= 0 && qt_position < static_cast<int>(native_frames.size())) return qt_position;
    return std::nullopt;
}

bool _bind_qwindow_screen_changed(QWidget* widget, std::function<void(QScreen*)> callback, const char* bound_attr) {
    // A property that was never set reads as false, so a fresh widget passes.
    if (widget->property(bound_attr).toBool()) return false;
    QWindow* window = widget->windowHandle();
    if (!window) return false;
    // The window is also the context object, so the connection and the callback it holds go away
    // with the window.
    QObject::connect(window, &QWindow::screenChanged, window, [callback = std::move(callback)](QScreen* screen) {
        guarded("screenChanged", [&] { callback(screen); });
    });
    // Set only after connecting: a call made before the native window exists leaves no mark and
    // can be repeated later.
    widget->setProperty(bound_attr, true);
    return true;
}

}  // namespace stelvane
