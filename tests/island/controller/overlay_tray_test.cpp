// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 300
// The island's tray and application menu against the real page server and web
// view: the two menus and their entries' operations, the state sync, the gear
// popup, the language switch, the live icon and the auto-hide it re-applies.
// Xvfb has no tray host, so the tests say whether the desktop has one; the
// menu model is the same either way.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineView>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/auth/callback_server.h"
#include "app/helpers/localization.h"
#include "app/helpers/localized_qstring.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "island/controller/overlay_language.h"
#include "island/controller/overlay_tray_menu.h"
#include "island/island_test_support.h"
#include "island/window/island_menus.h"
#include "island/window/island_window_behaviour.h"
#include "overlay_tray_test_support.h"
#include "shell/shell_test_helpers.h"

namespace stelvane {

namespace island_test {
namespace {

using shell_test::StreamCapture;

// Entry texts of a menu, top to bottom: "-" for a separator, a trailing ">"
// for a submenu and a leading "~" for a hidden entry.
std::vector<std::string> entries_of(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
        // A separator is noted before its visibility is looked at, so a hidden one still counts as
        // "-".
        if (a->isSeparator()) {
            out.push_back("-");
            continue;
        }
        // The submenu mark goes on before the hidden mark, so a hidden submenu named Widget would
        // read "~Widget>".
        std::string text = a->text().toStdString();
        if (a->menu()) text += ">";
        if (!a->isVisible()) text = "~" + text;
        out.push_back(text);
    }
    return out;
}

// Samples one pixel near the middle of the icon drawn at 16x16. That is enough because the
// fixture's pictures are squares of a single colour: red means live, green means idle.
QColor picture_colour(QSystemTrayIcon* icon) {
    return icon->icon().pixmap(16, 16).toImage().pixelColor(8, 8);
}

class OverlayTrayTest : public TrayTestBase {};

// The island is not shown, so make_overlay does not wait for its page. The checks up to the first
// wait_until read what construction left behind and must stay ahead of it, since the wait lets
// posted and timed work change the tooltip, the texts and the monitor submenu.
TEST_F(OverlayTrayTest, AppMenuEntriesInOrderWithTheirFirstStates) {
    TransparentOverlay& o = make_overlay(false, true, /*show=*/false);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    ASSERT_NE(menu.app_menu(), nullptr);
    ASSERT_NE(o.tray_icon(), nullptr);
    EXPECT_EQ(o.tray_icon()->contextMenu(), menu.app_menu());
    EXPECT_EQ(o.tray_icon()->toolTip(), "Stelvane");
    // These are the texts before any state sync. The backend row still has its brackets, and
    // "Configurar el directo..." is still visible although no backend is connected; a sync drops
    // the brackets and hides that entry.
    EXPECT_EQ(entries_of(menu.app_menu()), (std::vector<std::string>{"Backend: (desconectado)",
                                                                     "Stream: (ninguno)",
                                                                     "-",
                                                                     "Conectar stream...",
                                                                     "~Desconectar",
                                                                     "~Copiar stream ID",
                                                                     "-",
                                                                     "Dashboard...",
                                                                     "Preferencias...",
                                                                     "Definir mi objetivo...",
                                                                     "Configurar el directo...",
                                                                     "Widget>",
                                                                     "-",
                                                                     "Monitor de notificaciones>",
                                                                     "Ocultar automático>",
                                                                     "Mostrar/Ocultar",
                                                                     "Diagnóstico del island",
                                                                     "-",
                                                                     "Cerrar sesión",
                                                                     "-",
                                                                     "Salir"}));
    // The two status rows just show text, so they are disabled and cannot be chosen.
    EXPECT_FALSE(menu.action("backend_status_action")->isEnabled());
    EXPECT_FALSE(menu.action("stream_status_action")->isEnabled());
    EXPECT_EQ(entries_of(menu.widget_menu()), (std::vector<std::string>{"Chat"}));
    EXPECT_TRUE(menu.action("chat_widget_action")->isCheckable());
    // The monitor submenu is filled a moment later, the auto-hide one at once.
    EXPECT_TRUE(menu.monitor_menu()->actions().isEmpty());
    EXPECT_FALSE(menu.auto_hide_menu()->actions().isEmpty());
    ASSERT_TRUE(wait_until([&] { return !menu.monitor_menu()->actions().isEmpty(); }, 3000));
    // The tooltip re-assertion replaces "Stelvane" by the state texts.
    ASSERT_TRUE(wait_until([&] { return o.tray_icon()->toolTip() != "Stelvane"; }, 3000));
    EXPECT_EQ(o.tray_icon()->toolTip(), "Stelvane Desktop — desconectado");
    // The sync that replaced the tooltip has rewritten the backend row too: "(desconectado)"
    // became "desconectado".
    EXPECT_EQ(menu.action("backend_status_action")->text(), "Backend: desconectado");
    EXPECT_TRUE(o.tray_icon()->isVisible());
}

// Triggers each entry by its field name and compares what reached the recording controller. The
// recorder does not pass the operations on here, so logging out or quitting leaves the island
// standing for the next entry.
TEST_F(OverlayTrayTest, EntriesStartTheirOperations) {
    TransparentOverlay& o = make_overlay(false, true);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"connect_action", "open_connect"},
        {"disconnect_action", "disconnect_stream"},
        {"copy_stream_id_action", "copy_stream_id_to_clipboard"},
        {"dashboard_action", "open_mossgarden_dashboard"},
        {"preferences_action", "open_preferences /preferences"},
        {"show_action", "toggle_window_visibility"},
        {"logout_action", "logout_user"},
        {"quit_action", "quit_application"},
    };
    for (const auto& [field, call] : cases) {
        // Clearing before each trigger makes the comparison with a one-element list prove that the
        // entry started exactly one operation, and no other. The recorder appends the route to
        // open_preferences, so that argument is checked as well.
        controller_->calls.clear();
        QAction* entry = menu.action(field);
        ASSERT_NE(entry, nullptr) << field;
        entry->trigger();
        EXPECT_EQ(controller_->calls, std::vector<std::string>{call}) << field;
    }

