#pragma once
// The parts of a ws:// address the client needs to connect.
#include <string>

namespace stelvane {

struct WebSocketUrl {
    std::string host;  // without brackets
    int port = 80;
    std::string host_header;  // the Host header: host (bracketed for IPv6), ":port" unless 80
    std::string target;       // path and query for the request line, "/" at least
};

// ws://host[:port][/path][?query]; the scheme is compared without case, a
// fragment is dropped. False with a reason for anything else (wss:// included).
bool parse_websocket_url(const std::string& url, WebSocketUrl& out, std::string& error);

}  // namespace stelvane
