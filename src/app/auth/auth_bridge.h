#pragma once
// The sign-in window's page bridge, registered on its web channel as
// "authBridge": the sign-in pages reach these slots through Qt's web-channel
// client. A result a page hands over (receiveAuthCommand) is stored as the
// session; while the bridge is the callback server's notifier, the server's
// results arrive on its signals too (queued, on the UI thread).
#include <QObject>
#include <QString>

#include "base/json.h"

namespace stelvane {

class AuthNotifier;

// What the bridge asks of the window that owns it.
class AuthWindowActions {
public:
    virtual ~AuthWindowActions() = default;
    virtual void retry_desktop_login_url() = 0;
    virtual void open_auth0_browser() = 0;
};

class AuthBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AuthBridge)

public:
    explicit AuthBridge(QObject* parent = nullptr, AuthWindowActions* window = nullptr);

    // The notifier handed to the callback server and the flow registry; its
    // signals are this bridge's own.
    AuthNotifier* notifier() const { return notifier_; }

    // Makes sure the callback server runs, keeping its notifier; never fails to its caller.
    void start_callback_server();
    void cleanup();

signals:
    void auth_completed(const Json& data);
    void auth_failed(const QString& message);

public slots:
    void retryDesktopLoginUrl();
    void retryAuth0Login();
    void startAuth0Login();
    void switchAuth0Account();
    void receiveAuthCommand(const QString& command_json);
    // Only http and https addresses are opened.
    void openInBrowser(const QString& url);
    void closeWindow();

private:
    AuthWindowActions* _auth_window;
    AuthNotifier* notifier_;
};

}  // namespace stelvane