    // The goal interview needs a connected backend.
    {
        // The capture has a block of its own, so it holds just what this one trigger logs.
        LogCapture log;
        menu.action("configure_ai_action")->trigger();
        EXPECT_TRUE(log.contains(LogLevel::Warning, "[MENU] interview:start gear: not connected")) << log.dump();
    }

    // Choosing the chat entry switches the panel; the refresh before the menu
    // opens only shows the setting.
    QAction* chat = menu.action("chat_widget_action");
    // The entry is checkable and starts unchecked, so triggering it checks it and asks the chat
    // host for true.
    chat->trigger();
    EXPECT_EQ(chat_->enabled_calls, std::vector<bool>{true});
    Json settings = o.chat_widget_settings();
    settings["enabled"] = false;
    o.set_chat_widget_settings(settings);
    // The refresh is run once by a direct call and once through the menu's aboutToShow signal,
    // which also proves the connection. The setting goes to false and then to true, and the check
    // mark follows both times.
    menu._on_app_menu_about_to_show();
    EXPECT_FALSE(chat->isChecked());
    settings["enabled"] = true;
    o.set_chat_widget_settings(settings);
    emit menu.app_menu()->aboutToShow();
    EXPECT_TRUE(chat->isChecked());
    // Still the single call made by the trigger. If the refresh went through the same path as a
    // user's choice, opening the menu would switch the chat panel.
    EXPECT_EQ(chat_->enabled_calls, std::vector<bool>{true});

    // Island diagnostics write their file and say where in a balloon.
    tray_->balloons.clear();
    menu.action("island_diag_action")->trigger();
    // The page probe answers first.
    ASSERT_TRUE(wait_until([&] { return !tray_->balloons.empty(); }, 10000));
    EXPECT_TRUE(std::filesystem::exists(config_.file("island-diagnostics.log")));
}

