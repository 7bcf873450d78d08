// Display changes: screens added or removed, a screen's geometry changing,
// the island moving to another screen. A burst of signals (a resolution or
// scale change emits several) ends in one reposition 150 ms after the last.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <stdexcept>

#include "app/helpers/screen_list.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "island/window/island_placement.h"
#include "island/window/island_window_behaviour.h"
#include "island/window/island_window_events.h"
#include "island/window/island_window_host.h"
#include "macos/island_native_config.h"

namespace stelvane {

// Connects a screen once. Without the set, binding the same screen again would add a second pair
// of connections and run the handler twice per signal.
void IslandWindowBehaviour::bind_screen(IslandWindowHost& overlay, QScreen* screen) {
    if (!screen || bound_screens_.count(screen)) return;
    bound_screens_.insert(screen);
    // Reads overlay_ when the signal arrives, not when it is bound, so a cleared pointer makes it
    // do nothing. It captures this, so the object has to outlive the connections.
    const auto schedule = [this] {
        if (overlay_) _schedule_display_reposition(*overlay_);
    };
    QObject::connect(screen, &QScreen::geometryChanged, &overlay.island_window(), schedule);
    QObject::connect(screen, &QScreen::availableGeometryChanged, &overlay.island_window(), schedule);
}

void IslandWindowBehaviour::_bind_display_geometry_watchers(IslandWindowHost& overlay) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Leaves app_watchers_bound_ false, so a call made once the application exists can still bind.
    if (!app) return;
    if (!app_watchers_bound_) {
        app_watchers_bound_ = true;
        QObject::connect(app, &QGuiApplication::screenAdded, &overlay.island_window(), [this](QScreen* screen) {
            if (!overlay_) return;
            bind_screen(*overlay_, screen);
            _schedule_display_reposition(*overlay_);
        });
        QObject::connect(app, &QGuiApplication::screenRemoved, &overlay.island_window(), [this](QScreen* screen) {
            if (!overlay_) return;
            // The pointer must leave the set: a screen added later could be allocated at the same
            // address and would be taken for one already bound. Only this window's connections to
            // the screen are cut.
            if (bound_screens_.erase(screen)) QObject::disconnect(screen, nullptr, &overlay_->island_window(), nullptr);
            overlay_->set_selected_monitor_index(_clamp_monitor_index(Json(overlay_->selected_monitor_index())));
            _schedule_display_reposition(*overlay_);
        });
    }
    for (QScreen* screen : QGuiApplication::screens()) bind_screen(overlay, screen);
    _bind_qwindow_screen_changed(&overlay.island_window(), [this](QScreen*) {
        if (overlay_) _schedule_display_reposition(*overlay_);
    });
}

// _ensure_top_geometry does the placing; the screen is looked up afterwards to name it in the
// printed line. Having no screen, like other exceptions here, ends in a printed message and
// doesn't reach the caller.
void IslandWindowBehaviour::positionOnActiveScreen(IslandWindowHost& overlay) {
    try {
        _ensure_top_geometry(overlay);
        const int index = overlay.selected_monitor_index();
        QScreen* screen = get_monitor_by_index(Json(index));
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!screen) throw std::runtime_error("no screen");
        print_line("[MONITOR] Posicionando en monitor " + std::to_string(index) + ": " + screen->name().toStdString() +
                   " (" + WIDGET_POSITION + ", padding=" + std::to_string(WIDGET_TOP_PADDING_PX) + "px)");
    } catch (...) {
        print_line("Error positioning window: " + current_exception_message());
    }
}

// Starting a running timer restarts its 150 ms, so signals at 0, 100 and 200 ms lead to a single
// reposition at 350. The timer is created on first use and belongs to the window.
void IslandWindowBehaviour::_schedule_display_reposition(IslandWindowHost& overlay) {
    if (overlay.overlay_shut_down()) return;
    if (!display_reposition_timer_) {
        display_reposition_timer_ = new QTimer(&overlay.island_window());
        display_reposition_timer_->setSingleShot(true);
        overlay.timers().display_reposition = display_reposition_timer_;
        QObject::connect(display_reposition_timer_, &QTimer::timeout, &overlay.island_window(), [this] {
            guarded("display reposition", [&] {
                if (overlay_) _reposition_for_display_change(*overlay_);
            });
        });
    }
    display_reposition_timer_->start(150);
}

void IslandWindowBehaviour::_reposition_for_display_change(IslandWindowHost& overlay) {
    if (overlay.overlay_shut_down()) return;
    // A hidden window is left alone unless a reveal is pending, since it would then appear with
    // the old geometry.
    if (!overlay.island_window().isVisible() && !pending_reveal_) return;
    const int before = overlay.selected_monitor_index();
    overlay.set_selected_monitor_index(_clamp_monitor_index(Json(before)));
    _ensure_top_geometry(overlay);
    // Emitted after the geometry is updated, so directly connected listeners read the new
    // position.
    emit overlay.window_events().island_moved();
    if (IslandNativeConfig* native = overlay.native_config();
        native && native->on_macos() && overlay.island_window().isVisible())
        native->apply_native_macos_config();
    IslandHostPointer guard(&overlay);
    // Deferred by 50 ms; the guarded pointer is tested again because the overlay may be destroyed
    // in between.
    QTimer::singleShot(50, &overlay.island_window(), [this, guard] {
        if (guard) guarded("css scale", [&] { compute_css_scale(*guard); });
    });
    // The monitor menu is refreshed only if the clamp above changed the index during this call.
    // Its 100 ms count from now, not from the end of the scale timer.
    if (overlay.selected_monitor_index() != before) {
        QTimer::singleShot(100, &overlay.island_window(), [guard] {
            if (guard) guarded("tray menu refresh", [&] { emit guard->window_events().monitors_changed(); });
        });
    }
    log_info("[DISPLAY] Overlay reubicado tras cambio de pantalla/resolución");
}

}  // namespace stelvane
