/*
 * Sends one blocking HTTP or HTTPS request through httplib and reports the outcome as a value.
 * http_get and http_post_json only fill an HttpRequest; http_request does the work: parse_url
 * splits and checks the address, scheme_host_port names the peer for the client, and
 * describe_error words a transport failure. Such a failure sets error and leaves status at 0,
 * whereas an answer with any HTTP status leaves error empty, which answered() and ok() rely on.
 */
#include "net/http_client.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/x509.h>

#include "base/json.h"
#include "base/py_json.h"
#include "base/text.h"
#include "net/url_parts.h"

namespace stelvane {

namespace {

struct ParsedUrl {
    std::string scheme;  // "http" or "https"
    std::string host;    // without brackets
    int port = 0;
    std::string target;  // path and query, percent-escaped for the request line
};

// The request line cannot carry spaces, controls or raw non-ASCII bytes;
// everything else (including "+" and existing %XX escapes) is the caller's.
std::string escape_target(std::string_view target) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (char ch : target) {
        // The tests and shifts below need an unsigned byte: as a signed char, 0xC3 would be
        // negative and index outside hex. A UTF-8 "é" becomes %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        } else {
            out += ch;
        }
    }
    return out;
}

// Stops at the first problem and puts the reason in error. On false, out may be partly filled and
// must not be used.
bool parse_url(const std::string& url, ParsedUrl& out, std::string& error) {
    UrlParts parts;
    const UrlSplit split = split_url(url, parts);
    if (split == UrlSplit::NoScheme) {
        error = "invalid URL (no scheme)";
        return false;
    }
    out.scheme = parts.scheme;
    if (out.scheme != "http" && out.scheme != "https") {
        error = "unsupported URL scheme '" + out.scheme + "'";
        return false;
    }
    out.target = escape_target(parts.target);
    if (split == UrlSplit::BadHost) {
        error = "invalid URL host";
        return false;
    }
    out.host = parts.host;
    out.port = out.scheme == "https" ? 443 : 80;
    // "host:" with nothing after the colon keeps the scheme's port.
    if (!parts.port_text.empty()) {
        out.port = parse_port(parts.port_text);
        // A result of 0 counts as failure, so port 0 itself cannot be requested either.
        if (out.port == 0) {
            error = "invalid URL port";
            return false;
        }
    }
    return true;
}

std::string scheme_host_port(const ParsedUrl& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    return url.scheme + "://" + (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

// Names the peer by host and port only; path and query can carry credentials and stay out of the
// message. timeout_ms is the value in force, after the default has been applied.
std::string describe_error(httplib::Error error, long verify_result, const ParsedUrl& url, int timeout_ms) {
    const std::string where = url.host + ":" + std::to_string(url.port);
    switch (error) {
        case httplib::Error::Connection:
            return "could not connect to " + where;
        case httplib::Error::ConnectionTimeout:
            return "connecting to " + where + " timed out after " + std::to_string(timeout_ms) + " ms";
        case httplib::Error::Read:
            return "no complete response from " + where + " (read failed or timed out after " +
                   std::to_string(timeout_ms) + " ms)";
        case httplib::Error::Write:
            return "sending the request to " + where + " failed";
        case httplib::Error::SSLConnection:
            return "TLS handshake with " + where + " failed";
        case httplib::Error::SSLLoadingCerts:
            return "could not load the trusted certificates";
        case httplib::Error::SSLServerVerification:
            // OpenSSL's chain result tells two cases apart: a code other than X509_V_OK is a
            // certificate problem it can word itself, while X509_V_OK leaves the host name as what
            // failed.
            if (verify_result != X509_V_OK) {
                return "TLS certificate of " + where + " not trusted: " + X509_verify_cert_error_string(verify_result);
            }
            return "TLS certificate of " + where + " does not match the host name";
        case httplib::Error::ExceedRedirectCount:
            return "too many redirects";
        default:
            return "request to " + where + " failed (" + httplib::to_string(error) + ")";
    }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string wanted = ascii_lower(name);
    for (const auto& [key, value] : headers) {
        if (ascii_lower(key) == wanted) return value;
    }
    return std::nullopt;
}

std::string HttpResponse::failure_text() const {
    if (!error.empty()) return error;
    return "HTTP " + std::to_string(status);
}

HttpResponse http_request(const HttpRequest& request) {
    HttpResponse response;
    ParsedUrl url;
    if (!parse_url(request.url, url, response.error)) return response;

    httplib::Client client(scheme_host_port(url));
    if (!client.is_valid()) {
        response.error = "could not set up a client for " + url.host;
        return response;
    }
    const int timeout_ms = request.timeout_ms > 0 ? request.timeout_ms : DEFAULT_HTTP_TIMEOUT_MS;
    const time_t sec = timeout_ms / 1000;
    // 1500 ms becomes 1 s here plus 500 * 1000 = 500000 microseconds, the unit the library takes
    // for the second part.
    const time_t usec = static_cast<time_t>(timeout_ms % 1000) * 1000;
    client.set_connection_timeout(sec, usec);
    client.set_read_timeout(sec, usec);
    client.set_write_timeout(sec, usec);
    client.set_follow_location(request.follow_redirects);
    client.set_keep_alive(false);
    // The target is already encoded; the library's own encoding would turn
    // "+" into "%2B" and change what a form-encoded query means.
    client.set_url_encode(false);
    // The program may replace its own image (restart); no socket may leak into it.
    client.set_socket_options([](socket_t sock) {
        // The present flags are read first so that adding FD_CLOEXEC keeps them; if that read
        // fails, the socket is used as it is.
        const int flags = ::fcntl(sock, F_GETFD);
        if (flags >= 0) ::fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
    });
    if (url.scheme == "https") client.enable_server_certificate_verification(true);

    httplib::Request req;
    req.method = request.method.empty() ? std::string("GET") : request.method;
    req.path = url.target;
    for (const auto& [key, value] : request.headers) req.headers.emplace(key, value);
    req.body = request.body;

    httplib::Result result = client.send(req);
    if (!result) {
        // The verify result belongs to this client's failed handshake, so it is read before the
        // client goes away. Plain http has none and passes X509_V_OK.
        const long verify = url.scheme == "https" ? client.get_openssl_verify_result() : X509_V_OK;
        response.error = describe_error(result.error(), verify, url, timeout_ms);
        return response;
    }
    response.status = result->status;
    response.reason = result->reason;
    for (const auto& [key, value] : result->headers) response.headers.emplace_back(key, value);
    response.body = result->body;
    return response;
}

// follow_redirects keeps its default of false, so a 302 comes back as an answer for which ok() is
// false.
HttpResponse http_get(const std::string& url, HttpHeaders headers, int timeout_ms) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    request.timeout_ms = timeout_ms;
    return http_request(request);
}

HttpResponse http_post_json(const std::string& url, const Json& body, HttpHeaders headers, int timeout_ms) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    bool has_type = false;
    // This scan has to come before the move below, which takes the headers away. Any letter case
    // matches, so a caller's "content-type" is not joined by a second one.
    for (const auto& [key, value] : headers) {
        if (ascii_lower(key) == "content-type") has_type = true;
    }
    request.headers = std::move(headers);
    if (!has_type) request.headers.emplace_back("Content-Type", "application/json");
    request.body = py_dumps(body);
    request.timeout_ms = timeout_ms;
    return http_request(request);
}

}  // namespace stelvane
