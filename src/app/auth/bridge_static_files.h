#pragma once
// Plain static-file answers from one folder, for the token bridge's paths that
// are not its own routes. Requests never leave the folder: a path with a ".."
// segment, a backslash or a NUL is answered 404. A folder is answered with its
// index page (after a redirect that adds the trailing "/"); folders are never
// listed.
#include <string>

namespace stelvane {

struct LoopbackRequest;
struct LoopbackResponse;

void serve_static_file(const std::string& root, const LoopbackRequest& request, LoopbackResponse& response);

// The content type sent for a file name ("application/octet-stream" when unknown).
std::string static_content_type(const std::string& file_name);

}  // namespace stelvane
