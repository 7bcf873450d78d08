#pragma once
// The island's tray icon and its two menus: the welcome island's (sign in,
// show or hide, quit) and the signed-in island's application menu, which is
// also the menu the island page opens under its gear. The state sync keeps
// the status rows, the stream entries and the tooltip in step with the
// backend client and the live capture; the language refresh relabels every
// entry. Without a tray host there is no icon, but the application menu is
// still built so the gear keeps every action, and balloons go to the log.
// UI thread only.
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "island/overlay_subsystems.h"

class QSystemTrayIcon;

namespace stelvane {

class TransparentOverlay;

class OverlayTrayMenu final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayTrayMenu)

public:
    static constexpr int MONITOR_MENU_FILL_DELAY_MS = 100;
    static constexpr int TOOLTIP_REASSERT_DELAY_MS = 500;

    // The overlay's own (overlay.parts()), built on first use.
    static OverlayTrayMenu& of(TransparentOverlay& overlay);
    ~OverlayTrayMenu() override;

    void setup_app_icon();
    void on_tray_icon_activated(int reason);
    void ensure_tray_tooltip();
    void _update_tray_connect_action();
    void _on_app_menu_about_to_show();
    void _refresh_menu_language();
    void show_app_menu(double css_x, double css_y);
    void show_app_menu_at_last_gear();
    bool show_balloon(const std::string& title, const std::string& text, TrayBalloonIcon icon, int msecs);
    // The balloon asking to connect Twitch; a click on the next balloon opens
    // the connect window.
    void show_connect_twitch_prompt();
    void set_live_mode(bool enabled);

    QMenu* app_menu() const { return app_menu_.data(); }
    QMenu* welcome_menu() const { return welcome_menu_.data(); }
    QMenu* widget_menu() const { return widget_menu_.data(); }
    QMenu* monitor_menu() const { return monitor_menu_.data(); }
    QMenu* auto_hide_menu() const { return auto_hide_menu_.data(); }
    // An entry by its field name (login_action, quit_action, …), or none.
    QAction* action(const std::string& field) const;
    std::optional<std::pair<double, double>> last_gear_menu_pos() const { return _last_gear_menu_pos; }

private:
    friend class OverlayParts;  // builds the overlay's one instance
    explicit OverlayTrayMenu(TransparentOverlay& overlay);

    QAction* add(QMenu* menu, const char* field, const char* key);
    QAction* add_command(QMenu* menu, const char* field, const char* key, std::function<void()> run);
    void build_welcome_menu();
    void build_app_menu();
    void _trigger_interview_from_gear();
    void _on_connect_twitch_message_clicked();

    TransparentOverlay& overlay_;
    // No parent: each lives as long as this object, which the overlay owns.
    QPointer<QMenu> app_menu_;
    QPointer<QMenu> welcome_menu_;
    QPointer<QMenu> widget_menu_;
    QPointer<QMenu> monitor_menu_;
    QPointer<QMenu> auto_hide_menu_;
    std::vector<std::pair<std::string, QPointer<QAction>>> actions_;
    std::optional<std::pair<double, double>> _last_gear_menu_pos;
    QMetaObject::Connection twitch_message_click_;
};

}  // namespace stelvane