// Walks one island through four states in a row, so each case also checks that the sync undoes
// what the case before it showed. Connect and disconnect are opposites that follow the live flag,
// while the copy entry follows the stream id.
TEST_F(OverlayTrayTest, StateSyncFollowsTheLiveStateAndTheStream) {
    TransparentOverlay& o = make_overlay(false, true);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    struct Case {
        bool live;
        const char* stream_id;  // the captured stream's, "" for none
        const char* stream_row;
        bool connect_shown, disconnect_shown, copy_shown;
        QColor picture;
    };
    // The second case separates the two inputs: with id "s-1" but not live, copying is offered
    // while connect stays and the picture is green. The last case repeats the first, to show that
    // leaving the live state restores everything.
    const Case cases[] = {
        {false, "", "Stream: (ninguno)", true, false, false, Qt::green},
        {false, "s-1", "Stream: s-1", true, false, true, Qt::green},
        {true, "s-1", "Stream: s-1", false, true, true, Qt::red},
        {false, "", "Stream: (ninguno)", true, false, false, Qt::green},
    };
    for (const Case& c : cases) {
        // Both inputs are set before the sync is called. The rows and the tooltip are compared
        // straight after it without running events, so the sync has to update them in place.
        controller_->live = c.live;
        o.subsystems().controller->set_active_stream_id(o, c.stream_id);
        menu._update_tray_connect_action();
        EXPECT_EQ(menu.action("stream_status_action")->text().toStdString(), c.stream_row);
        EXPECT_EQ(menu.action("connect_action")->isVisible(), c.connect_shown) << c.stream_row << c.live;
        EXPECT_EQ(menu.action("disconnect_action")->isVisible(), c.disconnect_shown) << c.live;
        EXPECT_EQ(menu.action("copy_stream_id_action")->isVisible(), c.copy_shown) << c.stream_row;
        // Not connected: configuring the stream is never offered.
        EXPECT_FALSE(menu.action("configure_stream_action")->isVisible());
        EXPECT_EQ(menu.action("backend_status_action")->text(), "Backend: desconectado");
        EXPECT_EQ(o.tray_icon()->toolTip(), "Stelvane Desktop — desconectado");
        // The picture follows once the posted sync has run.
        ASSERT_TRUE(wait_until([&] { return picture_colour(o.tray_icon()) == c.picture; }, 3000)) << c.live;
    }
}

// Checks that live syncs are not merged or skipped when nothing has changed: two requests in the
// same state must give two pictures, two auto-hide re-evaluations and two log lines.
TEST_F(OverlayTrayTest, EverySyncSetsThePictureAgainAndReappliesAutoHide) {
    TransparentOverlay& o = make_overlay(false, true);
    Json widget = o.widget_settings();
    // With the delay fixed at 10, the two is_active() readings below differ in controller_->live
    // alone.
    widget["autoHideDelaySeconds"] = 10;
    o.set_widget_settings(widget);
    auto& behaviour = static_cast<IslandWindowBehaviour&>(*o.subsystems().window);

    // Auto-hide reads the controller's live rule when nobody gave it another.
    controller_->live = false;
    EXPECT_FALSE(behaviour.auto_hide().is_active());
    controller_->live = true;
    EXPECT_TRUE(behaviour.auto_hide().is_active());

    // Lets syncs that are already queued run before the counters go to zero. One left over from
    // building the island would otherwise be counted with the two asked for below.
    QApplication::processEvents();
    window_->live_syncs = 0;
    pictures_ = 0;
    std::string out;
    {
        StreamCapture capture(1);
        // Asked for twice with the live flag unchanged in between. A sync that compared with the
        // last state and returned early would leave live_syncs at 1 and the wait would fail.
        o.subsystems().controller->_sync_live_icon(o);
        o.subsystems().controller->_sync_live_icon(o);
        // Posted, not run in place.
        EXPECT_EQ(window_->live_syncs, 0);
        ASSERT_TRUE(wait_until([&] { return window_->live_syncs == 2; }, 3000));
        out = capture.text();
    }
    EXPECT_EQ(picture_colour(o.tray_icon()), QColor(Qt::red));
    EXPECT_EQ(pictures_, 2);
    const std::string line = "[LIVE_ICON] Modo EN VIVO activado (tray + dock)\n";
    const std::size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    // The second search starts just past the first match, so this passes when the line was printed
    // at least twice.
    EXPECT_NE(out.find(line, first + line.size()), std::string::npos) << out;

    // A sync asked for while live that runs after the live state ended shows idle.
    o.subsystems().controller->_sync_live_icon(o);
    controller_->live = false;
    ASSERT_TRUE(wait_until([&] { return picture_colour(o.tray_icon()) == QColor(Qt::green); }, 3000));
    EXPECT_FALSE(behaviour.auto_hide().is_active());
}

