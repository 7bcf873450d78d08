#pragma once
// The two requests that renew a session without a new sign-in: the identity
// provider's refresh-token grant and the backend's exchange of a provider
// access token for a backend token. Both block the calling thread.
#include <string>

#include "base/json.h"

namespace stelvane {

struct SessionReply {
    bool ok = false;    // a success status with a JSON body
    Json body;          // the parsed reply when ok
    std::string error;  // what went wrong otherwise; never carries a token
};

// POST https://{auth0_domain}/oauth/token {grant_type, client_id, refresh_token}.
SessionReply request_token_refresh(const std::string& auth0_domain, const std::string& client_id,
                                   const std::string& refresh_token, int timeout_ms);

// POST {api_host}/api/auth/auth0/exchange {access_token}.
SessionReply request_session_exchange(const std::string& api_host, const std::string& access_token, int timeout_ms);

}  // namespace stelvane
