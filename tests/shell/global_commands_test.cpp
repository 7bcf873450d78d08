// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 300
// The module-level commands on a private X server with two screens: with an
// island each hands its work to the island (recorded by its controller) and
// touches no file or window itself; without one they act on the settings
// files, the session store and a preferences window of their own. Also the
// browser sign-in address against the express stand-in, the tray builder's
// refusals, the submenus, and the cache clean-up in a throw-away TMPDIR and
// HOME that holds a link out of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QActionGroup>
#include <QApplication>
#include <QInputDialog>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/helpers/program_cache.h"
#include "app/helpers/widget_config.h"
#include "app/storage/user_storage.h"
#include "island/controller/overlay_tray_test_support.h"
#include "island/window/island_menus.h"
#include "platform/url_opener.h"
#include "shell/global_commands.h"
#include "shell/global_tray.h"
#include "support/file_environment.h"
#include "support/private_display.h"
#include "webwindows/dashboard_window.h"
#include "webwindows/desktop_login_url.h"
#include "webwindows/web_window_test_support.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {
// The shell's test files share unity sources; their helpers' names are their own.
namespace global_commands_test {
namespace {

namespace fs = std::filesystem;
using island_test::TrayTestBase;
using web_test::recorded_lines;

// The sizes and their order matter: the monitor tests take index 0 as the 1920x1080 primary screen
// and index 1 as the 1280x720 one.
const PrivateDisplayRequest global_commands_display({"1920x1080x24", "1280x720x24"}, false);

using web_test::frontend;

// Before anything reads the configuration: the hosts are the stand-in's, the
// stand-in Chrome is first on PATH.
struct CommandsProcess {
    TempDir dir;
    EnvGuard env;
    CommandsProcess() {
        const char* path = std::getenv("PATH");
        // The inherited PATH stays at the end so that ordinary programs are still found, with a
        // plain default when the variable is unset.
        env.set("PATH", std::string(STELVANE_TEST_FIXTURES) + "/webwindows/chrome:" + STELVANE_TEST_FIXTURES +
                            "/webwindows/bin:" + (path ? path : "/usr/bin:/bin"));
        env.set("STELVANE_TEST_BROWSER_DIR", dir.path());
        if (frontend().ok()) {
            env.set("STELVANE_API_HOST", frontend().api());
            env.set("STELVANE_WEB_HOST", frontend().frontend());
        }
    }
};
// Built on the first call and kept until the process ends, so the changed environment and the
// recording folder are shared by the tests in this process.
CommandsProcess& commands_process() {
    static CommandsProcess instance;
    return instance;
}
STELVANE_FILE_SETUP([] { commands_process(); });

// Stands in for the opener of web addresses, so no browser starts. It reports success, and keeps
// the two routes in separate lists so that a test can tell which one was taken.
class RecordingOpener final : public UrlOpener {
public:
    bool open_url(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    bool open_in_default_browser(const std::string& url) override {
        in_browser.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
    std::vector<std::string> in_browser;
};

void answer_desktop_state(int status, const std::string& body) {
    // Taken before the command, so the wait looks only at newer lines and an earlier call's
    // confirmation cannot end it. Without the wait, the next request could still get the previous
    // answer.
    const std::size_t from = frontend().peer().line_count();
    frontend().peer().command({{"cmd", "desktop-state"}, {"status", status}, {"body", body}});
    frontend().peer().wait_for([](const Json& j) { return j.value("type", "") == "desktop-state-set"; }, 5000, from);
}

// Searches all the lines the peer has recorded, so callers take a count first and compare against
// it. A line without a type is skipped unless an empty type is asked for.
std::vector<Json> lines_of(const std::string& type) {
    std::vector<Json> found;
    for (const Json& line : frontend().peer().lines())
        if (line.value("type", "") == type) found.push_back(line);
    return found;
}

// Gives the commands replaced surroundings: a recording opener, a configuration folder of their
// own and a factory for the welcome island. A test that wants an island calls make_overlay, whose
// work lands in the base fixture's controller; the others run without one.
class GlobalCommandsTest : public TrayTestBase {
protected:
    // The base fixture is prepared first. The stored session is cleared last, so a test starts
    // signed out unless it saves user data itself.
    void SetUp() override {
        TrayTestBase::SetUp();
        ASSERT_TRUE(global_commands_display.ok());
        ASSERT_TRUE(frontend().ok());
        // The fixture keeps its own reference, so the tests can read the lists while the commands
        // use the installed opener.
        opener_ = std::make_shared<RecordingOpener>();
        set_url_opener(opener_);
        WebWindowsEnvironment environment;
        environment.config_dir = [this] { return own_config_.path(); };
        environment.make_welcome_island = [this] {
            // The welcome island gets a different folder from the commands' own, so its files
            // cannot be mistaken for settings that a command wrote.
            auto* island = new TransparentOverlay(true, island_test::test_environment(island_config_.path()));
            welcomes_.emplace_back(island);
            return island;
        };
        set_web_windows_environment(environment);
        (void)user_storage().clear_user_data();
    }
    void TearDown() override {
        // The preferences window goes first, while the environment it was made in is still
        // installed. With no window this deletes a null pointer, which does nothing.
        delete global_dashboard_window();
        // A QPointer turns null when its object is destroyed elsewhere, so an island that is
        // already gone is not deleted twice.
        for (const QPointer<TransparentOverlay>& w : welcomes_) delete w.data();
        set_url_opener(nullptr);
        // The installed functions capture this fixture, so they have to be replaced before it is
        // destroyed.
        set_web_windows_environment({});
        TrayTestBase::TearDown();
    }
    // The settings of the commands' own (no island).
    Json own_widget() {
        // Goes through the loader on each call, so a check made after a command sees the settings
        // as they are then.
        return load_widget_config([this] { return own_config_.path(); });
    }
    bool own_file(const char* name) { return fs::exists(fs::path(own_config_.path()) / name); }
    // The record lasts for the whole process, so tests compare its size before and after instead
    // of expecting a fixed count.
    std::vector<std::string> chrome_starts() { return recorded_lines(commands_process().dir.file("chrome.txt")); }

    TempDir own_config_;
    TempDir island_config_;
    std::shared_ptr<RecordingOpener> opener_;
    std::vector<QPointer<TransparentOverlay>> welcomes_;
};

TEST_F(GlobalCommandsTest, WithAnIslandEachCommandIsTheIslandsOwnAndTouchesNothingElse) {
    TransparentOverlay& island = make_overlay(false, false, false);
    // Gives the logout row something to lose: with an island the command only tells the
    // controller, and the session must still exist at the end.
    ASSERT_TRUE(user_storage().save_user_data({{"jwt", "eyJ.global"}, {"user", {{"id", "u-1"}}}}));
    struct Row {
        const char* name;
        std::function<void()> call;
        // The controller notes the call's name, followed by a space and the argument where there
        // is one, as in the preferences row.
        std::string recorded;
    };
    const std::vector<Row> rows = {
        {"toggle", [] { toggle_window_visibility_global(); }, "toggle_window_visibility"},
        {"disconnect", [] { disconnect_stream_global(); }, "disconnect_stream"},
        {"copy", [] { copy_stream_id_global(); }, "copy_stream_id_to_clipboard"},
        {"connect", [] { open_connect_global(); }, "open_connect"},
        {"preferences", [] { open_preferences_global(); }, "open_preferences /preferences"},
        {"logout", [] { logout_user_global(); }, "logout_user"},
    };
    const std::size_t requests = frontend().peer().line_count();
    for (const Row& row : rows) {
        // Cleared for each row, so the comparison proves exactly one call and not merely that the
        // right one is among them.
        controller_->calls.clear();
        row.call();
        EXPECT_EQ(controller_->calls, std::vector<std::string>{row.recorded}) << row.name;
    }
    set_global_monitor(Json(1));
    EXPECT_EQ(island.selected_monitor_index(), 1);
    // The fraction is cut off, not rounded: 45.7 is stored as 45.
    set_global_auto_hide_delay(Json(45.7));
    EXPECT_EQ(island.widget_settings().value("autoHideDelaySeconds", Json()), Json(45));
    // Switching on does not keep the 45 seconds set just before; it stores 10.
    set_global_auto_hide_enabled(true);
    EXPECT_EQ(island.widget_settings().value("autoHideDelaySeconds", Json()), Json(10));
    // The island's own dialog, with the island as its parent.
    QWidget* dialog_parent = nullptr;
    // The prompt blocks in its dialog's own event loop, so the timer is what reaches the dialog.
    // It notes the parent and rejects the dialog, which lets the prompt return.
    QTimer::singleShot(300, [&] {
        if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            dialog_parent = dialog->parentWidget();
            dialog->reject();
        }
    });
    prompt_global_custom_auto_hide_delay();
    EXPECT_EQ(dialog_parent, &island);

    // From here on the test looks for side effects: a preferences window, an opened address,
    // settings files in the commands' own folder, a lost session, a request or a sign-in window
    // would each mean that a command acted by itself.
    EXPECT_EQ(global_dashboard_window(), nullptr);
    EXPECT_TRUE(opener_->opened.empty());
    EXPECT_FALSE(own_file("widget_config.json"));
    EXPECT_FALSE(own_file("screen_config.json"));
    EXPECT_TRUE(user_storage().user_exists());
    EXPECT_EQ(frontend().peer().line_count(), requests);
    EXPECT_EQ(current_auth_window(), nullptr);
}

TEST_F(GlobalCommandsTest, WithoutAnIslandTheSettingsAreWrittenDirectlyAndTheDialogChecksItsText) {
    // These three have nothing to act on without an island, and must neither fail nor show a
    // window.
    toggle_window_visibility_global();
    disconnect_stream_global();
    copy_stream_id_global();
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The list also holds hidden top-level widgets, so visibility is checked and not the list's
    // size.
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }));