// Follows one language change through all the places that show or keep it: the return value, the
// global language, the settings file, both menus, the tooltip, the chat host and the island page.
TEST_F(OverlayTrayTest, TheLanguageSwitchRelabelsEverythingAndTellsBothPages) {
    TransparentOverlay& o = make_overlay(false, true);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    // Pins the state the expected list depends on. Not live and without a stream, the connect
    // entry is visible, disconnect and copy are hidden, and the stream row reads "(none)".
    controller_->live = false;
    o.subsystems().controller->set_active_stream_id(o, "");

    // Blanks, case and region are all dropped: " EN-us " becomes "en".
    EXPECT_EQ(o.apply_ui_language(" EN-us "), "en");
    EXPECT_EQ(o.ui_language(), "en");
    EXPECT_EQ(get_language(), "en");
    // Read back from the file that the fixture's config path provider names, so this checks what
    // was saved and not a value held in memory.
    const Json saved = py_loads(config_.read("widget_config.json"));
    EXPECT_EQ(saved.value("language", Json()), "en");
    // Unlike the first-state list in the first test, the entry for configuring the stream is
    // hidden here, because a state sync has run without a connected backend.
    const std::vector<std::string> english = {"Backend: disconnected",
                                              "Stream: (none)",
                                              "-",
                                              "Connect stream...",
                                              "~Disconnect",
                                              "~Copy stream ID",
                                              "-",
                                              "Dashboard...",
                                              "Preferences...",
                                              "Define my goal...",
                                              "~Configure the stream...",
                                              "Widget>",
                                              "-",
                                              "Notification Monitor>",
                                              "Auto Hide>",
                                              "Show/Hide",
                                              "Island diagnostics",
                                              "-",
                                              "Log out",
                                              "-",
                                              "Quit"};
    EXPECT_EQ(entries_of(menu.app_menu()), english);
    EXPECT_EQ(entries_of(menu.widget_menu()), (std::vector<std::string>{"Chat"}));
    EXPECT_EQ(o.tray_icon()->toolTip(), "Stelvane Desktop — disconnected");

    // Each value either applies its language or re-announces the current one.
    struct Case {
        Json value;
        const char* applied;
    };
    // Starting from "en": " es_AR " switches to "es"; "fr", the empty string and null name no
    // language the program has, so "es" stays; "English" is accepted as "en"; the last "en"
    // changes nothing. All six are announced.
    const Case cases[] = {{" es_AR ", "es"}, {"fr", "es"}, {"", "es"}, {Json(), "es"}, {"English", "en"}, {"en", "en"}};
    for (const Case& c : cases) {
        // The count is taken before the call, so the check below demands exactly one announcement
        // per value, even where the language stays the same.
        const std::size_t chat_before = chat_->language_events.size();
        EXPECT_EQ(o.apply_ui_language(c.value), c.applied) << c.value.dump();
        EXPECT_EQ(menu.action("quit_action")->text().toStdString(), std::string(c.applied) == "en" ? "Quit" : "Salir");
        ASSERT_EQ(chat_->language_events.size(), chat_before + 1) << c.value.dump();
        EXPECT_EQ(chat_->language_events.back(), Json({{"language", c.applied}}));
    }
    // The island page heard every announcement, in order.
    std::vector<std::string> heard;
    ASSERT_TRUE(wait_until(
        [&] {
            // The page's whole event list is read again on each poll, so the result of the
            // previous poll has to be dropped or events would be counted twice.
            heard.clear();
            const Json events = js_json(o.island_web_page(), "window.__events");
            if (!events.is_array()) return false;
            for (const Json& e : events)
                if (e.is_array() && e[0] == "set-language") heard.push_back(e[1].value("language", ""));
            // Eight is one announcement from the page load, one from " EN-us " and six from the
            // table. The comparison below takes the last seven, which leaves the load's own out.
            return heard.size() >= 8;
        },
        10000));
    // The first is the page load's own.
    EXPECT_EQ(std::vector<std::string>(heard.end() - 7, heard.end()),
              (std::vector<std::string>{"en", "es", "es", "es", "es", "en", "en"}));
    EXPECT_EQ(py_loads(config_.read("widget_config.json")).value("language", Json()), "en");
}

