/*
 * Answers the browser's return from a sign-in and turns it into a stored session record.
 * _make_handler wires the routes so that an admission check runs before do_GET, do_POST or
 * do_OPTIONS. A GET takes the pending flow that matches its state, trades code and verifier for
 * provider tokens, trades the access token for a backend token and saves the merged record. A POST
 * brings a finished token in its body and goes straight to the save. Both announce completion only
 * after the store has accepted the record.
 */
#include "app/auth/callback_handler.h"

#include "app/auth/auth_flows.h"
#include "app/auth/auth_notifier.h"
#include "app/auth/callback_pages.h"
#include "app/auth/callback_requests.h"
#include "app/auth/jwt_payload.h"
#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/text.h"
#include "base/url_codec.h"
#include "net/loopback_http_server.h"

#include <chrono>

namespace stelvane {

namespace {

constexpr const char* kCallbackPath = "/auth/callback";
constexpr std::int64_t kDefaultExpiresIn = 86400;

void send_page(LoopbackResponse& response, int status, const std::string& html) {
    response.status = status;
    response.set_body(html, "text/html; charset=utf-8");
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The fallback stands in for an absent key only. A key that is present with null or an empty
// string comes back as it is, so callers that need a usable value test it with py_truthy.
Json get_or(const Json& object, const char* key, Json fallback) {
    const auto it = object.find(key);
    return it == object.end() ? std::move(fallback) : *it;
}

// name, else email, else "" (Python's `a or b or ""`).
std::string display_name(const Json& user) {
    if (!user.is_object()) return "";
    for (const char* key : {"name", "email"}) {
        // An empty name falls through to the email: name "" with email "x" gives "x". A truthy
        // value that is not a string is turned into text, so the number 7 gives "7".
        const auto it = user.find(key);
        if (it != user.end() && py_truthy(*it)) return it->is_string() ? it->get<std::string>() : py_str(*it);
    }
    return "";
}

// Counts code points, not bytes, and gives 0 for anything but a string. The token diagnostics log
// this length in place of the token.
std::size_t text_length(const Json& value) {
    return value.is_string() ? code_point_count(value.get_ref<const std::string&>()) : 0;
}

void emit_completed(const Json& record) {
    notify_auth_completed(record);
}

}  // namespace

// The store is held by reference and must outlive this handler, which the server's routes keep
// alive through their shared pointers. The settings are a copy, so later changes elsewhere do not
// reach a running handler.
CallbackHandler::CallbackHandler(UserStorage& store, AuthSettings settings, std::uint64_t server_instance_id,
                                 PeerAccountCheck peer_check)
    : store_(store),
      settings_(std::move(settings)),
      server_instance_id_(server_instance_id),
      peer_check_(std::move(peer_check)) {}

bool CallbackHandler::_admit_peer(const LoopbackRequest& request, LoopbackResponse& response) const {
    const std::string refusal = peer_check_.refusal(request);
    if (refusal.empty()) return true;
    // The method only: the target and the body may carry a code or a token.
    log_warning("[CALLBACK_SERVER] Solicitud rechazada (%s): %s", {Json(request.method), Json(refusal)});
    response.status = 403;
    return false;
}

void CallbackHandler::_set_cors_headers(LoopbackResponse& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
    response.set_header("Access-Control-Allow-Headers", "Content-Type");
    response.set_header("Access-Control-Allow-Private-Network", "true");
}

namespace {

std::string session_save_failure(const UserStorage& store, const std::string& error) {
    return tr("auth.session_save_failed", {{"path", store.data_file()}, {"error", error}});
}

}  // namespace

// Reports one failure to the log, the console, the auth_failed notification and the browser page.
// It touches no flow, so callers remove theirs first, and it does not stop the caller, which must
// return after it.
void CallbackHandler::_fail_auth(LoopbackResponse& response, const std::string& message, int status) {
    log_error("[CALLBACK_SERVER] Login abortado: %s", {Json(message)});
    print_line("[CALLBACK_SERVER] ❌ Login abortado: " + message);
    notify_auth_failed(message);
    send_page(response, status, render_error_page(tr("auth.login_failed_title"), message));
}

void CallbackHandler::do_GET(const LoopbackRequest& request, LoopbackResponse& response) {
    // The server runs GET routes for HEAD too; a HEAD must not redeem a code.
    if (request.method != "GET") {
        response.status = 501;
        return;
    }
    const std::string& target = request.target;
    // In "/auth/callback?code=a#x" the cut is at 14 and the hash at 21, so the query is the 6
    // characters "code=a". With neither sign the cut is npos and substr takes the whole target; a
    // "#" that comes first leaves the query empty.
    const std::size_t cut = target.find_first_of("?#");
    if (target.substr(0, cut) != kCallbackPath) {
        response.status = 404;
        return;
    }
    std::string query;
    if (cut != std::string::npos && target[cut] == '?') {
        const std::size_t hash = target.find('#', cut);
        query = target.substr(cut + 1, hash == std::string::npos ? std::string::npos : hash - cut - 1);
    }
    _callback(query, response);
}

void CallbackHandler::_callback(const std::string& query, LoopbackResponse& response) {
    _prune_expired_flows();
    const QueryPairs params = parse_qsl(query);

    // An error parameter wins over a code in the same query and returns before any flow is taken.
    // Without a description the page shows the error value itself.
    if (const std::string* error = first_query_value(params, "error")) {
        const std::string* given = first_query_value(params, "error_description");
        const std::string description = url_unquote(given ? *given : *error);
        log_error("[CALLBACK_SERVER] Auth0 error: %s — %s", {Json(*error), Json(description)});
        send_page(response, 400, render_error_page(tr("auth.error_title"), description));
        return;
    }

    const std::string* code = first_query_value(params, "code");
    const std::string* state_value = first_query_value(params, "state");
    const std::string state = state_value ? *state_value : "";
    log_info("[CALLBACK_SERVER] callback diag: verifier_present=%s state_present=%s server_instance_id=%s",
             {Json(pkce_verifier_present()), Json(!state.empty()), Json(server_instance_id_)});
    if (!code) {
        response.status = 400;
        return;
    }

    // Every way on from here ends the flow, so it is taken now: a second
    // callback with the same state, answered at the same time, finds nothing.
    const std::optional<PendingAuthFlow> flow = take_auth_flow(state);
    if (!flow) {
        log_error("[CALLBACK_SERVER] Estado de login inválido o desconocido (state_present=%s)",
                  {Json(!state.empty())});
        send_page(response, 400, render_error_page(tr("auth.invalid_session_title"), tr("auth.invalid_session_body")));
        return;
    }
    if (flow->verifier.empty()) {
        remove_auth_flow(state);
        log_error("[CALLBACK_SERVER] Flujo PKCE sin verifier para el state recibido");
        send_page(response, 400, render_error_page(tr("auth.invalid_session_title"), tr("auth.missing_pkce_body")));
        return;
    }
    if (settings_.auth0_domain.empty() || settings_.auth0_client_id.empty()) {
        log_error("[CALLBACK_SERVER] Auth0 not configured (AUTH0_DOMAIN / AUTH0_CLIENT_ID missing)");
        remove_auth_flow(state);
        response.status = 500;
        return;
    }

    // Provider tokens.
    CallbackReply tokens = request_authorization_code_grant(settings_, *code, flow->verifier);
    if (tokens.outcome == CallbackReply::Outcome::Ok) {
        // The record's expires_at is computed from this value. A string such as "3600", or null,
        // turns the Ok reply into a Failed one here, so the Failed branch below answers it; a
        // missing key passes and gets the default.
        const auto it = tokens.body.find("expires_in");
        if (it != tokens.body.end() && !it->is_number() && !it->is_boolean()) {
            tokens.outcome = CallbackReply::Outcome::Failed;
            tokens.failure = "expires_in is not a number";
        }
    }
    if (tokens.outcome == CallbackReply::Outcome::ErrorStatus) {
        log_error("[CALLBACK_SERVER] Auth0 token exchange failed: HTTP %s — %s",
                  {Json(tokens.status), Json(tokens.error_body.empty() ? "sin cuerpo" : tokens.error_body)});
        remove_auth_flow(state);
        // A 400 with an empty body gives the detail "HTTP 400"; a body, when there is one, is
        // shown in its place. Only 403 has a text of its own. The browser gets 502 in each case,
        // as it was the provider's answer that failed.
        const std::string detail =
            tokens.error_body.empty() ? "HTTP " + std::to_string(tokens.status) : tokens.error_body;
        const std::string message =
            tokens.status == 403 ? tr("auth.token_expired_body") : tr("auth.token_exchange_body", {{"detail", detail}});
        send_page(response, 502, render_error_page(tr("auth.token_error_title"), message));
        return;
    }
    if (tokens.outcome == CallbackReply::Outcome::Failed) {
        log_error("[CALLBACK_SERVER] Auth0 token exchange failed: %s", {Json(tokens.failure)});
        remove_auth_flow(state);
        send_page(response, 502,
                  render_error_page(tr("auth.token_error_title"), tr("auth.token_exchange_body_generic")));
        return;
    }
    const Json& token_data = tokens.body;

    // Who signed in, from the ID token's claims.
    const Json id_token = get_or(token_data, "id_token", "");
    // Stays an empty object when there is no ID token, and each field below then becomes "", so
    // user_map has its four keys either way.
    Json claims = Json::object();
    if (py_truthy(id_token)) claims = _decode_jwt_payload(id_token.is_string() ? id_token.get<std::string>() : "");
    Json user_map = Json::object();
    user_map["sub"] = get_or(claims, "sub", "");
    // The nickname counts only when the name key is absent; an empty name is kept.
    user_map["name"] = claims.contains("name") ? claims["name"] : get_or(claims, "nickname", "");
    user_map["email"] = get_or(claims, "email", "");
    user_map["picture"] = get_or(claims, "picture", "");

    const Json expires_in = get_or(token_data, "expires_in", kDefaultExpiresIn);
    const Json access_token = get_or(token_data, "access_token", "");

    // Backend token.
    const CallbackReply exchange = request_backend_token_exchange(settings_, access_token);
    if (exchange.outcome == CallbackReply::Outcome::ErrorStatus) {
        std::string message;
        if (exchange.status == 404) {
            message = "No se pudo completar el alta de " + py_str(user_map["email"]) +
                      " en Stelvane desde Auth0. Reintentá iniciar sesión. Si persiste, contactá soporte.";
        } else if (exchange.status == 401) {
            message = "Auth0 rechazó el token. Intentá iniciar sesión de nuevo.";
        } else {
            message = "Error del servidor (" + std::to_string(exchange.status) +
                      "): " + (exchange.error_body.empty() ? "sin detalle" : exchange.error_body);
        }
        remove_auth_flow(state);
        // The backend's own status is passed on when it is an error code: 404 stays 404, while a
        // 302 lies outside 400 to 599 and becomes 502.
        _fail_auth(response, message, exchange.status >= 400 && exchange.status <= 599 ? exchange.status : 502);
        return;
    }
    if (exchange.outcome == CallbackReply::Outcome::Failed) {
        remove_auth_flow(state);
        _fail_auth(response,
                   "No se pudo conectar con el backend (" + settings_.api_host +
                       "). Verificá que esté corriendo e intentá de nuevo. Detalle: " + exchange.failure,
                   502);
        return;
    }
    const Json backend_token = get_or(exchange.body, "token", nullptr);
    // Covers a missing token as well as null and "", so a success reply without a usable token
    // does not reach the store.
    if (!py_truthy(backend_token)) {
        remove_auth_flow(state);
        _fail_auth(response, "El backend no devolvió un token válido.", 502);
        return;
    }
    const Json backend_user = get_or(exchange.body, "user", nullptr);
    // Backend fields win over the claims and extra ones are added: claims with name "A" and a
    // picture, merged with name "B" and id 7, give name "B", the same picture and id 7. The email
    // is read after this so that the backend's value is the one used.
    if (backend_user.is_object()) {
        for (const auto& [key, value] : backend_user.items()) user_map[key] = value;
    }

    const Json email = user_map["email"];
    log_info("[CALLBACK_SERVER] Backend JWT obtenido para user=%s", {email});
    print_line("[CALLBACK_SERVER] ✅ Backend JWT obtenido para " + py_str(email));

    const std::int64_t now = now_seconds();
    Json record = Json::object();
    record["access_token"] = access_token;
    record["refresh_token"] = get_or(token_data, "refresh_token", "");
    record["id_token"] = id_token;
    // An absolute time in seconds. With now at 1000000, the default gives the integer 1086400, and
    // a lifetime of 3600.5 gives the double 1003600.5 with its fraction kept.
    record["expires_at"] = expires_in.is_number_float() ? Json(static_cast<double>(now) + expires_in.get<double>())
                                                        : Json(now + expires_in.get<std::int64_t>());
    record["token"] = backend_token;
    record["jwt"] = backend_token;
    record["timestamp"] = now;
    record["user"] = user_map;
    record["clientType"] = "Quenz";

    log_info("[CALLBACK_SERVER] token diag: refresh_token_present=%s refresh_token_length=%d audience=%r",
             {Json(py_truthy(record["refresh_token"])), Json(text_length(record["refresh_token"])),
              Json(settings_.auth0_audience)});

    remove_auth_flow(state);
    std::string save_error;
    if (!store_.save_user_data(record, &save_error)) {
        log_error("[CALLBACK_SERVER] Error guardando tokens Auth0");
        // The browser tab and the welcome island both say why, instead of an
        // empty page and an island left waiting for the browser.
        _fail_auth(response, session_save_failure(store_, save_error), 500);
        return;
    }
    log_info("[CALLBACK_SERVER] Auth0 tokens guardados (user=%s)", {email});
    // Comes after the save, so whoever hears of the completion can count on the record having been
    // stored.
    emit_completed(record);
    _set_cors_headers(response);
    send_page(response, 200, render_success_page(display_name(user_map)));
}

// Compares the whole string, so a configured host with a trailing slash does not match, since a
// browser's Origin has none. An unset host is skipped; otherwise it would equal an empty origin.
bool CallbackHandler::_origin_allowed(const std::string& origin) const {
    for (const std::string* allowed : {&settings_.web_host, &settings_.auth_page_host, &settings_.api_host}) {
        if (!allowed->empty() && origin == *allowed) return true;
    }
    return false;
}

bool CallbackHandler::_admit_POST(const LoopbackRequest& request, LoopbackResponse& response) const {
    // Set before the checks, so that a refusal carries the headers too and the calling page can
    // read its status.
    _set_cors_headers(response);
    if (!_admit_peer(request, response)) return false;
    const std::string& target = request.target;
    if (target != kCallbackPath && target.rfind(std::string(kCallbackPath) + "?", 0) != 0) {
        response.status = 404;
        return false;
    }
    if (!_origin_allowed(request.header("Origin"))) {
        response.status = 403;
        return false;
    }
    return true;
}

void CallbackHandler::do_POST(const LoopbackRequest& request, LoopbackResponse& response) {
    // The route's admission makes the same checks; repeating them covers a direct call and puts
    // the CORS headers on this response.
    if (!_admit_POST(request, response)) return;

    Json body;
    const std::string length = request.header("Content-Length");
    if (!length.empty() && !py_int_text(length)) {
        log_error("[CALLBACK_SERVER] Cuerpo inválido: %s", {Json("Content-Length is not a number")});
        response.status = 400;
        return;
    }
    body = py_loads(request.body);
    if (body.is_discarded() || !body.is_object()) {
        log_error("[CALLBACK_SERVER] Cuerpo inválido: %s",
                  {Json(body.is_discarded() ? "the body is not UTF-8 JSON" : "the body is not a JSON object")});
        response.status = 400;
        return;
    }
    const Json type = get_or(body, "type", nullptr);
    // is_string comes first because get throws on another type, and a wrong type would then end as
    // an exception instead of this 400.
    if (!(type.is_string() && type.get<std::string>() == "AUTH_SUCCESS")) {
        response.status = 400;
        return;
    }
    const Json token = get_or(body, "token", nullptr);
    if (!py_truthy(token)) {
        response.status = 400;
        return;
    }

    // Smaller than the record of a redirect login: it has no provider tokens and no expires_at, so
    // readers of the store must allow for their absence. The timestamp is the sender's own, or 0.
    Json record = Json::object();
    record["token"] = token;
    record["timestamp"] = get_or(body, "timestamp", 0);
    record["jwt"] = token;
    record["user"] = get_or(body, "user", Json::object());
    record["clientType"] = get_or(body, "clientType", "Quenz");

    std::string save_error;
    if (!store_.save_user_data(record, &save_error)) {
        log_error("[CALLBACK_SERVER] Error guardando token");
        // The page that posted reads the status only; the island says why.
        const std::string message = session_save_failure(store_, save_error);
        log_error("[CALLBACK_SERVER] Login abortado: %s", {Json(message)});
        notify_auth_failed(message);
        response.status = 500;
        return;
    }
    log_info("[CALLBACK_SERVER] Token guardado correctamente (login desde backend)");
    emit_completed(record);
    const Json user = get_or(body, "user", nullptr);
    send_page(response, 200, render_success_page(py_truthy(user) ? display_name(user) : ""));
}

void CallbackHandler::do_OPTIONS(const LoopbackRequest&, LoopbackResponse& response) {
    response.status = 200;
    _set_cors_headers(response);
}

// The route lambdas copy the shared pointer, so the handler lives as long as the server keeps
// them. The "*" patterns leave the choice of path to the handler methods.
void _make_handler(LoopbackHttpServer& server, std::shared_ptr<CallbackHandler> handler) {
    // The handlers run on the server's handler threads; the admissions on its
    // serving thread, before any of the body is read.
    LoopbackRouteOptions own_account;
    own_account.admit = [handler](const LoopbackRequest& req, LoopbackResponse& res) {
        return handler->_admit_peer(req, res);
    };
    server.get(
        "*", [handler](const LoopbackRequest& req, LoopbackResponse& res) { handler->do_GET(req, res); }, own_account);
    LoopbackRouteOptions json_login;
    json_login.max_body = CALLBACK_MAX_POST_BODY;
    json_login.admit = [handler](const LoopbackRequest& req, LoopbackResponse& res) {
        return handler->_admit_POST(req, res);
    };
    server.post(
        "*", [handler](const LoopbackRequest& req, LoopbackResponse& res) { handler->do_POST(req, res); }, json_login);
    server.options(
        "*", [handler](const LoopbackRequest& req, LoopbackResponse& res) { handler->do_OPTIONS(req, res); },
        own_account);
    // Other methods: the same door first, then the standard refusal.
    server.set_fallback([handler](const LoopbackRequest& req, LoopbackResponse& res) {
        if (!handler->_admit_peer(req, res)) return;
        res.status = 501;
    });
    server.set_error_handler([](const LoopbackRequest&, LoopbackResponse& res, const std::string& error) {
        // An answer the handler did not foresee: the browser gets a bare 500
        // rather than a dropped connection, and the server goes on.
        print_err_line("[CALLBACK_SERVER] Error atendiendo la petición: " + error);
        log_exception("[CALLBACK_SERVER] Error atendiendo la petición");
        // Drops whatever status, headers or body had been set before the failure, so no half-built
        // answer goes out.
        res = LoopbackResponse{};
        res.status = 500;
    });
}

}  // namespace stelvane
