/*
 * Sends the two JSON POSTs of a sign-in and sorts whatever comes back into one CallbackReply. Both
 * functions only build a body and a URL; to_reply decides the outcome, so callers can handle
 * either request with the same checks.
 */
#include "app/auth/callback_requests.h"

#include "app/auth/auth_settings.h"
#include "base/py_json.h"
#include "base/text.h"
#include "net/http_client.h"

namespace stelvane {

namespace {

// The outcome starts as Failed, so the early returns for no answer or bad JSON set only the
// failure text. A 302 or 404 is an ErrorStatus; a 200 whose body is a JSON array is still Failed.
CallbackReply to_reply(const HttpResponse& response) {
    CallbackReply reply;
    reply.status = response.status;
    if (!response.answered()) {
        reply.failure = response.failure_text();
        return reply;
    }
    if (response.status < 200 || response.status >= 300) {
        reply.outcome = CallbackReply::Outcome::ErrorStatus;
        reply.error_body = py_strip(u32_to_utf8(utf8_to_u32(response.body)));
        return reply;
    }
    Json parsed = py_loads(response.body);
    if (parsed.is_discarded()) {
        reply.failure = "the reply is not UTF-8 JSON (HTTP " + std::to_string(response.status) + ")";
        return reply;
    }
    if (!parsed.is_object()) {
        reply.failure = "the reply is not a JSON object (HTTP " + std::to_string(response.status) + ")";
        return reply;
    }
    reply.outcome = CallbackReply::Outcome::Ok;
    reply.body = std::move(parsed);
    return reply;
}

}  // namespace

CallbackReply request_authorization_code_grant(const AuthSettings& settings, const std::string& code,
                                               const std::string& verifier) {
    Json body = Json::object();
    body["grant_type"] = "authorization_code";
    body["client_id"] = settings.auth0_client_id;
    body["code"] = code;
    // OAuth requires the same redirect URI here as in the authorization request that produced the
    // code, or the provider refuses the grant.
    body["redirect_uri"] = settings.auth0_callback_uri;
    body["code_verifier"] = verifier;
    return to_reply(
        http_post_json("https://" + settings.auth0_domain + "/oauth/token", body, {}, settings.request_timeout_ms));
}

CallbackReply request_backend_token_exchange(const AuthSettings& settings, const Json& access_token) {
    Json body = Json::object();
    body["access_token"] = access_token;
    return to_reply(
        http_post_json(settings.api_host + "/api/auth/auth0/exchange", body, {}, settings.request_timeout_ms));
}

}  // namespace stelvane
