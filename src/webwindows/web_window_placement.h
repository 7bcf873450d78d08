#pragma once
// Placement and stacking shared by the connect and preferences windows: both
// open on the primary screen, centred in its available area, shown, raised
// and active, and centre themselves again at fixed delays after showing; the
// preferences window also starts in the always-on-top band for two seconds.
// One table row per window (WebWindowTraits) says where the two differ.
// UI thread only; every step catches its own errors.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>
#include <memory>
#include <string>
#include <vector>

#include "macos/mac_window_ops.h"

class QScreen;
class QWidget;

namespace stelvane {

struct WebWindowTraits {
    const char* title;
    int width;
    int height;
    bool starts_on_top;                 // WindowStaysOnTopHint until remove_stay_on_top
    std::vector<int> centre_delays_ms;  // after the first show
    int force_visibility_ms;            // < 0: not scheduled
    int remove_on_top_ms;               // < 0: not scheduled
    const char* tag;                    // "[CONNECT]"
    const char* windows_tag;            // "[CONNECT_WINDOWS]"
    const char* centre_error;           // "Error centering connect window: "
    bool reports_missing_primary;       // the preferences window writes a line
    bool reports_centred_position;      // the preferences window's centred line names (x, y)
    bool styles_whole_window;           // the black style sheet goes on the window, else on its central widget
    // macOS: the native window is found by a part of its title; the
    // preferences window checks AppKit before scheduling, names the window it
    // configures, orders it front and centres it again.
    const char* macos_title_part;  // "Connect"
    const char* macos_tag;         // "[CONNECT_MACOS]"
    const char* macos_missing;     // "Ventana de connect no encontrada"
    bool macos_full_step;
};

const WebWindowTraits& connect_window_traits();
const WebWindowTraits& preferences_window_traits();

// Windows' GWL_STYLE bits the native step adds (minimise box, maximise box, window menu).
inline constexpr long WS_MINIMIZEBOX = 0x00020000L;
inline constexpr long WS_MAXIMIZEBOX = 0x00010000L;
inline constexpr long WS_SYSMENU = 0x00080000L;
long with_window_menu_bits(long style);

// Top-left corner that centres `size` in `area`, each half of the difference
// rounded towards negative infinity (an oversized window sits further left/up).
QPoint centered_position(const QRect& area, const QSize& size);

// get_primary_screen, else the application's primary screen; none without either.
QScreen* web_window_primary_screen();

Qt::WindowFlags web_window_flags(const WebWindowTraits& traits);

// Construction's first step: the window goes onto the primary screen; errors are ignored.
void place_on_primary_screen(QWidget& window);
void center_window(QWidget& window, const WebWindowTraits& traits);
// The native step 100 ms later, on the platforms that have one; Linux schedules
// nothing. `mac_ops` and `system_name` are the macOS calls and the system they
// are for (the running system's when not given).
void setup_window_behavior(QWidget& window, const WebWindowTraits& traits,
                           std::shared_ptr<MacWindowOps> mac_ops = system_mac_window_ops(),
                           const std::string& system_name = {});
// macOS: the window a normal window on every Space, key and in front.
void apply_macos_window_config(QWidget& window, const WebWindowTraits& traits, MacWindowOps& ops);
// Show, raise, activate, the three diagnostic lines, then the delayed steps of the traits.
void show_web_window(QWidget& window, const WebWindowTraits& traits, bool activate_on_show = true);
void remove_stay_on_top(QWidget& window, const WebWindowTraits& traits);
void force_window_visibility(QWidget& window, const WebWindowTraits& traits, bool activate_on_show = true);

// "True" / "False", as the diagnostic lines spell booleans.
std::string py_bool_text(bool value);

}  // namespace stelvane
