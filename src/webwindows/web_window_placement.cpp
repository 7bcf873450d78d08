/*
 * Puts a web window on the primary screen and brings it to the front, with much of the work done
 * by timers. show_web_window shows the window at once and queues the centring, visibility and
 * topmost steps at the delays in its WebWindowTraits, while setup_window_behavior queues the
 * native step separately. Queued steps go through later(), which drops them when the window is
 * gone. They hold the traits by reference, so a traits object must outlive the timers, as the two
 * static tables do.
 */
#include "webwindows/web_window_placement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <stdexcept>

#ifdef _WIN32
#include "app/cdp/chrome_launcher.h"
#endif
#include "app/helpers/screen_list.h"
#include "app/modules/voice_dictation_platform.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace stelvane {

namespace {

constexpr int CENTRE_AFTER_TOPMOST_MS = 50;
constexpr int MACOS_STEP_DELAY_MS = 100;
constexpr int MACOS_CENTRE_DELAY_MS = 120;
// CanJoinAllSpaces | FullScreenAuxiliary: a normal window that follows the streamer's Space.
constexpr unsigned long MACOS_WEB_WINDOW_COLLECTION_BEHAVIOR = (1ul << 0) | (1ul << 8);

std::string screen_name(const QScreen* screen, const char* none) {
    return screen ? screen->name().toStdString() : std::string(none);
}

// Runs `step` on the window after `ms`, unless the window is gone by then.
template <class F>
void later(QWidget& window, int ms, const char* where, F step) {
    // The window is also the timer's context object, so Qt drops the call when it is destroyed;
    // the QPointer covers the same case inside the callback.
    QPointer<QWidget> guard(&window);
    QTimer::singleShot(ms, &window, [guard, where, step] {
        guarded(where, [&] {
            if (guard) step(*guard);
        });
    });
}

#ifdef _WIN32
constexpr int NATIVE_STEP_DELAY_MS = 100;

void apply_windows_window_config(QWidget& window, const WebWindowTraits& traits) {
    try {
        // winId() creates the native handle if the window has none yet. The new bits are added to
        // the style just read, so those Qt has set stay.
        const HWND hwnd = reinterpret_cast<HWND>(window.winId());
        const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(with_window_menu_bits(style)));
        print_line(std::string(traits.windows_tag) + " ✅ Configuración Windows aplicada");
    } catch (...) {
        print_line(std::string(traits.windows_tag) +
                   " ❌ Error aplicando configuración Windows: " + current_exception_message());
    }
}
#endif

}  // namespace

const WebWindowTraits& connect_window_traits() {
    // Values follow the field order of WebWindowTraits, so a field added in the middle shifts the
    // ones after it. The two -1 entries switch off the forced visibility and the topmost removal;
    // this window does not start on top, so there is no flag to take away.
    static const WebWindowTraits traits{"Stelvane - Connect",
                                        980,
                                        720,
                                        false,
                                        {80, 250},
                                        -1,
                                        -1,
                                        "[CONNECT]",
                                        "[CONNECT_WINDOWS]",
                                        "Error centering connect window: ",
                                        false,
                                        false,
                                        true,
                                        "Connect",
                                        "[CONNECT_MACOS]",
                                        "Ventana de connect no encontrada",
                                        false};
    return traits;
}

const WebWindowTraits& preferences_window_traits() {
    // Counted from the show: centred at 80, 250 and 420 ms, forced visible at 500 ms, taken out of
    // the topmost band at 2000 ms and centred once more 50 ms after that.
    static const WebWindowTraits traits{"Stelvane - Preferences",
                                        1200,
                                        800,
                                        true,
                                        {80, 250, 420},
                                        500,
                                        2000,
                                        "[DASHBOARD]",
                                        "[DASHBOARD_WINDOWS]",
                                        "Error centering dashboard window: ",
                                        true,
                                        true,
                                        false,
                                        "Preferences",
                                        "[DASHBOARD_MACOS]",
                                        "Ventana de dashboard no encontrada",
                                        true};
    return traits;
}

long with_window_menu_bits(long style) {
    // OR only adds bits: a style of 0 becomes 0x000B0000, and a style that has all three comes
    // back unchanged.
    return style | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU;
}

QPoint centered_position(const QRect& area, const QSize& size) {
    // An area of 1920x1040 at (0, 0) and a 1200x800 window give (360, 120). In an area 975 wide, a
    // 980 wide window gives -5 / 2, floored to -3 where C++ division would give -2. Adding the
    // area's origin keeps the result right on a screen that does not start at (0, 0).
    return {area.x() + static_cast<int>(py_floordiv(area.width() - size.width(), 2)),
            area.y() + static_cast<int>(py_floordiv(area.height() - size.height(), 2))};
}

