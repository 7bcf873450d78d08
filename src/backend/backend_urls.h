#pragma once
// URL rules of the backend client: the API base, the realtime endpoint's
// plain-HTTP base and its probe URL.
#include <cstdint>
#include <string>

namespace stelvane {

// api_host without any trailing "/".
std::string backend_api_base_url(const std::string& api_host);

// scheme http/https (https for wss and https), the host name in lower case
// ("localhost" when none), and the port only when it is not the scheme's
// default. Path, query, user information and fragment are dropped.
std::string backend_socket_http_base_url(const std::string& host);

// base + "/socket.io/?transport=websocket&EIO=4&t=" + milliseconds.
std::string backend_socketio_probe_url(const std::string& base, std::int64_t epoch_ms);

}  // namespace stelvane
