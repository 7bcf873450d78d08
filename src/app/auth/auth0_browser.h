#pragma once
// Sign-in in the system browser: an authorization-code flow with PKCE (S256)
// against the identity provider. User-interface thread.
#include <optional>
#include <string>

namespace stelvane {

class AuthNotifier;

// One sign-in attempt: the address for the browser and the state its flow is
// registered under (the caller removes the flow when it gives the attempt up).
struct AuthorizeRequest {
    std::string url;
    std::string state;
};

// A fresh verifier, challenge and state; registers the flow (and the notifier,
// when given) before returning the URL. The flow replaces any other still open.
AuthorizeRequest build_auth0_authorize_request(AuthNotifier* notifier = nullptr);
std::string build_auth0_authorize_url(AuthNotifier* notifier = nullptr);
// Checks the provider settings, starts or reuses the callback server and
// builds the URL, for the caller to open; none when the provider is not
// configured or the server cannot listen.
std::optional<AuthorizeRequest> begin_auth0_login(AuthNotifier* notifier = nullptr);
// begin_auth0_login, then asks the system to open the URL. False when the provider is not
// configured or the server cannot listen.
bool open_auth0_login_in_browser(AuthNotifier* notifier = nullptr);

}  // namespace stelvane
