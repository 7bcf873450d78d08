#include "island/window/island_window_behaviour.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "app/helpers/screen_list.h"
#include "app/helpers/widget_preferences.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/page/island_js_result.h"
#include "island/window/island_paint_watch.h"
#include "island/window/island_placement.h"
#include "island/window/island_stacking.h"
#include "island/window/island_window_host.h"
#include "island/window/overlay_vibrancy.h"
#include "macos/island_native_config.h"
#include "platform/native_windows.h"
#include "platform/pointer_activity_watch.h"

namespace stelvane {

namespace {

// A second of the 200 ms mouse tick with the pointer in one place before the tick sleeps.
constexpr int POINTER_STILL_TICKS = 5;
// Without word of the compositor from the window system, it is asked this often while the tick sleeps.
constexpr int COMPOSITOR_RECHECK_MS = 1000;

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t system_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QScreen* island_screen(IslandWindowHost& overlay) {
    QScreen* screen = get_monitor_by_index(Json(overlay.selected_monitor_index()));
    return screen ? screen : QGuiApplication::primaryScreen();
}

IslandAnchor anchor_of(IslandWindowHost& overlay) {
    QScreen* screen = island_screen(overlay);
    std::optional<ScreenRect> rect;
    if (screen) {
        const QRect g = screen->geometry();
        rect = ScreenRect{g.x(), g.y(), g.width(), g.height()};
    }
    return top_overlay_origin(rect, overlay.island_window().width());
}

std::string three_decimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

}  // namespace

class IslandWindowBehaviour::AutoHideWindowHost final : public AutoHideHost {
public:
    explicit AutoHideWindowHost(IslandWindowBehaviour& owner) : owner_(owner) {}

