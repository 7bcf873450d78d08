#pragma once
// The redirect rule of the requests that carry the streamer's bearer token:
// a redirect is followed only while it stays on the origin that was asked,
// so the token never reaches another host.
#include <string>

namespace stelvane {

constexpr int kMaxSameOriginRedirects = 5;

bool is_redirect_status(int status);

// The redirect's target (Location resolved against from) when it stays on the
// origin of from; empty otherwise.
std::string same_origin_redirect_target(const std::string& from, const std::string& location);

// Our HTTP client words a request that left but was never fully answered this
// way; every other transport failure happened before the server saw it.
bool failed_while_reading(const std::string& http_error);

}  // namespace stelvane
