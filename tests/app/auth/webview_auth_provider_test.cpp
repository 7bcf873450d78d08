// ctest: RESOURCE_LOCK port_8085
// ctest: TIMEOUT 180
// The web-view sign-in window's provider flow under Xvfb, with real
// processes: the Node identity provider over HTTPS probed before anything is
// shown, the waiting page asking for the sign-in, the system browser (a
// stand-in xdg-open that follows the authorize URL with curl) reaching the
// callback server on 8085, whose result reaches the window through its bridge
// and is the saved session. Also the probe's messages for a misconfigured
// tenant or client.
//
// The configuration is read once per process: the provider is configured here.
#include <gtest/gtest.h>

#include <QWebEngineView>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/auth/auth_flows.h"
#include "app/auth/auth_window_requests.h"
#include "app/auth/callback_server.h"
#include "app/auth/webview_auth_window.h"
#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "auth_test_support.h"
#include "base/json.h"
#include "support/wait.h"

namespace stelvane {
namespace {

constexpr const char* WAITING_PAGE = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body>
<button id="login">Iniciar sesión</button>
<script>
  new QWebChannel(qt.webChannelTransport, function(channel){
    window.__bridge = channel.objects.authBridge;
    window.__bridge.startAuth0Login();
  });
</script></body></html>)HTML";

TEST(WebViewAuthProvider, TheProbeTurnsProviderErrorPagesIntoMessages) {
    const std::vector<std::tuple<int, std::string, std::optional<std::string>>> cases = {
        {200, "", std::nullopt},
        {302, "", std::nullopt},
        {307, "", std::nullopt},
        {400, "<p><strong>invalid_request</strong>: Unknown client: abc</p>",
         "Auth0 no reconoce el Client ID configurado en constants. Copiá el valor exacto desde Auth0 → Applications → "
         "Quenz → Settings → Client ID."},
        {403, "<strong> access_denied </strong>:  not allowed here \n more", "Auth0 (access_denied): not allowed here"},
        {500, "oops", "No se pudo iniciar Auth0: HTTP 500"},
    };
    for (const auto& [status, body, expected] : cases)
        EXPECT_EQ(auth0_preflight_message(status, body), expected) << status << " " << body;
}

TEST(WebViewAuthProvider, TheProviderFlowEndsInASavedSessionReportedByTheWindow) {
    FakeIdentityProvider idp;
    ASSERT_TRUE(idp.ready()) << idp.error();
    TempDir home;
    EnvGuard env;
    use_sign_in_stand_ins(env, home, idp);
    set_language("es");
    const std::string app_dir = home.file("app");
    ASSERT_EQ(std::system(("mkdir -p '" + app_dir + "/temp' '" + app_dir + "/icons'").c_str()), 0);
    std::ofstream(app_dir + "/temp/auth0_waiting_page.html") << WAITING_PAGE;

    auto window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir);
    std::vector<Json> completed;
    std::vector<std::string> failed;
    QObject::connect(window.get(), &WebViewAuthWindow::auth_completed, window.get(),
                     [&](const Json& data) { completed.push_back(data); });
    QObject::connect(window.get(), &WebViewAuthWindow::auth_failed, window.get(),
                     [&](const QString& m) { failed.push_back(m.toStdString()); });
    window->show();

    ASSERT_TRUE(wait_until([&] { return !completed.empty() || !failed.empty(); }, 40000))
        << "browser: " << std::ifstream(home.file("opened.txt")).rdbuf();
    ASSERT_TRUE(failed.empty()) << failed.front();
    EXPECT_TRUE(window->auth_successful());
    EXPECT_EQ(completed.front().value("jwt", ""), "backend-jwt-1");
    UserStorage reader;
    EXPECT_EQ(reader.get_jwt(), std::optional<std::string>("backend-jwt-1"));
    // The probe went to the provider before the browser: two authorize requests in all.
    EXPECT_EQ(idp.requests("provider", "/authorize?").size(), 2u);
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, 5000));
    window.reset();
    EXPECT_TRUE(stop_global_callback_server());
    set_auth_notifier(nullptr);
}

// The window's bridge is the callback server's notifier while the window
// lives; once it is deleted, a busy-port report reaches the notifier it
// replaced (start-up's), never the freed one.
TEST(WebViewAuthProvider, ADeletedWindowHandsTheReportsBackToTheStartUpNotifier) {
    FakeIdentityProvider idp;
    ASSERT_TRUE(idp.ready()) << idp.error();
    TempDir home;
    EnvGuard env;
    use_sign_in_stand_ins(env, home, idp);
    set_language("es");
    const std::string app_dir = home.file("app");
    ASSERT_EQ(std::system(("mkdir -p '" + app_dir + "/temp' '" + app_dir + "/icons'").c_str()), 0);
    std::ofstream(app_dir + "/temp/auth0_waiting_page.html") << WAITING_PAGE;

    AuthNotifier startup;
    SignalRecorder startup_signals(startup);
    set_auth_notifier(&startup);
    auto window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir);
    EXPECT_EQ(held_auth_notifier(), window->auth_bridge()->notifier());
    window.reset();
    EXPECT_EQ(held_auth_notifier(), &startup);

    stop_global_callback_server();
    PortHolder holder(8085);
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(start_global_callback_server());
    ASSERT_EQ(startup_signals.failed.size(), 1u);
    EXPECT_NE(startup_signals.failed.front().find("El puerto 8085 ya está en uso."), std::string::npos);
}

}  // namespace
}  // namespace stelvane
