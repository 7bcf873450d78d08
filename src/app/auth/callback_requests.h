#pragma once
// The two outbound requests of a sign-in callback, both blocking the callback
// server's thread: the provider's authorization-code grant with the flow's
// PKCE verifier, and the backend's exchange of the provider access token for
// the backend token. Neither logs anything; the caller words the failure.
#include <string>

#include "base/json.h"

namespace stelvane {

struct AuthSettings;

struct CallbackReply {
    enum class Outcome {
        Ok,           // a success status with a JSON object
        ErrorStatus,  // the peer answered with another status
        Failed,       // no answer, or one that is not a UTF-8 JSON object
    };
    Outcome outcome = Outcome::Failed;
    int status = 0;
    Json body;               // Ok: the reply object
    std::string error_body;  // ErrorStatus: the body, invalid UTF-8 replaced, white space trimmed
    std::string failure;     // Failed: what went wrong, never a token
};

// POST https://{domain}/oauth/token
CallbackReply request_authorization_code_grant(const AuthSettings& settings, const std::string& code,
                                               const std::string& verifier);
// POST {api_host}/api/auth/auth0/exchange
CallbackReply request_backend_token_exchange(const AuthSettings& settings, const Json& access_token);

}  // namespace stelvane
