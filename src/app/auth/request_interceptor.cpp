/*
 * Reduces the frontend address once, at construction, to a lower-case scheme and authority, and
 * holds outgoing requests against that pair. interceptRequest adds the client tag first, then asks
 * _sends_bearer_to whether the token may follow. Both address parts come from the same
 * split_address parse, so they describe one reading of the text. Only the token changes
 * afterwards, through set_token, and an empty token or an empty frontend address turns the bearer
 * off.
 */
#include "app/auth/request_interceptor.h"

#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <exception>

#include "base/log.h"

namespace stelvane {

namespace {

struct SplitAddress {
    QString scheme;
    QString netloc;
};

bool is_scheme_char(QChar c) {
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'+' || c == u'-' || c == u'.';
}

// The scheme and network location as Python's urlsplit reads them, which is
// how the frontend address has always been interpreted: leading blanks and
// control characters dropped, tabs and line breaks removed, a scheme only when
// it is made of scheme characters, a network location only after "//".
SplitAddress split_address(QString text) {
    int start = 0;
    while (start < text.size() && text.at(start).unicode() <= 0x20) ++start;
    text = text.mid(start);
    text.remove(u'\t').remove(u'\r').remove(u'\n');

    SplitAddress out;
    const int colon = text.indexOf(u':');
    if (colon > 0 && text.at(0).unicode() < 128 && text.at(0).isLetter()) {
        bool valid = true;
        for (int i = 0; i < colon && valid; ++i) valid = is_scheme_char(text.at(i));
        if (valid) {
            out.scheme = text.left(colon).toLower();
            text = text.mid(colon + 1);
        }
    }
    // With "//Host:8443/x?y" left at this point, the nearest stop is the slash at index 11, so the
    // netloc is the 9 characters "Host:8443". Its case is kept; _authority_of lowers it.
    if (text.startsWith(QStringLiteral("//"))) {
        int end = text.size();
        for (const QChar stop : {u'/', u'?', u'#'}) {
            const int at = text.indexOf(stop, 2);
            if (at >= 0 && at < end) end = at;
        }
        out.netloc = text.mid(2, end - 2);
    }
    return out;
}

QString with_default_scheme(const QString& url_or_host) {
    // Without the prefix "localhost:3000" would parse as scheme "localhost" with no network
    // location, since a host name passes for a scheme.
    return url_or_host.contains(QStringLiteral("://")) ? url_or_host : QStringLiteral("http://") + url_or_host;
}

}  // namespace

QuenzRequestInterceptor::QuenzRequestInterceptor(const QString& jwt_token, const QString& frontend_host,
                                                 const QString& protected_prefix, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent),
      _jwt_token(jwt_token),
      _frontend_authority(_authority_of(frontend_host)),
      _frontend_scheme(_scheme_of(frontend_host)),
      _protected_prefix(protected_prefix) {}

QString QuenzRequestInterceptor::_authority_of(const QString& url_or_host) {
    if (url_or_host.isEmpty()) return {};
    return split_address(with_default_scheme(url_or_host)).netloc.toLower();
}

QString QuenzRequestInterceptor::_scheme_of(const QString& url_or_host) {
    if (url_or_host.isEmpty()) return {};
    return split_address(with_default_scheme(url_or_host)).scheme;
}

void QuenzRequestInterceptor::set_token(const QString& jwt_token) {
    _jwt_token = jwt_token;
}

bool QuenzRequestInterceptor::_sends_bearer_to(const QUrl& url) const {
    // An unset frontend has an empty authority, which would otherwise equal that of a request
    // address without a host.
    if (_jwt_token.isEmpty() || _frontend_authority.isEmpty()) return false;
    QString authority = url.authority().toLower();
    if (authority.isEmpty()) {
        authority = url.host().toLower();
        if (url.port() >= 0) authority += QStringLiteral(":") + QString::number(url.port());
    }
    // Compared as text: a port spelled out on one side only makes the two differ, even the
    // scheme's default one.
    if (authority != _frontend_authority) return false;
    if (url.scheme().toLower() != _frontend_scheme) return false;
    QString path = url.path();
    if (path.isEmpty()) path = QStringLiteral("/");
    return path.startsWith(_protected_prefix);
}

void QuenzRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    info.setHttpHeader(QByteArrayLiteral("X-Client"), QByteArrayLiteral("Quenz"));
    // An exception costs the request its bearer and nothing else: it is logged here instead of
    // travelling into the engine that made the call.
    try {
        if (!_sends_bearer_to(info.requestUrl())) return;
        info.setHttpHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + _jwt_token.toUtf8());
    } catch (const std::exception& e) {
        print_line(std::string("[REQUEST_INTERCEPTOR] Error agregando Authorization: ") + e.what());
    } catch (...) {
        print_line("[REQUEST_INTERCEPTOR] Error agregando Authorization: unknown exception");
    }
}

}  // namespace stelvane
