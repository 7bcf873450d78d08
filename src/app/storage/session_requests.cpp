/*
 * Sends the two JSON POST requests that renew a session and turns each outcome into one
 * SessionReply. Both functions build their body, block in http_post_json for the caller's timeout
 * and pass the response through to_reply, so a caller tests ok before it reads body or error.
 */
#include "app/storage/session_requests.h"

#include "base/py_json.h"
#include "net/http_client.h"

namespace stelvane {

namespace {

SessionReply to_reply(const HttpResponse& response) {
    SessionReply reply;
    if (!response.ok()) {
        reply.error = response.failure_text();
        return reply;
    }
    Json parsed = py_loads(response.body);
    // A success status is not enough: a body that does not parse is also a failure. Any JSON type
    // passes, so callers still check for an object.
    if (parsed.is_discarded()) {
        reply.error = "the reply is not UTF-8 JSON (HTTP " + std::to_string(response.status) + ")";
        return reply;
    }
    reply.ok = true;
    reply.body = std::move(parsed);
    return reply;
}

}  // namespace

SessionReply request_token_refresh(const std::string& auth0_domain, const std::string& client_id,
                                   const std::string& refresh_token, int timeout_ms) {
    Json body = Json::object();
    body["grant_type"] = "refresh_token";
    body["client_id"] = client_id;
    body["refresh_token"] = refresh_token;
    return to_reply(http_post_json("https://" + auth0_domain + "/oauth/token", body, {}, timeout_ms));
}

SessionReply request_session_exchange(const std::string& api_host, const std::string& access_token, int timeout_ms) {
    Json body = Json::object();
    body["access_token"] = access_token;
    return to_reply(http_post_json(api_host + "/api/auth/auth0/exchange", body, {}, timeout_ms));
}

}  // namespace stelvane
