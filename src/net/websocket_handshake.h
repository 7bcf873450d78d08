#pragma once
// The TCP connection and the HTTP upgrade of a client WebSocket.
#include <string>

namespace stelvane {

// A non-blocking, close-on-exec TCP socket connected to host:port within
// timeout_ms (Nagle off), or -1 with a reason.
int tcp_connect_within(const std::string& host, int port, int timeout_ms, std::string* error);

// The opening request. It names no Origin: Chrome refuses DevTools
// connections that come with a foreign one.
std::string upgrade_request(const std::string& host_header, const std::string& target, const std::string& key);

// Whether the server's answer head (status line and headers, up to the blank
// line) accepts the upgrade for that key; false with a reason otherwise.
bool upgrade_answer_ok(const std::string& head, const std::string& key, std::string& why);

// The reason into *error, for the calls whose caller may pass no error text.
void set_socket_error(std::string* error, const std::string& text);
// The system's text for an errno value.
std::string socket_errno_text(int err);

}  // namespace stelvane
