/*
 * Turns the host's Qt window into a persistent overlay by driving its native window through
 * MacWindowOps. apply() is the centre: it finds the native window, anchors it with flush_top(),
 * then sets level, transparency and Space behaviour. setup_native_macos_persistence() reaches it
 * through two timers and a Space observer, and apply_native_macos_config() calls it directly. The
 * state sits in a shared Core, which the delayed callbacks hold weakly. The native window is
 * looked up afresh for each operation instead of being stored.
 */
#include "macos/island_native_config.h"

#include <QGuiApplication>
#include <QScreen>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/helpers/screen_list.h"
#include "app/modules/voice_dictation_platform.h"
#include "base/log.h"

namespace stelvane {

// Shared ownership lets a timer or observer keep the state alive for the length of one call. macos
// is settled in the constructor and gates the native work; space_observer records that
// registration has succeeded.
struct IslandNativeConfig::Core {
    IslandNativeHost host;
    std::shared_ptr<MacWindowOps> ops;
    std::shared_ptr<MacScheduler> scheduler;
    bool macos = false;
    bool space_observer = false;
};

namespace {

using CorePtr = std::shared_ptr<IslandNativeConfig::Core>;

// Substring search, so a longer class name that contains either word also counts.
bool is_qt_window_class(const std::string& name) {
    return name.find("QNSPanel") != std::string::npos || name.find("QNSWindow") != std::string::npos;
}

// Nullptr stands for every way of having no window: off macOS, the widget deleted (the QPointer is
// then null), no view handle, or an exception. Callers need just the one null test.
MacWindowRef native_window(IslandNativeConfig::Core& c) {
    if (!c.macos) return nullptr;
    try {
        if (!c.host.window) return nullptr;
        // Asking for the handle creates the native window, so it can be
        // configured before the first show.
        const WId view = c.host.window->winId();
        return view ? c.ops->window_of_view(view) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void flush_top(IslandNativeConfig::Core& c) {
    if (!c.macos) return;
    try {
        QScreen* screen = c.host.monitor_screen ? c.host.monitor_screen() : nullptr;
        if (!screen) screen = QGuiApplication::primaryScreen();
        // The screen is assigned before native_window() runs, because that call may create the
        // native window.
        if (screen && c.host.window) {
            if (c.host.set_screen)
                c.host.set_screen(screen);
            else
                c.host.window->setScreen(screen);
        }
        const MacWindowRef window = native_window(c);
        if (!window) return;
        // The new bit is OR-ed into the current mask, so the style bits the window already has
        // survive.
        c.ops->set_style_mask(window, c.ops->style_mask(window) | NS_WINDOW_STYLE_MASK_FULL_SIZE_CONTENT_VIEW);
        c.ops->set_titlebar_appears_transparent(window, true);
        c.ops->set_title_visibility(window, NS_WINDOW_TITLE_HIDDEN);
        // Where auto-hide has slid it, not back down.
        if (c.host.position_with_auto_hide_offset)
            c.host.position_with_auto_hide_offset(c.host.auto_hide_offset ? c.host.auto_hide_offset() : 0.0);
    } catch (...) {
        // The failure ends here, so apply() still goes on to set the level and the other
        // properties when the anchoring fails.
        log_exception("[MACOS] Error anclando ventana al top: %s", {current_exception_message()});
    }
}

// Takes the shared pointer, not a plain reference, because the retry needs a weak pointer made
// from it.
void apply(const CorePtr& core) {
    IslandNativeConfig::Core& c = *core;
    if (!c.macos) return;
    try {
        std::string error;
        // A load failure goes to the catch below: it is printed and no retry is scheduled, unlike
        // a window that is not found.
        if (!c.ops->load_appkit(&error)) throw std::runtime_error(error);
        // Only the island's own window: the first visible window of the
        // application may be a web window or the chat panel, which must not
        // get the island's level on every Space.
        const MacWindowRef target = native_window(c);
        if (!target) {
            print_line("[MACOS] ⚠️ Ventana de aplicación no encontrada, reintentando...");
            std::weak_ptr<IslandNativeConfig::Core> weak = core;
            // Each failed lookup schedules one further attempt, so the chain goes on until the
            // window exists or the core is gone.
            c.scheduler->single_shot(1000, [weak] {
                if (auto alive = weak.lock()) apply(alive);
            });
            return;
        }
        print_line("[MACOS] ✅ Aplicando configuración nativa a: " + c.ops->description(target));
        flush_top(c);
        c.ops->set_level(target, MACOS_OVERLAY_WINDOW_LEVEL);
        c.ops->set_background_clear(target);
        c.ops->set_opaque(target, false);
        c.ops->set_has_shadow(target, false);
        c.ops->set_collection_behavior(target, MACOS_ISLAND_COLLECTION_BEHAVIOR);
        c.ops->set_hides_on_deactivate(target, false);
        // Ordered to the front last, so the window comes forward with its level, transparency and
        // Space behaviour already requested.
        c.ops->order_front_regardless(target);
        print_line("[MACOS] ✅ Configuración nativa aplicada: ventana persistente sin timers");
    } catch (...) {
        print_line("[MACOS] ❌ Error aplicando configuración nativa: " + current_exception_message());
        print_err_line(current_exception_text());
    }
}

}  // namespace

IslandNativeConfig::IslandNativeConfig(IslandNativeHost host, std::shared_ptr<MacWindowOps> ops,
                                       std::shared_ptr<MacScheduler> scheduler, const std::string& system_name)
    : core_(std::make_shared<Core>()) {
    core_->host = std::move(host);
    core_->ops = std::move(ops);
    core_->scheduler = std::move(scheduler);
    // Without ops or a scheduler this is false before any system name is considered. A non-empty
    // system_name replaces the platform's own answer.
    core_->macos =
        core_->ops && core_->scheduler && (system_name.empty() ? platform_system_name() : system_name) == "Darwin";
    if (core_->macos) {
        // The monitor rules take AppKit's main screen as the primary one.
        std::weak_ptr<Core> weak = core_;
        // Holds the core weakly and answers nullopt once it is gone. The casts drop fractions: a
        // width of 1512.5 is reported as 1512.
        set_main_screen_frame_source([weak]() -> std::optional<ScreenRect> {
            const std::shared_ptr<Core> alive = weak.lock();
            if (!alive) return std::nullopt;
            const std::optional<MacRect> main = alive->ops->main_screen_frame();
            if (!main) return std::nullopt;
            return ScreenRect{static_cast<int>(main->x), static_cast<int>(main->y), static_cast<int>(main->width),
                              static_cast<int>(main->height)};
        });
    }
}

IslandNativeConfig::~IslandNativeConfig() {
    // Withdraws the source under the same condition that installed it, so an inert object leaves
    // the setting alone.
    if (core_->macos) set_main_screen_frame_source({});
}

bool IslandNativeConfig::lower_behind_popup() {
    const MacWindowRef window = native_window(*core_);
    if (!window) return false;
    core_->ops->set_level(window, 0);
    return true;
}

bool IslandNativeConfig::restore_front_after_popup() {
    const MacWindowRef window = native_window(*core_);
    if (!window) return false;
    // Level first, then order: AppKit arranges windows within their level, so ordering forward at
    // level 0 would still leave the island under higher windows.
    core_->ops->set_level(window, MACOS_OVERLAY_WINDOW_LEVEL);
    core_->ops->order_front_regardless(window);
    return true;
}

bool IslandNativeConfig::set_mouse_events_enabled(bool enabled) {
    const MacWindowRef window = native_window(*core_);
    if (!window) return false;
    // The native flag has the opposite sense: enabled = true passes false for ignoring the mouse.
    core_->ops->set_ignores_mouse_events(window, !enabled);
    // A click on an inactive application's window would only activate it.
    if (enabled && !core_->ops->application_is_active()) core_->ops->activate_ignoring_other_apps();
    return true;
}

// The frame is chosen in steps: the matched native screen; the main screen when nothing matches;
// the window's own screen when `screen` is null, the matched index is out of range or the main
// screen is unknown.
bool IslandNativeConfig::position_natively(QScreen* screen, double top_padding, double offset) {
    Core& c = *core_;
    if (!c.macos) return false;
    try {
        const MacWindowRef window = native_window(c);
        if (!window) return false;
        std::optional<MacRect> frame;
        if (screen) {
            const std::vector<MacRect> natives = c.ops->screen_frames();
            std::vector<ScreenRect> frames;
            // The integer copies serve the matching only. The placement uses the entry of natives
            // at the same index, which keeps its fractions, so both lists must stay in the same
            // order.
            for (const MacRect& f : natives)
                frames.push_back({static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.width),
                                  static_cast<int>(f.height)});
            const QRect g = screen->geometry();
            const int position = static_cast<int>(QGuiApplication::screens().indexOf(screen));
            const std::optional<int> match =
                match_native_screen_index({g.x(), g.y(), g.width(), g.height()}, position, frames);
            if (match && *match >= 0 && *match < static_cast<int>(natives.size()))
                frame = natives[*match];
            else if (!match)
                frame = c.ops->main_screen_frame();
        }
        if (!frame) frame = c.ops->window_screen_frame(window);
        if (!frame) return false;
        // Example: a frame at (0, 0) of 1512 × 982, a window 300 wide, top_padding 8 and offset 10
        // give x = (1512 - 300) / 2 = 606 and a top edge at 982 - 8 + 10 = 984, two points above
        // the screen's top.
        const double width = c.ops->frame(window).width;
        // Bottom-up coordinates: a larger offset moves the window up.
        c.ops->set_frame_top_left(
            window, {frame->x + (frame->width - width) / 2, frame->y + frame->height - top_padding + offset});
        return true;
    } catch (...) {
        log_debug("[AUTO_HIDE] Posición nativa macOS falló: %s", {Json(current_exception_message())});
        return false;
    }
}

bool IslandNativeConfig::exclude_from_capture() {
    const MacWindowRef window = native_window(*core_);
    if (!window) return false;
    core_->ops->set_sharing_type_none(window);
    return true;
}

bool IslandNativeConfig::space_observer_registered() const {
    return core_->space_observer;
}

bool IslandNativeConfig::on_macos() const {
    return core_->macos;
}

void IslandNativeConfig::_anchor_native_window() {
    Core& c = *core_;
    if (!c.macos) return;
    // The lookup itself may create the native window. If Qt counts the widget as hidden, that
    // window is ordered out before flush_top() changes its style and position.
    if (const MacWindowRef window = native_window(c); window && c.host.window && !c.host.window->isVisible())
        c.ops->order_out(window);
    flush_top(c);
}

MacWindowRef IslandNativeConfig::_macos_get_native_window() {
    return native_window(*core_);
}

// The fallback can return another Qt window of the program, so apply() uses native_window()
// instead and only the keyboard activation here relies on this search.
MacWindowRef IslandNativeConfig::_macos_find_island_window() {
    if (!core_->macos) return nullptr;
    try {
        if (const MacWindowRef own = native_window(*core_)) return own;
        for (const MacWindowRef w : core_->ops->application_windows()) {
            if (core_->ops->is_visible(w) && is_qt_window_class(core_->ops->class_name(w))) return w;
        }
    } catch (...) {
    }
    return nullptr;
}

void IslandNativeConfig::_macos_make_key_window() {
    if (!core_->macos) return;
    try {
        if (const MacWindowRef w = _macos_find_island_window()) core_->ops->make_key_and_order_front(w);
    } catch (...) {
        log_exception("[MACOS] Error activando ventana para teclado: %s", {current_exception_message()});
    }
}

void IslandNativeConfig::_apply_macos_flush_top() {
    flush_top(*core_);
}

void IslandNativeConfig::apply_native_macos_config() {
    apply(core_);
}

void IslandNativeConfig::setup_native_macos_persistence() {
    if (!core_->macos) return;
    print_line("[MACOS] 🔧 Configurando persistencia nativa de ventana...");
    try {
        std::string error;
        // A load failure leaves through the catch before anything is scheduled or registered.
        if (!core_->ops->load_appkit(&error)) throw std::runtime_error(error);
        // Callbacks hold the core weakly: one that fires after the island is
        // gone does nothing.
        std::weak_ptr<Core> weak = core_;
        // A second setup call schedules both passes again; apply() sets fixed values and toggles
        // nothing, so repeated passes are fine.
        for (int ms : {50, 1000}) {
            core_->scheduler->single_shot(ms, [weak] {
                if (auto alive = weak.lock()) apply(alive);
            });
        }
        if (!core_->space_observer) {
            // The observer owns the scheduler directly, so the notification thread never locks the
            // core. Locking it there could make that thread its last owner and destroy it on the
            // wrong thread.
            std::shared_ptr<MacScheduler> scheduler = core_->scheduler;
            // Workspace notification thread: only post the re-assert.
            core_->ops->add_active_space_observer([weak, scheduler] {
                try {
                    scheduler->post([weak] {
                        auto alive = weak.lock();
                        // Visibility and lowering are read when the posted task runs, not when the
                        // notification arrives, so a window hidden in between is left alone.
                        if (!alive || !alive->host.window || !alive->host.window->isVisible()) return;
                        // apply() sets the overlay level without asking whether the island is
                        // lowered; this test keeps a Space change from lifting it over the popup.
                        if (alive->host.is_lowered && alive->host.is_lowered()) return;
                        try {
                            apply(alive);
                        } catch (...) {
                        }
                    });
                } catch (...) {
                }
            });
            // Set only after registration returns, so an exception leaves it false and a later
            // setup call tries again.
            core_->space_observer = true;
        }
    } catch (...) {
        print_line("[MACOS] ❌ Error en configuración nativa: " + current_exception_message());
    }
}

}  // namespace stelvane