// Pushed preferences are stricter than apply_ui_language: a value that names no known language is
// ignored without a new announcement, where the direct call would announce the current language
// again.
TEST_F(OverlayTrayTest, PushedPreferencesChangeTheLanguageOnlyWhenTheyNameOne) {
    TransparentOverlay& o = make_overlay(false, true, /*show=*/false);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    struct Case {
        Json language;
        const char* quit;
        std::size_t announcements;
    };
    // From Spanish, "en-US" switches and announces once; "fr" and a missing language leave English
    // in place and announce nothing; "es" switches back and announces once.
    const Case cases[] = {{"en-US", "Quit", 1}, {"fr", "Quit", 0}, {Json(), "Quit", 0}, {"es", "Salir", 1}};
    for (const Case& c : cases) {
        const std::size_t before = chat_->language_events.size();
        Json data = Json::object();
        // A null in the table stands for a push without the key, so the key is left out and not
        // sent as null.
        if (!c.language.is_null()) data["language"] = c.language;
        o.subsystems().controller->_on_preferences_updated(o, {{"data", data}});
        EXPECT_EQ(menu.action("quit_action")->text().toStdString(), c.quit) << c.language.dump();
        EXPECT_EQ(chat_->language_events.size(), before + c.announcements) << c.language.dump();
    }
    EXPECT_EQ(py_loads(config_.read("widget_config.json")).value("language", Json()), "es");
}

TEST_F(OverlayTrayTest, MenuLabelLooksUpOneLanguage) {
    // The fixture has set Spanish, and both an unknown language and no language at all give the
    // Spanish text. An unknown entry gives back its own key with "menu." in front, so the result
    // is not empty.
    EXPECT_EQ(menu_label("quit", "en"), "Quit");
    EXPECT_EQ(menu_label("quit", "xx"), "Salir");
    EXPECT_EQ(menu_label("quit", std::nullopt), "Salir");
    EXPECT_EQ(menu_label("no_such_entry", "en"), "menu.no_such_entry");
}

// A gear request gives a point in page coordinates. The menu opens at that point, rounded and
// mapped through the web view, and the unrounded point is kept so that the menu can be reopened
// there.
TEST_F(OverlayTrayTest, TheGearOpensTheMenuAtThePagePoint) {
    TransparentOverlay& o = make_overlay(false, true);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    QMenu* app_menu = menu.app_menu();

    // No gear request yet: reopening does nothing.
    o.subsystems().tray->show_app_menu_at_last_gear(o);
    // Runs whatever the call may have posted before looking, so that a popup opening a moment
    // later would be noticed.
    QApplication::processEvents();
    EXPECT_FALSE(app_menu->isVisible());

    const struct {
        double x, y;
        QPoint at;
    } cases[] = {{-3.7, 12.5, {0, 12}}, {2.5, 3.5, {2, 4}}, {40.2, 7.6, {40, 8}}};
    // Halves round to the even neighbour, so 12.5 gives 12, 2.5 gives 2 and 3.5 gives 4. Negative
    // values stop at the view's edge: -3.7 gives 0 and not -4.
    for (const auto& c : cases) {
        o.subsystems().tray->show_app_menu(o, c.x, c.y);
        ASSERT_TRUE(wait_until([&] { return app_menu->isVisible(); }, 3000));
        EXPECT_EQ(app_menu->pos(), o.web_view()->mapToGlobal(c.at)) << c.x << "," << c.y;
        // Hidden before the next request, or the next wait would be satisfied by the menu still
        // open from this one.
        app_menu->hide();
        // The stored point is the raw pair, such as -3.7 and 12.5, so rounding and clamping are
        // applied again whenever the menu is reopened.
        EXPECT_EQ(menu.last_gear_menu_pos(), std::make_optional(std::make_pair(c.x, c.y)));
    }
    // Reopened at the stored point without a new one.
    o.subsystems().tray->show_app_menu_at_last_gear(o);
    ASSERT_TRUE(wait_until([&] { return app_menu->isVisible(); }, 3000));
    EXPECT_EQ(app_menu->pos(), o.web_view()->mapToGlobal(QPoint(40, 8)));
    app_menu->hide();
}

