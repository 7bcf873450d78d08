/*
 * Fills the monitor and auto-hide submenus and carries out what is picked in them. A fill reads
 * the current choice from the host and adds checkable entries whose handlers call set_monitor,
 * set_auto_hide_delay or the custom-delay prompt. The two setters update the host first, then
 * save, then call the window behaviour, which is handed the host and not the new value, so that
 * order matters. Check marks are set at fill time, so a change made elsewhere shows after the next
 * fill.
 */
#include "island/window/island_menus.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/helpers/localized_qstring.h"
#include "app/helpers/screen_config.h"
#include "app/helpers/screen_list.h"
#include "app/helpers/widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "app/ui/island_menu_style.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/text.h"
#include "island/window/island_window_events.h"
#include "island/window/island_window_host.h"
#include "island/window/overlay_window_behaviour.h"
#include "macos/island_native_config.h"

namespace stelvane {

namespace {

ConfigDirProvider config_dir_of(IslandWindowHost& overlay) {
    // The provider is copied into the returned function, which therefore holds no reference to the
    // host and asks for the folder when it is called.
    auto provider = overlay.environment().config_dir;
    return [provider] { return provider(); };
}

// Each fill starts from an empty menu; the groups of earlier fills go with it.
void clear_menu(QMenu* menu) {
    // clear() deletes the menu's own actions but not the action groups, which are separate
    // children and would pile up with repeated refills.
    menu->clear();
    for (QActionGroup* group : menu->findChildren<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly)) delete group;
}

}  // namespace

