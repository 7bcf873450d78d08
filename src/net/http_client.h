#pragma once
// Blocking HTTP(S) requests for worker threads. Every call opens its own
// connection and closes it afterwards, so any thread may call at any time.
// TLS peers are verified (chain and host name) against OpenSSL's default
// verify paths, which honour SSL_CERT_FILE and SSL_CERT_DIR.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fwd.h"

namespace stelvane {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr int DEFAULT_HTTP_TIMEOUT_MS = 10000;

struct HttpRequest {
    std::string method = "GET";
    // http:// or https://. The path and query go on the request line as given
    // (already percent-encoded by the caller); only bytes that cannot appear
    // there (space, controls, non-ASCII) are escaped.
    std::string url;
    // Host, "Accept: */*", "Connection: close", Content-Length and the
    // library's User-Agent are added when absent.
    HttpHeaders headers;
    std::string body;
    int timeout_ms = DEFAULT_HTTP_TIMEOUT_MS;  // connecting, and each read and write
    bool follow_redirects = false;
};

struct HttpResponse {
    // Why no response arrived (connection, TLS verification, time-out, bad
    // URL); empty when the peer answered, whatever the status.
    std::string error;
    int status = 0;
    std::string reason;  // the status line's reason phrase, possibly empty
    HttpHeaders headers;
    std::string body;

    bool answered() const { return error.empty(); }
    bool ok() const { return answered() && status >= 200 && status < 300; }
    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // One line for a failure message: the transport error, or "HTTP <status>".
    // Never carries the body or the URL's query.
    std::string failure_text() const;
};

HttpResponse http_request(const HttpRequest& request);

HttpResponse http_get(const std::string& url, HttpHeaders headers = {}, int timeout_ms = DEFAULT_HTTP_TIMEOUT_MS);

// POST of a JSON body in json.dumps form with "Content-Type: application/json"
// (unless the caller's headers name a Content-Type themselves).
HttpResponse http_post_json(const std::string& url, const Json& body, HttpHeaders headers = {},
                            int timeout_ms = DEFAULT_HTTP_TIMEOUT_MS);

}  // namespace stelvane
