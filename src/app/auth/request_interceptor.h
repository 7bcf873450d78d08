#pragma once
// Marks the requests of an embedded web view: every request carries the
// client tag, and requests under the frontend's protected route also carry the
// backend token, so that route only opens inside the program.
//
// The bearer goes only to the frontend's exact origin (scheme, authority) and
// only under the protected path prefix, so it never follows a navigation to a
// sign-in provider or a resource from a content network, and never travels over
// plain http to the host of an https frontend.
#include <QObject>
#include <QString>
#include <QWebEngineUrlRequestInterceptor>

class QUrl;

namespace stelvane {

class QuenzRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuenzRequestInterceptor)

public:
    explicit QuenzRequestInterceptor(const QString& jwt_token = QString(), const QString& frontend_host = QString(),
                                     const QString& protected_prefix = QStringLiteral("/preferences"),
                                     QObject* parent = nullptr);

    // The network location of an address (user information, host, port as
    // written), lower case; a bare "host[:port]" is read as an http address.
    static QString _authority_of(const QString& url_or_host);
    // The scheme of an address, lower case; "http" for a bare host.
    static QString _scheme_of(const QString& url_or_host);

    // A renewed token takes effect on the next request; empty stops the bearer.
    void set_token(const QString& jwt_token);

    // UI thread (Qt 6 WebEngine calls interceptors there).
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // Whether a request to this address gets the bearer.
    bool _sends_bearer_to(const QUrl& url) const;

    const QString& frontend_authority() const { return _frontend_authority; }

private:
    QString _jwt_token;
    QString _frontend_authority;
    QString _frontend_scheme;
    QString _protected_prefix;
};

}  // namespace stelvane
