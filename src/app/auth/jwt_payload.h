#pragma once
// The claims of a JWT, read without checking its signature: the ID token
// comes straight from the provider's token endpoint over verified TLS, and its
// claims only fill in who signed in.
#include <string>

#include "base/json.h"

namespace stelvane {

// The claims object; an empty object (and a warning in the log) when the
// token has no second segment or it is not URL-safe Base64 of a JSON object.
Json _decode_jwt_payload(const std::string& token);

}  // namespace stelvane
