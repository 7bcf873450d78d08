#pragma once
// The preferences window: a route of the web frontend (the preferences page
// by default) in an embedded view on the primary screen, with the streamer's
// session (the bootstrap script, and an interceptor that puts the bearer on
// the page's requests for the protected route), the native bridge
// "dashboard", and two page requests read by a 300 ms poll: open a URL in
// the system browser, and apply a language just chosen to the island and the
// chat panel. A failed load may mean an expired session: the session is
// recovered once (on a worker thread) and the page reloaded with the fresh
// token, otherwise a local error page offers Retry. UI thread only; deleted
// when closed, its renderer process ending with it.
//
// Only documents of the frontend's origin get the session, the listeners and
// the bridge, and only theirs are polled.
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "webwindows/preferences_window_factory.h"

class QTimer;
class QWebChannel;
class QWebEngineView;

namespace stelvane {

class DashboardBridge;
class QuenzRequestInterceptor;
class WebWindowPage;

struct DashboardWindowOptions {
    std::string frontend_origin;  // empty: the origin of the dashboard URL
    std::string api_origin;       // empty: the origin of the configured API host
    std::string icon_path;        // empty: the environment's application icon
    // Worker thread: renews the session and gives the fresh backend token
    // (none when it could not); the session store's recovery when empty.
    std::function<std::optional<std::string>()> recover_session;
};

class DashboardWindow final : public QMainWindow, public PreferencesWindowApi {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardWindow)

public:
    static constexpr int POLL_INTERVAL_MS = 300;
    static constexpr const char* SCRIPT_NAME = "stelvane-dashboard-auth-bootstrap";
    static constexpr const char* CONTEXT_LABEL = "Dashboard";
    static constexpr const char* DEFAULT_ROUTE = "/preferences";

    // Visible and loading when it returns; a failure to build escapes.
    DashboardWindow(std::string dashboard_url, std::string jwt_token, bool activate_on_show = true,
                    DashboardWindowOptions options = {});
    ~DashboardWindow() override;

    // PreferencesWindowApi
    QWidget* window_widget() override { return this; }
    std::string dashboard_route() const override { return dashboard_route_; }
    void set_dashboard_route(const std::string& route) override { dashboard_route_ = route; }
    std::string dashboard_url() const override { return dashboard_url_; }
    void set_dashboard_url(const std::string& url) override { dashboard_url_ = url; }
    std::string current_url() const override;
    void update_jwt(const std::string& token) override;
    void set_session_recovery_attempted(bool attempted) override { _session_recovery_attempted = attempted; }
    void load_url(const std::string& url) override;
    void center_window() override;

    const std::string& jwt_token() const { return jwt_token_; }
    bool session_recovery_attempted() const { return _session_recovery_attempted; }
    bool activate_on_show() const { return activate_on_show_; }
    QWebEngineView* web_view() const { return web_view_; }
    WebWindowPage* page() const { return page_; }
    DashboardBridge* dashboard_bridge() const { return dashboard_bridge_; }

    void load_dashboard();
    void load_error_page(const std::string& error_message);
    void install_auth_bootstrap_script();
    void inject_auth_script();
    void inject_external_url_listener();
    void inject_dashboard_bridge();
    void _on_external_url_request(const QVariant& result);
    void _on_language_update_request(const QVariant& result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setupUI();
    void on_page_loaded(bool ok);
    void _recover_session_then_reload();
    void _on_session_recovered(const std::optional<std::string>& token);
    void _start_external_url_check_timer();
    void _check_external_url_request();
    bool shows_frontend_document() const;
    std::string bootstrap_source() const;

    std::string dashboard_url_;
    std::string jwt_token_;
    const bool activate_on_show_;
    DashboardWindowOptions options_;
    std::string dashboard_route_ = DEFAULT_ROUTE;
    bool _session_recovery_attempted = false;
    bool recovery_in_flight_ = false;
    QWebEngineView* web_view_ = nullptr;
    WebWindowPage* page_ = nullptr;
    DashboardBridge* dashboard_bridge_ = nullptr;
    QWebChannel* dashboard_channel_ = nullptr;
    QuenzRequestInterceptor* _preferences_interceptor = nullptr;
    QPointer<QTimer> _external_url_check_timer;
};

// Registers the preferences window as the island's (the program's start-up).
void register_dashboard_window_factory();

}  // namespace stelvane
