/*
 * Cuts the payload segment out of a token, restores its Base64 padding, decodes it and parses the
 * claims. A failed step throws inside the helper, and the public function turns that into a
 * warning and an empty object.
 */
#include "app/auth/jwt_payload.h"

#include <stdexcept>

#include "base/base64url.h"
#include "base/log.h"
#include "base/py_json.h"

namespace stelvane {

namespace {

Json claims_of(const std::string& token) {
    const std::size_t first = token.find('.');
    if (first == std::string::npos) throw std::invalid_argument("the token has no payload segment");
    const std::size_t second = token.find('.', first + 1);
    // For "aaa.bbb.ccc" the dots are at 3 and 7, giving "bbb"; without a second dot the rest of
    // the token is taken.
    std::string segment = token.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // A length of 6 needs two '='; a length of 8 computes 4, meaning none.
    const std::size_t padding = 4 - segment.size() % 4;
    if (padding != 4) segment.append(padding, '=');
    const auto bytes = base64url_decode(segment);
    if (!bytes) throw std::invalid_argument("the payload is not URL-safe Base64");
    Json claims = py_loads(*bytes);
    if (claims.is_discarded()) throw std::invalid_argument("the payload is not UTF-8 JSON");
    if (!claims.is_object()) throw std::invalid_argument("the payload is not a JSON object");
    return claims;
}

}  // namespace

Json _decode_jwt_payload(const std::string& token) {
    try {
        return claims_of(token);
    } catch (const std::exception& e) {
        // The reason only: the token itself never goes to the log.
        log_warning("[CALLBACK_SERVER] Could not decode id_token payload: %s", {Json(e.what())});
    }
    return Json::object();
}

}  // namespace stelvane