    struct Delay {
        Json given;
        std::int64_t stored;
        bool enabled;
    };
    // A negative delay becomes 0 and turns hiding off, and a number given as text is converted.
    // The enabled flag follows the stored delay: 0 is off, 45 and 90 are on.
    for (const Delay& d : std::vector<Delay>{{Json(-5), 0, false}, {Json(45), 45, true}, {Json("90"), 90, true}}) {
        set_global_auto_hide_delay(d.given);
        EXPECT_EQ(own_widget()["autoHideDelaySeconds"], Json(d.stored)) << d.given.dump();
        EXPECT_EQ(own_widget()["autoHide"], Json(d.enabled)) << d.given.dump();
    }
    // Neither switch depends on the 90 seconds left by the loop: on stores 10 and off stores 0.
    set_global_auto_hide_enabled(true);
    EXPECT_EQ(own_widget()["autoHideDelaySeconds"], Json(10));
    set_global_auto_hide_enabled(false);
    EXPECT_EQ(own_widget()["autoHideDelaySeconds"], Json(0));

    struct Answer {
        std::optional<std::string> text;
        std::int64_t stored;
        bool warned;
    };
    set_global_auto_hide_delay(Json(45));
    // No text means the dialog was cancelled: 45 stays and nothing is said. "abc" also leaves 45,
    // but warns. " 2M " is trimmed and read without regard to case, as 2 x 60 = 120 seconds; it
    // comes last because it changes the stored delay.
    for (const Answer& a : std::vector<Answer>{{std::nullopt, 45, false}, {"abc", 45, true}, {" 2M ", 120, false}}) {
        std::vector<std::string> asked;
        bool warned = false;
        // Replaces the real dialogs, so nothing blocks. The functions refer to locals of this
        // pass, which is enough because they are used only during the prompt call.
        GlobalDialogs dialogs;
        dialogs.ask_text = [&](const std::string& title, const std::string& label, const std::string& initial) {
            asked = {title, label, initial};
            return a.text;
        };
        dialogs.warn = [&](const std::string& title, const std::string&) {
            // Only the expected title counts, so a warning with another title fails the check as
            // if there had been none.
            warned = title == "Demora de ocultado inválida";
        };
        // Read before the prompt, which offers the current delay, formatted, as its initial text
        // and may then overwrite it.
        const std::int64_t before = own_widget()["autoHideDelaySeconds"].get<std::int64_t>();
        prompt_global_custom_auto_hide_delay(dialogs);
        EXPECT_EQ(asked, (std::vector<std::string>{"Ocultar automático",
                                                   "Ingresá una demora en segundos o minutos (por ejemplo: 45s o 2m):",
                                                   format_auto_hide_delay(Json(before))}));
        EXPECT_EQ(warned, a.warned);
        EXPECT_EQ(own_widget()["autoHideDelaySeconds"], Json(a.stored));
    }

