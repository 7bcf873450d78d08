// ctest: RESOURCE_LOCK port_8085
// ctest: TIMEOUT 180
// The web-view sign-in window's desktop flow under Xvfb: the desktop sign-in
// page with its placeholders filled, the backend's login address handed to
// it and opened in the system browser, the backend's sign-in page whose
// result becomes the stored session,
// the window closing after success; JSON downloads taken as sign-in data
// only from the window's own page; the close confirmation.
//
// The configuration is read once per process: no provider is configured here.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>
#include <cmath>
#include <fstream>
#include <memory>

#include "app/auth/auth_test_support.h"
#include "app/auth/callback_server.h"
#include "app/auth/webview_auth_window.h"
#include "app/storage/user_storage.h"
#include "base/json.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "net/node_peer.h"
#include "platform/fake_url_opener.h"
#include "platform/url_opener.h"
#include "support/captured_output.h"
#include "support/env_guard.h"
#include "support/private_display.h"
#include "support/randr_monitors.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {
namespace {

// A stand-in for the desktop sign-in page: it opens the login address it is
// given in the system browser through the bridge.
constexpr const char* DESKTOP_PAGE = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body>
<script>
  window.__signup = __STELVANE_SIGNUP_URL__;
  window.__login = __STELVANE_LOGIN_URL__;
  new QWebChannel(qt.webChannelTransport, function(channel){ window.__bridge = channel.objects.authBridge; });
  window.addEventListener('diduzuDesktopLoginFailed', function(e){ window.__failed = e.detail.message; });
  window.addEventListener('diduzuDesktopLoginReady', function(e){
    window.__ready = e.detail.url;
    window.__bridge.openInBrowser(e.detail.url);
  });
</script></body></html>)HTML";

// A wide X screen whose first monitor is 1920 x 1080: a second one can be laid beside it.
const PrivateDisplayRequest webview_auth_window_display({"3200x1080x24"}, false);

struct WindowSignals {
    explicit WindowSignals(WebViewAuthWindow& window) {
        QObject::connect(&window, &WebViewAuthWindow::auth_completed, &context,
                         [this](const Json& data) { completed.push_back(data); });
        QObject::connect(&window, &WebViewAuthWindow::auth_failed, &context,
                         [this](const QString& message) { failed.push_back(message.toStdString()); });
    }
    QObject context;
    std::vector<Json> completed;
    std::vector<std::string> failed;
};

std::string run(QWebEnginePage* page, const std::string& script) {
    std::optional<std::string> answer;
    page->runJavaScript(QString::fromStdString("JSON.stringify(" + script + ")"),
                        [&](const QVariant& v) { answer = v.toString().toStdString(); });
    wait_until([&] { return answer.has_value(); }, 10000);
    return answer.value_or("");
}

class WebViewAuthWindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        ASSERT_TRUE(webview_auth_window_display.ok());
        ASSERT_TRUE(limit_first_monitor(1920, 1080));
        env_ = new EnvGuard;
        folder_ = new TempDir;
        pages_ = new NodePeer("auth/sign_in_pages.js");
        ASSERT_TRUE(sign_in_pages_origins(*pages_, site_, foreign_));
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        env_->set("STELVANE_AUTH0_DOMAIN", "");
        env_->set("STELVANE_AUTH0_CLIENT_ID", "");
        env_->set("STELVANE_API_HOST", site_);
        env_->set("STELVANE_WEB_HOST", site_);
        app_dir_ = folder_->file("app");
        ASSERT_EQ(system(("mkdir -p '" + app_dir_ + "/temp'").c_str()), 0);
        std::ofstream(app_dir_ + "/temp/desktop_auth_page.html") << DESKTOP_PAGE;
        opener_ = std::make_shared<FakeUrlOpener>();
        set_url_opener(opener_);
    }
    static void TearDownTestSuite() {
        stop_global_callback_server();
        set_url_opener(nullptr);
        delete pages_;
        delete folder_;
        delete env_;
    }

protected:
    std::vector<Json> requests(const std::string& path) const {
        std::vector<Json> out;
        for (const Json& j : pages_->lines())
            if (j.value("path", "").rfind(path, 0) == 0) out.push_back(j);
        return out;
    }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline NodePeer* pages_ = nullptr;
    static inline std::string site_, foreign_, app_dir_;
    static inline std::shared_ptr<FakeUrlOpener> opener_;
};