    bool welcome_mode() const override { return !owner_.overlay_ || owner_.overlay_->welcome_mode(); }
    Json auto_hide_delay_setting() const override {
        if (!owner_.overlay_) return Json();
        return island_setting_auto_hide_delay_value(owner_.overlay_->widget_settings());
    }
    // The controller's live rule unless a test gave its own.
    bool stream_live() const override {
        if (owner_.stream_live_) return owner_.stream_live_();
        IslandWindowHost* overlay = owner_.overlay_.get();
        return overlay && overlay->stream_live();
    }
    std::int64_t monotonic_ms() const override { return owner_.clocks_.monotonic_ms(); }
    IslandAnchor anchor() const override { return owner_.overlay_ ? anchor_of(*owner_.overlay_) : IslandAnchor{}; }
    WindowPoint pointer() const override {
        const QPoint p = owner_.cursor_pos();
        return {p.x(), p.y()};
    }
    int window_width() const override { return owner_.overlay_ ? owner_.overlay_->island_window().width() : 1100; }
    void position_at_offset(double offset_px) override {
        if (owner_.overlay_) owner_._position_overlay_with_auto_hide_offset(*owner_.overlay_, offset_px);
    }
    void start_motion() override {
        if (owner_.motion_timer_) owner_.motion_timer_->start();
    }
    void stop_motion() override {
        if (owner_.motion_timer_) owner_.motion_timer_->stop();
    }
    bool page_available() const override { return owner_.overlay_ && owner_.overlay_->_webview_available(); }
    void run_snapshot() override {
        IslandHostPointer overlay = owner_.overlay_;
        if (!overlay) return;
        IslandWindowBehaviour* owner = &owner_;
        overlay->web_view()->page()->runJavaScript(
            QString::fromStdString(auto_hide_snapshot_script()), [overlay, owner](const QVariant& result) {
                if (!overlay) return;
                guarded("auto-hide snapshot", [&] { owner->auto_hide_->handle_snapshot(js_result_to_json(result)); });
            });
    }
    void start_card_timer(int ms, std::int64_t generation, const std::string& revert_state) override {
        IslandHostPointer overlay = owner_.overlay_;
        if (!overlay) return;
        IslandWindowBehaviour* owner = &owner_;
        QTimer::singleShot(ms, &overlay->island_window(), [owner, generation, revert_state] {
            guarded("auto-hide card end", [&] { owner->auto_hide_->finish_nba(generation, revert_state); });
            owner->wake(false);
        });
    }

private:
    IslandWindowBehaviour& owner_;
};

IslandWindowBehaviour::IslandWindowBehaviour(IslandWindowClocks clocks)
    : clocks_{clocks.monotonic_ms ? clocks.monotonic_ms : std::function<std::int64_t()>(steady_ms),
              clocks.wall_ms ? clocks.wall_ms : std::function<std::int64_t()>(system_ms)},
      host_(std::make_unique<AutoHideWindowHost>(*this)),
      auto_hide_(std::make_unique<IslandAutoHide>(*host_)),
      opacity_([this] { return wall_ms(); }) {}

IslandWindowBehaviour::~IslandWindowBehaviour() = default;

void IslandWindowBehaviour::bind(IslandWindowHost& overlay) {
    if (overlay_.get() == &overlay) return;
    overlay_ = &overlay;
    motion_timer_ = new QTimer(&overlay.island_window());
    motion_timer_->setInterval(16);
    QObject::connect(motion_timer_, &QTimer::timeout, &overlay.island_window(),
                     [this] { guarded("auto-hide slide", [&] { auto_hide_->tick_animation(); }); });
    wake_timer_ = new QTimer(&overlay.island_window());
    wake_timer_->setSingleShot(true);
    QObject::connect(wake_timer_, &QTimer::timeout, &overlay.island_window(), [this] {
        if (!overlay_) return;
        // The compositor may have come or gone unseen meanwhile.
        if (shape_) guarded("island shape", [&] { shape_->recheck_compositor(); });
        wake(false);
        guarded("mouse poll", [&] { check_mouse_position(*overlay_); });
    });
    opacity_timer_ = new QTimer(&overlay.island_window());
    opacity_timer_->setSingleShot(true);
    QObject::connect(opacity_timer_, &QTimer::timeout, &overlay.island_window(), [this] {
        if (!overlay_) return;
        try {
            apply_opacity_step(*overlay_,
                               opacity_.clear_and_restore(overlay_->widget_settings(), hit_test_.mouse_over_content()));
        } catch (...) {
            print_line("[OPACITY] ⚠️ Error restaurando opacidad: " + current_exception_message());
        }
    });
    // Handed to the overlay, so its shutdown stops them.
    overlay.timers().auto_hide_motion = motion_timer_;
    overlay.timers().opacity_override = opacity_timer_;
    _bind_display_geometry_watchers(overlay);
    shape_ =
        std::make_unique<IslandWindowShape>(overlay, [this] { return std::make_pair(css_scale_x_, css_scale_y_); });
    // After the shape's own handlers, so that a new document's first report
    // finds the shape ready for it.
    if (QWebEngineView* view = overlay.web_view()) {
        QObject::connect(view, &QWebEngineView::loadStarted, &overlay.island_window(), [this] {
            ++paint_document_;
            auto_hide_->page_changed();
        });
        QObject::connect(view, &QWebEngineView::loadFinished, &overlay.island_window(), [this](bool ok) {
            if (ok && overlay_) guarded("island paint watch", [&] { install_paint_watch(*overlay_); });
        });
        QObject::connect(view->page(), &QWebEnginePage::renderProcessTerminated, &overlay.island_window(), [this] {
            ++paint_document_;
            auto_hide_->page_changed();
        });
        if (overlay.page_loaded()) install_paint_watch(overlay);
    }
}

void IslandWindowBehaviour::install_paint_watch(IslandWindowHost& overlay) {
    if (!overlay._webview_available()) return;
    ++paint_document_;
    auto_hide_->page_changed();
    overlay.web_view()->page()->runJavaScript(QString::fromStdString(island_paint_watch_script(paint_document_)));
}

void IslandWindowBehaviour::island_painted(IslandWindowHost& overlay, int document, const std::string& report) {
    bind(overlay);
    // A report of an earlier document (a reload, a renderer that ended) describes nothing on show.
    if (document != paint_document_) return;
    const IslandPaintReport painted = parse_island_paint_report(report);
    if (painted.boxes.is_null() && painted.snapshot.is_null()) {
        log_warning("[WINDOW_SHAPE] ⚠️ Informe de la página ilegible; se ignora");
        return;
    }
    ++paint_reports_;
    if (shape_) shape_->page_painted(painted.boxes);
    auto_hide_->page_reported(painted.snapshot);
    // A new state may start the auto-hide's countdown.
    wake(false);
}

// ---- Placement.

void IslandWindowBehaviour::_position_overlay_with_auto_hide_offset(IslandWindowHost& overlay, double offset_px) {
    const IslandAnchor anchor = anchor_of(overlay);
    if (!anchor.has_screen) return;
    QScreen* target = island_screen(overlay);
    // On macOS the native window is placed on its native screen, whose
    // coordinates run bottom-up; a step that cannot run falls back to Qt's move.
    if (IslandNativeConfig* mac = overlay.native_config(); mac && mac->on_macos()) {
        if (mac->position_natively(target, WIDGET_TOP_PADDING_PX, offset_px)) return;
    }
    // Monitors of one desktop share its coordinates and a move reaches them;
    // separate X screens do not, and the window has to be moved to the screen.
    QScreen* current = overlay.island_window().screen();
    if (target && current && current != target && !current->virtualSiblings().contains(target)) {
        // Qt re-creates the native window on the other screen and leaves it unmapped.
        const bool was_visible = overlay.island_window().isVisible();
        overlay.island_window().setScreen(target);
        // The widget still counts as shown (not hidden) but is no longer
        // visible, and show() alone does nothing in that state.
        if (was_visible && !overlay.island_window().isVisible()) {
            overlay.island_window().hide();
            overlay.island_window().show();
        }
        hold_click_through_on_native_window(overlay);
    }
    const WindowPoint p = position_with_offset(anchor, offset_px);
    overlay.island_window().move(p.x, p.y);
    // The window may have come under the pointer.
    wake(false);
}

void IslandWindowBehaviour::_ensure_top_geometry(IslandWindowHost& overlay) {
    bind(overlay);
    try {
        if (IslandNativeConfig* native = overlay.native_config(); native && native->on_macos()) {
            native->_anchor_native_window();
            return;
        }
        _position_overlay_with_auto_hide_offset(overlay, auto_hide_->current_offset());
    } catch (...) {
        log_exception("[GEOMETRY] Error posicionando overlay: %s", {Json(current_exception_message())});
    }
}

void IslandWindowBehaviour::reveal_after_show(IslandWindowHost& overlay) {
    _ensure_top_geometry(overlay);
    if (overlay.island_window().testAttribute(Qt::WA_DontShowOnScreen)) {
        // The attribute takes effect on the next show only.
        overlay.island_window().hide();
        overlay.island_window().setAttribute(Qt::WA_DontShowOnScreen, false);
        suppress_showevent_reposition_ = true;
        overlay.island_window().show();
    }
    _ensure_top_geometry(overlay);
    _bind_qwindow_screen_changed(&overlay.island_window(), [this](QScreen*) {
        if (overlay_) _schedule_display_reposition(*overlay_);
    });
    if (IslandNativeConfig* native = overlay.native_config(); native && native->on_macos())
        native->apply_native_macos_config();
    if (pending_reveal_) {
        pending_reveal_ = false;
        geometry_ready_ = true;
        _apply_opacity_from_settings(overlay);
    }
    // A fresh native window takes the mouse; bring it to the state last asked for.
    if (!hit_test_.mouse_events_enabled()) switch_mouse_events(overlay, false);
}

void IslandWindowBehaviour::on_show_event(IslandWindowHost& overlay) {
    bind(overlay);
    wake(false);
    hold_click_through_on_native_window(overlay);
    // A shown window may be a new native one (Qt makes one per show after a
    // hide on some systems, and on another screen): exclude it from capture
    // again, as set-up did for the first.
    const bool protect = island_setting_content_protection(overlay.widget_settings());
    if (protect && overlay.environment().apply_content_protection)
        overlay.environment().apply_content_protection(&overlay.island_window(), "island overlay");
    if (island_stacking(overlay).lowered()) {
        // Showing puts the window back into the topmost band; step down again.
        IslandHostPointer guard(&overlay);
        QTimer::singleShot(0, &overlay.island_window(), [guard] {
            if (guard) guarded("island restack", [&] { island_stacking(*guard)._reapply_island_stacking(); });
        });
    }
    if (suppress_showevent_reposition_) {
        suppress_showevent_reposition_ = false;
        return;
    }
    if (!geometry_ready_) return;
    _ensure_top_geometry(overlay);
    // A later show (the tray's toggle) puts the native settings back, as the first one did.
    if (IslandNativeConfig* native = overlay.native_config(); native && native->on_macos())
        native->apply_native_macos_config();
}

void IslandWindowBehaviour::apply_island_content_height(IslandWindowHost& overlay, int height) {
    bind(overlay);
    QScreen* screen = island_screen(overlay);
    const std::optional<int> target =
        island_window_height(Json(height), screen ? std::optional<int>(screen->geometry().height()) : std::nullopt,
                             overlay.island_window().height());
    if (!target) return;
    overlay.island_window().resize(overlay.island_window().width(), *target);
    wake(false);
    try {
        if (OverlayVibrancy* glass = overlay.vibrancy()) glass->resync();
    } catch (...) {
    }
    try {
        _position_overlay_with_auto_hide_offset(overlay, auto_hide_->current_offset());
    } catch (...) {
    }
}

// ---- Opacity.

void IslandWindowBehaviour::apply_opacity_step(IslandWindowHost& overlay, const IslandOpacity::Step& step) {
    if (step.opacity && !(shape_ && shape_->hold_opacity(*step.opacity)))
        overlay.island_window().setWindowOpacity(*step.opacity);
    if (step.stop_timer && opacity_timer_) opacity_timer_->stop();
    if (step.timer_ms && opacity_timer_) opacity_timer_->start(*step.timer_ms);
}

void IslandWindowBehaviour::_apply_opacity_from_settings(IslandWindowHost& overlay) {
    bind(overlay);
    try {
        apply_opacity_step(overlay, opacity_.apply(overlay.widget_settings(), hit_test_.mouse_over_content()));
    } catch (...) {
        print_line("[OPACITY] ⚠️ Error aplicando opacidad: " + current_exception_message());
    }
}

void IslandWindowBehaviour::_start_marquee_opacity_override_from_payload(IslandWindowHost& overlay,
                                                                         const Json& payload) {
    bind(overlay);
    try {
        apply_opacity_step(overlay, opacity_.start_marquee(payload));
    } catch (...) {
        print_line("[OPACITY] ⚠️ Error aplicando override para marquee: " + current_exception_message());
    }
}

void IslandWindowBehaviour::_trigger_opacity_pulse(IslandWindowHost& overlay) {
    bind(overlay);
    try {
        apply_opacity_step(overlay, opacity_.pulse(overlay.widget_settings()));
    } catch (...) {
        print_line("[OPACITY] ⚠️ Error en pulse: " + current_exception_message());
    }
}

// ---- Click-through.

void IslandWindowBehaviour::switch_mouse_events(IslandWindowHost& overlay, bool enabled) {
    // Recorded only once the window really switched, so a failed switch is retried on the next result.
    bool switched = false;
    if (IslandNativeConfig* mac = overlay.native_config(); mac && mac->on_macos()) {
        try {
            switched = mac->set_mouse_events_enabled(enabled);
        } catch (...) {
            print_line("[MOUSE] ⚠️ Error configurando mouse events: " + current_exception_message());
            return;
        }
    } else {
        switched = native_windows().set_mouse_transparent(&overlay.island_window(), !enabled);
    }
    if (switched) {
        hit_test_.mouse_events_switched(enabled);
        switched_window_ = static_cast<std::uintptr_t>(overlay.island_window().internalWinId());
    } else {
        print_line("[MOUSE] ⚠️ Error configurando mouse events: la ventana no cambió");
    }
}

// The click-through lives on one native window, while the hit test only
// switches when its verdict differs from the state last recorded. Qt makes a
// new native window from the widget's own flags, which take the mouse, when
// the island moves to another X screen or its window flags change; without
// this the recorded click-through would hold for a window that is gone, and
// the island would block the clicks below it until the next verdict change.
void IslandWindowBehaviour::hold_click_through_on_native_window(IslandWindowHost& overlay) {
    if (hit_test_.mouse_events_enabled()) return;
    const auto window = static_cast<std::uintptr_t>(overlay.island_window().internalWinId());
    if (window == 0 || window == switched_window_) return;
    switch_mouse_events(overlay, false);
}

void IslandWindowBehaviour::check_window_visibility(IslandWindowHost& overlay) {
    try {
        if (!overlay.island_window().isVisible()) {
            print_line("[VISIBILITY_CHECK] ❌ Ventana NO visible - restaurando...");
            overlay.island_window().show();
            overlay.island_window().raise();
            overlay.island_window().activateWindow();
            print_line("[VISIBILITY_CHECK] ✅ Ventana restaurada");
        } else if (!overlay.island_window().isActiveWindow() && last_visibility_check_.value_or(false)) {
            print_line("[VISIBILITY_CHECK] ⚠️ Ventana visible pero no activa - asegurando primer plano");
            overlay.island_window().raise();
        }
        last_visibility_check_ = overlay.island_window().isVisible();
    } catch (...) {
        print_line("[VISIBILITY_CHECK] Error checking visibility: " + current_exception_message());
    }
}

QPoint IslandWindowBehaviour::cursor_pos() {
    if (in_mouse_tick_ && tick_cursor_) return *tick_cursor_;
    const QPoint p = cursor_source_ ? cursor_source_() : QCursor::pos();
    if (in_mouse_tick_) tick_cursor_ = p;
    return p;
}

void IslandWindowBehaviour::check_mouse_position(IslandWindowHost& overlay) {
    bind(overlay);
    ++mouse_ticks_;
    sleep_if_still(overlay, mouse_tick(overlay));
}

std::optional<QPoint> IslandWindowBehaviour::mouse_tick(IslandWindowHost& overlay) {
    // The auto-hide poll and the hit test below share one read of the pointer.
    struct TickScope {
        IslandWindowBehaviour& owner;
        explicit TickScope(IslandWindowBehaviour& o) : owner(o) {
            owner.in_mouse_tick_ = true;
            owner.tick_cursor_.reset();
        }
        ~TickScope() {
            owner.in_mouse_tick_ = false;
            owner.tick_cursor_.reset();
        }
    } tick(*this);
    // The window system's own answer where it has one: after a window
    // manager's move Qt may still place the window where it was, and the
    // page would be asked about the wrong point for as long as that lasts
    // (the island click-through over its own gear). The same answer gives
    // the tick its global pointer. A test's pointer source stands for the
    // pointer, and is mapped as before.
    std::optional<QPoint> exact;
    if (!cursor_source_) {
        if (const std::optional<NativeWindows::PointerPlace> place =
                native_windows().pointer_place(&overlay.island_window())) {
            exact = place->in_window;
            if (place->global) tick_cursor_ = *place->global;
        }
    }
    hold_click_through_on_native_window(overlay);
    auto_hide_->poll();
    if (shape_) shape_->tick();
    if (!overlay.page_loaded()) return std::nullopt;
    try {
        const QPoint local = exact ? *exact : overlay.island_window().mapFromGlobal(cursor_pos());
        if (local.x() < 0 || local.y() < 0 || local.x() >= overlay.island_window().width() ||
            local.y() >= overlay.island_window().height()) {
            const IslandHitTest::Outcome out = hit_test_.pointer_outside();
            if (out.switch_mouse_events) switch_mouse_events(overlay, *out.switch_mouse_events);
            if (out.hover_changed) _apply_opacity_from_settings(overlay);
            return local;
        }
        if (!overlay._webview_available()) return std::nullopt;
        IslandHostPointer guard(&overlay);
        overlay.web_view()->page()->runJavaScript(QString::fromStdString(hit_test_script(local.x(), local.y())),
                                                  [this, guard](const QVariant& result) {
                                                      if (guard)
                                                          _handle_hit_test_result(*guard, js_result_to_json(result));
                                                  });
    } catch (...) {
        print_line("[HIT_TEST] ❌ Error detectando contenido: " + current_exception_message());
    }
    return std::nullopt;
}

// The tick only follows the pointer once nothing else needs it: no slide, no
// page that has to be asked on every tick. Deadlines of the clock (the
// auto-hide's countdown and its suspension) get a timer of their own.
bool IslandWindowBehaviour::nothing_waits_on_the_tick(IslandWindowHost& overlay) const {
    if (!overlay.page_loaded() || overlay.overlay_shut_down()) return false;
    if (motion_timer_ && motion_timer_->isActive()) return false;
    if (auto_hide_->is_active() && !auto_hide_->page_reports()) return false;
    return !(shape_ && shape_->needs_ticks());
}

void IslandWindowBehaviour::sleep_if_still(IslandWindowHost& overlay, const std::optional<QPoint>& away) {
    if (!away || !still_at_ || *still_at_ != *away) {
        still_at_ = away;
        still_ticks_ = 0;
        return;
    }
    if (++still_ticks_ < POINTER_STILL_TICKS || !nothing_waits_on_the_tick(overlay)) return;
    // A test's pointer source moves without any event of the window system.
    PointerActivityWatch* watch = cursor_source_ ? nullptr : native_windows().pointer_activity_watch();
    if (!watch) return;
    if (connected_watch_ != watch) {
        connected_watch_ = watch;
        QObject::connect(watch, &PointerActivityWatch::activity, &overlay.island_window(), [this] { wake(true); });
        QObject::connect(watch, &PointerActivityWatch::compositor_changed, &overlay.island_window(), [this] {
            if (shape_) guarded("island shape", [&] { shape_->recheck_compositor(); });
        });
    }
    const std::int64_t now = clocks_.monotonic_ms();
    std::optional<std::int64_t> wait_ms;
    const auto until = [&](std::int64_t deadline) {
        const std::int64_t left = std::max<std::int64_t>(0, deadline - now);
        wait_ms = wait_ms ? std::min(*wait_ms, left) : left;
    };
    if (auto_hide_->is_active()) {
        if (auto_hide_->hide_deadline_ms() > 0) until(auto_hide_->hide_deadline_ms());
        if (auto_hide_->suspended_until_ms() > now) until(auto_hide_->suspended_until_ms());
    }
    if (shape_ && !watch->watches_compositor()) until(now + COMPOSITOR_RECHECK_MS);
    if (QTimer* mouse = overlay.timers().mouse) mouse->stop();
    pointer_asleep_ = true;
    watch->arm();
    // A coarse timer may come a little early: the tick then finds the deadline ahead and sleeps again.
    if (wait_ms) wake_timer_->start(static_cast<int>(std::min<std::int64_t>(*wait_ms + 1, INT_MAX)));
}

void IslandWindowBehaviour::wake(bool pointer_moved) {
    if (pointer_moved) {
        still_at_.reset();
        still_ticks_ = 0;
    }
    if (!pointer_asleep_) return;
    pointer_asleep_ = false;
    if (wake_timer_) wake_timer_->stop();
    if (!overlay_ || overlay_->overlay_shut_down()) return;
    if (QTimer* mouse = overlay_->timers().mouse) mouse->start();
}

void IslandWindowBehaviour::_handle_hit_test_result(IslandWindowHost& overlay, const Json& result) {
    try {
        const IslandHitTest::Outcome out = hit_test_.handle_result(result, static_cast<double>(wall_ms()) / 1000.0);
        if (out.hover_changed) {
            _apply_opacity_from_settings(overlay);
            if (out.notify_page && overlay._webview_available()) {
                overlay.web_view()->page()->runJavaScript(
                    QString("window.dispatchEvent(new CustomEvent('%1',{detail:{timestamp:Date.now()}}));")
                        .arg(out.hover ? "idle-hover-enter" : "idle-hover-leave"));
            }
        }
        if (out.switch_mouse_events) switch_mouse_events(overlay, *out.switch_mouse_events);
        if (out.line) print_line(*out.line);
    } catch (...) {
        print_line("[HIT_TEST] ❌ Error manejando resultado: " + current_exception_message());
    }
}

void IslandWindowBehaviour::compute_css_scale(IslandWindowHost& overlay) {
    try {
        if (!overlay.web_view() || !overlay.web_view()->page()) return;
        const int w = overlay.island_window().width(), h = overlay.island_window().height();
        if (w <= 0 || h <= 0) return;
        IslandHostPointer guard(&overlay);
        overlay.web_view()->page()->runJavaScript(
            "({width:window.innerWidth||document.documentElement.clientWidth,"
            "height:window.innerHeight||document.documentElement.clientHeight})",
            [this, guard, w, h](const QVariant& value) {
                if (!guard) return;
                try {
                    const Json r = js_result_to_json(value);
                    const double pw = r.is_object() ? py_float(r.value("width", Json(0))).value_or(0) : 0;
                    const double ph = r.is_object() ? py_float(r.value("height", Json(0))).value_or(0) : 0;
                    if (pw > 0 && ph > 0) {
                        css_scale_x_ = pw / w;
                        css_scale_y_ = ph / h;
                        print_line("[CSS_SCALE] Widget: " + std::to_string(w) + "x" + std::to_string(h) +
                                   ", Web: " + py_str(r["width"]) + "x" + py_str(r["height"]));
                        print_line("[CSS_SCALE] Scale: x=" + three_decimals(css_scale_x_) +
                                   ", y=" + three_decimals(css_scale_y_));
                    } else {
                        css_scale_x_ = css_scale_y_ = 1.0;
                    }
                } catch (...) {
                    css_scale_x_ = css_scale_y_ = 1.0;
                    print_line("[CSS_SCALE] Error procesando resultado: " + current_exception_message());
                }
            });
    } catch (...) {
        css_scale_x_ = css_scale_y_ = 1.0;
        print_line("[CSS_SCALE] Error calculando escala CSS: " + current_exception_message());
    }
}

// ---- Auto-hide.

void IslandWindowBehaviour::_reveal_auto_hide_for_visual_event(IslandWindowHost& overlay, const std::string& event,
                                                               const Json& payload) {
    bind(overlay);
    auto_hide_->reveal_for_visual_event(event, payload);
    wake(false);
}

void IslandWindowBehaviour::_sync_auto_hide_live_state(IslandWindowHost& overlay) {
    bind(overlay);
    auto_hide_->sync_live_state();
    wake(false);
}

void IslandWindowBehaviour::auto_hide_delay_changed(IslandWindowHost& overlay) {
    bind(overlay);
    auto_hide_->clear_countdown();
    auto_hide_->set_hidden(false);
    auto_hide_->sync_live_state();
    wake(false);
}

}  // namespace stelvane