    testing::internal::CaptureStdout();
    // There is no monitor 5 on a display with two screens; the stored and printed choice is 1, the
    // last one.
    set_global_monitor(Json(5));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[MONITOR_GLOBAL] Preferencia guardada monitor 1 (sin overlay activo)"), std::string::npos);
    // Reads the file itself, to check the saved shape: the single choice is kept as a list of
    // indices.
    std::ifstream screens(fs::path(own_config_.path()) / "screen_config.json");
    const Json saved =
        py_loads(std::string((std::istreambuf_iterator<char>(screens)), std::istreambuf_iterator<char>()));
    EXPECT_EQ(saved.value("active_screen_indices", Json()), Json::array({1}));
}

TEST_F(GlobalCommandsTest, WithoutAnIslandConnectPreferencesAndLogoutUseTheSessionStore) {
    // No session: the browser sign-in, and no preferences window.
    answer_desktop_state(200, R"({"loginURL": "/auth/start?s=1"})");
    const std::size_t states = lines_of("desktop-state").size();
    open_connect_global();
    ASSERT_TRUE(wait_until([&] { return lines_of("desktop-state").size() == states + 1; }, 5000));
    // The backend answered with a relative address, so the API host is put in front of it.
    EXPECT_EQ(opener_->opened, std::vector<std::string>{frontend().api() + "/auth/start?s=1"});
    testing::internal::CaptureStdout();
    open_preferences_global();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[PREFERENCES_GLOBAL] ❌ No hay JWT disponible"),
              std::string::npos);
    EXPECT_EQ(global_dashboard_window(), nullptr);

    // With one: the console opens in Chrome after the hand-off, no sign-in request.
    ASSERT_TRUE(user_storage().save_user_data({{"jwt", "eyJ.global"}, {"user", {{"id", "u-1"}}}}));
    // Both counts are taken before the command, since earlier starts and hand-offs remain in the
    // records.
    const std::size_t handoffs = lines_of("handoff").size();
    const std::size_t starts = chrome_starts().size();
    open_connect_global();
    ASSERT_TRUE(wait_until([&] { return chrome_starts().size() == starts + 1; }, 10000));
    EXPECT_TRUE(wait_until([&] { return lines_of("handoff").size() == handoffs + 1; }, 5000));
    // Unchanged since the signed-out part above: with a session the command does not ask for a
    // sign-in address.
    EXPECT_EQ(lines_of("desktop-state").size(), states + 1);
    // The hand-off follows the "#", and browsers do not send that part of an address to the
    // server.
    EXPECT_NE(chrome_starts().back().find(frontend().frontend() + "/#handoff="), std::string::npos);

    // One preferences window of its own; a closed one is replaced by a new one.
    open_preferences_global();
    // Turns null once the window is destroyed, which is how the test below sees that closing also
    // deletes it.
    QPointer<DashboardWindow> first(global_dashboard_window());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dashboard_url(), frontend().frontend() + "/preferences");
    EXPECT_EQ(first->jwt_token(), "eyJ.global");
    open_preferences_global();
    // A second command reuses the open window instead of making another.
    EXPECT_EQ(global_dashboard_window(), first.data());
    first->close();
    // The deletion may need the event loop to run, so the test waits before it asks for the
    // current window.
    ASSERT_TRUE(wait_until([&] { return first.isNull(); }, 5000));
    EXPECT_EQ(global_dashboard_window(), nullptr);
    open_preferences_global();
    EXPECT_NE(global_dashboard_window(), nullptr);

    // Sign-out: the session file goes and the welcome island shows.
    logout_user_global();
    // Checked both through the store and on disk, so a sign-out that left the file behind would be
    // caught.
    EXPECT_FALSE(user_storage().user_exists());
    EXPECT_FALSE(fs::exists(user_storage().data_file()));
    ASSERT_NE(current_auth_window(), nullptr);
    // This island comes from the factory installed in SetUp, so TearDown deletes it.
    EXPECT_TRUE(current_auth_window()->welcome_mode());
    EXPECT_TRUE(current_auth_window()->isVisible());
}