TEST_F(WebViewAuthWindowTest, TheDesktopFlowEndsInASavedSessionAndTheWindowCloses) {
    auto window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir_);
    WindowSignals seen(*window);
    window->show();
    QWebEnginePage* page = window->web_view()->page();
    // The backend's login address reaches the page, relative to the API host.
    ASSERT_TRUE(wait_until([&] { return run(page, "window.__ready || null") != "null"; }, 20000));
    EXPECT_EQ(run(page, "window.__ready"), Json(site_ + "/desktop-auth?from=state").dump());
    EXPECT_EQ(run(page, "[window.__login, typeof window.__signup]"), R"(["","string"])");
    const auto state = requests("/api/auth/desktop/state");
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(py_loads(state[0]["body"].get<std::string>()),
              Json({{"callbackUrl", "http://127.0.0.1:8085/auth/callback"}, {"clientType", "Quenz"}}));

    ASSERT_TRUE(wait_until([&] { return !opener_->urls().empty(); }, 10000));
    EXPECT_EQ(opener_->urls().back(), site_ + "/desktop-auth?from=state");

    // The backend's sign-in page, shown in the window, gets the bridge and hands over its result.
    window->web_view()->load(QUrl(QString::fromStdString(site_ + "/desktop-auth?from=state")));
    ASSERT_TRUE(wait_until(
        [&] { return run(page, "!!(window.external && window.external.receiveAuthCommand)") == "true"; }, 20000));
    run(page,
        "(function(){window.postMessage({type:'AUTH_SUCCESS',clientType:'Quenz',token:'jwt-desk',timestamp:5,"
        "user:{name:'Ana'}},'*');return 1;})()");
    ASSERT_TRUE(wait_until([&] { return !seen.completed.empty(); }, 10000));
    EXPECT_TRUE(window->auth_successful());
    EXPECT_EQ(seen.completed[0].value("token", ""), "jwt-desk");
    const auto stored = user_storage().load_user_data();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value("jwt", ""), "jwt-desk");
    EXPECT_EQ(stored->value("clientType", ""), "Quenz");
    // Closed 1500 ms later, without asking.
    window->set_confirm_close([] {
        ADD_FAILURE() << "asked to confirm after success";
        return true;
    });
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, 5000));
    EXPECT_TRUE(seen.failed.empty());
    user_storage().clear_user_data();
}

TEST_F(WebViewAuthWindowTest, JsonDownloadsCountOnlyFromTheWindowsOwnPage) {
    auto window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir_);
    WindowSignals seen(*window);
    window->set_confirm_close([] { return true; });
    // The window's own start (its first page, then the backend's login
    // address) is over first: a navigation of its own that starts late
    // replaces the download's, whose stop is then never reported.
    ASSERT_TRUE(wait_until([&] { return run(window->web_view()->page(), "window.__ready || null") != "null"; }, 20000));
    // Another view on the shared default profile downloads a session: discarded.
    QWebEngineView other;
    other.load(QUrl(QString::fromStdString(site_ + "/session.json?token=other-view")));
    ASSERT_TRUE(wait_until([&] { return !requests("/session.json?token=other-view").empty(); }, 15000));
    process_events_for(1000);
    EXPECT_TRUE(seen.completed.empty());
    EXPECT_FALSE(user_storage().user_exists());

    // The window's own page on the sign-in site: taken, stored, and the file removed.
    // The window reports the stopped load from its own slot, connected before this one.
    bool stopped = false;
    QObject::connect(window->web_view()->page(), &QWebEnginePage::loadingChanged, window.get(),
                     [&stopped](const QWebEngineLoadingInfo& info) {
                         if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) stopped = true;
                     });
    testing::internal::CaptureStdout();
    window->web_view()->load(QUrl(QString::fromStdString(site_ + "/session.json?token=own-page")));
    const bool completed = wait_until([&] { return !seen.completed.empty() && stopped; }, 15000);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(completed) << printed;
    // The stopped load is written without the address's query, where the token was.
    EXPECT_NE(printed.find("Carga detenida"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("own-page"), std::string::npos) << printed;
    const auto stored = user_storage().load_user_data();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value("jwt", ""), "own-page");
    // The navigation that became the download was stopped, not failed: no error page, no failure.
    EXPECT_TRUE(seen.failed.empty());
    EXPECT_EQ(run(window->web_view()->page(), "!!document.querySelector('.error-container')"), "false")
        << "the error page";
    user_storage().clear_user_data();
}

