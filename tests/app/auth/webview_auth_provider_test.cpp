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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdint>
#include <cstdio>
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
#include "platform/fake_url_opener.h"
#include "platform/url_opener.h"
#include "support/captured_output.h"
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

// The configuration is read once per process, so every test of this file
// signs in against the same provider.
FakeIdentityProvider& file_provider() {
    static FakeIdentityProvider* idp = new FakeIdentityProvider;
    return *idp;
}

std::string page_text(QWebEnginePage* page, const char* expression) {
    std::optional<std::string> answer;
    page->runJavaScript(QString::fromUtf8(expression), [&](const QVariant& v) { answer = v.toString().toStdString(); });
    wait_until([&] { return answer.has_value(); }, 10000);
    return answer.value_or("");
}

// What the window shows once a page has loaded in it.
std::string shown_error(WebViewAuthWindow& window) {
    std::string text;
    wait_until(
        [&] {
            text =
                page_text(window.web_view()->page(),
                          "(function(){var e=document.querySelector('.error-message');return e?e.textContent:'';})()");
            return !text.empty();
        },
        15000);
    return text;
}

TEST(WebViewAuthProvider, TheProviderFlowEndsInASavedSessionReportedByTheWindow) {
    FakeIdentityProvider& idp = file_provider();
    ASSERT_TRUE(idp.ready()) << idp.error();
    idp.mark();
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

// Held by another program: a plain listening socket on the callback port.
class PortHolder {
public:
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

struct StartFailureCase {
    const char* name;
    bool port_taken;
    bool waiting_page;
    std::string console;  // a line the window writes
    std::string shown;    // the message of its error page
};

TEST(WebViewAuthProvider, APortTakenOrAMissingWaitingPageEndsInTheirErrorPages) {
    FakeIdentityProvider& idp = file_provider();
    ASSERT_TRUE(idp.ready()) << idp.error();
    TempDir home;
    EnvGuard env;
    use_sign_in_stand_ins(env, home, idp);
    // The port message is fixed Spanish text, in an English window too.
    set_language("en");
    const std::string app_dir = home.file("app");
    ASSERT_EQ(std::system(("mkdir -p '" + app_dir + "/temp' '" + app_dir + "/icons'").c_str()), 0);
    const std::string waiting = app_dir + "/temp/auth0_waiting_page.html";
    const std::string busy =
        "El puerto 8085 está ocupado. Cerrá otras ventanas de Stelvane Desktop e intentá de nuevo.";
    const StartFailureCase cases[] = {
        {"port taken", true, true, "", busy},
        {"no waiting page", false, false,
         "[AUTH] ❌ Error loading Auth0 page: auth0_waiting_page.html no encontrado: " + waiting + "\n",
         "Error iniciando Auth0: auth0_waiting_page.html no encontrado: " + waiting},
    };
    for (const StartFailureCase& c : cases) {
        (void)stop_global_callback_server();
        std::remove(waiting.c_str());
        if (c.waiting_page) std::ofstream(waiting) << WAITING_PAGE;
        std::unique_ptr<PortHolder> holder;
        if (c.port_taken) {
            holder = std::make_unique<PortHolder>(8085);
            ASSERT_TRUE(holder->held()) << c.name;
        }
        std::unique_ptr<WebViewAuthWindow> window;
        const std::string out =
            stdout_of([&] { window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir); });
        window->set_confirm_close([] { return true; });
        EXPECT_EQ(shown_error(*window), c.shown) << c.name;
        if (!c.console.empty()) {
            EXPECT_NE(out.find(c.console), std::string::npos) << c.name << "\n" << out;
        }
        EXPECT_EQ(page_text(window->web_view()->page(), "document.documentElement.lang"), "en") << c.name;
        window.reset();
    }
    set_language("es");
    (void)stop_global_callback_server();
    set_auth_notifier(nullptr);
}

constexpr const char* QUIET_WAITING_PAGE = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body>
<script>
  new QWebChannel(qt.webChannelTransport, function(channel){ window.__bridge = channel.objects.authBridge; });
</script></body></html>)HTML";

TEST(WebViewAuthProvider, SwitchingTheAccountOpensTheProvidersFederatedLogout) {
    FakeIdentityProvider& idp = file_provider();
    ASSERT_TRUE(idp.ready()) << idp.error();
    TempDir home;
    EnvGuard env;
    use_sign_in_stand_ins(env, home, idp);
    const std::string app_dir = home.file("app");
    ASSERT_EQ(std::system(("mkdir -p '" + app_dir + "/temp' '" + app_dir + "/icons'").c_str()), 0);
    std::ofstream(app_dir + "/temp/auth0_waiting_page.html") << QUIET_WAITING_PAGE;
    auto opener = std::make_shared<FakeUrlOpener>();
    set_url_opener(opener);
    auto window = std::make_unique<WebViewAuthWindow>(nullptr, false, app_dir);
    window->set_confirm_close([] { return true; });
    QWebEnginePage* page = window->web_view()->page();
    ASSERT_TRUE(wait_until([&] { return page_text(page, "String(!!window.__bridge)") == "true"; }, 20000));
    page_text(page, "(window.__bridge.switchAuth0Account(), 'called')");
    ASSERT_TRUE(wait_until([&] { return !opener->urls().empty(); }, 10000));
    const std::string url = opener->urls().back();
    const std::string prefix = "https://" + idp.domain() + "/v2/logout?client_id=desktop-client&returnTo=";
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    EXPECT_EQ(url.substr(url.size() - 10), "&federated") << url;
    // Choosing another account does not sign in by itself.
    EXPECT_FALSE(window->auth_successful());
    window.reset();
    set_url_opener(nullptr);
    (void)stop_global_callback_server();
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
