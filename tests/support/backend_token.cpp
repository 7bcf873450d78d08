/*
 * Puts JSON text through an unpadded base64url encoding and joins the parts with dots; no key is
 * involved, so the result has a token's shape only.
 */
#include "support/backend_token.h"

#include <ctime>

#include "base/base64url.h"
#include "base/json.h"

namespace stelvane {

std::string unpadded_base64url(const std::string& bytes) {
    std::string text = base64url_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string backend_token_head() {
    return unpadded_base64url(R"({"alg":"HS256","typ":"JWT"})");
}

std::string backend_token_claims(const std::string& subject) {
    // The clock is read on each call, so one subject gets different claims a second later.
    const Json claims = {{"sub", subject}, {"exp", static_cast<double>(std::time(nullptr) + 3600)}};
    return unpadded_base64url(claims.dump());
}

std::string backend_token(const std::string& subject, const std::string& signature) {
    return backend_token_head() + "." + backend_token_claims(subject) + "." + signature;
}

}  // namespace stelvane