TEST_F(WebViewAuthWindowTest, ClosingBeforeSuccessAsksAndReportsTheCancellation) {
    auto window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir_);
    WindowSignals seen(*window);
    window->show();
    int asked = 0;
    bool answer = false;
    window->set_confirm_close([&] {
        ++asked;
        return answer;
    });
    window->close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(seen.failed.empty());
    answer = true;
    window->close();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(seen.failed, std::vector<std::string>{"Authentication cancelled by user"});
}

TEST_F(WebViewAuthWindowTest, ZoomKeysAndPlacementFollowTheirRules) {
    auto window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir_);
    window->set_confirm_close([] { return true; });
    auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(window.get(), &event);
        return window->web_view()->zoomFactor();
    };
    for (int i = 0; i < 8; ++i) press(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(window->web_view()->zoomFactor(), 0.5);
    EXPECT_DOUBLE_EQ(press(Qt::Key_0, Qt::ControlModifier), 1.0);
    EXPECT_NEAR(press(Qt::Key_Equal, Qt::ControlModifier), 1.1, 1e-9);
    EXPECT_NEAR(press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier), 1.2, 1e-9);
    EXPECT_NEAR(press(Qt::Key_R, Qt::ControlModifier), 1.2, 1e-9);  // no other key is bound
    // Centred on the primary screen's available area, halves floored.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->size(), QSize(550, 650));
    EXPECT_EQ(window->pos(), QPoint(area.left() + static_cast<int>(std::floor((area.width() - 550) / 2.0)),
                                    area.top() + static_cast<int>(std::floor((area.height() - 650) / 2.0))));
}

TEST_F(WebViewAuthWindowTest, AMissingDesktopPageShowsItsErrorPage) {
    TempDir empty;
    const std::string app_dir = empty.file("app");
    const std::string path =
        QFileInfo(QString::fromStdString(app_dir + "/temp/desktop_auth_page.html")).absoluteFilePath().toStdString();
    const std::size_t polls = requests("/api/auth/desktop/state").size();
    std::unique_ptr<WebViewAuthWindow> window;
    const std::string out = stdout_of([&] { window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir); });
    window->set_confirm_close([] { return true; });
    EXPECT_NE(out.find("[AUTH] ❌ Desktop auth page not found at: " + path + "\n"), std::string::npos) << out;
    QWebEnginePage* page = window->web_view()->page();
    ASSERT_TRUE(wait_until([&] { return run(page, "!!document.querySelector('.error-message')") == "true"; }, 15000));
    EXPECT_EQ(run(page, "document.querySelector('.error-message').textContent"),
              Json("Desktop auth page not found").dump());
    // No login address is asked for without the page.
    process_events_for(1000);
    EXPECT_EQ(requests("/api/auth/desktop/state").size(), polls);
}

TEST_F(WebViewAuthWindowTest, PollingEndsAfterItsLastAttemptAndARetryStartsItAgain) {
    const std::size_t mark = pages_->line_count();
    pages_->command({{"cmd", "state-status"}, {"status", 503}});
    ASSERT_TRUE(pages_->wait_type("done", 10000, mark).has_value());
    const std::size_t before = requests("/api/auth/desktop/state").size();
    LogCapture logs;
    auto window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir_);
    window->set_confirm_close([] { return true; });
    // The schedule's length, not its pace, is under test here.
    window->set_login_url_poll_interval_ms(5);
    QWebEnginePage* page = window->web_view()->page();
    ASSERT_TRUE(wait_until([&] { return run(page, "window.__failed || null") != "null"; }, 60000));
    process_events_for(500);
    EXPECT_EQ(requests("/api/auth/desktop/state").size() - before,
              static_cast<std::size_t>(WebViewAuthWindow::LOGIN_URL_MAX_ATTEMPTS));
    EXPECT_TRUE(logs.contains_substring("[AUTH] No se pudo obtener loginURL tras 150 intentos: ")) << logs.dump();
    EXPECT_EQ(run(page, "window.__diduzuDesktopLoginUrl"), "\"\"");
    EXPECT_NE(run(page, "window.__failed"), "\"\"");

    // The page's retry polls again from the first attempt and gets the address.
    const std::size_t restored = pages_->line_count();
    pages_->command({{"cmd", "state-status"}, {"status", 200}});
    ASSERT_TRUE(pages_->wait_type("done", 10000, restored).has_value());
    run(page, "(window.__bridge.retryDesktopLoginUrl(), 1)");
    ASSERT_TRUE(wait_until([&] { return run(page, "window.__ready || null") != "null"; }, 20000));
    EXPECT_EQ(run(page, "window.__ready"), Json(site_ + "/desktop-auth?from=state").dump());
}

