/*
 * Fetches two dashboards one after the other and merges them into a single object.
 * fetch_session_dashboard is the outer layer: it checks the token and base URL, and turns an
 * exception from the steps inside its try block into a log line and an empty result. _fetch_json
 * performs one request with its redirects and reports failures by exception type, which decides
 * how they are logged.
 */
#include "app/helpers/island_dashboard_fetch.h"

#include <QByteArray>
#include <QStringDecoder>
#include <stdexcept>

#include "app/helpers/island_dashboard_payload.h"
#include "app/helpers/same_origin_redirect.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/url_codec.h"
#include "net/http_client.h"

namespace stelvane {

namespace {

// A base made of slashes alone becomes empty, which fetch_session_dashboard treats as having no
// base URL.
std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

void check_utf8(const std::string& body) {
    // Stateless makes a multi-byte sequence cut off at the end count as an error instead of being
    // held for a next chunk. The conversion runs only when the result is stored in a QString, so
    // text is needed although its value is unused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArray::fromRawData(body.data(), static_cast<int>(body.size())));
    (void)text;
    if (decoder.hasError()) throw std::runtime_error("'utf-8' codec can't decode the dashboard response");
}

}  // namespace

std::string dashboard_audience_url(const std::string& base, const Json& metric_series_cursor) {
    std::string url = base + "/api/audience/dashboard?range=session";
    if (py_truthy(metric_series_cursor)) {
        const std::string cursor =
            metric_series_cursor.is_string() ? metric_series_cursor.get<std::string>() : py_str(metric_series_cursor);
        url += "&rawMetricsSince=" + url_quote(cursor);
    }
    return url;
}

Json _fetch_json(const std::string& url, const std::string& jwt_token, int timeout_ms) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + jwt_token},
                       {"User-Agent", "StelvaneDesktop/IslandDashboard"},
                       {"Accept", "application/json"}};
    request.timeout_ms = timeout_ms;
    request.follow_redirects = false;
    HttpResponse response;
    // Redirects are followed here rather than by the client, so that each target is checked before
    // the token is sent again. Each hop is given the full timeout_ms, so the total wait can be
    // longer than that.
    for (int hop = 0;; ++hop) {
        response = http_request(request);
        if (!response.answered()) {
            // A failure while reading is kept apart from DashboardNetworkError, so
            // fetch_session_dashboard logs it as an unexpected error.
            if (failed_while_reading(response.error)) throw std::runtime_error(response.error);
            throw DashboardNetworkError(response.error);
        }
        if (!is_redirect_status(response.status)) break;
        const auto location = response.header("Location");
        const std::string next = location ? same_origin_redirect_target(request.url, *location) : std::string();
        // A redirect elsewhere is answered as the final status: the bearer
        // token stays with the backend that was asked.
        if (next.empty() || hop >= kMaxSameOriginRedirects) throw DashboardHttpError(response.status);
        request.url = next;
    }
    if (response.status < 200 || response.status > 299) throw DashboardHttpError(response.status);
    check_utf8(response.body);
    std::string error;
    Json body = py_loads(response.body, &error);
    if (body.is_discarded()) throw std::runtime_error(error.empty() ? "invalid JSON" : error);
    if (!body.is_object()) throw std::runtime_error("dashboard response must be a JSON object");
    return body;
}

std::optional<Json> fetch_session_dashboard(const std::optional<std::string>& api_base_url,
                                            const std::optional<std::string>& jwt_token,
                                            const Json& metric_series_cursor, int timeout_ms) {
    if (!jwt_token || jwt_token->empty()) return std::nullopt;
    const std::string base = strip_trailing_slashes(api_base_url.value_or(std::string()));
    if (base.empty()) return std::nullopt;
    try {
        const Json audience = _fetch_json(dashboard_audience_url(base, metric_series_cursor), *jwt_token, timeout_ms);
        const Json revenue = _fetch_json(base + "/api/revenue/dashboard?range=session", *jwt_token, timeout_ms);
        // This result can also be empty, without a log line, when the chosen session has no start
        // time.
        return build_island_dashboard_payload(audience, revenue, metric_series_cursor);
    } catch (const DashboardHttpError& e) {
        log_warning("[ISLAND_DASHBOARD] HTTP %s fetching session dashboards", {Json(e.status())});
    } catch (const DashboardNetworkError& e) {
        log_warning("[ISLAND_DASHBOARD] network error: %s", {Json(e.what())});
    } catch (...) {
        log_exception("[ISLAND_DASHBOARD] unexpected error: %s", {Json(current_exception_message())});
    }
    return std::nullopt;
}

}  // namespace stelvane