// Without a tray host there is no icon, yet a signed-in island still builds its menu because the
// gear opens it. The entries, the state sync and the popup must all work with a null tray_icon().
TEST_F(OverlayTrayTest, WithoutATrayHostTheGearKeepsTheMenuAndBalloonsGoToTheLog) {
    TransparentOverlay& o = make_overlay(false, false);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    EXPECT_EQ(o.tray_icon(), nullptr);
    ASSERT_NE(menu.app_menu(), nullptr);
    controller_->calls.clear();
    menu.action("connect_action")->trigger();
    EXPECT_EQ(controller_->calls, std::vector<std::string>{"open_connect"});
    controller_->live = true;
    o.subsystems().controller->set_active_stream_id(o, "s-9");
    menu._update_tray_connect_action();
    EXPECT_TRUE(menu.action("disconnect_action")->isVisible());
    EXPECT_EQ(menu.action("stream_status_action")->text(), "Stream: s-9");
    o.subsystems().tray->show_app_menu(o, 10, 10);
    ASSERT_TRUE(wait_until([&] { return menu.app_menu()->isVisible(); }, 3000));
    menu.app_menu()->hide();

    LogCapture log;
    // The false return tells the caller that no balloon was shown. The title and body go to the
    // log instead, joined by a colon.
    EXPECT_FALSE(o.subsystems().tray->show_message(o, "Stelvane Client", "copiado", false, 2000));
    EXPECT_TRUE(log.contains(LogLevel::Info, "[TRAY] Stelvane Client: copiado")) << log.dump();
}

TEST_F(OverlayTrayTest, TheWelcomeMenuSignsInShowsAndQuits) {
    TransparentOverlay& o = make_overlay(true, true);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    // An island has one menu or the other: the welcome island leaves app_menu() null and hangs its
    // own short menu on the tray icon.
    EXPECT_EQ(menu.app_menu(), nullptr);
    ASSERT_NE(menu.welcome_menu(), nullptr);
    EXPECT_EQ(o.tray_icon()->contextMenu(), menu.welcome_menu());
    EXPECT_EQ(entries_of(menu.welcome_menu()),
              (std::vector<std::string>{"Iniciar sesión", "Mostrar/Ocultar", "-", "Salir"}));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"login_action", "open_auth0_login"},
        {"show_action", "toggle_window_visibility"},
        {"quit_action", "quit_application"},
    };
    for (const auto& [field, call] : cases) {
        controller_->calls.clear();
        menu.action(field)->trigger();
        EXPECT_EQ(controller_->calls, std::vector<std::string>{call}) << field;
    }
    // Nothing re-asserts the tooltip on the welcome island, and the sync leaves it.
    o.subsystems().tray->_update_tray_connect_action(o);
    // The condition is never true, so this runs events for the full 700 ms on purpose. A late
    // change of the tooltip would have time to happen before the check.
    wait_until([] { return false; }, 700);
    EXPECT_EQ(o.tray_icon()->toolTip(), "Stelvane");

    // Without a tray host the welcome island has no menu for a gear.
    TransparentOverlay& bare = make_second_overlay(true, false);
    EXPECT_EQ(OverlayTrayMenu::of(bare).welcome_menu(), nullptr);
    LogCapture log;
    bare.subsystems().tray->show_app_menu(bare, 1, 1);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "[MENU] app_menu no disponible")) << log.dump();
}

TEST_F(OverlayTrayTest, ADoubleClickShowsAndRaisesButNeverHides) {
    TransparentOverlay& o = make_overlay(false, true);
    ASSERT_TRUE(wait_until([&] { return o.isVisible(); }, 3000));
    QSystemTrayIcon* icon = o.tray_icon();
    // Emitting the icon's signal stands in for the user's click, which would need a tray host. The
    // island is visible here, so a double click that toggled would hide it.
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    QApplication::processEvents();
    EXPECT_TRUE(o.isVisible());
    o.hide();
    // A single click, a middle click and the context request must leave a hidden island hidden.
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context}) {
        emit icon->activated(reason);
        QApplication::processEvents();
        EXPECT_FALSE(o.isVisible()) << reason;
    }
    // pass_through is still off, so the recorded toggle would do nothing. The island appearing
    // shows that a double click has a path of its own and does not use toggle_window_visibility.
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(o.isVisible());
    // The Show/Hide entry does hide, and brings it back.
    controller_->pass_through = true;
    OverlayTrayMenu::of(o).action("show_action")->trigger();
    EXPECT_FALSE(o.isVisible());
    OverlayTrayMenu::of(o).action("show_action")->trigger();
    EXPECT_TRUE(o.isVisible());
}

