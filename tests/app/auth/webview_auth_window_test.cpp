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
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cmath>
#include <fstream>
#include <memory>

#include "app/auth/auth_test_support.h"
#include "app/auth/callback_server.h"
#include "app/auth/webview_auth_window.h"
#include "app/storage/user_storage.h"
#include "base/json.h"
#include "base/py_json.h"
#include "net/node_peer.h"
#include "platform/fake_url_opener.h"
#include "platform/url_opener.h"
#include "support/env_guard.h"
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
  window.addEventListener('diduzuDesktopLoginReady', function(e){
    window.__ready = e.detail.url;
    window.__bridge.openInBrowser(e.detail.url);
  });
</script></body></html>)HTML";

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
    // Another view on the shared default profile downloads a session: discarded.
    QWebEngineView other;
    other.load(QUrl(QString::fromStdString(site_ + "/session.json?token=other-view")));
    ASSERT_TRUE(wait_until([&] { return !requests("/session.json?token=other-view").empty(); }, 15000));
    process_events_for(1000);
    EXPECT_TRUE(seen.completed.empty());
    EXPECT_FALSE(user_storage().user_exists());

    // The window's own page on the sign-in site: taken, stored, and the file removed.
    window->web_view()->load(QUrl(QString::fromStdString(site_ + "/session.json?token=own-page")));
    ASSERT_TRUE(wait_until([&] { return !seen.completed.empty(); }, 15000));
    const auto stored = user_storage().load_user_data();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value("jwt", ""), "own-page");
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

}  // namespace
}  // namespace stelvane