TEST_F(WebViewAuthWindowTest, TheCursorScreenPlacementFollowsThePointerToASecondMonitor) {
    ASSERT_TRUE(add_monitor("second", 1920, 0, 1280, 720, 2));
    // The X server keeps its real pointer inside the output's area, so the
    // window is told where the pointer is; the screens it looks that up in are Qt's own.
    QPoint pointer(2500, 300);
    WebViewAuthWindow::set_cursor_source([&pointer] { return pointer; });
    struct PlacementCase {
        bool cursor_screen;
        QPoint expected;
        const char* line;
    };
    // Centred in the monitor's available area, halves floored: 1920 + (1280 - 550) / 2, (720 - 650) / 2.
    const PlacementCase cases[] = {
        {true, QPoint(2285, 35), "Positioning auth window on screen: second, position: (2285, 35)\n"},
        {false, QPoint(685, 215), "Positioning auth window on screen: screen, position: (685, 215)\n"},
    };
    for (const PlacementCase& c : cases) {
        std::unique_ptr<WebViewAuthWindow> window;
        const std::string out =
            stdout_of([&] { window = std::make_unique<WebViewAuthWindow>(nullptr, c.cursor_screen, app_dir_); });
        window->set_confirm_close([] { return true; });
        EXPECT_EQ(window->pos(), c.expected) << c.cursor_screen;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    // The monitor goes; the pointer is where no screen is any more.
    ASSERT_TRUE(remove_monitor("second", 1));
    std::unique_ptr<WebViewAuthWindow> window;
    const std::string out = stdout_of([&] { window = std::make_unique<WebViewAuthWindow>(nullptr, true, app_dir_); });
    WebViewAuthWindow::set_cursor_source({});
    window->set_confirm_close([] { return true; });
    EXPECT_NE(out.find("Could not determine cursor screen, using primary screen\n"), std::string::npos) << out;
    EXPECT_EQ(window->pos(), QPoint(685, 215));
}

struct IconCase {
    const char* name;
    bool under_program;
    bool under_working_folder;
    std::vector<std::string> lines;  // with {program} and {working} for the two candidates
};

std::string fill(std::string text, const std::string& program, const std::string& working) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{program}", program}, {"{working}", working}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    }
    return text;
}

TEST_F(WebViewAuthWindowTest, TheIconFallsBackToTheWorkingFolderAndTheCheckSaysWhatItFinds) {
    const IconCase cases[] = {
        {"working folder only",
         false,
         true,
         {"[AUTH_ICON] ✗ No encontrado: {program}\n", "[AUTH_ICON] Probando: {working}\n",
          "[AUTH_ICON] ✓ Icono establecido desde: {working}\n",
          "[AUTH_ICON] ✗ Archivo no encontrado en verificación\n"}},
        {"nowhere",
         false,
         false,
         {"[AUTH_ICON] ✗ No encontrado: {working}\n",
          "[AUTH_ICON] ⚠️ No se pudo cargar el icono desde ninguna ruta\n",
          "[AUTH_ICON] ✗ Archivo no encontrado en verificación\n"}},
        {"program folder",
         true,
         true,
         {"[AUTH_ICON] ✓ Icono establecido desde: {program}\n",
          "[AUTH_ICON] ✓ Icono re-establecido después de mostrar ventana\n"}},
    };
    const QString previous = QDir::currentPath();
    for (const IconCase& c : cases) {
        TempDir program, working;
        const std::string app_dir = program.file("app");
        const std::string program_icon = app_dir + "/icons/mascot.png";
        const std::string working_icon = working.file("app") + "/icons/mascot.png";
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        for (const auto& [wanted, path] :
             {std::pair<bool, std::string>{c.under_program, program_icon}, {c.under_working_folder, working_icon}}) {
            if (!wanted) continue;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath()));
            ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
        }
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(working.path())));
        std::unique_ptr<WebViewAuthWindow> window;
        // The last line comes from the check a timer runs after construction.
        const std::string out =
            stdout_until([&] { window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir); },
                         fill(c.lines.back(), program_icon, working_icon), 10000);
        QDir::setCurrent(previous);
        window->set_confirm_close([] { return true; });
        for (const std::string& line : c.lines) {
            EXPECT_NE(out.find(fill(line, program_icon, working_icon)), std::string::npos)
                << c.name << ": " << line << "\n"
                << out;
        }
        EXPECT_EQ(window->windowIcon().isNull(), !c.under_program && !c.under_working_folder) << c.name;
    }
}

}  // namespace
}  // namespace stelvane