// The custom auto-hide delay prompt looks like the menu it opens from (the
// island's dark surface) and speaks the interface language, its buttons
// included; a delay typed there is saved, a wrong one gets a warning drawn
// the same way.
TEST_F(OverlayTrayTest, TheCustomDelayPromptWearsTheIslandsLookAndLanguage) {
    TransparentOverlay& overlay = make_overlay(false, false);
    struct Seen {
        std::string ok, cancel, label;
        QColor surface;
    };
    // Schedules the answer to a dialog that is not open yet. The prompt blocks its caller until it
    // closes, so the answer must be queued first and then runs inside the dialog's own event loop.
    const auto answer = [](const char* name, const QString& text, Seen* seen) {
        QTimer::singleShot(0, [name, text, seen] {
            QWidget* dialog = nullptr;
            EXPECT_TRUE(wait_until([&] {
                // The object name tells the prompt from its warning, so an answer meant for one is
                // not given to the other while they change places.
                dialog = QApplication::activeModalWidget();
                return dialog && dialog->objectName() == name && dialog->isVisible();
            })) << name;
            if (!dialog) return;
            // The buttons by their role in the dialog's button box, whatever they say.
            QPushButton* accept = nullptr;
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
                for (QAbstractButton* b : box->buttons()) {
                    const QDialogButtonBox::ButtonRole role = box->buttonRole(b);
                    if (role == QDialogButtonBox::AcceptRole) {
                        accept = qobject_cast<QPushButton*>(b);
                        seen->ok = b->text().toStdString();
                    } else if (role == QDialogButtonBox::RejectRole) {
                        seen->cancel = b->text().toStdString();
                    }
                }
            }
            if (auto* label = dialog->findChild<QLabel*>()) seen->label = label->text().toStdString();
            // A pixel close to the corner, taken from a rendering of the dialog, to catch the
            // background and not a control.
            seen->surface = dialog->grab().toImage().pixelColor(3, 3);
            if (auto* input = dialog->findChild<QLineEdit*>()) input->setText(text);
            EXPECT_NE(accept, nullptr) << name;
            if (accept) {
                // Without an accept button the dialog is still closed in code. Otherwise the
                // blocking prompt would not return and the test would hang instead of failing.
                accept->click();
            } else if (auto* d = qobject_cast<QDialog*>(dialog)) {
                d->accept();
            }
        });
    };
    for (const char* language : {"es", "en"}) {
        set_language(language);
        Seen prompt, warning;
        answer("auto_hide_custom_prompt", "nope", &prompt);
        // The wrong delay's warning comes after the prompt closes.
        QTimer::singleShot(0, [&] { answer("auto_hide_custom_invalid", {}, &warning); });
        prompt_custom_auto_hide_delay(overlay);
        for (const Seen* seen : {&prompt, &warning}) {
            EXPECT_EQ(seen->ok, tr_in(std::string(language), "button.accept")) << language;
            // Lightness runs from 0 for black to 255 for white, so less than 60 is clearly a dark
            // surface.
            EXPECT_LT(seen->surface.lightness(), 60) << language << ": a light dialog over the game";
        }
        EXPECT_EQ(prompt.cancel, tr_in(std::string(language), "button.cancel")) << language;
        EXPECT_EQ(prompt.label, tr_in(std::string(language), "dialog.auto_hide_prompt"));

        Seen good;
        answer("auto_hide_custom_prompt", "45s", &good);
        prompt_custom_auto_hide_delay(overlay);
        // The typed "45s" is stored as the number 45: the unit is read and dropped, and the
        // setting counts seconds.
        EXPECT_EQ(overlay.widget_settings()["autoHideDelaySeconds"], 45) << language;
    }
}

TEST_F(OverlayTrayTest, AClickOnTheTwitchBalloonOpensTheConnectWindowOnce) {
    TransparentOverlay& o = make_overlay(false, true, /*show=*/false);
    ASSERT_NE(o.tray_icon(), nullptr);
    OverlayTrayMenu& menu = OverlayTrayMenu::of(o);
    // Two balloons, one binding: the click opens the window once.
    menu.show_connect_twitch_prompt();
    menu.show_connect_twitch_prompt();
    // The signal is emitted by hand in place of a real click. If each prompt added a connection of
    // its own, this one click would record two openings.
    emit o.tray_icon()->messageClicked();
    EXPECT_EQ(controller_->calls, std::vector<std::string>{"open_connect"});
    // The binding ends with its click: a click on a later balloon of another kind opens nothing.
    emit o.tray_icon()->messageClicked();
    EXPECT_EQ(controller_->calls, std::vector<std::string>{"open_connect"});
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
