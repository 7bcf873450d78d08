#pragma once
// The text of HTTP/1.1 as the loopback server writes and pre-reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stelvane {

struct LoopbackResponse;

bool iequals(std::string_view a, std::string_view b);

// The header block with its Content-Length lines left out; their values go
// to `values` in order.
std::string without_content_length(std::string_view block, std::vector<std::string>* values);

// 1xx, 204 and 304 answers carry neither a body nor a Content-Length.
bool status_has_body(int status);

// Status line and header lines of an answer, ending with the empty line. The
// server's own framing headers (Content-Type, Content-Length, Connection)
// replace any the handler set; control characters never reach the wire, so an
// outside value in a header cannot add lines of its own.
std::string response_head(const LoopbackResponse& response, std::optional<std::uint64_t> content_length);

}  // namespace stelvane
