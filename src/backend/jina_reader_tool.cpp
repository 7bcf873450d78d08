/*
 * Turns a fetch request into a GET at the reader service and the answer into a tool outcome. The
 * page address is percent-encoded into the reader address; redirects are then followed hop by hop,
 * with the host and the key's reach checked against the first address before the next request goes
 * out. The last response becomes either cut text or a failure carrying its HTTP status. Exceptions
 * on the way, those of the key callback included, end as failures too.
 */
#include "backend/jina_reader_tool.h"

#include <QUrl>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"
#include "base/url_codec.h"
#include "net/http_client.h"

namespace stelvane {

namespace {

// The trip through code points re-encodes the body, so counting and cutting work on text encoded
// here and not on the server's raw bytes.
std::string decode_replacing(const std::string& bytes) {
    return u32_to_utf8(utf8_to_u32(bytes));
}

std::optional<std::string> env_api_key() {
    // Copied at once, since getenv's buffer may change with the environment. A variable set to
    // nothing gives an empty text, which the caller treats like no key.
    const char* value = std::getenv("JINA_API_KEY");
    if (!value) return std::nullopt;
    return std::string(value);
}

struct Origin {
    std::string scheme, host;
    int port = -1;
};

Origin origin_of(const std::string& url) {
    const QUrl u(QString::fromStdString(url));
    Origin o;
    o.scheme = u.scheme().toLower().toStdString();
    o.host = u.host().toLower().toStdString();
    // A missing port is filled in, so an https address without one and the same address with :443
    // compare equal.
    o.port = u.port(o.scheme == "https" ? 443 : 80);
    return o;
}

// The key was meant for the reader service only: a redirect elsewhere goes
// without it. Moving from http to https on the same host keeps it.
bool keeps_authorization(const Origin& from, const Origin& to) {
    if (from.host != to.host) return false;
    if (from.scheme == to.scheme && from.port == to.port) return true;
    // Both ports must be the defaults: http on 8080 to https on 443 loses the key, and so does a
    // step back from https to http.
    return from.scheme == "http" && from.port == 80 && to.scheme == "https" && to.port == 443;
}

// The next address of a redirect. (cpp-httplib hands Location over
// percent-decoded; what it gives is used as it is.)
bool starts_with_scheme(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    // A colon alone proves nothing: in "a/b:c" the slash before it rules a scheme out, so the text
    // is resolved as a path.
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string resolve_location(const std::string& current, const std::string& location) {
    const auto scheme_end = current.find("://");
    if (starts_with_scheme(location)) return location;
    if (scheme_end == std::string::npos) return location;
    if (location.rfind("//", 0) == 0) return current.substr(0, scheme_end + 1) + location;
    const auto path_start = current.find('/', scheme_end + 3);
    const std::string origin = current.substr(0, path_start);
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string base = path_start == std::string::npos ? "/" : current.substr(path_start);
    // The query goes first because it may hold slashes itself. From path "/a/b?x=/y" and location
    // "c", the base becomes "/a/b", is cut after its last slash to "/a/", and the result ends in
    // "/a/c".
    base = base.substr(0, base.find_first_of("?#"));
    return origin + base.substr(0, base.rfind('/') + 1) + location;
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET, redirects followed by hand and only on the reader's own host: the
// reader's answer must not make the client fetch anything else (a loopback
// service, the LAN), nor send the key elsewhere.
HttpResponse fetch(const JinaReaderOptions& options, const std::string& url, HttpHeaders headers) {
    std::string current = url;
    const Origin first = origin_of(url);
    // Goes from true to false at most once: a key dropped on one hop stays off for the rest of the
    // chain, even if a later address matches the first again.
    bool with_key = true;
    for (int hop = 0;; ++hop) {
        HttpRequest request;
        request.url = current;
        request.timeout_ms = options.timeout_ms;
        for (const auto& h : headers)
            if (with_key || h.first != "Authorization") request.headers.push_back(h);
        HttpResponse response = http_request(request);
        if (!response.answered()) throw std::runtime_error(response.error);
        const auto location = response.header("Location");
        // A redirect status without a Location is returned as it is; the caller then reports it as
        // an HTTP failure.
        if (!is_redirect(response.status) || !location) return response;
        // With a limit of 30, hops 0 to 29 may each lead on; a redirect answering hop 30, the 31st
        // request, throws.
        if (hop >= options.max_redirects) {
            throw std::runtime_error("Exceeded " + std::to_string(options.max_redirects) + " redirects.");
        }
        current = resolve_location(current, *location);
        const Origin next = origin_of(current);
        // The reader fetches pages; the client itself reads only from the reader.
        if (next.host != first.host || (next.scheme != "https" && next.scheme != "http")) {
            const std::string refused = next.host.empty() ? current : next.host;
            log_warning("[CLIENT_TOOL] jina_reader: redirección rechazada fuera de %s: %s", {first.host, current});
            throw std::runtime_error("jina_reader no sigue redirecciones fuera de " + first.host +
                                     " (redirección rechazada a " + refused + ")");
        }
        if (!keeps_authorization(first, next)) with_key = false;
    }
}

}  // namespace

std::string jina_reader_url(const std::string& host, const std::string& url) {
    // Encoding the whole address keeps the page's own "?" and "#" from being read as the query or
    // fragment of the reader address.
    return host + "/" + url_quote(url, "");
}

std::string cut_reader_content(const std::string& text) {
    // Exactly 12000 code points pass unmarked. The marker comes on top of the cut, so the result
    // can be longer than the limit.
    if (code_point_count(text) <= JINA_READER_MAX_CHARS) return text;
    return cut_code_points(text, JINA_READER_MAX_CHARS) + "\n\n[contenido truncado]";
}

std::string reader_http_error_message(int status, const std::string& reason, const std::string& body) {
    // The strip matters when the server sends no reason: "HTTP 404: " becomes "HTTP 404:".
    std::string message = py_strip("HTTP " + std::to_string(status) + ": " + reason);
    const std::string text = decode_replacing(body);
    if (!text.empty()) message += " | body: " + cut_code_points(text, JINA_READER_ERROR_BODY_CHARS);
    return message;
}

ToolOutcome _execute_jina_reader(const JinaReaderOptions& options, const std::string& /*request_id*/,
                                 const std::string& action, const Json& params) {
    if (action != "fetch")
        return ToolOutcome::failure("jina_reader no soporta la acción '" + action + "'. Usa 'fetch'.");
    const std::string url = tool_field_text(params, "url");
    if (url.empty()) return ToolOutcome::failure("jina_reader requiere el parámetro 'url'.");

    const std::string jina_url = jina_reader_url(options.host, url);
    print_line("[CLIENT_TOOL] 🔗 jina_reader fetching: " + jina_url);
    try {
        HttpHeaders headers = {{"Accept", "text/plain"}, {"X-Return-Format", "markdown"}};
        // A callback that returns none means no key; the environment is asked only when no
        // callback is set. Blanks and line ends around the key are stripped before it enters the
        // header.
        const auto raw_key = options.api_key ? options.api_key() : env_api_key();
        const std::string key = raw_key ? py_strip(*raw_key) : std::string();
        if (!key.empty()) headers.emplace_back("Authorization", "Bearer " + key);

        const HttpResponse response = fetch(options, jina_url, std::move(headers));
        if (response.status < 200 || response.status > 299) {
            const std::string message = reader_http_error_message(response.status, response.reason, response.body);
            log_error("[CLIENT_TOOL] jina_reader http error: %s", {message});
            return ToolOutcome::failure(message, "HTTP_" + std::to_string(response.status));
        }
        const std::string content = cut_reader_content(decode_replacing(response.body));
        print_line("[CLIENT_TOOL] ✅ jina_reader ok (" + std::to_string(code_point_count(content)) + " chars)");
        return ToolOutcome::ok(Json{{"content", content}, {"url", url}, {"jina_url", jina_url}});
    } catch (...) {
        const std::string message = current_exception_message();
        log_exception("[CLIENT_TOOL] jina_reader error: %s", {message});
        return ToolOutcome::failure(message);
    }
}

// The entry holds its own copy of the options, so changing the caller's struct afterwards has no
// effect on it.
ClientToolDispatcher::ToolEntry make_jina_reader_tool(JinaReaderOptions options) {
    return [options](const std::string& request_id, const std::string& action, const Json& params) {
        return _execute_jina_reader(options, request_id, action, params);
    };
}

}  // namespace stelvane
