/*
 * Builds an OAuth authorization URL from the auth settings and hands it to the system browser. A
 * login passes the settings check, then the callback server, and only then gets its verifier,
 * challenge and state, so a failed start registers no flow.
 */
#include "app/auth/auth0_browser.h"

#include "app/auth/auth_flows.h"
#include "app/auth/auth_settings.h"
#include "app/auth/callback_server.h"
#include "app/auth/pkce.h"
#include "app/config/config.h"
#include "base/log.h"
#include "base/url_codec.h"
#include "platform/url_opener.h"

namespace stelvane {

AuthorizeRequest build_auth0_authorize_request(AuthNotifier* notifier) {
    const AuthSettings settings = auth_settings();
    const std::string verifier = make_code_verifier();
    const std::string challenge = code_challenge_s256(verifier);
    const std::string state = make_oauth_state();
    // The verifier stays in this process, filed under the state; the URL carries only its S256
    // challenge. Registering before the URL is returned means a callback cannot arrive ahead of
    // its flow.
    register_auth_flow(state, verifier);
    // Null keeps whichever notifier was set earlier.
    if (notifier) set_auth_notifier(notifier);

    QueryPairs params = {
        {"response_type", "code"},
        {"client_id", settings.auth0_client_id},
        {"redirect_uri", settings.auth0_callback_uri},
        {"scope", AUTH0_SCOPES},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"state", state},
        // Show the login form again and offer the account chooser even when
        // the browser still holds a provider session.
        {"prompt", "login select_account"},
    };
    if (!settings.auth0_audience.empty()) params.emplace_back("audience", settings.auth0_audience);
    // The domain setting must be a bare host, since scheme and path are added here.
    return {"https://" + settings.auth0_domain + "/authorize?" + url_encode_form(params), state};
}

// Drops the state, so callers that may abandon the attempt need the request form.
std::string build_auth0_authorize_url(AuthNotifier* notifier) {
    return build_auth0_authorize_request(notifier).url;
}

std::optional<AuthorizeRequest> begin_auth0_login(AuthNotifier* notifier) {
    const AuthSettings settings = auth_settings();
    if (settings.auth0_domain.empty() || settings.auth0_client_id.empty()) {
        log_error("[AUTH0] Auth0 no configurado");
        return std::nullopt;
    }
    // The redirect needs a listener before the browser gets the URL.
    if (!start_global_callback_server(notifier)) {
        log_error("[AUTH0] Callback server no disponible (puerto %s)", {Json(DEFAULT_CALLBACK_PORT)});
        return std::nullopt;
    }
    return build_auth0_authorize_request(notifier);
}

bool open_auth0_login_in_browser(AuthNotifier* notifier) {
    const std::optional<AuthorizeRequest> request = begin_auth0_login(notifier);
    if (!request) return false;
    // Never the URL: its query carries the state of the flow.
    log_info("[AUTH0] Abriendo login en navegador del sistema");
    (void)url_opener().open_url(request->url);
    // True means opening was requested; the opener's result is ignored.
    return true;
}

}  // namespace stelvane
