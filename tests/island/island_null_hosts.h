#pragma once
// Hosts that do nothing, for the tests that replace one or two calls of a
// neighbour of the overlay and leave the rest inert. The window behaviour
// still puts the island at the top centre of the primary screen and makes it
// visible, so that a test without the program's behaviour sees its window.
#include <QGuiApplication>
#include <QScreen>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/log.h"
#include "island/hosts/overlay_chat_host.h"
#include "island/hosts/overlay_dictation_host.h"
#include "island/overlay_subsystems.h"
#include "island/transparent_overlay.h"
#include "island/window/island_window_host.h"

namespace stelvane {

class NullChatHost : public OverlayChatHost {
public:
    void show_chat_widget(IslandHostsHost&) override {}
    void reposition_chat_widget(IslandHostsHost&) override {}
    // The answer is false for either value of the flag and leaves the window order as it was.
    bool set_chat_widget_stack_topmost(IslandHostsHost&, bool) override { return false; }
    void _shutdown_chat_widget(IslandHostsHost&) override {}
    void _release_chat_widget(IslandHostsHost&) override {}
    void apply_chat_appearance(IslandHostsHost&, const std::string&) override {}
    void inject_chat_widget_event(IslandHostsHost&, const std::string&, const Json&) override {}
    void request_island_viewer_profile(IslandHostsHost&, const std::string&) override {}
    void open_chat_user_card(IslandHostsHost&, const std::string&, const std::string&) override {}
    void set_chat_widget_enabled(IslandHostsHost&, bool) override {}
};

class NullDictationHost : public OverlayDictationHost {
public:
    void install(IslandHostsHost&) override {}
    void uninstall(IslandHostsHost&) override {}
    void set_composer_keyboard_capture(IslandHostsHost&, bool) override {}
    void _release_composer_keyboard_capture(IslandHostsHost&) override {}
    void ptt_cancel_from_ui(IslandHostsHost&) override {}
    void start_voice_dictation(IslandHostsHost&, const std::string&, const std::optional<std::string>&) override {}
    void start_voice_dictation_for_page(IslandHostsHost&, const std::string&, const std::optional<std::string>&,
                                        QWebEnginePage*) override {}
    void stop_voice_dictation(IslandHostsHost&) override {}
    // An empty array instead of a null value, so a caller that expects a list gets one with no
    // entries.
    Json list_audio_input_devices(IslandHostsHost&) override { return Json::array(); }
    // Both language answers are fixed, so a test does not depend on the locale of the machine it
    // runs on.
    std::string default_voice_lang(IslandHostsHost&) override { return "en-US"; }
    std::string get_system_locale(IslandHostsHost&) override { return "en-US"; }
    void voice_dbg(const std::string&) override {}
};

class NullVibrancy : public OverlayVibrancy {
public:
    void set_rect(int, int, int, int, int, int) override {}
    void remove() override {}
    void resync() override {}
};

class NullWindowBehaviour : public OverlayWindowBehaviour {
public:
    void _ensure_top_geometry(IslandWindowHost& overlay) override { place_top_centre(overlay.island_window()); }
    void positionOnActiveScreen(IslandWindowHost& overlay) override { place_top_centre(overlay.island_window()); }
    // Placing comes first, so the window is already in position when it is shown again. Calling
    // this twice is harmless: the second time the attribute is clear and the hide and show are
    // skipped.
    void reveal_after_show(IslandWindowHost& overlay) override {
        place_top_centre(overlay.island_window());
        if (overlay.island_window().testAttribute(Qt::WA_DontShowOnScreen)) {
            // The attribute only takes effect on the next show.
            overlay.island_window().hide();
            overlay.island_window().setAttribute(Qt::WA_DontShowOnScreen, false);
            overlay.island_window().show();
        }
        // Runs on both paths, so a window that was made transparent before its first show ends up
        // opaque.
        overlay.island_window().setWindowOpacity(1.0);
    }
    void on_show_event(IslandWindowHost&) override {}
    void check_mouse_position(IslandWindowHost&) override {}
    void compute_css_scale(IslandWindowHost&) override {}
    void _apply_opacity_from_settings(IslandWindowHost&) override {}
    void apply_island_content_height(IslandWindowHost&, int) override {}
    void _reveal_auto_hide_for_visual_event(IslandWindowHost&, const std::string&, const Json&) override {}
    void _start_marquee_opacity_override_from_payload(IslandWindowHost&, const Json&) override {}
    void _trigger_opacity_pulse(IslandWindowHost&) override {}
    void _sync_auto_hide_live_state(IslandWindowHost&) override {}
    void auto_hide_delay_changed(IslandWindowHost&) override {}
    // The offset is ignored, which agrees with auto_hide_offset() reporting 0.0: the island is
    // never partly slid away.
    void _position_overlay_with_auto_hide_offset(IslandWindowHost& overlay, double) override {
        place_top_centre(overlay.island_window());
    }
    void island_painted(IslandWindowHost&, int, const std::string&) override {}
    double auto_hide_offset() const override { return 0.0; }
    bool mouse_events_enabled() const override { return true; }
    std::optional<double> last_hit_test_at() const override { return std::nullopt; }

private:
    // The width is read at the time of the call, so a later resize needs another call to be
    // centred again. On a screen 1920 wide starting at x 0, a window 600 wide goes to x (1920 -
    // 600) / 2 = 660; one 2000 wide goes to -40 and overhangs both sides equally.
    static void place_top_centre(QWidget& window) {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen the window stays where it is.
        if (!screen) return;
        const QRect area = screen->geometry();
        window.move(area.x() + (area.width() - window.width()) / 2, area.y());
    }
};

}  // namespace stelvane