// " 2M " is trimmed and lowered to "2m", splits into "2" and 'm' and gives 120. The digits-only
// test turns away signs, fractions and inner spaces, as in "-5s", "1.5m" or "2 m", so the later
// check on amount is left with zero.
std::optional<std::int64_t> parse_auto_hide_custom_delay(const Json& value) {
    const std::string text = py_truthy(value) ? (value.is_string() ? value.get<std::string>() : py_str(value)) : "";
    const std::string raw = ascii_lower(py_strip(text));
    if (raw.size() < 2) return std::nullopt;
    const char unit = raw.back();
    if (unit != 's' && unit != 'm') return std::nullopt;
    const std::string number = raw.substr(0, raw.size() - 1);
    if (number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // Twelve digits also keep stoll and the multiplication by 60 within 64 bits; leading zeros
    // count towards the limit.
    if (number.size() > 12) return std::nullopt;  // beyond any delay a streamer means
    const std::int64_t amount = std::stoll(number);
    if (amount <= 0) return std::nullopt;
    return unit == 's' ? amount : amount * 60;
}

std::string format_auto_hide_delay(const Json& seconds) {
    const std::int64_t s = normalize_auto_hide_delay_seconds(seconds);
    // Zero divides evenly too, and without the first test it would print as "0m". Positive results
    // use the form parse_auto_hide_custom_delay reads, so the prompt can offer one as its initial
    // text.
    if (s > 0 && s % 60 == 0) return std::to_string(s / 60) + "m";
    return std::to_string(s) + "s";
}

void setup_monitor_menu(IslandWindowHost& overlay, QMenu* monitor_menu) {
    try {
        print_line("[MONITOR_MENU] Setting up monitor menu...");
        const Json monitors = get_available_monitors(config_dir_of(overlay));
        print_line("[MONITOR_MENU] Found " + std::to_string(monitors.size()) + " monitors: " + py_str(monitors));
        clear_menu(monitor_menu);
        // An empty list lands here too; the entry is disabled because there is nothing to choose.
        if (monitors.size() <= 1) {
            print_line("[MONITOR_MENU] Only one monitor available, showing info message");
            monitor_menu->addAction(tr_qstring("menu.monitor_only_one"))->setEnabled(false);
            return;
        }
        // Parented to the menu so that clear_menu finds it at the next fill.
        auto* group = new QActionGroup(monitor_menu);
        group->setExclusive(true);
        for (const Json& entry : monitors) {
            const MonitorMenuLine line = monitor_menu_line(entry, overlay.selected_monitor_index());
            const int index = line.index;
            QAction* action = monitor_menu->addAction(QString::fromStdString(line.text));
            action->setCheckable(true);
            action->setChecked(line.selected);
            group->addAction(action);
            // The handler runs after this function has returned, so it holds copies: the index, a
            // pointer that turns null when the window is destroyed, and the host's address, which
            // has to stay valid as long as that window.
            QPointer<QWidget> guard(&overlay.island_window());
            IslandWindowHost* host = &overlay;
            QObject::connect(action, &QAction::triggered, &overlay.island_window(), [guard, host, index] {
                if (guard) guarded("monitor choice", [&] { set_monitor(*host, Json(index)); });
            });
        }
    } catch (...) {
        print_line("[MONITOR_MENU] Error configurando menú: " + current_exception_message());
    }
}

void set_monitor(IslandWindowHost& overlay, const Json& monitor_index) {
    try {
        const int index = _clamp_monitor_index(monitor_index);
        // With no screen attached the call ends before the selection is changed or saved.
        if (QGuiApplication::screens().isEmpty()) return;
        overlay.set_selected_monitor_index(index);
        save_monitor_preference(config_dir_of(overlay), Json(index));
        overlay.window_behaviour()._ensure_top_geometry(overlay);
        emit overlay.window_events().island_moved();
        if (overlay.island_window().isVisible()) {
            if (IslandNativeConfig* native = overlay.native_config(); native && native->on_macos())
                native->apply_native_macos_config();
            overlay.island_window().raise();
        }
        QScreen* screen = get_monitor_by_index(Json(index));
        print_line("[MONITOR] Cambiado a monitor " + std::to_string(index) + ": " +
                   (screen ? screen->name().toStdString() : std::string("?")));
        QPointer<QWidget> guard(&overlay.island_window());
        IslandWindowHost* host = &overlay;
        // The delay lets the menu action that led here finish before a refill, because clear_menu
        // deletes such actions. With the island window as context, the call is dropped if the
        // window is destroyed first.
        QTimer::singleShot(100, &overlay.island_window(), [guard, host] {
            if (guard) guarded("tray menu refresh", [&] { emit host->window_events().monitors_changed(); });
        });
    } catch (...) {
        print_line("[MONITOR] Error cambiando monitor: " + current_exception_message());
    }
}

void update_tray_menu(IslandWindowHost& overlay, QMenu* tray_menu) {
    static bool updating_menu = false;
    // A call that arrives during a refill is dropped, not queued. The flag is static and so shared
    // by all hosts.
    if (updating_menu || !tray_menu) return;
    updating_menu = true;
    try {
        const QString title = tr_qstring("menu.notification_monitor");
        for (QAction* action : tray_menu->actions()) {
            QMenu* submenu = action->menu();
            // The submenu is recognised by its translated title, so the entry must have been
            // labelled from the same key in the current language; with no match nothing is
            // refilled.
            if (!submenu || action->text() != title) continue;
            setup_monitor_menu(overlay, submenu);
            break;
        }
    } catch (...) {
        print_line("[MONITOR] Error actualizando menú del tray: " + current_exception_message());
    }
    // Reached after a failure as well, since the handler above swallows the exception; a flag left
    // set would block later refills.
    updating_menu = false;
}

void setup_auto_hide_menu(IslandWindowHost& overlay, QMenu* auto_hide_menu) {
    try {
        clear_menu(auto_hide_menu);
        const std::int64_t delay = island_setting_auto_hide_delay(overlay.widget_settings());
        auto* group = new QActionGroup(auto_hide_menu);
        group->setExclusive(true);
        QPointer<QWidget> guard(&overlay.island_window());
        IslandWindowHost* host = &overlay;
        const auto add = [&](const QString& text, bool checked, std::function<void(IslandWindowHost&)> choose) {
            QAction* action = auto_hide_menu->addAction(text);
            action->setCheckable(true);
            action->setChecked(checked);
            group->addAction(action);
            QObject::connect(action, &QAction::triggered, &overlay.island_window(), [guard, host, choose] {
                if (guard) guarded("auto-hide choice", [&] { choose(*host); });
            });
        };
        bool preset = false;
        for (const AutoHideDelayOption& option : AUTO_HIDE_DELAY_OPTIONS) {
            preset = preset || delay == option.seconds;
            const int seconds = option.seconds;
            add(QString::fromUtf8(option.label), delay == seconds,
                [seconds](IslandWindowHost& o) { set_auto_hide_delay(o, Json(seconds)); });
        }
        // One entry ends up checked for a delay of zero or more: 300 checks "5m", 0 checks the off
        // entry, and 90 matches no preset, so the custom entry is checked and shows "90s".
        const bool custom = delay > 0 && !preset;
        add(custom ? tr_qstring("menu.auto_hide_custom_value", {{"value", format_auto_hide_delay(Json(delay))}})
                   : tr_qstring("menu.auto_hide_custom"),
            custom, [](IslandWindowHost& o) { prompt_custom_auto_hide_delay(o); });
        add(tr_qstring("menu.auto_hide_off"), delay == 0, [](IslandWindowHost& o) { set_auto_hide_delay(o, Json(0)); });
    } catch (...) {
        log_exception("[AUTO_HIDE] Error configurando menú: %s", {Json(current_exception_message())});
    }
}

void prompt_custom_auto_hide_delay(IslandWindowHost& overlay) {
    const std::int64_t current = island_setting_auto_hide_delay(overlay.widget_settings());
    // With auto-hide off the field starts empty instead of offering "0s", which the parser would
    // reject.
    const QString initial = current > 0 ? QString::fromStdString(format_auto_hide_delay(Json(current))) : QString();
    // Drawn like the menu it opens from, with the buttons in the interface
    // language (Qt's own would be light, and in English).
    QInputDialog prompt(&overlay.island_window());
    prompt.setObjectName(QStringLiteral("auto_hide_custom_prompt"));
    prompt.setWindowTitle(tr_qstring("menu.auto_hide"));
    prompt.setLabelText(tr_qstring("dialog.auto_hide_prompt"));
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setTextValue(initial);
    prompt.setOkButtonText(tr_qstring("button.accept"));
    prompt.setCancelButtonText(tr_qstring("button.cancel"));
    apply_island_dialog_style(&prompt);
    // Cancelling leaves the stored delay as it is; so does invalid text, which gets one warning
    // and no second prompt.
    if (prompt.exec() != QDialog::Accepted) return;
    const QString entered = prompt.textValue();
    const std::optional<std::int64_t> seconds = parse_auto_hide_custom_delay(Json(entered.toStdString()));
    if (!seconds) {
        QMessageBox warning(QMessageBox::Warning, tr_qstring("dialog.auto_hide_invalid_title"),
                            tr_qstring("dialog.auto_hide_invalid_body"), QMessageBox::Ok, &overlay.island_window());
        warning.setObjectName(QStringLiteral("auto_hide_custom_invalid"));
        warning.button(QMessageBox::Ok)->setText(tr_qstring("button.accept"));
        apply_island_dialog_style(&warning);
        warning.exec();
        return;
    }
    set_auto_hide_delay(overlay, Json(*seconds));
}

void set_auto_hide_delay(IslandWindowHost& overlay, const Json& seconds) {
    const std::int64_t s = normalize_auto_hide_delay_seconds(seconds);
    // Settings that are not an object are replaced by an empty one, so the delay can be stored in
    // it.
    Json settings = overlay.widget_settings().is_object() ? overlay.widget_settings() : Json::object();
    set_island_setting_auto_hide_delay(settings, s);
    overlay.set_widget_settings(settings);
    save_widget_config(config_dir_of(overlay), overlay.widget_settings());
    overlay.window_behaviour().auto_hide_delay_changed(overlay);
    log_info("[AUTO_HIDE] Demora %s", {Json(s > 0 ? format_auto_hide_delay(Json(s)) : std::string("OFF"))});
}

void set_auto_hide_enabled(IslandWindowHost& overlay, const Json& enabled) {
    // Switching on sets 10 seconds whatever was chosen before, so off and on again turns a custom
    // 90 into 10.
    set_auto_hide_delay(overlay, Json(py_truthy(enabled) ? 10 : 0));
}

}  // namespace stelvane
