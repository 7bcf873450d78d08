#pragma once
// A fixed-size sign-in window holding one web view. With the identity
// provider configured it shows a waiting page and signs in through the
// system browser (the window's bridge is then the callback server's
// notifier); otherwise it shows the desktop sign-in page and hands it the
// backend's login address. The outcome leaves through auth_completed and
// auth_failed. UI thread only.
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <functional>
#include <string>

#include "app/auth/auth_bridge.h"
#include "base/json.h"

class QTimer;
class QWebChannel;
class QWebEngineDownloadRequest;
class QWebEngineView;

namespace stelvane {

// The data without its session tokens, for console lines.
Json without_session_tokens(Json data);

class WebViewAuthWindow final : public QMainWindow, private AuthWindowActions {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebViewAuthWindow)

public:
    static constexpr int LOGIN_URL_POLL_MS = 400;
    static constexpr int LOGIN_URL_MAX_ATTEMPTS = 150;
    static constexpr int CLOSE_DELAY_MS = 1500;

    // app_dir: the program's "app" folder (icons/, temp/); empty: beside the executable.
    explicit WebViewAuthWindow(QWidget* parent = nullptr, bool cursor_screen = false, std::string app_dir = "");
    ~WebViewAuthWindow() override;

    void load_error_page(const std::string& error_message);
    QWebEngineView* web_view() const { return web_view_; }
    AuthBridge* auth_bridge() const { return auth_bridge_; }
    bool auth_successful() const { return auth_successful_; }
    // The close confirmation (a modal question by default); tests answer it.
    void set_confirm_close(std::function<bool()> confirm) { confirm_close_ = std::move(confirm); }
    // The login-address polling's interval (LOGIN_URL_POLL_MS); a running polling takes it at once.
    void set_login_url_poll_interval_ms(int ms);
    // Where the pointer is, in global logical pixels, for the placement under
    // it (QCursor::pos when empty); read once, while a window is built.
    static void set_cursor_source(std::function<QPoint()> source);

signals:
    void auth_completed(const Json& data);
    void auth_failed(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setupUI();
    void setup_window_icon();
    void ensure_icon_set();
    void position_window();
    void setup_webchannel();
    void setup_request_interceptor();
    void on_page_loaded(bool success);
    void handle_download(QWebEngineDownloadRequest* download);
    void process_download(QWebEngineDownloadRequest* download);

    void load_auth0_page();
    void _load_auth0_waiting_page();
    void load_desktop_auth_page();
    void _start_desktop_login_url_resolution();
    void _stop_desktop_login_url_resolution();
    void _try_desktop_login_url_tick();
    void inject_bridge_script();
    void on_auth_completed(const Json& auth_data);
    void on_auth_failed(const QString& error_message);

    // AuthWindowActions (the bridge's slots).
    void retry_desktop_login_url() override { _start_desktop_login_url_resolution(); }
    void open_auth0_browser() override;

    std::string icon_candidate(bool under_program) const;
    std::string page_path(const char* name) const;

    const std::string app_dir_;
    bool auth_successful_ = false;
    bool _using_auth0 = false;
    const bool use_cursor_screen_;
    AuthBridge* auth_bridge_ = nullptr;
    QTimer* _desktop_login_url_timer = nullptr;
    int _desktop_login_url_attempts = 0;
    int login_url_poll_ms_ = LOGIN_URL_POLL_MS;
    bool _want_desktop_login_url = false;
    QWebEngineView* web_view_ = nullptr;
    QWebChannel* web_channel_ = nullptr;
    std::function<bool()> confirm_close_;
};

}  // namespace stelvane
