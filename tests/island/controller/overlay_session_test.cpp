// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 300
// Logout and the loss of the session, against the real Node socket.io backend
// and the fake identity provider: the signed-in island shuts down, its session
// file goes, and a welcome island takes its place on the same tray icon; a
// session the backend rejects gets one recovery attempt, which either
// reconnects with the new token or ends in the same logout; a backend that
// refuses the recovered token too ends the session as well.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <filesystem>
#include <fstream>

#include "app/auth/auth_test_support.h"
#include "app/auth/callback_server.h"
#include "app/storage/user_storage.h"
#include "backend/backend_client_core.h"
#include "backend/backend_connection_state.h"
#include "backend/simple_websocket_client.h"
#include "island/controller/overlay_tray_menu.h"
#include "island/controller/overlay_web_windows.h"
#include "overlay_tray_test_support.h"
#include "shell/shell_test_helpers.h"
#include "support/backend_token.h"
#include "webwindows/dashboard_window.h"
#include "webwindows/preferences_window_factory.h"

namespace stelvane {

namespace island_test {
namespace {

using shell_test::StreamCapture;

bool session_file_exists() {
    return std::filesystem::exists(user_storage().data_file());
}

class OverlaySessionTest : public TrayTestBase {
public:
    // The program's store is made once per process: the provider and the
    // backend must be known before anything reads it.
    static void SetUpTestSuite() {
        TrayTestBase::SetUpTestSuite();
        env_ = new EnvGuard;
        idp_ = new FakeIdentityProvider;
        ASSERT_TRUE(idp_->ready()) << idp_->error();
        good_token_ = backend_token("user-1");
        backend_ = new NodePeer("realtime/monitor_server.js", {"--good-token", good_token_});
        ASSERT_GT(backend_->wait_listening(), 0);
        env_->set("STELVANE_AUTH0_DOMAIN", idp_->domain());
        env_->set("STELVANE_AUTH0_CLIENT_ID", "desktop-client");
        env_->set("STELVANE_API_HOST", backend_->http_url());
        env_->set("STELVANE_SOCKET_HOST", backend_->http_url());
        register_dashboard_window_factory();
    }
    static void TearDownTestSuite() {
        set_preferences_window_factory({});
        delete backend_;
        delete idp_;
        delete env_;
    }

protected:
    void SetUp() override {
        TrayTestBase::SetUp();
        idp_->reset();
        idp_->mark();
        (void)user_storage().clear_user_data();
        controller_->pass_through = true;
        answer_me(200);
    }

    // How /api/me answers from now on, whatever the token.
    static void answer_me(int status) {
        const std::size_t from = backend_->line_count();
        backend_->command({{"cmd", "me"}, {"status", status}});
        ASSERT_TRUE(backend_->wait_type("ack", 10000, from).has_value());
    }

    static void store_session(const std::string& token, bool with_refresh_token) {
        Json record = {{"jwt", token}, {"token", token}, {"user", {{"id", "user-1"}}}};
        if (with_refresh_token) record["refresh_token"] = "provider-rt-7";
        ASSERT_TRUE(user_storage().save_user_data(record));
    }
    static bool connected(TransparentOverlay& o) {
        SimpleWebSocketClient* c = o.ws_client();
        return c && c->core().connection().connected();
    }
    static std::size_t count(const std::string& type, std::size_t from = 0) {
        std::size_t n = 0;
        const auto all = backend_->lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].value("type", "") == type) ++n;
        return n;
    }
    // The connect and preferences windows of a signed-in island, both open.
    static std::vector<QPointer<QWidget>> open_web_windows(TransparentOverlay& o) {
        OverlayWebWindows& windows = OverlayWebWindows::of(o);
        windows.open_connect();
        windows.open_preferences();
        std::vector<QPointer<QWidget>> open = {QPointer<QWidget>(windows.connect_window_widget()),
                                               QPointer<QWidget>(windows.dashboard_window())};
        for (const QPointer<QWidget>& w : open) EXPECT_TRUE(w && !w->isHidden());
        return open;
    }
    static bool all_closed(const std::vector<QPointer<QWidget>>& windows) {
        return wait_until(
            [&] {
                for (const QPointer<QWidget>& w : windows)
                    if (w) return false;
                return true;
            },
            10000);
    }
    // The welcome island the swap opened, once it is there.
    static TransparentOverlay* wait_for_welcome(int timeout_ms = 15000) {
        wait_until([] { return current_auth_window() != nullptr; }, timeout_ms);
        return current_auth_window();
    }