TEST_F(GlobalCommandsTest, TheSignInAddressComesFromTheBackendWithoutAToken) {
    struct Case {
        const char* name;
        std::string host;
        std::string body;
        std::string expected;
    };
    const std::string api = frontend().api();
    // Trailing slashes of the host are dropped, so api + "//" and "/login" do not give a doubled
    // slash, and the escaped %2F is kept as it is. An absolute address is used unchanged; a
    // missing or empty one falls back to /login on the host.
    const std::vector<Case> cases = {
        {"relative", api + "//", R"({"loginURL": "/login?state=a%2Fb"})", api + "/login?state=a%2Fb"},
        {"absolute", api, R"({"loginURL": "https://id.example/authorize?x=1"})", "https://id.example/authorize?x=1"},
        {"missing", api + "/", R"({"other": 1})", api + "/login"},
        {"empty", api, R"({"loginURL": ""})", api + "/login"},
    };
    for (const Case& c : cases) {
        answer_desktop_state(200, c.body);
        const std::size_t before = lines_of("desktop-state").size();
        EXPECT_EQ(build_desktop_login_url(c.host), c.expected) << c.name;
        // The stand-in's line may arrive after its answer.
        ASSERT_TRUE(wait_until([&] { return lines_of("desktop-state").size() == before + 1; }, 5000)) << c.name;
        const std::vector<Json> sent = lines_of("desktop-state");
        // Compared as text, so the order of the keys and the spaces after the separators are part
        // of what is checked.
        EXPECT_EQ(sent.back()["body"],
                  R"({"callbackUrl": "http://127.0.0.1:8085/auth/callback", "clientType": "Quenz"})");
        EXPECT_EQ(sent.back()["contentType"], "application/json");
        // An empty list means that no authorization header was sent.
        EXPECT_EQ(sent.back()["authorization"], Json::array());
    }
    // An error status throws even when the body holds a usable address. A successful status still
    // throws when the body is not JSON, or is JSON but not an object.
    for (const auto& [status, body] :
         std::vector<std::pair<int, std::string>>{{500, R"({"loginURL": "/x"})"}, {200, "not json"}, {200, "[1]"}}) {
        answer_desktop_state(status, body);
        EXPECT_THROW(build_desktop_login_url(api), std::exception) << status << " " << body;
    }
    // Relies on nothing listening on port 1 of this machine, so the connection itself fails.
    EXPECT_THROW(build_desktop_login_url("http://127.0.0.1:1"), std::exception);
    // The connect command catches it and opens nothing.
    answer_desktop_state(500, "{}");
    testing::internal::CaptureStdout();
    open_connect_global();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[CONNECT_GLOBAL] ❌ Error abriendo connect global: HTTP 500"),
              std::string::npos);
    // The opener is new for each test, so this covers all the addresses built above as well as the
    // failed command.
    EXPECT_TRUE(opener_->opened.empty());
}

TEST_F(GlobalCommandsTest, TheSubmenusFollowTheStoredDelayAndTheMonitors) {
    struct Case {
        std::int64_t delay;
        std::string checked;
    };
    // 60 seconds matches the preset "1m". 45 matches no preset, so the custom entry is checked and
    // shows the value in its text. 0 checks the entry that turns hiding off.
    for (const Case& c : std::vector<Case>{{60, "1m"}, {45, "Personalizado… (45s)"}, {0, "Desactivado"}}) {
        set_global_auto_hide_delay(Json(c.delay));
        QMenu menu;
        // The check marks come from the delay stored at this moment, so the delay is set before
        // the menu is filled.
        setup_global_auto_hide_menu(&menu);
        ASSERT_EQ(menu.actions().size(), 7) << c.delay;
        std::vector<std::string> checked;
        for (QAction* a : menu.actions())
            if (a->isChecked()) checked.push_back(a->text().toStdString());
        // Comparing the whole list also shows that no second entry is checked.
        EXPECT_EQ(checked, std::vector<std::string>{c.checked}) << c.delay;
        EXPECT_TRUE(menu.actions().front()->actionGroup()->isExclusive());
    }
    QMenu menu;
    setup_global_auto_hide_menu(&menu);
    menu.actions().at(1)->trigger();  // "30s"
    EXPECT_EQ(own_widget()["autoHideDelaySeconds"], Json(30));

    // Picks the screen that is not the primary one, so the check mark and the "(Principal)" label
    // fall on different entries.
    set_global_monitor(Json(1));
    QMenu monitors;
    setup_global_monitor_menu(&monitors);
    setup_global_monitor_menu(&monitors);  // refilled, not appended
    ASSERT_EQ(monitors.actions().size(), 2);
    EXPECT_FALSE(monitors.actions()[0]->isChecked());
    EXPECT_TRUE(monitors.actions()[1]->isChecked());
    EXPECT_NE(monitors.actions()[1]->text().toStdString().find(" ✓ (1280x720)"), std::string::npos)
        << monitors.actions()[1]->text().toStdString();
    EXPECT_NE(monitors.actions()[0]->text().toStdString().find(" (Principal) (1920x1080)"), std::string::npos)
        << monitors.actions()[0]->text().toStdString();
    // Choosing an entry stores the monitor; the menu is then filled again so that its check mark
    // is taken from the stored choice.
    monitors.actions()[0]->trigger();
    setup_global_monitor_menu(&monitors);
    EXPECT_TRUE(monitors.actions()[0]->isChecked());
}

TEST_F(GlobalCommandsTest, TheTrayStateFollowsTheIslandAndTheBuilderStopsWithoutATray) {
    QAction backend, stream, connect, disconnect, copy;
    // Works without a tray icon, here null. With no island the texts fall back to the disconnected
    // ones, and connect is offered while disconnect and copy are hidden.
    _update_global_tray_state(nullptr, &backend, &stream, &connect, &disconnect, &copy);
    EXPECT_EQ(backend.text(), "Backend: desconectado");
    EXPECT_EQ(stream.text(), "Stream: (ninguno)");
    EXPECT_TRUE(connect.isVisible());
    EXPECT_FALSE(disconnect.isVisible());
    EXPECT_FALSE(copy.isVisible());

    make_overlay(false, false, false);
    // A live stream swaps the two entries: disconnect shows and connect hides.
    controller_->live = true;
    _update_global_tray_state(nullptr, &backend, &stream, &connect, &disconnect, &copy);
    EXPECT_FALSE(connect.isVisible());
    EXPECT_TRUE(disconnect.isVisible());

    struct Case {
        std::string icon_path;
        bool null_icon;
        const char* line;
    };
    const std::string existing = std::string(STELVANE_SOURCE_DIR) + "/README.md";
    // The rows follow the order of the builder's checks, each getting one step further: no icon
    // file, then a file but a null icon, then a good icon but no system tray on the private
    // display.
    for (const Case& c : std::vector<Case>{{"", false, "[GLOBAL_TRAY] Archivo de icono no encontrado"},
                                           {existing, true, "[GLOBAL_TRAY] Icono nulo"},
                                           {existing, false, "[GLOBAL_TRAY] System tray no disponible"}}) {
        // Starts from the environment SetUp installed, so only the two icon functions differ.
        WebWindowsEnvironment environment = web_windows_environment();
        // The row is captured by value because the last environment stays installed after the
        // loop, until TearDown replaces it.
        environment.tray_icon_path = [c] { return c.icon_path; };
        environment.tray_icon = [c](bool live) { return c.null_icon ? QIcon() : island_test::square(live); };
        set_web_windows_environment(environment);
        testing::internal::CaptureStdout();
        EXPECT_EQ(setup_global_system_tray(qApp), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// Works in a sandbox with its own temporary and home folders. Entries that must go stand beside
// ones that must stay, and two links lead to a folder outside both.
TEST(CacheCleanup, RemovesTheProgramsEntriesAndNeverFollowsALink) {
    TempDir sandbox;
    EnvGuard env;
    const fs::path tmp = sandbox.file("tmp");
    const fs::path home = sandbox.file("home");
    const fs::path elsewhere = sandbox.file("elsewhere");
    // The last folder carries the user's id and begins with the same "stelvane-" as the entries to
    // be removed, so the prefix alone must not decide.
    for (const fs::path& p : {tmp / "stelvane-dir" / "inner", home / ".cache" / "Stelvane" / "x", elsewhere,
                              tmp / ("stelvane-" + std::to_string(::getuid()))})
        fs::create_directories(p);
    std::ofstream(elsewhere / "keep.txt") << "keep";
    std::ofstream(tmp / "stelvane-file.tmp") << "x";
    std::ofstream(tmp / "stelvane-dir" / "inner" / "f") << "x";
    // Lacks the program's prefix, so it has to survive although it is a temporary file in the same
    // folder.
    std::ofstream(tmp / "other.tmp") << "x";
    // One link lies directly in the temporary folder and the next inside a folder that is removed
    // with its contents. Following either would delete keep.txt.
    fs::create_directory_symlink(elsewhere, tmp / "stelvane-link");
    fs::create_directory_symlink(elsewhere, tmp / "stelvane-dir" / "link-inside");
    // Both variables are set before the command runs, so it cleans the sandbox and not the user's
    // real folders.
    env.set("TMPDIR", tmp.string());
    env.set("HOME", home.string());

    testing::internal::CaptureStdout();
    clear_cache_global();
    const std::string out = testing::internal::GetCapturedStdout();
    // symlink_status looks at the link itself. A plain exists would follow it, and would call a
    // leftover link gone if its target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "stelvane-link")));
    EXPECT_FALSE(fs::exists(tmp / "stelvane-file.tmp"));
    EXPECT_FALSE(fs::exists(tmp / "stelvane-dir"));
    EXPECT_FALSE(fs::exists(home / ".cache" / "Stelvane"));
    // Only the program's own folder is removed from the cache, not the cache folder that holds it.
    EXPECT_TRUE(fs::exists(home / ".cache"));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_TRUE(fs::exists(tmp / "other.tmp"));
    // A running program's single-instance folder stays.
    EXPECT_TRUE(fs::exists(tmp / ("stelvane-" + std::to_string(::getuid()))));
    EXPECT_NE(out.find("[CACHE_GLOBAL] ✓ Archivo temporal eliminado: stelvane-file.tmp"), std::string::npos) << out;
    EXPECT_NE(out.find("[CACHE_GLOBAL] ✓ Directorio temporal eliminado: stelvane-dir"), std::string::npos) << out;
    EXPECT_NE(out.find("[CACHE_GLOBAL] ✓ Enlace temporal eliminado: stelvane-link"), std::string::npos) << out;
    EXPECT_NE(out.find("[CACHE_GLOBAL] ✅ Cache limpiado exitosamente"), std::string::npos) << out;

    // A temporary folder that cannot be listed ends the command with its own line.
    testing::internal::CaptureStdout();
    // The two folders are passed in directly here, so the variables set above play no part. The
    // failure is reported by the return value and a printed line, not by an exception.
    EXPECT_FALSE(clear_cache_global({sandbox.file("missing"), home.string()}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[CACHE_GLOBAL] ❌ Error limpiando cache: "),
              std::string::npos);
}

}  // namespace
}  // namespace global_commands_test
}  // namespace stelvane
