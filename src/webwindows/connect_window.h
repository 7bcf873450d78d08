#pragma once
// The connect window: the web frontend's connect wizard in an embedded view,
// on the primary screen. The wizard asks for three things through DOM events
// that a listener script turns into window globals, read and cleared by a
// 300 ms poll: close the window, open a URL in the system browser, and start
// capturing a stream (handed on through stream_start_requested). It centres
// itself again after screen changes. UI thread only; deleted when closed.
//
// Only documents of the frontend's origin get the session and are listened
// to; the error page may only ask for a retry.
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <string>

#include "base/json.h"

class QScreen;
class QTimer;
class QWebEngineView;

namespace stelvane {

class WebWindowPage;

struct ConnectWindowOptions {
    std::string frontend_origin;  // empty: the origin of the connect URL
    std::string api_origin;       // empty: the origin of the configured API host
    std::string icon_path;        // used when the file exists
};

class ConnectWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectWindow)

public:
    static constexpr int POLL_INTERVAL_MS = 300;
    static constexpr int REPOSITION_DEBOUNCE_MS = 150;
    static constexpr const char* SCRIPT_NAME = "stelvane-connect-auth-bootstrap";
    static constexpr const char* CONTEXT_LABEL = "Connect";

    // Visible and loading when it returns; a failure to build escapes.
    ConnectWindow(std::string connect_url, std::string jwt_token, ConnectWindowOptions options = {});
    ~ConnectWindow() override;

    const std::string& connect_url() const { return connect_url_; }
    QWebEngineView* web_view() const { return web_view_; }
    WebWindowPage* page() const { return page_; }

    void center_window();
    void load_connect();
    void load_error_page(const std::string& error_message);
    void install_auth_bootstrap_script();
    void inject_auth_script();
    void inject_close_listener();
    // One poll result (the parsed JSON the poll evaluates to, or another value).
    void _on_connect_request_result(const Json& result);
    void _schedule_connect_reposition();

signals:
    void stream_start_requested(const Json& detail);

private:
    void setupUI();
    void on_page_loaded(bool success);
    void _start_close_check_timer();
    void _check_connect_close_request();
    void _bind_connect_display_watchers();
    void _bind_screen(QScreen* screen);
    void _on_screen_removed(QScreen* screen);
    void open_external(const std::string& url);
    std::string bootstrap_source() const;

    const std::string connect_url_;
    const std::string jwt_token_;
    ConnectWindowOptions options_;
    QWebEngineView* web_view_ = nullptr;
    WebWindowPage* page_ = nullptr;
    QSet<QScreen*> _connect_bound_screens;
    bool _connect_app_watchers_bound = false;
    QPointer<QTimer> _connect_reposition_timer;
    QPointer<QTimer> _close_check_timer;
};

}  // namespace stelvane