    static inline EnvGuard* env_ = nullptr;
    static inline FakeIdentityProvider* idp_ = nullptr;
    static inline NodePeer* backend_ = nullptr;
    static inline std::string good_token_;
};

TEST_F(OverlaySessionTest, LogoutReturnsToTheWelcomeIslandOnTheSameTrayIcon) {
    store_session(good_token_, true);
    QPointer<TransparentOverlay> island(&make_overlay(false, true));
    ASSERT_TRUE(wait_until([&] { return connected(*island); }, 20000));
    QPointer<QSystemTrayIcon> icon(island->tray_icon());
    ASSERT_TRUE(icon);
    const std::size_t disconnects = count("disconnect");
    const std::vector<QPointer<QWidget>> web_windows = open_web_windows(*island);

    StreamCapture out(1);
    OverlayTrayMenu::of(*island).action("logout_action")->trigger();
    // The swap runs after the entry's handler has returned.
    EXPECT_EQ(current_auth_window(), nullptr);
    TransparentOverlay* welcome = wait_for_welcome();
    ASSERT_NE(welcome, nullptr);
    out.restore();
    const std::string lines = out.text();

    EXPECT_TRUE(welcome->welcome_mode());
    EXPECT_FALSE(session_file_exists());
    ASSERT_TRUE(wait_until([&] { return island.isNull(); }, 5000));
    EXPECT_TRUE(wait_until([&] { return count("disconnect") > disconnects; }, 5000));
    // The connect window held the signed-out user's token: neither web window outlives the island.
    EXPECT_TRUE(all_closed(web_windows));
    // The same icon, now the welcome island's, with its menu and first tooltip.
    ASSERT_TRUE(icon);
    EXPECT_EQ(welcome->tray_icon(), icon.data());
    EXPECT_EQ(icon->parent(), welcome);
    EXPECT_EQ(icon->contextMenu(), OverlayTrayMenu::of(*welcome).welcome_menu());
    EXPECT_EQ(icon->toolTip(), "Stelvane");
    EXPECT_TRUE(icon->isVisible());
    for (const char* line : {"[LOGOUT] Deslogueando usuario...\n", "[LOGOUT] ✅ Datos de usuario eliminados\n",
                             "[LOGOUT] Mostrando island welcome...\n", "[LOGOUT] ✅ Island welcome mostrado\n"}) {
        EXPECT_NE(lines.find(line), std::string::npos) << line;
    }
    // A double click on the handed-over icon reaches the welcome island.
    welcome->hide();
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(welcome->isVisible());
}

TEST_F(OverlaySessionTest, ALogoutThatCannotRemoveTheSessionLeavesTheIslandShutDown) {
    // A folder in the session file's place cannot be deleted as a file.
    const std::string data_file = user_storage().data_file();
    std::filesystem::create_directories(data_file);
    std::ofstream(data_file + "/keep") << "x";
    TransparentOverlay& o = make_overlay(false, true);
    tray_->balloons.clear();

    OverlayTrayMenu::of(o).action("logout_action")->trigger();
    EXPECT_TRUE(o.overlay_shut_down());
    EXPECT_EQ(o.web_view(), nullptr);
    wait_until([] { return false; }, 500);
    EXPECT_EQ(current_auth_window(), nullptr);
    ASSERT_EQ(tray_->balloons.size(), 1u);
    EXPECT_EQ(std::get<0>(tray_->balloons[0]), "Stelvane Client");
    EXPECT_EQ(std::get<1>(tray_->balloons[0]), "Error al desloguear usuario");
    EXPECT_EQ(std::get<2>(tray_->balloons[0]), TrayBalloonIcon::critical);
    EXPECT_EQ(std::get<3>(tray_->balloons[0]), 5000);
    // The signed-in menu stays on the tray.
    EXPECT_EQ(o.tray_icon()->contextMenu(), OverlayTrayMenu::of(o).app_menu());
    std::filesystem::remove_all(data_file);
}

TEST_F(OverlaySessionTest, ARejectedSessionGetsOneRecoveryAttemptThenLogsOut) {
    // The backend refuses this token at the handshake; the provider refuses
    // the refresh (it does not know this refresh token).
    store_session(backend_token("someone-else"), true);
    StreamCapture out(1);
    QPointer<TransparentOverlay> island(&make_overlay(false, true));
    TransparentOverlay* welcome = wait_for_welcome(30000);
    ASSERT_NE(welcome, nullptr);
    out.restore();
    const std::string lines = out.text();

    EXPECT_NE(lines.find("[AUTH] 🔐 Backend rechazó la sesión actual: backend rechazó JWT en WebSocket ("),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("[AUTH] ✅ Sesión local invalidada; mostrando login\n"), std::string::npos);
    const std::vector<Json> refreshes = idp_->requests("provider", "/oauth/token");
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_NE(refreshes[0].value("body", "").find("refresh_token"), std::string::npos);
    EXPECT_TRUE(idp_->requests("backend", "/api/auth/auth0/exchange").empty());
    EXPECT_FALSE(session_file_exists());
    EXPECT_TRUE(welcome->welcome_mode());
    ASSERT_EQ(tray_->balloons.size(), 1u);
    EXPECT_EQ(std::get<1>(tray_->balloons[0]), "Tu sesión expiró o fue invalidada. Iniciá sesión de nuevo.");
    EXPECT_EQ(std::get<2>(tray_->balloons[0]), TrayBalloonIcon::warning);
    EXPECT_EQ(std::get<3>(tray_->balloons[0]), 5000);
    EXPECT_TRUE(wait_until([&] { return island.isNull(); }, 5000));
}

TEST_F(OverlaySessionTest, ARecoveredSessionReconnectsWithTheNewToken) {
    store_session(backend_token("someone-else"), true);
    // The provider renews this time; the backend's exchange gives its good token.
    idp_->set({{"tokenReply", {{"status", 200}, {"body", {{"access_token", "provider-at-9"}, {"expires_in", 3600}}}}}});
    const std::size_t exchanges = count("exchange");
    TransparentOverlay& o = make_overlay(false, true);
    ASSERT_TRUE(wait_until([&] { return connected(o); }, 30000));
    EXPECT_EQ(count("exchange"), exchanges + 1);
    EXPECT_EQ(idp_->requests("provider", "/oauth/token").size(), 1u);
    EXPECT_EQ(o.ws_client()->core().connection().jwt_token(), good_token_);
    EXPECT_FALSE(o.ws_client()->core().connection().session_invalidated_flag());
    EXPECT_FALSE(o._session_invalidation_in_progress);
    EXPECT_EQ(user_storage().get_jwt(), good_token_);
    EXPECT_EQ(current_auth_window(), nullptr);
    EXPECT_TRUE(tray_->balloons.empty());
}

TEST_F(OverlaySessionTest, ABackendThatRefusesTheRecoveredTokenTooEndsInTheWelcomeIslandAfterOneRenewal) {
    // The token check refuses every token, the recovered one included, while
    // the provider and the exchange would renew it any number of times.
    answer_me(401);
    store_session(good_token_, true);
    idp_->set({{"tokenReply", {{"status", 200}, {"body", {{"access_token", "provider-at-9"}, {"expires_in", 3600}}}}}});
    const std::size_t exchanges = count("exchange");
    const std::size_t checks = count("me");
    StreamCapture out(1);
    QPointer<TransparentOverlay> island(&make_overlay(false, true));
    TransparentOverlay* welcome = wait_for_welcome(30000);
    out.restore();
    const std::string lines = out.text();
    ASSERT_NE(welcome, nullptr) << "renewals: " << idp_->requests("provider", "/oauth/token").size();

    EXPECT_EQ(idp_->requests("provider", "/oauth/token").size(), 1u);
    EXPECT_EQ(count("exchange"), exchanges + 1);
    // The stored token, then the renewed one, each refused at its check.
    EXPECT_GE(count("me"), checks + 2);
    EXPECT_LE(count("me"), checks + 4);
    EXPECT_FALSE(session_file_exists());
    EXPECT_TRUE(welcome->welcome_mode());
    ASSERT_EQ(tray_->balloons.size(), 1u);
    EXPECT_EQ(std::get<1>(tray_->balloons[0]), "Tu sesión expiró o fue invalidada. Iniciá sesión de nuevo.");
    EXPECT_NE(lines.find("[AUTH] ✅ Sesión recuperada sin re-login; reconectando WS\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[AUTH] ✅ Sesión local invalidada; mostrando login\n"), std::string::npos) << lines;
    EXPECT_TRUE(wait_until([&] { return island.isNull(); }, 5000));
}

TEST_F(OverlaySessionTest, ASessionRecoveredAndAcceptedMayBeRecoveredAgainLater) {
    // Refused, recovered, accepted: the connection stands on the renewed token.
    store_session(backend_token("someone-else"), true);
    idp_->set({{"tokenReply", {{"status", 200}, {"body", {{"access_token", "provider-at-9"}, {"expires_in", 3600}}}}}});
    TransparentOverlay& o = make_overlay(false, true);
    ASSERT_TRUE(wait_until([&] { return connected(o); }, 30000));
    // The island has heard of the connection.
    EXPECT_TRUE(wait_until([&] { return !o._session_recovery_unconfirmed; }, 5000));
    // Much later the backend refuses that one too: a recovery of its own, not a logout.
    idp_->mark();
    const std::size_t exchanges = count("exchange");
    controller_->OverlayController::_on_ws_session_invalidated(o, "más tarde");
    EXPECT_EQ(idp_->requests("provider", "/oauth/token").size(), 1u);
    EXPECT_EQ(count("exchange"), exchanges + 1);
    EXPECT_TRUE(session_file_exists());
    EXPECT_NE(o.ws_client(), nullptr);
    EXPECT_TRUE(wait_until([&] { return connected(o) && !o._session_recovery_unconfirmed; }, 30000));
    EXPECT_EQ(current_auth_window(), nullptr);
    EXPECT_TRUE(tray_->balloons.empty());
}

TEST_F(OverlaySessionTest, ASecondInvalidationAfterAFailedRecoveryIsIgnored) {
    // No refresh token: the recovery fails without a request.
    store_session(backend_token("user-1"), false);
    TransparentOverlay& o = make_overlay(false, true, /*show=*/false);
    const std::vector<QPointer<QWidget>> web_windows = open_web_windows(o);
    controller_->OverlayController::_on_ws_session_invalidated(o, "primera");
    controller_->OverlayController::_on_ws_session_invalidated(o, "segunda");
    EXPECT_TRUE(o._session_invalidation_in_progress);
    EXPECT_EQ(o.ws_client(), nullptr);
    EXPECT_TRUE(o.overlay_shut_down());
    EXPECT_FALSE(session_file_exists());
    EXPECT_EQ(tray_->balloons.size(), 1u);
    EXPECT_TRUE(idp_->requests("provider", "/oauth/token").empty());
    ASSERT_NE(wait_for_welcome(), nullptr);
    EXPECT_TRUE(all_closed(web_windows));
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