QScreen* web_window_primary_screen() {
    if (QScreen* screen = get_primary_screen()) return screen;
    // Without an application object, or with a plain QCoreApplication, the cast yields null and
    // QGuiApplication is not asked for a screen.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
}

Qt::WindowFlags web_window_flags(const WebWindowTraits& traits) {
    Qt::WindowFlags flags = Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                            Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    if (traits.starts_on_top) flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

void place_on_primary_screen(QWidget& window) {
    try {
        // With no screen, or on an error, the window stays where Qt put it and construction goes
        // on.
        if (QScreen* screen = web_window_primary_screen()) window.setScreen(screen);
    } catch (...) {
    }
}

void center_window(QWidget& window, const WebWindowTraits& traits) {
    try {
        QScreen* primary = web_window_primary_screen();
        if (!primary) {
            if (traits.reports_missing_primary)
                print_line(std::string(traits.tag) + " ⚠️ No primary screen found for centering");
            return;
        }
        window.setScreen(primary);
        // availableGeometry() leaves out the task bar or dock. The size is read at each call, so a
        // repeated centring follows a window whose size has changed.
        const QPoint at = centered_position(primary->availableGeometry(), window.size());
        window.move(at);
        const std::string tag = traits.tag;
        // Both lines read window.screen() after the move, so they show where the window is
        // reported to be and not just where it was sent.
        if (traits.reports_centred_position) {
            print_line(tag + " 📍 Centered on PRIMARY screen: " + primary->name().toStdString() + " at (" +
                       std::to_string(at.x()) + ", " + std::to_string(at.y()) +
                       ") | actual now: " + screen_name(window.screen(), "unknown"));
        } else {
            print_line(tag + " 📍 Centered on PRIMARY screen: " + primary->name().toStdString() +
                       " | actual: " + screen_name(window.screen(), "?"));
        }
    } catch (...) {
        print_line(traits.centre_error + current_exception_message());
    }
}

void setup_window_behavior(QWidget& window, const WebWindowTraits& traits, std::shared_ptr<MacWindowOps> mac_ops,
                           const std::string& system_name) {
    try {
#ifdef _WIN32
        if (current_platform_name() == "Windows")
            later(window, NATIVE_STEP_DELAY_MS, "web window native step",
                  [&traits](QWidget& w) { apply_windows_window_config(w, traits); });
#endif
        // X11 needs no native step.
        if (mac_ops && (system_name.empty() ? platform_system_name() : system_name) == "Darwin") {
            std::string error;
            // Throwing here jumps to the catch below, so when AppKit does not load the native step
            // is not scheduled. Traits without the full step schedule it without this check.
            if (traits.macos_full_step && !mac_ops->load_appkit(&error)) throw std::runtime_error(error);
            later(window, MACOS_STEP_DELAY_MS, "web window macOS step",
                  [&traits, mac_ops](QWidget& w) { apply_macos_window_config(w, traits, *mac_ops); });
        }
        print_line(std::string(traits.tag) + " ✅ Comportamiento de ventana configurado");
    } catch (...) {
        print_line(std::string(traits.tag) +
                   " ⚠️ Error configurando comportamiento de ventana: " + current_exception_message());
    }
}

void apply_macos_window_config(QWidget& window, const WebWindowTraits& traits, MacWindowOps& ops) {
    const std::string tag = traits.macos_tag;
    try {
        MacWindowRef target = nullptr;
        for (MacWindowRef candidate : ops.application_windows()) {
            // The first match wins. The visibility test means the window must be shown before the
            // delay runs out. The title is matched by substring, "Connect" in "Stelvane -
            // Connect", so a changed window title must still contain macos_title_part.
            if (ops.is_visible(candidate) && ops.class_name(candidate).find("QNSWindow") != std::string::npos &&
                ops.title(candidate).find(traits.macos_title_part) != std::string::npos) {
                target = candidate;
                break;
            }
        }
        if (!target) {
            print_line(tag + " ⚠️ " + traits.macos_missing);
            return;
        }
        if (traits.macos_full_step)
            print_line(tag + " ✅ Configurando ventana de dashboard: " + ops.description(target));
        ops.set_collection_behavior(target, MACOS_WEB_WINDOW_COLLECTION_BEHAVIOR);
        ops.set_hides_on_deactivate(target, false);
        // Level 0 is AppKit's normal window level, which takes the window out of any floating
        // level.
        ops.set_level(target, 0);
        ops.make_key_and_order_front(target);
        if (traits.macos_full_step) {
            ops.order_front_regardless(target);
            later(window, MACOS_CENTRE_DELAY_MS, "web window centring",
                  [&traits](QWidget& w) { center_window(w, traits); });
        }
        print_line(tag + " ✅ Configuración macOS aplicada - ventana normal y visible");
    } catch (...) {
        print_line(tag + " ❌ Error aplicando configuración macOS: " + current_exception_message());
    }
}

void show_web_window(QWidget& window, const WebWindowTraits& traits, bool activate_on_show) {
    const std::string tag = traits.tag;
    print_line(tag + " 🖼️ Mostrando ventana...");
    // Has to be set before show(), which is when Qt looks at it.
    if (!activate_on_show) window.setAttribute(Qt::WA_ShowWithoutActivating, true);
    window.show();
    if (activate_on_show) {
        window.raise();
        window.activateWindow();
        // Clears only the minimised bit and adds the active one, so a maximised window stays
        // maximised.
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    // Activation is up to the window system and may come later, so Activa can read False here for
    // a window that becomes active a moment after.
    print_line(tag + " ✅ Ventana mostrada - Visible: " + py_bool_text(window.isVisible()) +
               ", Activa: " + py_bool_text(window.isActiveWindow()));
    const QPoint pos = window.pos();
    print_line(tag + " 📍 Posición: (" + std::to_string(pos.x()) + ", " + std::to_string(pos.y()) +
               "), Tamaño: " + std::to_string(window.width()) + "x" + std::to_string(window.height()));
    print_line(tag + " 🖥️ Pantalla: " + screen_name(window.screen(), "None"));
    // The timers all start in this call, so each delay counts from here and not from the step
    // before it.
    for (int ms : traits.centre_delays_ms)
        later(window, ms, "web window centring", [&traits](QWidget& w) { center_window(w, traits); });
    if (traits.force_visibility_ms >= 0)
        later(window, traits.force_visibility_ms, "web window visibility",
              [&traits, activate_on_show](QWidget& w) { force_window_visibility(w, traits, activate_on_show); });
    if (traits.remove_on_top_ms >= 0)
        later(window, traits.remove_on_top_ms, "web window topmost",
              [&traits](QWidget& w) { remove_stay_on_top(w, traits); });
}

void remove_stay_on_top(QWidget& window, const WebWindowTraits& traits) {
    const std::string tag = traits.tag;
    try {
        print_line(tag + " 🔄 Removiendo comportamiento 'siempre arriba' para ventana normal");
        // The show() below would bring a hidden window back up, so a hidden one is left alone and
        // keeps its flags.
        if (!window.isVisible()) {
            print_line(tag + " ⚠️ Ventana no visible, saltando cambio de flags");
            return;
        }
        // Changing the flags of a visible window hides it: it is shown again, not activated.
        window.setWindowFlags(window.windowFlags() & ~Qt::WindowStaysOnTopHint);
        window.show();
        window.raise();
        // The flag change can make Qt rebuild the native window, so the position is set again once
        // the new one is up.
        later(window, CENTRE_AFTER_TOPMOST_MS, "web window centring",
              [&traits](QWidget& w) { center_window(w, traits); });
        print_line(tag + " ✅ Ventana configurada como ventana normal");
    } catch (...) {
        print_line(tag + " ❌ Error removiendo 'siempre arriba': " + current_exception_message());
    }
}

void force_window_visibility(QWidget& window, const WebWindowTraits& traits, bool activate_on_show) {
    const std::string tag = traits.tag;
    try {
        print_line(tag + " 🔄 Forzando visibilidad de ventana...");
        if (!window.isVisible()) {
            if (!activate_on_show) window.setAttribute(Qt::WA_ShowWithoutActivating, true);
            window.show();
            print_line(tag + " ✅ Ventana mostrada (estaba oculta)");
        }
        // This path neither raises nor activates, so the window in use keeps the focus; centring
        // still happens.
        if (!activate_on_show) {
            print_line(tag + " ℹ️ Apertura sin robar foco (activate=False)");
            center_window(window, traits);
            return;
        }
        window.raise();
        window.activateWindow();
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        center_window(window, traits);
        print_line(tag + " ✅ Visibilidad forzada - Visible: " + py_bool_text(window.isVisible()) +
                   ", Activa: " + py_bool_text(window.isActiveWindow()));
    } catch (...) {
        print_line(tag + " ❌ Error forzando visibilidad: " + current_exception_message());
    }
}

std::string py_bool_text(bool value) {
    return value ? "True" : "False";
}

}  // namespace stelvane
