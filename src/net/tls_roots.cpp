/*
 * Builds the Qt TLS client configuration once per process, adding the certificates named by two
 * environment variables to the system's roots. The first call to tls_client_configuration() does
 * the work and later calls return the stored result, so changing the variables afterwards has no
 * effect.
 */
#include "net/tls_roots.h"

#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <cstdlib>

#include "base/log.h"

namespace stelvane {

namespace {

QSslConfiguration make_configuration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    if ((!file || !*file) && (!dir || !*dir)) return configuration;

    // setCaCertificates() below replaces the whole list, so the list has to start from the system
    // roots.
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    if (file && *file) {
        const auto extra = QSslCertificate::fromPath(QString::fromLocal8Bit(file), QSsl::Pem);
        if (extra.isEmpty()) log_warning("[TLS] SSL_CERT_FILE no contiene certificados: %s", {Json(file)});
        roots += extra;
    }
    if (dir && *dir) {
        // Empty entries are skipped: "/a::/b" yields /a and /b.
        for (const QString& folder : QString::fromLocal8Bit(dir).split(QLatin1Char(':'), Qt::SkipEmptyParts))
            roots += QSslCertificate::fromPath(QDir(folder).filePath(QStringLiteral("*")), QSsl::Pem,
                                               QSslCertificate::PatternSyntax::Wildcard);
    }
    configuration.setCaCertificates(roots);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

}  // namespace

// Read once, like the roots of OpenSSL's own default context.
QSslConfiguration tls_client_configuration() {
    static const QSslConfiguration configuration = make_configuration();
    return configuration;
}

}  // namespace stelvane
